// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The file dialogs and the confirmation box, shown for real (offscreen) and driven with keys and
// clicks as a user would drive them.
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "DialogDriver.h"
#include "TempFolder.h"
#include "platform/MessageDialogs.h"
#include "platform/TFileDialogs.h"

namespace {

namespace fs = std::filesystem;

// Names and patterns alternate between the bars, and FilterIndex counts the pairs from 1: index 2
// in this string is "All files" with *.*.
const std::string OpenFilter = "Assembler files|*.asm|All files|*.*";
const std::string SaveFilter = "Text file|*.txt|Word file|*.doc";

// In the system's own form, as the window names files.
std::string Canonical(const std::string& path) {
  // canonicalFilePath resolves symbolic links, so a temp folder reached through a link still
  // compares equal to the path the dialog reports. It gives an empty string for a path that does
  // not exist, so it suits existing folders and files only.
  return QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).canonicalFilePath())
      .toStdString();
}

// Reads the process-wide directory in the same form as Canonical, so the result has to be compared
// with another Canonical path, not with a plain Folder.Path.
std::string CurrentDir() {
  return Canonical(QDir::currentPath().toStdString());
}

// What the dialog showed while it was open.
struct TShownDialog {
  // The other fields mean something only once this is true; until then they hold their starting
  // values.
  bool Seen = false;
  std::string Title;
  std::vector<std::string> Filters;
  std::string SelectedFilter;
  bool FixedSize = false;
  bool SizeGrip = false;
  std::string NameField;
  std::string Folder;
  QWidget* Parent = nullptr;
  bool Modal = false;
  // Starts at the value the settings test rejects, as Modal does, so a dialog that was never
  // inspected cannot pass those checks.
  bool Native = true;
};

// Makes a script step that copies the dialog's visible state into shown. The step keeps a
// reference, so shown must be declared before the script and outlive it. Filters are appended, so
// each dialog needs a fresh TShownDialog.
TModalScript::TStep Inspect(TShownDialog& shown) {
  return [&shown](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    // False means the step is not done yet: another window is in front, and the step has to wait
    // for the file dialog.
    if (dialog == nullptr) return false;
    shown.Seen = true;
    shown.Title = dialog->windowTitle().toStdString();
    QComboBox* types = TypeCombo(dialog);
    for (int i = 0; i < types->count(); ++i)
      shown.Filters.push_back(types->itemText(i).toStdString());
    shown.SelectedFilter = types->currentText().toStdString();
    // Equal minimum and maximum sizes leave the user nothing to resize. This is the opposite of
    // the Resizable field in the cases, hence the negation where the two are compared.
    shown.FixedSize = dialog->minimumSize() == dialog->maximumSize();
    shown.SizeGrip = dialog->isSizeGripEnabled();
    shown.NameField = NameField(dialog)->text().toStdString();
    shown.Folder = Canonical(dialog->directory().absolutePath().toStdString());
    shown.Parent = dialog->parentWidget();
    // isModal alone is also true for a dialog that blocks just its parent's window; the second
    // check pins down that the whole application is blocked.
    shown.Modal = dialog->isModal() && dialog->windowModality() == Qt::ApplicationModal;
    shown.Native = !dialog->testOption(QFileDialog::DontUseNativeDialog);
    return true;
  };
}

// Gives each test its own small tree: a.asm and old.txt at the top, b.asm in sub, and an empty
// folder named other. The tests also change the current directory, which belongs to the whole
// process, so the fixture saves it and puts it back.
class DialogTest : public testing::Test {
 protected:
  void SetUp() override {
    // Must come before setCurrent below, or TearDown would restore the test folder instead of the
    // directory the program started in.
    FSavedDir = QDir::currentPath();
    fs::create_directory(Folder.Path("sub"));
    fs::create_directory(Folder.Path("other"));
    WriteFileBytes(Folder.Path("a.asm"), "mov ax,0FFh\r\n");
    WriteFileBytes(Folder.Path("sub/b.asm"), "");
    // The overwrite test reads these bytes back to show that confirming a name leaves the file
    // alone.
    WriteFileBytes(Folder.Path("old.txt"), "old\r\n");
    // With the current directory inside the tree, a dialog without an InitialDir has a known place
    // to start.
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
  }
  // Runs before the members are destroyed, so the process has left the temp folder by the time
  // Folder goes away.
  void TearDown() override { QDir::setCurrent(FSavedDir); }

  TTempFolder Folder;
  // Parent for the dialogs. The settings test compares its address with the dialog's parentWidget.
  QWidget Owner;

 private:
  QString FSavedDir;
};

enum class TKind { Open, Save };

// Lets one table of cases cover both dialogs: the settings are made through the base class, and
// only the object created here differs. The caller owns the dialog, while owner is just passed on
// as its parent.
std::unique_ptr<TFileDialog> MakeDialog(TKind kind, QWidget* owner) {
  if (kind == TKind::Open) return std::make_unique<TOpenDialog>(owner);
  return std::make_unique<TSaveDialog>(owner);
}

// ---- What the settings show

struct TSettingsCase {
  const char* Why;
  TKind Kind;
  TOpenOptions Options;
  std::string Filter;
  // Counts from 1. Both 0 and a number past the last pair are expected to pick the first filter,
  // for example 7 with a two-pair filter.
  int FilterIndex;
  std::string InitialDir;  // relative to the test folder; "-" leaves it empty
  std::string Title;
  std::string FileName;    // relative to the test folder, made full; empty stays empty
  std::string CurrentDir;  // relative to the test folder
  // expected
  std::string ShownTitle;
  std::vector<std::string> ShownFilters;
  std::string ShownSelected;
  // Expected true just where Options holds ofEnableSizing; the Open command's case leaves it out
  // and expects a fixed size without a grip.
  bool Resizable;
  std::string ShownName;    // relative to the test folder, made full; empty stays empty
  std::string ShownFolder;  // relative to the test folder
};

// Each case fills in a dialog, opens it, records what it shows and leaves with Esc. The expected
// values are what a user would see, so the filter names come without their patterns and an empty
// title becomes "Open" or "Save As".
TEST_F(DialogTest, SettingsShowInTheDialog) {
  const TOpenOptions defaults{ofHideReadOnly, ofEnableSizing};
  const std::vector<TSettingsCase> cases = {
      {"the Open command's dialog: fixed size, All files picked, empty name",
       TKind::Open,
       TOpenOptions{ofFileMustExist},
       OpenFilter,
       2,
       "sub",
       "",
       "",
       "",
       "Open",
       {"Assembler files", "All files"},
       "All files",
       false,
       "",
       "sub"},
      {"the Save As command's dialog: its title, resizable, the current file's name",
       TKind::Save,
       defaults,
       SaveFilter,
       1,
       "",
       "Save your text or word file",
       "sub/b.asm",
       "",
       "Save your text or word file",
       {"Text file", "Word file"},
       "Text file",
       true,
       "sub/b.asm",
       "sub"},
      {"an empty title on a save dialog",
       TKind::Save,
       defaults,
       SaveFilter,
       2,
       "other",
       "",
       "",
       "",
       "Save As",
       {"Text file", "Word file"},
       "Word file",
       true,
       "",
       "other"},
      {"a filter index past the end picks the first filter",
       TKind::Open,
       defaults,
       OpenFilter,
       7,
       "-",
       "Pick one",
       "",
       "sub",
       "Pick one",
       {"Assembler files", "All files"},
       "Assembler files",
       true,
       "",
       "sub"},
      {"filter index 0 picks the first filter too",
       TKind::Save,
       defaults,
       SaveFilter,
       0,
       "-",
       "",
       "",
       "",
       "Save As",
       {"Text file", "Word file"},
       "Text file",
       true,
       "",
       ""},
      {"a name without its pattern offers nothing",
       TKind::Open,
       defaults,
       "Assembler files|*.asm;*.inc|Broken",
       1,
       "",
       "",
       "",
       "",
       "Open",
       {"Assembler files"},
       "Assembler files",
       true,
       "",
       ""},
  };
  for (const TSettingsCase& c : cases) {
    SCOPED_TRACE(c.Why);
    // Set anew for each case because it decides the starting folder when InitialDir is empty: the
    // case with "-" and "sub" expects the dialog to open in sub.
    QDir::setCurrent(QString::fromStdString(Folder.Path(c.CurrentDir)));
    auto dialog = MakeDialog(c.Kind, &Owner);
    dialog->Options = c.Options;
    dialog->Filter = c.Filter;
    dialog->FilterIndex = c.FilterIndex;
    // "-" skips the assignment, while an empty string still sets InitialDir to the test folder
    // itself. The two cases must stay distinct.
    if (c.InitialDir != "-") dialog->InitialDir = Folder.Path(c.InitialDir);
    dialog->Title = c.Title;
    // A full name also decides the folder: the Save As case has the test folder as InitialDir and
    // sub/b.asm as its name, and expects the dialog to show sub.
    if (!c.FileName.empty()) dialog->FileName = Folder.Path(c.FileName);

    TShownDialog shown;
    // The script has to exist before Execute is called, because its steps act while Execute is
    // still running. Inspect comes first, as nothing is left to read after Esc has closed the
    // dialog.
    TModalScript script({Inspect(shown), EscapeFileDialog()});
    EXPECT_FALSE(dialog->Execute());
    script.ExpectClean(c.Why);
    // Stops the test here, since the checks below would otherwise compare starting values and bury
    // the real cause.
    ASSERT_TRUE(shown.Seen);
    EXPECT_EQ(shown.Title, c.ShownTitle);
    EXPECT_EQ(shown.Filters, c.ShownFilters);
    EXPECT_EQ(shown.SelectedFilter, c.ShownSelected);
    EXPECT_EQ(!shown.FixedSize, c.Resizable) << "min size == max size: " << shown.FixedSize;
    EXPECT_EQ(shown.SizeGrip, c.Resizable);
    // Folder.Path of an empty string is the folder itself, not an empty text, so an empty expected
    // name needs its own branch.
    EXPECT_EQ(shown.NameField, c.ShownName.empty() ? "" : Folder.Path(c.ShownName))
        << "a full path starts in the field as it is";
    EXPECT_EQ(shown.Folder, Canonical(Folder.Path(c.ShownFolder)));
    EXPECT_EQ(shown.Parent, &Owner) << "the dialog belongs to its owner's window";
    EXPECT_TRUE(shown.Modal);
    EXPECT_FALSE(shown.Native);
  }
}

// The filters match as the user of an old DOS disk expects: case-blind, and *.* means every file.
TEST_F(DialogTest, FiltersListTheFilesTheirNamesPromise) {
  // Together with the b.asm from SetUp these give one name that differs in case and one that has
  // no dot at all, the two places where a literal pattern match would go wrong.
  WriteFileBytes(Folder.Path("sub/LOUD.ASM"), "");
  WriteFileBytes(Folder.Path("sub/README"), "");
  struct TCase {
    const char* Why;
    int FilterIndex;
    std::string Name;
    bool Listed;
  } const cases[] = {
      {"*.asm lists an upper-case .ASM", 1, "LOUD.ASM", true},
      {"*.asm leaves out a name without the extension", 1, "README", false},
      {"*.* lists a name without a dot", 2, "README", true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": " + c.Name);
    TOpenDialog dialog(&Owner);
    dialog.Filter = OpenFilter;
    dialog.FilterIndex = c.FilterIndex;
    dialog.InitialDir = Folder.Path("sub");
    // Starts as the wrong answer, so the last check fails if the step never got as far as looking.
    bool listed = !c.Listed;
    bool looked = false;
    // The folder is read in the background: wait for the known file to be listed first.
    TModalScript script({[&](QWidget* modal) {
                           QFileDialog* shown = AsFileDialog(modal);
                           if (shown == nullptr) return false;
                           // "listView" is the object name inside Qt's own file dialog, so this
                           // lookup depends on the dialog not being the system's native one.
                           auto* view = shown->findChild<QAbstractItemView*>("listView");
                           QAbstractItemModel* model = view->model();
                           // The model covers more than the folder on show; the view's root index
                           // is that folder, and the rows below it are the ones listed after
                           // filtering.
                           const QModelIndex root = view->rootIndex();
                           std::vector<std::string> names;
                           for (int row = 0; row < model->rowCount(root); ++row)
                             names.push_back(
                                 model->index(row, 0, root).data().toString().toStdString());
                           // b.asm lies in sub and matches both filters, so its presence shows
                           // that the listing has arrived. Without this wait, the case expecting
                           // README to be left out would pass on a list that is still empty.
                           if (std::find(names.begin(), names.end(), "b.asm") == names.end())
                             return false;
                           looked = true;
                           listed = std::find(names.begin(), names.end(), c.Name) != names.end();
                           return true;
                         },
                         EscapeFileDialog()});
    EXPECT_FALSE(dialog.Execute());
    script.ExpectClean(c.Why);
    EXPECT_TRUE(looked);
    EXPECT_EQ(listed, c.Listed);
  }
}

// ---- Confirming a name

struct TConfirmCase {
  const char* Why;
  TKind Kind;
  TOpenOptions Options;
  std::string Typed;
  // When false, the dialog must stay open after Enter, and Chosen is not looked at.
  bool Confirmed;
  std::string Chosen;  // relative to the test folder
};

// Types a name, presses Enter and checks whether that alone closes the dialog. A refused name
// needs two more steps: one to see that the dialog is still there, and one to leave it so that
// Execute can return.
TEST_F(DialogTest, OnlyAnExistingFileConfirmsWhereItMustExist) {
  const std::vector<TConfirmCase> cases = {
      {"an existing file, typed by its name",
       TKind::Open,
       {ofFileMustExist},
       "a.asm",
       true,
       "a.asm"},
      {"an existing file, typed with its folder",
       TKind::Open,
       {ofFileMustExist},
       "sub/b.asm",
       true,
       "sub/b.asm"},
      {"a missing file is refused", TKind::Open, {ofFileMustExist}, "missing.asm", false, ""},
      {"a missing file opens when it need not exist",
       TKind::Open,
       {},
       "missing.asm",
       true,
       "missing.asm"},
      {"a save dialog takes a new name", TKind::Save, {}, "new.txt", true, "new.txt"},
  };
  for (const TConfirmCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": typed " + c.Typed);
    auto dialog = MakeDialog(c.Kind, &Owner);
    dialog->Options = c.Options;
    dialog->Filter = OpenFilter;
    // Picks "All files", so the type list does not stand in the way of names such as new.txt.
    dialog->FilterIndex = 2;
    dialog->InitialDir = Folder.Path();
    bool stillOpen = false;
    std::vector<TModalScript::TStep> steps = {TypeNameAndEnter(c.Typed)};
    if (!c.Confirmed) {
      // A refusal keeps the dialog open (Qt may say why in a box of its own first).
      steps.push_back([&stillOpen](QWidget* modal) {
        // Esc closes Qt's own box, and returning false keeps this step waiting, so its next try
        // meets the file dialog underneath.
        if (AsMessageBox(modal) != nullptr) {
          PostKey(modal, Qt::Key_Escape);
          return false;
        }
        stillOpen = AsFileDialog(modal) != nullptr;
        return stillOpen;
      });
      steps.push_back(EscapeFileDialog());
    }
    TModalScript script(std::move(steps));
    // Kept in a variable so that the script is checked first; the result then selects between the
    // two expectations below.
    const bool confirmed = dialog->Execute();
    script.ExpectClean(c.Why);
    EXPECT_EQ(confirmed, c.Confirmed);
    if (c.Confirmed)
      EXPECT_EQ(dialog->FileName, Folder.Path(c.Chosen)) << "expected the full path";
    else
      EXPECT_TRUE(stillOpen) << "the dialog closed on a missing file";
  }
}

struct TExtensionCase {
  const char* Why;
  std::string DefaultExt;
  std::string Filter;
  int FilterIndex;
  int DownKeys;  // presses of Down in the file type list before typing
  std::string Typed;
  std::string Chosen;
  // Counts from 1 like FilterIndex, so it equals FilterIndex plus DownKeys: starting at 1 with two
  // presses gives 3.
  int FilterIndexAfter;
};

// The picked type's extension goes before DefaultExt, which serves when the type has none of its
// own, as with *.*. An empty DefaultExt turns the adding off. Traced: "report" with "txt" set,
// index 1 and one press of Down lands on *.doc and gives report.doc, index 2.
TEST_F(DialogTest, ANameWithoutExtensionGetsTheOneOfThePickedType) {
  const std::string withAll = SaveFilter + "|All files|*.*";
  const std::vector<TExtensionCase> cases = {
      {"Text file picked: the default extension", "txt", SaveFilter, 1, 0, "report", "report.txt",
       1},
      {"Word file picked by the user: .doc, as the list says", "txt", SaveFilter, 1, 1, "report",
       "report.doc", 2},
      {"Word file picked from the start", "txt", SaveFilter, 2, 0, "report", "report.doc", 2},
      {"a type without one extension of its own: the default extension", "txt", withAll, 1, 2,
       "report", "report.txt", 3},
      {"a name with an extension keeps it", "txt", SaveFilter, 1, 1, "report.asm", "report.asm", 2},
      {"no default extension: nothing is added, whatever the type", "", SaveFilter, 1, 1, "report",
       "report", 2},
  };
  for (const TExtensionCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": typed " + c.Typed);
    TSaveDialog dialog(&Owner);
    dialog.Filter = c.Filter;
    dialog.FilterIndex = c.FilterIndex;
    dialog.DefaultExt = c.DefaultExt;
    dialog.InitialDir = Folder.Path();
    TModalScript script({[&c](QWidget* modal) {
                           QFileDialog* shown = AsFileDialog(modal);
                           if (shown == nullptr) return false;
                           QComboBox* types = TypeCombo(shown);
                           // The Down keys should reach the type list as they would for a user, so
                           // it takes the focus first.
                           types->setFocus();
                           for (int i = 0; i < c.DownKeys; ++i)
                             QTest::keyClick(types, Qt::Key_Down);
                           return true;
                         },
                         TypeNameAndEnter(c.Typed)});
    EXPECT_TRUE(dialog.Execute());
    script.ExpectClean(c.Why);
    EXPECT_EQ(dialog.FileName, Folder.Path(c.Chosen));
    EXPECT_EQ(dialog.FilterIndex, c.FilterIndexAfter) << "the type picked last";
  }
}

// Saves onto old.txt, which exists. Without ofOverwritePrompt, Enter confirms at once; with it, a
// box appears, Esc turns the replacement down, and the file dialog is still there to be closed by
// a second Esc.
TEST_F(DialogTest, AnExistingTargetIsReplacedWithoutAQuestionUnlessAsked) {
  struct TCase {
    const char* Why;
    TOpenOptions Options;
    bool Asks;
  } const cases[] = {
      {"no overwrite prompt: no question", {ofHideReadOnly, ofEnableSizing}, false},
      {"overwrite prompt: the question comes, and No keeps the dialog open",
       {ofOverwritePrompt},
       true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    TSaveDialog dialog(&Owner);
    dialog.Options = c.Options;
    dialog.Filter = SaveFilter;
    dialog.InitialDir = Folder.Path();
    TSeenBox question;
    std::vector<TModalScript::TStep> steps = {TypeNameAndEnter("old.txt")};
    if (c.Asks) {
      steps.push_back(SeeBoxAndPress(question, Qt::Key_Escape));
      steps.push_back(EscapeFileDialog());
    }
    TModalScript script(std::move(steps));
    // Where the question is asked, the script declines and then cancels, so Execute gives false;
    // otherwise the typed name is confirmed.
    EXPECT_EQ(dialog.Execute(), !c.Asks);
    script.ExpectClean(c.Why);
    // Checks both directions: question stays unseen in the case without the prompt, as no step
    // there fills it.
    EXPECT_EQ(question.Seen, c.Asks);
    if (!c.Asks) {
      EXPECT_EQ(dialog.FileName, Folder.Path("old.txt"));
    }
    EXPECT_EQ(ReadFileBytes(Folder.Path("old.txt")), "old\r\n") << "a dialog writes nothing";
  }
}

// ---- Cancelling

TEST_F(DialogTest, CancelConfirmsNothingAndChangesNothing) {
  struct TCase {
    const char* Why;
    TModalScript::TStep Cancel;
  };
  auto clickCancel = Answering("click Cancel", [](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    // "buttonBox" is the object name Qt gives the button row of its own file dialog.
    auto* buttons = dialog->findChild<QDialogButtonBox*>("buttonBox");
    PostClick(buttons->button(QDialogButtonBox::Cancel));
    return true;
  });
  auto closeBox = Answering("close the dialog's window", [](QWidget* modal) {
    if (AsFileDialog(modal) == nullptr) return false;
    // Queued, so the close runs from the event loop after this step has returned, not while the
    // step is still working on the dialog.
    QMetaObject::invokeMethod(modal, &QWidget::close, Qt::QueuedConnection);
    return true;
  });
  const std::vector<TCase> cases = {
      {"Esc", EscapeFileDialog()},
      {"the Cancel button", clickCancel},
      {"the close box", closeBox},
  };
  for (const TKind kind : {TKind::Open, TKind::Save}) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(kind == TKind::Open ? "open: " : "save: ") + c.Why);
      QDir::setCurrent(QString::fromStdString(Folder.Path()));
      auto dialog = MakeDialog(kind, &Owner);
      dialog->Filter = OpenFilter;
      // Differs from the current directory set above; with the same folder in both places, a
      // directory wrongly moved on cancel would go unnoticed.
      dialog->InitialDir = Folder.Path("sub");
      dialog->FileName = Folder.Path("sub/b.asm");
      // A name typed before cancelling must not come back either.
      TModalScript script({[](QWidget* modal) {
                             QFileDialog* shown = AsFileDialog(modal);
                             if (shown == nullptr) return false;
                             // Selecting the preset path first makes the typed name replace it
                             // instead of being added to it.
                             NameField(shown)->selectAll();
                             QTest::keyClicks(NameField(shown), "typed.asm");
                             return true;
                           },
                           c.Cancel});
      EXPECT_FALSE(dialog->Execute());
      script.ExpectClean(c.Why);
      EXPECT_EQ(dialog->FileName, Folder.Path("sub/b.asm"));
      EXPECT_EQ(CurrentDir(), Canonical(Folder.Path()));
    }
  }
}

// ---- The current directory follows the confirmed dialog

TEST_F(DialogTest, AConfirmedDialogMovesTheCurrentDirectoryUnlessTold) {
  struct TCase {
    const char* Why;
    TKind Kind;
    TOpenOptions Options;
    std::string InitialDir;
    std::string Typed;
    // Relative to the test folder; empty stands for the test folder itself, meaning that the
    // directory did not move.
    std::string CurrentAfter;
  } const cases[] = {
      {"open in a sub-folder", TKind::Open, {ofFileMustExist}, "sub", "b.asm", "sub"},
      {"save a new file elsewhere", TKind::Save, {}, "other", "x.txt", "other"},
      {"keep the directory when told",
       TKind::Open,
       {ofFileMustExist, ofNoChangeDir},
       "sub",
       "b.asm",
       ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    // A confirmed case moves the directory, so each one starts again from the test folder.
    // Otherwise the last case would begin in other, left there by the case before it, and its
    // expected result would be wrong.
    QDir::setCurrent(QString::fromStdString(Folder.Path()));
    auto dialog = MakeDialog(c.Kind, &Owner);
    dialog->Options = c.Options;
    dialog->InitialDir = Folder.Path(c.InitialDir);
    TModalScript script({TypeNameAndEnter(c.Typed)});
    EXPECT_TRUE(dialog->Execute());
    script.ExpectClean(c.Why);
    EXPECT_EQ(CurrentDir(), Canonical(Folder.Path(c.CurrentAfter)));
  }
}

// Typing a folder's name and Enter goes into the folder, wherever the current directory is.
TEST_F(DialogTest, AFolderNameTypedInASaveDialogOpensTheFolder) {
  // From sub, the name "other" would resolve to sub/other, which does not exist. The second round
  // thus shows that the name is looked up in the dialog's folder, not in the current directory.
  for (const std::string current : {"", "sub"}) {
    SCOPED_TRACE("current directory: " + Folder.Path(current));
    QDir::setCurrent(QString::fromStdString(Folder.Path(current)));
    TSaveDialog dialog(&Owner);
    dialog.Filter = SaveFilter;
    // Gives the dialog an extension it could add, so "other" might be taken for the new file
    // other.txt instead of the folder.
    dialog.DefaultExt = "txt";
    dialog.InitialDir = Folder.Path();
    // The first Enter only enters the folder and must leave the dialog open for the second name;
    // that one confirms, and "x" becomes other/x.txt.
    TModalScript script({TypeNameAndEnter("other"), TypeNameAndEnter("x")});
    EXPECT_TRUE(dialog.Execute());
    script.ExpectClean("save into other");
    EXPECT_EQ(dialog.FileName, Folder.Path("other/x.txt"));
    EXPECT_FALSE(fs::exists(Folder.Path("other.txt")));
  }
}

// The two dialogs share nothing but the current directory: the first moves it from the test folder
// to sub on confirming, and the second, given no folder, opens there.
TEST_F(DialogTest, TheNextDialogStartsWhereTheLastOneWasConfirmed) {
  {
    TOpenDialog first(&Owner);
    first.Options = {ofFileMustExist};
    first.InitialDir = Folder.Path("sub");
    TModalScript script({TypeNameAndEnter("b.asm")});
    // Without a confirmed first dialog the directory has not moved, and the rest of the test would
    // have nothing to show.
    ASSERT_TRUE(first.Execute());
    script.ExpectClean("first dialog");
  }
  TSaveDialog second(&Owner);  // no InitialDir: the current directory
  TShownDialog shown;
  TModalScript script({Inspect(shown), EscapeFileDialog()});
  EXPECT_FALSE(second.Execute());
  script.ExpectClean("second dialog");
  EXPECT_EQ(shown.Folder, Canonical(Folder.Path("sub")));
}

// ---- The confirmation box

const std::string Question = "File not saved - close the form?";

// The script copies the box's looks into local variables while it is open, and the checks run
// after MessageDlg has returned. The locals are captured by reference, so they are declared before
// the script.
TEST(MessageDlgTest, TheConfirmationBoxLooksAsAsked) {
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  std::string caption, text;
  std::vector<std::string> buttonsLeftToRight;
  std::string defaultButton, focused;
  bool applicationModal = false;
  TModalScript script({Answering("look at the box, press Esc", [&](QWidget* modal) {
    QMessageBox* box = AsMessageBox(modal);
    if (box == nullptr) return false;
    icon = box->icon();
    caption = box->windowTitle().toStdString();
    text = box->text().toStdString();
    const QList<QAbstractButton*> shownButtons = box->buttons();
    std::vector<QAbstractButton*> buttons(shownButtons.begin(), shownButtons.end());
    // The list from buttons() need not follow the order on screen, so the buttons are sorted by
    // their x position before the texts are taken.
    std::sort(buttons.begin(), buttons.end(),
              [](QAbstractButton* a, QAbstractButton* b) { return a->x() < b->x(); });
    for (QAbstractButton* button : buttons)
      buttonsLeftToRight.push_back(button->text().toStdString());
    // With no default button the string stays empty and the check against "OK" fails, without a
    // null pointer being used.
    if (box->defaultButton()) defaultButton = box->defaultButton()->text().toStdString();
    // Focus is read separately from the default button, since Qt tracks the two apart. The cast
    // gives null when nothing, or something other than a button, has the focus.
    if (auto* button = qobject_cast<QAbstractButton*>(QApplication::focusWidget()))
      focused = button->text().toStdString();
    applicationModal = box->windowModality() == Qt::ApplicationModal;
    // Comes after the readings, because it answers the box and lets MessageDlg return mrCancel.
    PostKey(box, Qt::Key_Escape);
    return true;
  })});
  EXPECT_EQ(MessageDlg(Question, mtConfirmation, {mbOK, mbCancel}, 0), mrCancel);
  script.ExpectClean("confirmation box");
  EXPECT_EQ(caption, "Confirm");
  EXPECT_EQ(icon, QMessageBox::Question);
  EXPECT_EQ(text, Question);
  EXPECT_EQ(buttonsLeftToRight, (std::vector<std::string>{"OK", "Cancel"}));
  EXPECT_EQ(defaultButton, "OK");
  EXPECT_EQ(focused, "OK");
  EXPECT_TRUE(applicationModal);
}

// Opens the same OK and Cancel box for each way of answering and compares the returned value.
// Answer gets a box that is already on show and has to bring about its closing.
TEST(MessageDlgTest, EveryWayOfAnsweringGivesItsResult) {
  struct TCase {
    const char* Why;
    std::function<void(QMessageBox*)> Answer;
    int Result;
  };
  const std::vector<TCase> cases = {
      {"Enter presses the focused OK",
       [](QMessageBox* box) { PostKey(box->focusWidget(), Qt::Key_Return); }, mrOK},
      {"Esc means Cancel", [](QMessageBox* box) { PostKey(box->focusWidget(), Qt::Key_Escape); },
       mrCancel},
      {"the close box means Cancel",
       [](QMessageBox* box) {
         // Queued for the same reason as in the file dialog test: the box closes only after the
         // step has returned.
         QMetaObject::invokeMethod(box, &QWidget::close, Qt::QueuedConnection);
       },
       mrCancel},
      {"a click on Cancel", [](QMessageBox* box) { PostClick(ButtonByText(box, "Cancel")); },
       mrCancel},
      {"a click on OK", [](QMessageBox* box) { PostClick(ButtonByText(box, "OK")); }, mrOK},
      {"Tab to Cancel, then Enter presses Cancel",
       [](QMessageBox* box) {
         // The Tab is handled before keyClick returns, so the focus has already moved to Cancel
         // when the next line asks for the focused widget.
         QTest::keyClick(box->focusWidget(), Qt::Key_Tab);
         PostKey(QApplication::focusWidget(), Qt::Key_Return);
       },
       mrCancel},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    TModalScript script({Answering(c.Why, [&c](QWidget* modal) {
      QMessageBox* box = AsMessageBox(modal);
      if (box == nullptr) return false;
      c.Answer(box);
      return true;
    })});
    EXPECT_EQ(MessageDlg(Question, mtConfirmation, {mbOK, mbCancel}, 0), c.Result);
    script.ExpectClean(c.Why);
  }
}

// Esc follows the buttons, not the type: a box with OK alone answers mrOK, and one that also has
// Cancel answers mrCancel.
TEST(MessageDlgTest, EachTypeHasItsCaptionAndIconAndTextStaysPlain) {
  struct TCase {
    const char* Why;
    TMsgDlgType Type;
    bool WithCancel;  // OK and Cancel, else OK alone
    std::string Caption;
    QMessageBox::Icon Icon;
    int EscResult;
  };
  const std::vector<TCase> cases = {
      {"warning, OK alone: Esc answers OK", mtWarning, false, "Warning", QMessageBox::Warning,
       mrOK},
      {"error", mtError, true, "Error", QMessageBox::Critical, mrCancel},
      {"information", mtInformation, false, "Information", QMessageBox::Information, mrOK},
      {"confirmation", mtConfirmation, true, "Confirm", QMessageBox::Question, mrCancel},
  };
  // A path may look like markup; the box must show it as it is.
  const std::string text = "Cannot open file /tmp/<b>bold</b>.asm";
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    TSeenBox seen;
    // Starts as the mode in which Qt guesses whether a text is markup, so the last check fails if
    // the format was never read.
    Qt::TextFormat format = Qt::AutoText;
    TModalScript script(
        {PrecededBy(SeeBoxAndPress(seen, Qt::Key_Escape), [&format](QWidget* modal) {
          if (QMessageBox* box = AsMessageBox(modal)) format = box->textFormat();
          return true;
        })});
    const int result = c.WithCancel ? MessageDlg(text, c.Type, {mbOK, mbCancel}, 0)
                                    : MessageDlg(text, c.Type, {mbOK}, 0);
    EXPECT_EQ(result, c.EscResult);
    script.ExpectClean(c.Why);
    EXPECT_EQ(seen.Caption, c.Caption);
    EXPECT_EQ(seen.Icon, c.Icon);
    EXPECT_EQ(seen.Text, text);
    // The text check alone proves too little, because text() returns the string with its tags in
    // either mode. Only plain format makes the box display the <b> characters instead of a bold
    // word.
    EXPECT_EQ(format, Qt::PlainText);
  }
}

}  // namespace

// The tests create widgets, which need a QApplication to exist first, so the runner is given that
// type, and its result becomes the exit code.
int main(int argc, char** argv) {
  return RunGuiTests<QApplication>(argc, argv);
}
