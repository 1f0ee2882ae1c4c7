// The dialogs' model: focus and keys, placement, message dialogs and the file dialog, driven
// as a user would through the fake dialog layer.

#include "platform/Dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/FileDialog.h"
#include "platform/fake/FakeDialogs.h"

namespace {

namespace fs = std::filesystem;
using platform::BoxAnswer;
using platform::BoxButtons;
using platform::Dialog;
using platform::DialogItem;
using platform::FileDialog;

// A label, an edit box, three radio buttons, a list, Cancel and the default OK.
class SampleDialog final : public Dialog {
 public:
  // 200 by 100 dialog units, the size the placement test converts to pixels.
  SampleDialog() : Dialog("Sample", 200, 100) {
    // The label, id 10, never takes the focus, which is why the focus starts on edit box 11.
    Add({DialogItem::label, 10, {4, 4, 40, 14}, "Value:"});
    DialogItem edit{DialogItem::edit, 11, {44, 4, 100, 18}};
    // Typed text beyond 4 characters is cut off.
    edit.limit = 4;
    Add(std::move(edit));
    // Radio buttons 21 to 23 form one group: checking one unchecks the others.
    for (int id : {21, 22, 23}) Add({DialogItem::radio, id, {4, 20 + id - 21, 40, 30}, "r"});
    DialogItem list{DialogItem::list, 30, {4, 40, 100, 80}};
    list.entries = {"one", "two"};
    Add(std::move(list));
    Add({DialogItem::button, kCancel, {110, 80, 150, 94}, "Cancel"});
    DialogItem ok{DialogItem::button, kOk, {150, 80, 190, 94}, "OK"};
    // The default button is what Return presses when the focus is not on a list with a selected
    // line.
    ok.isDefault = true;
    Add(std::move(ok));
  }
  // Records list activations, so the test can tell Return on a list apart from pressing OK.
  void Activated(int id, int index) override { activated.push_back({id, index}); }
  std::vector<std::pair<int, int>> activated;
};

TEST(DialogTest, KeysMoveTheFocusCheckRadioButtonsAndEndTheDialog) {
  SampleDialog d;
  EXPECT_EQ(d.Focus(), 11) << "the first control that takes the focus has it";
  // Tab order follows the order of Add, skips the label, and wraps from OK back to the edit box
  // and on to 21.
  const std::vector<int> order = {21, 22, 23, 30, Dialog::kCancel, Dialog::kOk, 11, 21};
  for (int id : order) {
    d.MoveFocus(1);
    EXPECT_EQ(d.Focus(), id);
  }
  // From 21, one step back is 11, and a second step crosses the start to OK.
  d.MoveFocus(-1);
  d.MoveFocus(-1);
  EXPECT_EQ(d.Focus(), Dialog::kOk) << "Shift+Tab goes back, across the end";

  d.SetFocus(22);
  // Space checks the focused radio button.
  d.Space();
  EXPECT_TRUE(d.Item(22).checked);
  d.Click(23);
  EXPECT_FALSE(d.Item(22).checked) << "one radio button of the group is checked";
  EXPECT_TRUE(d.Item(23).checked);
  EXPECT_EQ(d.Focus(), 23) << "a click gives the focus";

  d.Type(11, "123456");
  EXPECT_EQ(d.Item(11).text, "1234") << "cut to the edit box's limit";
  d.SetFocus(11);
  d.Space();
  EXPECT_FALSE(d.Ended()) << "Space in an edit box is typing";

  // Return on a list's selected line chooses it; elsewhere it presses OK, where the focus is.
  d.SetFocus(30);
  d.Select(30, 1);
  d.Return();
  EXPECT_EQ(d.activated, (std::vector<std::pair<int, int>>{{30, 1}}));
  EXPECT_FALSE(d.Ended());
  d.SetFocus(21);
  // The focus is on a radio button, so Return presses the default OK and ends the dialog without
  // moving the focus.
  d.Return();
  EXPECT_EQ(d.Result(), Dialog::kOk);
  EXPECT_EQ(d.Focus(), 21);

  SampleDialog cancelled;
  // Escape ends the dialog with Cancel while the focus is still on the edit box.
  cancelled.Escape();
  EXPECT_EQ(cancelled.Result(), Dialog::kCancel);
}

TEST(DialogTest, DialogUnitsKeepTheBaseUnitsOfTheDialogFontAndDialogsAreCentred) {
  // The expected values fit 6/4 pixels per unit across and 13/8 down, rounded to the nearest
  // pixel: 46 to 69, 123 x 6 / 4 = 184.5 to 185, 15 x 13 / 8 = 24.375 to 24, 26 x 13 / 8 = 42.25
  // to 42.
  EXPECT_EQ(platform::DialogUnitsToPixels({46, 15, 123, 26}), (platform::Rect{69, 24, 185, 42}));
  SampleDialog d;
  platform::OpenDialog(d, 640, 480);
  // 200 x 100 units are 300 x 163 pixels, with the border and the caption 306 x 187.
  EXPECT_EQ(d.frame, (platform::Rect{0, 0, 306, 187})) << "a dialog opens at the top left";
  platform::CentreDialog(d, 640, 480);
  // (640 - 306) / 2 = 167 and (480 - 187) / 2 = 146.5, kept as 146; the right and bottom edges add
  // the size: 473 and 333.
  EXPECT_EQ(d.frame, (platform::Rect{167, 146, 473, 333}));
  platform::CentreDialog(d, 961, 541);
  // An odd remainder is dropped the same way: (961 - 306) / 2 = 327.5 becomes 327, and (541 - 187)
  // / 2 = 177.
  EXPECT_EQ(d.frame, (platform::Rect{327, 177, 633, 364}));
}

TEST(DialogTest, AskShowsAMessageOrAQuestionInTheDialogLayer) {
  platform::FakeDialogs layer;
  // Each step answers the next dialog shown, in the order pushed.
  layer.steps.push_back([](Dialog& d) { d.Click(Dialog::kYes); });
  // Return presses the default button, which the second answer shows is Yes.
  layer.steps.push_back([](Dialog& d) { d.Return(); });
  // On a Yes/No question, Escape answers No.
  layer.steps.push_back([](Dialog& d) { d.Escape(); });
  EXPECT_EQ(platform::Ask(layer, "Replace it?", "Save", BoxButtons::YesNo), BoxAnswer::Yes);
  EXPECT_EQ(platform::Ask(layer, "Replace it?", "Save", BoxButtons::YesNo), BoxAnswer::Yes)
      << "Yes is the default button";
  EXPECT_EQ(platform::Ask(layer, "Replace it?", "Save", BoxButtons::YesNo), BoxAnswer::No);
  EXPECT_EQ(platform::Ask(layer, "Done.", "Note", BoxButtons::Ok), BoxAnswer::Ok);
  ASSERT_EQ(layer.shown.size(), 4u);
  EXPECT_EQ(layer.shown[0].caption, "Save");
  // The message text sits in the item with MessageDialog's text id, and a Yes/No question also
  // carries a No button.
  EXPECT_EQ(layer.shown[0].Find(platform::MessageDialog::kText)->text, "Replace it?");
  EXPECT_NE(layer.shown[0].Find(Dialog::kNo), nullptr);
  EXPECT_EQ(layer.shown[3].result, Dialog::kOk) << "Escape answers a message with OK";
  // Centred on the fake's 640 by 480 surface.
  const platform::Rect frame = layer.shown[3].frame;
  EXPECT_EQ(frame.left, (640 - frame.Width()) / 2);
  EXPECT_EQ(frame.top, (480 - frame.Height()) / 2);
}

// A folder of folders and files, the file dialog over it.
class FileDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("dravik-filedialog-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    // Folders with mixed letter case, a dot name and a nested folder, to test ordering, hidden
    // names and entering folders.
    for (const char* folder : {"b", "A", ".hidden", "A/inner"})
      fs::create_directories(dir / folder);
    // Files with upper- and lower-case extensions, one not matching *.mid, a hidden one, and one
    // inside A.
    for (const char* file : {"x.mid", "Y.MID", "z.txt", ".dot.mid", "A/in.mid"}) {
      std::ofstream(dir / file) << "data";
    }
  }
  void TearDown() override { fs::remove_all(dir); }

  FileDialog Make(FileDialog::Mode mode) {
    // The filter of the save command, with its blanks.
    return FileDialog(layer, mode, "Choose",
                      {{"Mix Files (*.mid) ", " *.mid "}, {" All ", " *.* "}}, dir);
  }
  static std::vector<std::string> Entries(const Dialog& d) {
    return d.Item(FileDialog::kList).entries;
  }

  fs::path dir;
  platform::FakeDialogs layer;
};

TEST_F(FileDialogTest, ListsFoldersFirstThenTheFilesOfTheSelectedFilter) {
  FileDialog d = Make(FileDialog::Mode::open);
  EXPECT_EQ(d.Focus(), FileDialog::kName);
  EXPECT_EQ(d.Item(FileDialog::kName).text, "");
  // The name box starts empty, takes up to 255 characters and has the first filter selected.
  EXPECT_EQ(d.Item(FileDialog::kName).limit, 255u);
  EXPECT_EQ(d.Item(FileDialog::kTypes).selected, 0);
  EXPECT_EQ(d.Item(FileDialog::kTypes).entries,
            (std::vector<std::string>{"Mix Files (*.mid) ", " All "}));
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"A/", "b/", "x.mid", "Y.MID"}))
      << "hidden names are left out; the pattern's blanks and letter case do not count";
  // The second filter, *.*, adds z.txt; hidden names stay out under it as well.
  d.Select(FileDialog::kTypes, 1);
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"A/", "b/", "x.mid", "Y.MID", "z.txt"}));

  // Into a folder by a double click, and up again.
  d.Activate(FileDialog::kList, 0);
  // Entry 0 was A/, so the dialog is now in dir/A, listed again with folders first.
  EXPECT_EQ(d.Folder(), dir / "A");
  EXPECT_EQ(Entries(d), (std::vector<std::string>{"inner/", "in.mid"}));
  // Up goes back to the parent folder.
  d.Click(FileDialog::kUp);
  EXPECT_EQ(d.Folder(), dir);
  // A pattern list is split at semicolons, the blanks are dropped, and letter case is ignored.
  EXPECT_TRUE(FileDialog::Matches("take.MiD", "*.txt; *.mid"));
  // The whole name has to match: .midi does not fit *.mid.
  EXPECT_FALSE(FileDialog::Matches("take.midi", "*.mid"));
}

TEST_F(FileDialogTest, OkTakesATypedOrPickedNameAndOpensFolders) {
  const struct {
    const char* what;
    std::function<void(FileDialog&)> act;
    fs::path chosen;  // empty: the dialog stays open
  } cases[] = {
      {"a picked file",
       [](FileDialog& d) {
         // Entry 3 of A/, b/, x.mid, Y.MID is Y.MID; OK then takes the picked name.
         d.Select(FileDialog::kList, 3);
         d.Click(Dialog::kOk);
       },
       "Y.MID"},
      {"a double-clicked file", [](FileDialog& d) { d.Activate(FileDialog::kList, 2); }, "x.mid"},
      {"a typed name, even of no file",
       [](FileDialog& d) {
         // The blanks around a typed name are trimmed, and open mode accepts a name that matches
         // no existing file.
         d.Type(FileDialog::kName, " new.mid ");
         d.Return();
       },
       "new.mid"},
      {"a typed path",
       [](FileDialog& d) {
         // A typed path is taken relative to the current folder.
         d.Type(FileDialog::kName, "A/in.mid");
         d.Return();
       },
       "A/in.mid"},
      {"a typed folder opens it",
       [](FileDialog& d) {
         // Typing the name of a folder opens that folder instead of ending the dialog.
         d.Type(FileDialog::kName, "b");
         d.Return();
       },
       ""},
      {"nothing typed or picked", [](FileDialog& d) { d.Return(); }, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FileDialog d = Make(FileDialog::Mode::open);
    c.act(d);
    // An empty expected path marks the cases where the dialog must stay open.
    if (c.chosen.empty()) {
      EXPECT_FALSE(d.Ended());
    } else {
      EXPECT_EQ(d.Result(), Dialog::kOk);
      EXPECT_EQ(d.Chosen(), dir / c.chosen);
    }
  }
  FileDialog d = Make(FileDialog::Mode::open);
  d.Type(FileDialog::kName, "b");
  d.Return();
  EXPECT_EQ(d.Folder(), dir / "b");
  // Opening a typed folder also clears the name box.
  EXPECT_EQ(d.Item(FileDialog::kName).text, "");
  // OK on a folder of the list, with no name typed, opens it.
  d.Click(FileDialog::kUp);
  d.Select(FileDialog::kList, 0);
  // With no name typed, OK on a selected folder enters it rather than choosing it.
  d.Click(Dialog::kOk);
  EXPECT_EQ(d.Folder(), dir / "A");
  EXPECT_TRUE(layer.shown.empty()) << "opening asks nothing";
}

TEST_F(FileDialogTest, SavingOverAFileAsksFirst) {
  // The first question about replacing a file is answered No, the second Yes.
  layer.steps.push_back([](Dialog& d) { d.Click(Dialog::kNo); });
  layer.steps.push_back([](Dialog& d) { d.Click(Dialog::kYes); });
  FileDialog d = Make(FileDialog::Mode::save);
  // Save mode labels the OK button Save.
  EXPECT_EQ(d.Item(Dialog::kOk).text, "Save");
  d.Type(FileDialog::kName, "x.mid");
  // x.mid exists, so Return first asks, under the file dialog's own caption.
  d.Return();
  EXPECT_FALSE(d.Ended()) << "No keeps the dialog open";
  // The question comes again, and Yes ends the dialog with the existing file chosen.
  d.Return();
  EXPECT_EQ(d.Result(), Dialog::kOk);
  EXPECT_EQ(d.Chosen(), dir / "x.mid");
  ASSERT_EQ(layer.shown.size(), 2u);
  EXPECT_EQ(layer.shown[0].caption, "Choose");
  EXPECT_EQ(layer.shown[0].Find(platform::MessageDialog::kText)->text,
            "x.mid already exists.\nDo you want to replace it?");

  FileDialog fresh = Make(FileDialog::Mode::save);
  fresh.Type(FileDialog::kName, "new.mid");
  fresh.Return();
  EXPECT_EQ(fresh.Result(), Dialog::kOk);
  EXPECT_EQ(layer.shown.size(), 2u) << "a new file is not asked about";
}

}  // namespace
