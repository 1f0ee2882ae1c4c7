/*
 * Shows a running AudioExport in a dialog. Idle polls the job's progress and state and ends the
 * dialog once the job leaves running. Cancel stops the job and waits for its thread before the
 * base class handles the command.
 */
#include "mix/ExportProgressDialog.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The layout, in dialog units.
constexpr int kWidth = 220;
constexpr int kHeight = 70;
constexpr int kMargin = 8;
// The time left is a guess until this part of the export and this many seconds have gone by.
constexpr double kJudgedPart = 0.02;
constexpr double kJudgedSeconds = 0.3;

}  // namespace

ExportProgressDialog::ExportProgressDialog(AudioExport& job, const std::string& fileName,
                                           Clock clock)
    : Dialog("Export Audio", kWidth, kHeight), job_(job), clock_(std::move(clock)) {
  using platform::DialogItem;
  DialogItem cancel{DialogItem::button, kCancel, {85, 50, 135, 64}, "Cancel"};
  cancel.isDefault = true;
  Add(std::move(cancel));
  Add({DialogItem::label, kWhat, {kMargin, 6, kWidth - kMargin, 16}, "Exporting " + fileName});
  Add({DialogItem::progress, kBar, {kMargin, 20, kWidth - kMargin, 30}});
  Add({DialogItem::label, kStatus, {kMargin, 34, kWidth - kMargin, 44}, Status(0, 0)});
  // Elapsed time, and so the time left, counts from construction.
  start_ = clock_();
}

// Only differences of this clock are used, so its starting point does not matter.
double ExportProgressDialog::SteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void ExportProgressDialog::Opening(int surfaceWidth, int surfaceHeight) {
  platform::CentreDialog(*this, surfaceWidth, surfaceHeight);
}

std::string ExportProgressDialog::Status(double done, double elapsedSeconds) {
  const int percent = static_cast<int>(std::floor(std::clamp(done, 0.0, 1.0) * 100));
  std::string text = std::to_string(percent) + " %";
  if (done >= kJudgedPart && elapsedSeconds >= kJudgedSeconds && done < 1) {
    // The time left is the elapsed time times the part still to do, over the part done. Example:
    // 0.5 done after 65 s gives 65, shown as "50 %, 1:05 left".
    const auto left = static_cast<long>(std::ceil(elapsedSeconds * (1 - done) / done));
    char time[32];
    std::snprintf(time, sizeof time, ", %ld:%02ld left", left / 60, left % 60);
    text += time;
  }
  return text;
}

void ExportProgressDialog::Idle() {
  const double done = job_.Done();
  MutableItem(kBar).percent = static_cast<int>(std::floor(std::clamp(done, 0.0, 1.0) * 100));
  MutableItem(kStatus).text = Status(done, clock_() - start_);
  switch (job_.Current()) {
    case AudioExport::State::running:
      break;
    case AudioExport::State::done:
      End(kOk);
      break;
    // Cancelled and failed both end with kCancel; the caller tells them apart through the job.
    case AudioExport::State::cancelled:
    case AudioExport::State::failed:
      End(kCancel);
      break;
  }
}

void ExportProgressDialog::Command(int id) {
  if (id == kCancel) {
    job_.Cancel();
    // Blocks until the worker thread has removed its unfinished file.
    job_.Wait();
  }
  Dialog::Command(id);
}
