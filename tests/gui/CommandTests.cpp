// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The File commands and the close guard on the real window: every command is picked from the
// menu with Alt+F and its letter, every dialog and box is answered with keys, so that failures
// reach the user through the same report as in the running program.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "DialogDriver.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "TestSystem.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TFileDialogs.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// Shared by ExpectGuardAsks and the guard's own test, so that the wording stands in one place.
const std::string Question = "File not saved - close the form?";

// In the system's own form, as the window names files.
std::string Canonical(const std::string& path) {
  // canonicalFilePath resolves links and ".." and gives an empty string for a path that does not
  // exist, so this is for files and folders already there. A temporary folder reached through a
  // link would otherwise compare unequal to the path it leads to.
  return QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).canonicalFilePath())
      .toStdString();
}

// Reads the process's current directory, which a confirmed dialog moves. The canonical form makes
// it comparable with Canonical(Folder.Path(...)).
std::string CurrentDirectory() {
  return Canonical(QDir::currentPath().toStdString());
}

// Records the dialog's name field and folder as it shows up (not as an answer given again
// leaves them), then goes on as next does.
TModalScript::TStep SeeDialogThen(std::string& nameField, std::string& folder,
                                  TModalScript::TStep next) {
  // Shared on the heap because a step's function may be copied and called more than once, and each
  // copy must see that the first sight has been recorded. nameField and folder are held by
  // reference, so they have to outlive the script.
  auto seen = std::make_shared<bool>(false);
  return PrecededBy(std::move(next), [&nameField, &folder, seen](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    // A modal window that is not a file dialog is declined before anything is recorded.
    if (dialog == nullptr) return false;
    if (!*seen) {
      nameField = NameField(dialog)->text().toStdString();
      folder = Canonical(dialog->directory().absolutePath().toStdString());
      *seen = true;
    }
    return true;
  });
}

// Picks the Word file type (the last one: again it stays there), then goes on as next does.
TModalScript::TStep PickWordFileThen(TModalScript::TStep next) {
  return PrecededBy(std::move(next), [](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    TypeCombo(dialog)->setFocus();
    QTest::keyClick(TypeCombo(dialog), Qt::Key_Down);
    return true;
  });
}

// The fixture for the menu commands: a test runs a command through Menu together with the steps
// that answer its dialogs, then compares the text, caption, flag and bytes on disk with what they
// should be.
class CommandTest : public TWindowFixture {
 protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    // sub and other lie side by side for the test that goes from one to the other through "..";
    // sub also serves as the folder that cannot be opened as a file.
    fs::create_directory(Folder.Path("sub"));
    fs::create_directory(Folder.Path("other"));
  }

  // With no steps, as by default, the command is expected to show no dialog or box at all.
  void Save(std::vector<TModalScript::TStep> steps = {}) { Menu(Qt::Key_S, steps, "Save"); }

  // The caption carries the full path, not just the file's name.
  std::string OpenedCaption(const std::string& name) const {
    return "Vostrel - " + Folder.Path(name);
  }
  // The error box of a failed command: the program's title, the stop icon, and no busy cursor
  // left up while the user reads it, nor after.
  void ExpectErrorBox(const TSeenBox& box, const std::string& text) const {
    // To be called after the command has returned: box.Busy was noted while the box was up, but
    // the override cursor is read now.
    EXPECT_TRUE(box.Seen) << "expected an error box saying " << text;
    EXPECT_EQ(box.Caption, Application->Title());
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(box.Text, text);
    EXPECT_FALSE(box.Busy) << "the busy cursor was still up during the error box";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor stayed up";
  }
  // Exit while the flag is set: the question comes, and Esc keeps the window.
  void ExpectGuardAsks() {
    TSeenBox question;
    // Esc leaves the window with its text and flag, so a test can go on using them after this
    // check.
    Menu(Qt::Key_X, {SeeBoxAndPress(question, Qt::Key_Escape)}, "Exit with unsaved edits");
    EXPECT_TRUE(question.Seen) << "the close guard did not ask";
    EXPECT_EQ(question.Text, Question);
    EXPECT_TRUE(Form1->isVisible());
  }
};

// ---- Open

TEST_F(CommandTest, OpenConvertsEveryLineAndNamesTheFileInTheCaption) {
  // Bytes is what the file holds, Shown what the window makes of it. Lines end in CR LF
  // afterwards, even a last line that had no end, and the leading 0 of a hex number turns into $
  // while the h stays: 0FFh gives $FFh. The 8A row is written as two literals because the escape
  // would otherwise take the following 0 and B as further digits.
  struct TCase {
    const char* Why;
    std::string Bytes;
    std::string Shown;
    bool Modified;
  } const cases[] = {
      {"LF lines, the last one unended", "mov ax,0FFh\nand al,0fh", "mov ax,$FFh\r\nand al,$fh\r\n",
       true},
      {"CR lines; quoted text and 0x stay", "db '0FFh'\rmov ax,0x1F\r",
       "db '0FFh'\r\nmov ax,0x1F\r\n", true},
      {"byte 8A becomes a blank",
       "a\x8A"
       "0Bh\r\n",
       "a $Bh\r\n", true},
      {"an empty file: nothing to convert, nothing unsaved", "", "", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": " + ShowBytes(c.Bytes));
    WriteFileBytes(Folder.Path("in.asm"), c.Bytes);
    // The window is reused from row to row, so each Open also has to replace the text of the row
    // before and, for the empty file, clear the flag that this typing set.
    Type("unsaved edit, replaced without a question");
    Open("in.asm");
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(c.Shown));
    EXPECT_EQ(Caption(), OpenedCaption("in.asm"));
    EXPECT_EQ(Modified(), c.Modified);
    // An undo past the Open would bring the old text back under the new file's caption.
    EXPECT_FALSE(Form1->Memo1->SendScintilla(QsciScintillaBase::SCI_CANUNDO))
        << "the Open, or the edit before it, can be undone";
    // The second text area keeps its lines without handing them to its widget: Lines() gives the
    // converted text while the widget's own length stays 0.
    EXPECT_EQ(ShowBytes(std::string(Form1->Memo2->Lines().Text())), ShowBytes(c.Shown))
        << "the scratch area holds other lines than the pass's";
    EXPECT_EQ(Form1->Memo2->SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0)
        << "the scratch area's widget holds a copy of the text";
    EXPECT_EQ(ReadFileBytes(Folder.Path("in.asm")), c.Bytes) << "Open wrote to the file";
  }
}

TEST_F(CommandTest, CancellingADialogChangesNothing) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  // Command is the letter of the menu entry: O for Open, A for Save As.
  struct TCase {
    const char* Why;
    bool OpenFirst;
    Qt::Key Command;
  } const cases[] = {
      {"Open cancelled in a fresh window", false, Qt::Key_O},
      {"Open cancelled after an Open", true, Qt::Key_O},
      {"Save As cancelled in a fresh window", false, Qt::Key_A},
      {"Save As cancelled after an Open", true, Qt::Key_A},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    // A new window has no current file, which the rows without an Open rely on.
    NewWindow();
    if (c.OpenFirst) Open("a.asm");
    Type(" 0AAh");  // typed text is never converted, not even by a cancelled Open
    // Taken after typing, so that the comparison covers the loaded text and the edit together.
    const std::string text = Text();
    const std::string caption = Caption();
    Menu(c.Command, {EscapeFileDialog()}, c.Why);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(text));
    EXPECT_EQ(Caption(), caption);
    EXPECT_TRUE(Modified());
    EXPECT_EQ(CurrentDirectory(), Canonical(Folder.Path()));
    // The current file is what it was: Save writes there, or does nothing without one.
    Save();
    // Save serves as a probe for the current file: after an Open it writes the text there and
    // clears the flag, in a fresh window the flag stays set.
    if (c.OpenFirst) {
      EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a.asm"))), ShowBytes(text));
      EXPECT_FALSE(Modified());
    } else {
      EXPECT_TRUE(Modified());
    }
  }
}

// ---- Save and Save As

TEST_F(CommandTest, SaveBeforeAnyFileDoesNothingAtAll) {
  Type("0FFh");
  // A default-made directory_iterator is the end, so the distance counts the folder's entries. sub
  // and other from SetUp are in both counts.
  const auto before = std::distance(fs::directory_iterator(Folder.Path()), {});
  Save();  // the script has no steps: any dialog or box fails the test
  EXPECT_TRUE(Modified());
  EXPECT_EQ(Text(), "0FFh");
  EXPECT_EQ(std::distance(fs::directory_iterator(Folder.Path()), {}), before)
      << "Save created a file";
  EXPECT_EQ(Caption(), "Vostrel");
}

TEST_F(CommandTest, SaveAfterOpenWritesTheConvertedTextOverTheOpenedFile) {
  // The file has an empty line in the middle and no line end after 0A5: the saved text keeps the
  // one and gains the other. 0A5 has no h and is converted all the same.
  WriteFileBytes(Folder.Path("a.asm"), "mov ax,0FFh\n\nadd al,0A5");
  Open("a.asm");
  ASSERT_TRUE(Modified()) << "converted text is not on disk yet";
  Save();
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a.asm"))),
            ShowBytes("mov ax,$FFh\r\n\r\nadd al,$A5\r\n"));
  EXPECT_FALSE(Modified());
  EXPECT_EQ(Caption(), OpenedCaption("a.asm"));
  // What the user types afterwards stays as typed.
  QTest::keyClick(Form1->Memo1, Qt::Key_End, Qt::ControlModifier);
  // Ctrl+End has put the caret on the empty line behind the last CR LF. What is typed there is
  // saved as 0FFh, neither converted nor given a line end, so Save must write the text as it
  // stands.
  Type("0FFh");
  EXPECT_TRUE(Modified());
  Save();
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a.asm"))),
            ShowBytes("mov ax,$FFh\r\n\r\nadd al,$A5\r\n0FFh"));
}

TEST_F(CommandTest, SaveAsReplacesWithoutAQuestionAndSaveFollowsIt) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  // Typed goes into the name field and Target is the file that results. A name without an
  // extension gets the one of the chosen type, report becoming report.doc and new becoming
  // new.txt, while old.txt stays as it is.
  struct TCase {
    const char* Why;
    bool OpenFirst;
    bool WordFile;
    std::string Typed;
    std::string Target;
    std::string Saved;
  } const cases[] = {
      {"an existing file is replaced, no question", true, false, "old.txt", "old.txt", "$FFh\r\n"},
      {"Word file still writes plain text", true, true, "report", "report.doc", "$FFh\r\n"},
      {"a fresh window: the caption stays Vostrel, typed text stays as typed", false, false, "new",
       "new.txt", "0FFh\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    // Written anew for each row, so that the row which replaces it starts from known contents.
    WriteFileBytes(Folder.Path("old.txt"), "old text\r\n");
    if (c.OpenFirst)
      Open("a.asm");
    else
      Type("0FFh\r");
    // Filled by the step while the dialog is up, so they must live until Menu returns.
    std::string nameField, folder;
    TModalScript::TStep type = TypeNameAndEnter(c.Typed);
    Menu(Qt::Key_A, {SeeDialogThen(nameField, folder, c.WordFile ? PickWordFileThen(type) : type)},
         c.Why);
    EXPECT_EQ(nameField, c.OpenFirst ? Folder.Path("a.asm") : "")
        << "the name field starts with the current file's full path";
    EXPECT_EQ(folder, Canonical(Folder.Path()));
    EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path(c.Target))), ShowBytes(c.Saved));
    EXPECT_FALSE(Modified());
    EXPECT_EQ(Caption(), "Vostrel - " + Folder.Path(c.Target))
        << "the caption does not name the file Save writes";
    // The accessible name is the bare file name, unlike the caption, which shows the path.
    EXPECT_EQ(Form1->Memo1->accessibleName().toStdString(), c.Target)
        << "a reader hears another file's name";
    // Save As must leave the opened file alone: it still holds its unconverted bytes.
    if (c.OpenFirst) {
      EXPECT_EQ(ReadFileBytes(Folder.Path("a.asm")), "0FFh\n");
    }
    // Save now writes to the new file.
    QTest::keyClick(Form1->Memo1, Qt::Key_Home, Qt::ControlModifier);
    // The x at the start makes the second write differ from the first, so a Save that went
    // elsewhere or nowhere is noticed.
    Type("x");
    Save();
    EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path(c.Target))), ShowBytes("x" + c.Saved));
    if (c.OpenFirst) {
      EXPECT_EQ(ReadFileBytes(Folder.Path("a.asm")), "0FFh\n");
    }
  }
}

// ---- Failures

TEST_F(CommandTest, AFailedLoadShowsOneBoxAndLeavesDocumentFlagAndFile) {
  // Each row makes the load fail in one way. next.asm is a proper file while the dialog is up, so
  // the failure comes from the load and not from the dialog. The rows with a capacity of 16 leave
  // the file alone and fail by its size.
  struct TCase {
    const char* Why;
    bool OpenFirst;
    std::function<void(const TTempFolder&)> Spoil;  // once the dialog is confirmed
    std::size_t Capacity;
    std::string Message;  // %s: the failed file's path
  };
  const std::string cannotOpen = "Cannot open file %s.";
  const std::vector<TCase> cases = {
      {"the file was removed after the dialog", true,
       [](const TTempFolder& f) { fs::remove(f.Path("next.asm")); }, TMemo::DefaultCapacity,
       cannotOpen},
      {"a folder came in the file's place", true,
       [](const TTempFolder& f) {
         fs::remove(f.Path("next.asm"));
         fs::create_directory(f.Path("next.asm"));
       },
       TMemo::DefaultCapacity, cannotOpen},
      {"the file is larger than the text area holds", true, [](const TTempFolder&) {}, 16,
       "Text exceeds memo capacity."},
      {"a fresh window: still no current file afterwards", false,
       [](const TTempFolder& f) { fs::remove(f.Path("next.asm")); }, TMemo::DefaultCapacity,
       cannotOpen},
      {"a fresh window, the file larger than the text area: still no current file", false,
       [](const TTempFolder&) {}, 16, "Text exceeds memo capacity."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    // An earlier row may have left next.asm as a folder, which the write below could not replace
    // with a file.
    fs::remove_all(Folder.Path("next.asm"));
    WriteFileBytes(Folder.Path("first.asm"), "0FFh\n");
    WriteFileBytes(Folder.Path("next.asm"), "0AAh and some more than sixteen bytes\n");
    if (c.OpenFirst) Open("first.asm");
    Type("edit ");
    const std::string text = Text();
    const std::string caption = Caption();
    // Lowered only now, with at most 11 bytes in the window ("edit " and "$FFh" with its CR LF),
    // so the limit of 16 is first exceeded by next.asm with its 38 bytes.
    Form1->Memo1->SetCapacity(c.Capacity);
    TSeenBox box;
    // A lambda cannot capture a member by its name, so the folder gets a local one.
    const TTempFolder& folder = Folder;
    Menu(Qt::Key_O,
         {TypeNameThen("next.asm", [&c, &folder] { c.Spoil(folder); }),
          SeeBoxAndPress(box, Qt::Key_Return)},
         c.Why);
    std::string message = c.Message;
    // The capacity message holds no %s and passes through unchanged.
    if (auto at = message.find("%s"); at != std::string::npos)
      message.replace(at, 2, Folder.Path("next.asm"));
    ExpectErrorBox(box, message);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(text));
    EXPECT_TRUE(Modified());
    EXPECT_EQ(Caption(), caption);
    // Back to the default, so that the limit plays no part in the Save below.
    Form1->Memo1->SetCapacity(TMemo::DefaultCapacity);
    // The current file is the one before the failed Open: Save writes there, or does nothing
    // in a fresh window, and never touches the file that failed.
    const auto nextState = [this] {
      // One string stands for all three states, so a single comparison notices changed bytes, a
      // changed kind, or a file made where there was none. The prefix keeps a file's contents from
      // being mistaken for a state.
      const std::string next = Folder.Path("next.asm");
      return fs::is_regular_file(next) ? "file: " + ReadFileBytes(next)
             : fs::is_directory(next)  ? "folder"
                                       : "none";
    };
    // Taken after the failed Open, when Spoil has done its work, so a later difference can be laid
    // to Save.
    const std::string nextBefore = nextState();
    Save();
    if (c.OpenFirst) {
      EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("first.asm"))), ShowBytes(text));
      EXPECT_FALSE(Modified());
    } else {
      EXPECT_TRUE(Modified());
    }
    EXPECT_EQ(nextState(), nextBefore) << "Save wrote under the failed file's name";
  }
}

TEST_F(CommandTest, AFailedSaveKeepsTheFlagTheGuardAndTheOldFile) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  // Save As to a name that a folder took after the dialog.
  Open("a.asm");
  TSeenBox box;
  const std::string target = Folder.Path("target.txt");
  // The name is free while the dialog is up, and a folder takes it before the write: the command
  // gets past the dialog and fails when it creates the file.
  Menu(Qt::Key_A,
       {TypeNameThen("target.txt", [target] { fs::create_directory(target); }),
        SeeBoxAndPress(box, Qt::Key_Return)},
       "Save As onto a folder");
  ExpectErrorBox(box, "Cannot create file " + target + ".");
  // The flag is what makes the guard ask; had the failed save cleared it, Exit would drop the text
  // in silence.
  EXPECT_TRUE(Modified());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(Caption(), OpenedCaption("a.asm"));
  EXPECT_EQ(Form1->Memo1->accessibleName().toStdString(), "a.asm");
  ExpectGuardAsks();
  // The failed name did not become the file: Save writes the opened one, and names no other.
  Save();
  EXPECT_FALSE(Modified());
  EXPECT_EQ(ReadFileBytes(Folder.Path("a.asm")), "$FFh\r\n");
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(Caption(), OpenedCaption("a.asm"));
}

TEST_F(CommandTest, TheDialogOfAFailedCommandIsFreedWithIt) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  Open("a.asm");
  // Counts the file dialogs anywhere below the form. As its children they would otherwise live as
  // long as the form does, one more for each failed command.
  const auto dialogs = [] { return Form1->findChildren<TFileDialog*>().size(); };
  TSeenBox box;
  const std::string target = Folder.Path("target.txt");
  Menu(Qt::Key_A,
       {TypeNameThen("target.txt", [target] { fs::create_directory(target); }),
        SeeBoxAndPress(box, Qt::Key_Return)},
       "Save As onto a folder");
  EXPECT_TRUE(box.Seen);
  EXPECT_EQ(dialogs(), 0u) << "the failed Save As left its dialog behind";
  // Cleared, or Seen from the first box would satisfy the check on the second.
  box = {};
  Menu(Qt::Key_O,
       {TypeNameThen("a.asm", [this] { fs::remove(Folder.Path("a.asm")); }),
        SeeBoxAndPress(box, Qt::Key_Return)},
       "Open a file removed after the dialog");
  EXPECT_TRUE(box.Seen);
  EXPECT_EQ(dialogs(), 0u) << "the failed Open left its dialog behind";
}

// A small file system of its own, mounted for the test; it needs the right to mount.
class TSmallDisk {
 public:
  // Has to stay below the size of the text the full-disk test saves, yet leave room for old.txt.
  static constexpr const char* Size = "size=64k";
  explicit TSmallDisk(std::string path) : FPath(std::move(path)) {
    fs::create_directory(FPath);
    // An empty string means the mount worked; otherwise it holds the reason, which the test shows
    // when it skips.
    FError = MountSmallDisk(FPath, Size);
    FMounted = FError.empty();
  }
  // Unmounts only what was mounted. A disk declared in the test body is destroyed before the
  // fixture's TearDown, so the folder is no longer a mount point by then.
  ~TSmallDisk() {
    if (FMounted) UnmountSmallDisk(FPath);
  }
  bool Mounted() const { return FMounted; }
  const std::string& Error() const { return FError; }

 private:
  std::string FPath;
  bool FMounted = false;
  std::string FError;
};

// SeeBoxAndPress that also takes the box's secondary text, where the system's reason goes.
TModalScript::TStep SeeBoxReasonAndPress(TSeenBox& seen, std::string& reason, Qt::Key key) {
  TModalScript::TStep step = SeeBoxAndPress(seen, key);
  // The capture copies the old Act before the assignment replaces it, so the new function can
  // still call it. The reason is read first because see presses the key that answers the box. For
  // a window that is no message box the reason stays untouched and see alone decides.
  step.Act = [see = step.Act, &reason](QWidget* modal) {
    if (QMessageBox* box = AsMessageBox(modal)) reason = box->informativeText().toStdString();
    return see(modal);
  };
  return step;
}

TEST_F(CommandTest, AFileTooLargeForTheTextAreaIsRefusedByItsSizeNamingFileAndLimit) {
  constexpr std::size_t Limit = 16;
  const std::string limit = " the text area holds at most 16 bytes of text.";
  // The second row's file is 12 bytes and passes the check by size. Its 6 lines take 3 bytes each
  // once they end in CR LF, 18 in all, so it is refused later, with a reason that gives the limit
  // but no file size.
  struct TCase {
    const char* Why;
    std::string Bytes;
    std::string Reason;  // after the file's path
  } const cases[] = {
      // Read, the text would be empty (it ends at its NUL): refused all the same, unread.
      {"larger than the limit, refused before it is read", std::string(40, '\0'),
       " holds 40 bytes;" + limit},
      {"a text grown past the limit as its line breaks became CR LF", "a\nb\nc\nd\ne\nf\n",
       ":" + limit},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    const std::string path = Folder.Path("big.asm");
    WriteFileBytes(path, c.Bytes);
    // The limit belongs to the text area, so each new window needs it set again.
    Form1->Memo1->SetCapacity(Limit);
    TSeenBox box;
    std::string reason;
    Menu(Qt::Key_O,
         {TypeNameAndEnter("big.asm"), SeeBoxReasonAndPress(box, reason, Qt::Key_Return)}, c.Why);
    ExpectErrorBox(box, "Text exceeds memo capacity.");
    EXPECT_EQ(reason, path + c.Reason);
    EXPECT_EQ(Caption(), "Vostrel");
  }
}

TEST_F(CommandTest, WhatIsNotARegularFileIsRefusedWithTheReason) {
  // A fifo without a writer blocks a plain open for reading, so opening it first and looking at
  // its kind afterwards would hang here.
  const std::string fifo = Folder.Path("fifo");
  const std::string fifoError = MakeFifo(fifo);
  ASSERT_TRUE(fifoError.empty()) << fifoError;
  // /dev/zero never comes to an end and /dev/null reads as empty, so reading cannot tell that
  // either is unfit; the kind of file has to be checked.
  struct TCase {
    std::string Path;
    std::string Reason;
  } const cases[] = {
      {Folder.Path("sub"), "Is a folder"},
      {"/dev/null", "Is not a regular file"},
      {"/dev/zero", "Is not a regular file"},
      {fifo, "Is not a regular file"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Path);
    TSeenBox box;
    std::string reason;
    // The script has to be in place before the open is asked for, as the box may come up as soon
    // as the event loop runs.
    TModalScript script({SeeBoxReasonAndPress(box, reason, Qt::Key_Return)});
    // As a name on the command line is opened: the Open dialog itself takes no folder.
    Form1->OpenFileLater(c.Path);
    // No Menu call waits for the command here, so the test does: until the step has run and no
    // modal window is left.
    EXPECT_TRUE(QTest::qWaitFor(
        [&script] { return script.Finished() && !QApplication::activeModalWidget(); }, 20000));
    script.ExpectClean(c.Path);
    ExpectErrorBox(box, "Cannot open file " + c.Path + ".");
    EXPECT_EQ(reason, c.Reason);
    EXPECT_EQ(Caption(), "Vostrel");
  }
}

TEST_F(CommandTest, SaveThroughAnotherUsersLinkToRootsFileIsRefused) {
  if (!RunsAsRoot()) GTEST_SKIP() << "needs root (to give a link to another user)";
  constexpr int OtherUser = 1001;
  const std::string rootFile = Folder.Path("rootfile");
  WriteFileBytes(rootFile, "0FFh\n");
  // The process runs as root, which these permissions do not stop, so the refusal expected below
  // cannot come from them.
  fs::permissions(rootFile, fs::perms::owner_read | fs::perms::owner_write);
  const std::string link = Folder.Path("LIB.asm");
  // A relative target, resolved from the link's own folder.
  fs::create_symlink("rootfile", link);
  ASSERT_TRUE(GiveLinkToUser(link, OtherUser));
  // Reading through the link is allowed; the refusal concerns the write.
  Open("LIB.asm");
  ASSERT_TRUE(Modified());
  TSeenBox box;
  std::string reason;
  Save({SeeBoxReasonAndPress(box, reason, Qt::Key_Return)});
  ExpectErrorBox(box, "Cannot create file " + link + ".");
  EXPECT_EQ(reason,
            "Permission denied: a link of another user leads only to that user's own files");
  EXPECT_EQ(ReadFileBytes(rootFile), "0FFh\n") << "root's file is untouched";
  // The link must not be swapped for a regular file either.
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_TRUE(Modified()) << "the text stays unsaved";
}

TEST_F(CommandTest, ASaveOnAFullDiskKeepsTheOldFileAndTheFlag) {
  const TSmallDisk disk(Folder.Path("small"));
  // Mounting takes rights that an ordinary user lacks, so the test is skipped there instead of
  // failing.
  if (!disk.Mounted()) GTEST_SKIP() << "cannot mount a small tmpfs here: " << disk.Error();
  const std::string old = Folder.Path("small/old.txt");
  WriteFileBytes(old, "old text\r\n");
  // Larger than the whole small disk.
  std::string big;
  // 8000 lines of 12 bytes are 96000, and 13 bytes a line after conversion make 104000: more than
  // the 65536 bytes of the disk.
  for (int i = 0; i < 8000; ++i) big += "mov ax,0FFh\n";
  WriteFileBytes(Folder.Path("big.asm"), big);
  Open("big.asm");
  ASSERT_TRUE(Modified());

  TSeenBox box;
  Menu(Qt::Key_A,
       {[](QWidget* modal) {
          QFileDialog* dialog = AsFileDialog(modal);
          if (dialog == nullptr) return false;
          // Opening big.asm left the current directory at the test's folder, so this path is the
          // mount point.
          dialog->setDirectory(QDir::currentPath() + "/small");
          return true;
        },
        TypeNameAndEnter("old.txt"), SeeBoxAndPress(box, Qt::Key_Return)},
       "Save As onto a full disk");
  ExpectErrorBox(box, "Stream write error.");
  // A write straight into old.txt would have cut it short before the space ran out; its old bytes
  // must still be there.
  EXPECT_EQ(ReadFileBytes(old), "old text\r\n");
  EXPECT_TRUE(Modified());
  EXPECT_EQ(Caption(), OpenedCaption("big.asm")) << "the caption names a file not written";
  ExpectGuardAsks();

  // Save writes the opened file, not the one on the full disk: once space is freed, a Save
  // there would replace old.txt with no question.
  box = {};
  std::string reason;
  Menu(Qt::Key_A,
       {[](QWidget* modal) {
          QFileDialog* dialog = AsFileDialog(modal);
          if (dialog == nullptr) return false;
          dialog->setDirectory(QDir::currentPath() + "/small");
          return true;
        },
        TypeNameAndEnter("old.txt"), SeeBoxReasonAndPress(box, reason, Qt::Key_Return)},
       "Save As onto a full disk again");
  ExpectErrorBox(box, "Stream write error.");
  EXPECT_EQ(reason, "No space left on device") << "the system's reason under the message";
  EXPECT_EQ(ReadFileBytes(old), "old text\r\n");
  EXPECT_TRUE(Modified());
  Save();
  EXPECT_FALSE(Modified());
  // Checked only for a difference: big holds the unconverted lines, so writing the converted text
  // changes the file.
  EXPECT_NE(ReadFileBytes(Folder.Path("big.asm")), big) << "Save did not write the opened file";
  EXPECT_EQ(ReadFileBytes(old), "old text\r\n") << "Save wrote the name that failed";
  // Lists the whole small disk, so that a partly written file under some other name shows up too.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(Folder.Path("small")))
    left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"old.txt"}) << "a failed save left a file behind";
}

// ---- The close guard

TEST_F(CommandTest, TheGuardAsksOnlyForUnsavedEditsAndHonoursEveryAnswer) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  // A null Answer means that no question is expected: the script then gets no step, and a box that
  // comes up anyway fails the row.
  struct TCase {
    const char* Why;
    bool Edited;
    bool ViaExit;  // else the window's close box
    std::function<void(QMessageBox*)> Answer;
    bool Closes;
  };
  auto press = [](Qt::Key key) {
    // Goes to whichever button has the focus, as a real key would, so the Enter row also shows
    // that the focus starts on OK.
    return [key](QMessageBox* box) { PostKey(box->focusWidget(), key); };
  };
  const std::vector<TCase> cases = {
      {"saved: Exit closes without asking", false, true, nullptr, true},
      {"saved: the close box closes without asking", false, false, nullptr, true},
      {"Enter on OK closes", true, true, press(Qt::Key_Return), true},
      {"a click on OK closes", true, false,
       [](QMessageBox* box) { PostClick(ButtonByText(box, "OK")); }, true},
      {"Esc keeps the window", true, true, press(Qt::Key_Escape), false},
      {"a click on Cancel keeps the window", true, false,
       [](QMessageBox* box) { PostClick(ButtonByText(box, "Cancel")); }, false},
      {"the question's close box keeps the window", true, true,
       [](QMessageBox* box) {
         // Queued, so that the box closes from the event loop after this answer has returned, not
         // in the middle of the step.
         QMetaObject::invokeMethod(box, &QWidget::close, Qt::QueuedConnection);
       },
       false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    // The row before saved its converted text over the file; the original bytes are needed again.
    WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
    Open("a.asm");
    // Open converts 0FFh and sets the flag. Save clears it, so that only the typing in the edited
    // rows gives the guard a reason to ask.
    Save();
    if (c.Edited) Type("edit ");
    const std::string text = Text();
    const std::string caption = Caption();
    TSeenBox question;
    std::vector<TModalScript::TStep> steps;
    if (c.Answer) steps.push_back(SeeBoxAnd(question, c.Why, c.Answer));
    if (c.ViaExit) {
      Menu(Qt::Key_X, steps, c.Why);
    } else {
      // The script has to exist before close is called, since close does not return until the
      // question is answered.
      TModalScript script(std::move(steps));
      Form1->close();  // what the window manager's close request does
      script.ExpectClean(c.Why);
    }
    EXPECT_EQ(question.Seen, c.Edited);
    if (c.Edited) {
      EXPECT_EQ(question.Caption, "Confirm");
      EXPECT_EQ(question.Text, Question);
      EXPECT_EQ(question.Icon, QMessageBox::Question);
    }
    EXPECT_EQ(!Form1->isVisible(), c.Closes);
    // Neither answer may write: the file is still what the Save before the edit left.
    EXPECT_EQ(ReadFileBytes(Folder.Path("a.asm")), "$FFh\r\n") << "closing saved something";
    if (!c.Closes) {
      EXPECT_EQ(Text(), text);
      EXPECT_EQ(Caption(), caption);
      EXPECT_TRUE(Modified());
      Save();  // the current file is still the opened one
      EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a.asm"))), ShowBytes(text));
    }
  }
}

// ---- The NUL warning

TEST_F(CommandTest, ATextCutAtANulIsConvertedAndTheUserIsWarned) {
  // Not "nul.asm": on Windows NUL names the null device in every folder, whatever follows.
  const std::string bytes("0FFh\n0AAh\0tail\n", 15);
  // The length 15 is given because a string made from the literal alone would stop at the NUL. 5
  // bytes of the first line and 4 of the second put the NUL at offset 9; it and the 5 bytes behind
  // it are the 6 that are not loaded.
  WriteFileBytes(Folder.Path("cut.asm"), bytes);
  TSeenBox warning;
  Menu(Qt::Key_O, {TypeNameAndEnter("cut.asm"), SeeBoxAndPress(warning, Qt::Key_Return)},
       "Open a file with a NUL");
  // The second line is cut off before any line end and still gets its CR LF.
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("$FFh\r\n$AAh\r\n"));
  EXPECT_EQ(Caption(), OpenedCaption("cut.asm"));
  ASSERT_TRUE(warning.Seen);
  EXPECT_EQ(warning.Caption, Application->Title());
  EXPECT_EQ(warning.Icon, QMessageBox::Warning);
  EXPECT_FALSE(warning.Busy) << "the busy cursor was still up during the warning";
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor stayed up";
  // Checked piece by piece first, so that a failure tells which fact is missing; the whole wording
  // follows.
  for (const std::string& part :
       {Folder.Path("cut.asm"), std::string("offset 9"), std::string("6 bytes")})
    EXPECT_NE(warning.Text.find(part), std::string::npos)
        << "the warning should name " << part << ": " << warning.Text;
  EXPECT_EQ(warning.Text, "The file " + Folder.Path("cut.asm") +
                              " holds a NUL byte at offset 9: the text ends there, and the last 6 "
                              "bytes of the file were not loaded. Saving over the file would lose "
                              "them.");
}

// ---- The current directory

TEST_F(CommandTest, EachDialogStartsWhereTheLastConfirmedOneLeftTheCurrentDirectory) {
  WriteFileBytes(Folder.Path("sub/b.asm"), "0FFh\n");
  // Open: into sub as a user goes there, by its name and Enter, then the file.
  Menu(Qt::Key_O, {TypeNameAndEnter("sub"), TypeNameAndEnter("b.asm")}, "Open in sub");
  // Enter on a folder's name goes into it and leaves the dialog open, which is why two steps
  // answer one dialog.
  EXPECT_EQ(Caption(), "Vostrel - " + Canonical(Folder.Path("sub/b.asm")));
  EXPECT_EQ(CurrentDirectory(), Canonical(Folder.Path("sub")));

  // Save As: over to other, and save there.
  Menu(Qt::Key_A, {TypeNameAndEnter(".."), TypeNameAndEnter("other"), TypeNameAndEnter("c.txt")},
       "Save As in other");
  // Had the dialog started in the test's folder itself, ".." would have led out of it, so a file
  // in this place also shows that Save As did not start there.
  EXPECT_EQ(ReadFileBytes(Folder.Path("other/c.txt")), "$FFh\r\n");
  EXPECT_EQ(CurrentDirectory(), Canonical(Folder.Path("other")));

  // A cancelled dialog moves nothing; the next Open starts in other.
  std::string nameField, folder;
  // The folder is noted before Esc closes the dialog, so what is compared is where the dialog
  // started.
  Menu(Qt::Key_O, {SeeDialogThen(nameField, folder, EscapeFileDialog())}, "Open, cancelled");
  EXPECT_EQ(folder, Canonical(Folder.Path("other")));
  EXPECT_EQ(CurrentDirectory(), Canonical(Folder.Path("other")));
}

}  // namespace

int main(int argc, char** argv) {
  // The guard test really closes its window in some rows, and the rows after them still need a
  // running application.
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
