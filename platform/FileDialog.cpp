/*
 * Lets the user pick a file to open or save by walking folders. The constructor lays out the
 * controls and enters the starting folder; Enter normalizes a folder and calls Refresh, which
 * lists its subfolders and the files matching the selected type. The overrides react to the user:
 * list choices fill the file name or enter folders, Up goes to the parent, and Accept turns the
 * typed name into a path, entering it when it is a folder. The dialog ends only when Accept stores
 * that path in chosen_.
 */
#include "platform/FileDialog.h"

#include <fnmatch.h>

#include <algorithm>
#include <cctype>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;

namespace {

// Layout, in dialog units.
constexpr int kWidth = 280;
constexpr int kHeight = 178;
// The folder's name is shown from its end when it is longer than this.
constexpr std::size_t kFolderChars = 44;

// Strips spaces and tabs only; a name made of nothing else becomes empty.
std::string Trim(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

bool LessIgnoringCase(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    // The casts to unsigned char keep tolower defined for bytes above 127.
    return std::tolower(static_cast<unsigned char>(x)) <
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string FolderText(const fs::path& folder) {
  std::string text = folder.string();
  // Keeps the last 41 characters behind "...", 44 in all: a 50-character path loses its first 9.
  if (text.size() > kFolderChars) text = "..." + text.substr(text.size() - (kFolderChars - 3));
  return text;
}

}  // namespace

// Patterns are separated by ';' and trimmed, so "*.mid; *.kar" tries both; "*" and "*.*" match
// every name, even one without a dot; empty pieces are skipped, and fnmatch ignores case.
bool FileDialog::Matches(const std::string& name, const std::string& patterns) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = patterns.find(';', start);
    const std::string pattern = Trim(patterns.substr(start, end - start));
    if (pattern == "*.*" || pattern == "*") return true;
    if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD) == 0) {
      return true;
    }
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

FileDialog::FileDialog(DialogLayer& layer, Mode mode, std::string caption,
                       std::vector<Filter> filters, fs::path folder, fs::path home)
    : Dialog(std::move(caption), kWidth, kHeight),
      layer_(layer),
      mode_(mode),
      filters_(std::move(filters)),
      home_(std::move(home)) {
  DialogItem name{DialogItem::edit, kName, {62, 136, 212, 150}};
  name.limit = kNameLimit;
  Add(std::move(name));  // the focus starts in the file name
  Add({DialogItem::list, kList, {7, 24, 273, 130}});
  DialogItem types{DialogItem::combo, kTypes, {62, 156, 212, 170}};
  for (const Filter& filter : filters_) types.entries.push_back(filter.description);
  types.selected = filters_.empty() ? -1 : 0;
  Add(std::move(types));
  DialogItem ok{
      DialogItem::button, kOk, {220, 136, 273, 150}, mode == Mode::open ? "Open" : "Save"};
  ok.isDefault = true;
  Add(std::move(ok));
  Add({DialogItem::button, kCancel, {220, 156, 273, 170}, "Cancel"});
  Add({DialogItem::button, kUp, {228, 5, 273, 19}, "Up"});
  Add({DialogItem::label, kFolderLabel, {7, 8, 44, 18}, "Look in:"});
  Add({DialogItem::label, kFolder, {46, 8, 224, 18}});
  Add({DialogItem::label, kNameLabel, {7, 139, 60, 149}, "File name:"});
  Add({DialogItem::label, kTypesLabel, {7, 159, 60, 169}, "Files of type:"});
  std::error_code error;
  // When no absolute form can be made, the folder is used as given.
  const fs::path absolute = fs::absolute(folder, error);
  Enter(error ? folder : absolute);
}

void FileDialog::Opening(int surfaceWidth, int surfaceHeight) {
  CentreDialog(*this, surfaceWidth, surfaceHeight);
}

void FileDialog::Enter(const fs::path& folder) {
  std::error_code error;
  // weakly_canonical resolves the existing part of the path; on failure only . and .. are folded
  // lexically.
  fs::path normal = fs::weakly_canonical(folder, error);
  folder_ = error ? folder.lexically_normal() : normal;
  MutableItem(kFolder).text = FolderText(folder_);
  Refresh();
}

void FileDialog::Refresh() {
  const int filter = Item(kTypes).selected;
  const std::string patterns =
      filter >= 0 && filter < static_cast<int>(filters_.size()) ? filters_[filter].pattern : "*";
  std::vector<Entry> folders, files;
  std::error_code error;
  // A listing error ends the loop and keeps what was read so far. An entry whose type cannot be
  // read counts as a file and goes through the filter; folders are never filtered.
  for (fs::directory_iterator it(folder_, error), end; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;  // hidden
    std::error_code typeError;
    if (it->is_directory(typeError)) {
      folders.push_back({name, true});
    } else if (Matches(name, patterns)) {
      files.push_back({name, false});
    }
  }
  const auto byName = [](const Entry& a, const Entry& b) {
    return LessIgnoringCase(a.name, b.name);
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  // Folders come first, then files, each sorted ignoring case; entries_ stays in step with the
  // list's lines, which Changed and Activated index.
  entries_ = std::move(folders);
  entries_.insert(entries_.end(), files.begin(), files.end());

  DialogItem& list = MutableItem(kList);
  list.entries.clear();
  for (const Entry& entry : entries_)
    list.entries.push_back(entry.folder ? entry.name + "/" : entry.name);
  // The old index would now point at another entry, so none is selected.
  list.selected = -1;
}

void FileDialog::Command(int id) {
  if (id == kUp) {
    // The root is its own parent, so Up there does nothing.
    if (folder_.has_parent_path() && folder_.parent_path() != folder_) Enter(folder_.parent_path());
    return;
  }
  Dialog::Command(id);
}

void FileDialog::Changed(int id) {
  if (id == kTypes) {
    Refresh();
  } else if (id == kList) {
    // A file picked in the list becomes the file name.
    const int index = Item(kList).selected;
    // Picking a folder leaves the typed name as it was.
    if (index >= 0 && !entries_[static_cast<std::size_t>(index)].folder) {
      MutableItem(kName).text = entries_[static_cast<std::size_t>(index)].name;
    }
  }
}

void FileDialog::Activated(int id, int index) {
  if (id != kList) return;
  const Entry& entry = entries_[static_cast<std::size_t>(index)];
  if (entry.folder) {
    Enter(folder_ / entry.name);
    return;
  }
  MutableItem(kName).text = entry.name;
  // The choice goes through Click, so Accept decides as it does for OK.
  Click(kOk);
}

bool FileDialog::Accept() {
  std::string name = Trim(Item(kName).text);
  if (name.empty()) {
    // OK on a folder of the list opens it.
    const int index = Item(kList).selected;
    if (index >= 0 && entries_[static_cast<std::size_t>(index)].folder) {
      Enter(folder_ / entries_[static_cast<std::size_t>(index)].name);
    }
    return false;
  }
  fs::path typed = name;
  // Only "~" and "~/..." are expanded, and only when a home was given: "~/x.mid" becomes
  // home/x.mid.
  if (!home_.empty() && (name == "~" || name.starts_with("~/"))) {
    typed = home_ / name.substr(std::min<std::size_t>(name.size(), 2));
  }
  // Joining an absolute path replaces folder_, so typed absolute paths and home paths stand on
  // their own; ".." steps are folded.
  const fs::path path = (folder_ / typed).lexically_normal();
  std::error_code error;
  // A typed folder is entered and the name cleared, keeping the dialog open.
  if (fs::is_directory(path, error)) {
    MutableItem(kName).text.clear();
    Enter(path);
    return false;
  }
  // Only a save asks before replacing a file, and any answer but Yes keeps the dialog up; an open
  // does not check that the file exists.
  if (mode_ == Mode::save && fs::exists(path, error)) {
    const std::string question =
        path.filename().string() + " already exists.\nDo you want to replace it?";
    if (Ask(layer_, question, Caption(), BoxButtons::YesNo) != BoxAnswer::Yes) return false;
  }
  chosen_ = path;
  return true;
}

}  // namespace platform
