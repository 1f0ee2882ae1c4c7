#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "mix/AudioExport.h"
#include "platform/Dialog.h"

// The progress of an export while it runs: the file it writes, a bar with the percentage and
// the time left, and Cancel (Escape, Return and Space press it too). It ends by itself when the
// export ends: OK when the file is there, else Cancel. Cancel stops the export and waits until
// its thread has taken the unfinished file away.
class ExportProgressDialog final : public platform::Dialog {
 public:
  static constexpr int kWhat = 1201;
  static constexpr int kBar = 1202;
  static constexpr int kStatus = 1203;
  using Clock = std::function<double()>;  // seconds, from any start

  ExportProgressDialog(AudioExport& job, const std::string& fileName, Clock clock = SteadySeconds);

  void Opening(int surfaceWidth, int surfaceHeight) override;
  void Idle() override;
  // "42 %, 1:05 left": the time left once a little of the export has gone by to judge it.
  static std::string Status(double done, double elapsedSeconds);

 protected:
  void Command(int id) override;

 private:
  static double SteadySeconds();

  AudioExport& job_;
  Clock clock_;
  double start_;
};
