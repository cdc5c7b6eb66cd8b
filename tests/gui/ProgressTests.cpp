// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Long Opens and Saves on the real window: their progress, and Cancel or Esc, which stop an Open
// or a Save and leave the window and the files as they were. The tests make every command "long"
// by showing the progress at once, and act on the dialog the moment it shows, so that nothing
// depends on how fast the machine is.
#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "platform/TProgressDialog.h"
#include "ui/VostrelU1.h"

namespace {

// A file long enough for several pieces of reading and several reports of the conversion pass:
// each line as read, and as the window must show it.
struct TBigFile {
  std::string Bytes;
  std::string Shown;
};

TBigFile BigFile() {
  constexpr int Repeats = 40000;  // 200k lines, about 4 MB
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"mov ax,0FFh ; load the mask\n", "mov ax,$FFh ; load the mask\r\n"},
      {"db 'text 0FFh', 0Dh, 0Ah\r\n", "db 'text 0FFh', $Dh, $Ah\r\n"},
      {"\n", "\r\n"},
      {"loop1: dec cx\r", "loop1: dec cx\r\n"},
      {"add bx,01234h", "add bx,$1234h\r\n"},  // the last line of the file has no break
  };
  TBigFile file;
  for (int i = 0; i < Repeats; ++i) {
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const bool last = i == Repeats - 1 && k == lines.size() - 1;
      // Within the file the unended line gets a break of its own kind (LF).
      file.Bytes += lines[k].first + (k == lines.size() - 1 && !last ? "\n" : "");
      file.Shown += lines[k].second;
    }
  }
  return file;
}

// What the progress dialog showed, kept for the test to check after it has gone.
struct TSeenProgress {
  int Shown = 0;
  std::string Text;
  bool Modal = false;
  bool HasCancel = false;
};

// How the user stops a command once its progress shows.
enum class TStop { None, CancelButton, EscKey, CloseBox };

const char* NameOf(TStop stop) {
  switch (stop) {
    case TStop::None:
      return "not stopped";
    case TStop::CancelButton:
      return "the Cancel button";
    case TStop::EscKey:
      return "Esc";
    case TStop::CloseBox:
      return "the close box";
  }
  return "?";
}

class ProgressTest : public TWindowFixture {
 protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    TProgressDialog::ShowAfterMs = 0;
  }
  void TearDown() override {
    TProgressDialog::ShownForTesting = nullptr;
    TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs;
    TWindowFixture::TearDown();
  }

  // The next command's progress is noted in seen and, as soon as it shows, stopped as stop says,
  // with a real click or key posted to it.
  static void WhenProgressShows(TSeenProgress& seen, TStop stop) {
    TProgressDialog::ShownForTesting = [&seen, stop](TProgressDialog& dialog) {
      ++seen.Shown;
      if (auto* label = dialog.findChild<QLabel*>()) seen.Text = label->text().toStdString();
      seen.Modal = dialog.isModal() && QApplication::activeModalWidget() == &dialog;
      auto* box = dialog.findChild<QDialogButtonBox*>();
      QAbstractButton* cancel = box ? box->button(QDialogButtonBox::Cancel) : nullptr;
      seen.HasCancel = cancel != nullptr && cancel->isVisible();
      switch (stop) {
        case TStop::None:
          break;
        case TStop::CancelButton:
          if (cancel) PostClick(cancel);
          break;
        case TStop::EscKey:
          PostKey(dialog.focusWidget() ? dialog.focusWidget() : &dialog, Qt::Key_Escape);
          break;
        case TStop::CloseBox: {
          QPointer<QWidget> guarded(&dialog);
          QMetaObject::invokeMethod(
              &dialog,
              [guarded] {
                if (guarded) guarded->close();
              },
              Qt::QueuedConnection);
          break;
        }
      }
    };
  }

  void Save() { Menu(Qt::Key_S, {}, "Save"); }
  std::string OpenedCaption(const std::string& name) const {
    return "Vostrel - " + Folder.Path(name);
  }
  // No dialog, no busy cursor left once a command has ended.
  static void ExpectCommandOver() {
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "the progress dialog stayed";
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr) << "the busy cursor stayed up";
  }
};

TEST_F(ProgressTest, ALongOpenShowsItsProgressAndGivesTheTextAShortOneGives) {
  const TBigFile file = BigFile();
  WriteFileBytes(Folder.Path("big.asm"), file.Bytes);
  TSeenProgress seen;
  WhenProgressShows(seen, TStop::None);
  Type("replaced, as any Open replaces it");
  Open("big.asm");
  ExpectCommandOver();
  EXPECT_EQ(seen.Shown, 1) << "the progress of a long Open was not shown once";
  EXPECT_EQ(seen.Text, "Opening " + Folder.Path("big.asm"));
  EXPECT_TRUE(seen.Modal) << "the progress dialog was not the modal window";
  EXPECT_TRUE(seen.HasCancel) << "the progress dialog had no Cancel button";
  ASSERT_EQ(Text().size(), file.Shown.size());
  EXPECT_TRUE(Text() == file.Shown) << "the converted text differs from the expected one";
  EXPECT_EQ(Caption(), OpenedCaption("big.asm"));
  EXPECT_TRUE(Modified());
  // The same file opened with the progress never shown gives the same text, byte for byte.
  const std::string withProgress = Text();
  TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs * 1000;
  NewWindow();
  Open("big.asm");
  EXPECT_TRUE(Text() == withProgress) << "the text differs with and without the progress";
  EXPECT_EQ(seen.Shown, 1);
}

TEST_F(ProgressTest, CancellingAnOpenLeavesTheWindowAsItWas) {
  const TBigFile file = BigFile();
  WriteFileBytes(Folder.Path("big.asm"), file.Bytes);
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  struct TCase {
    const char* Why;
    bool OpenFirst;
    TStop Stop;
  } const cases[] = {
      {"in a fresh window, typed text", false, TStop::CancelButton},
      {"in a fresh window, typed text", false, TStop::EscKey},
      {"after an Open and an edit", true, TStop::CancelButton},
      {"after an Open and an edit", true, TStop::EscKey},
      {"after an Open and an edit", true, TStop::CloseBox},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ", stopped with " + NameOf(c.Stop));
    NewWindow();
    TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs;
    if (c.OpenFirst) Open("a.asm");
    Type(" 0AAh");
    const std::string text = Text();
    const std::string caption = Caption();
    TProgressDialog::ShowAfterMs = 0;
    TSeenProgress seen;
    WhenProgressShows(seen, c.Stop);
    Open("big.asm");
    ExpectCommandOver();
    EXPECT_EQ(seen.Shown, 1) << "the progress was not shown";
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(text));
    EXPECT_EQ(Caption(), caption);
    EXPECT_TRUE(Modified());
    // The file name is what it was: Save writes there, or does nothing without one.
    TProgressDialog::ShownForTesting = nullptr;
    Save();
    if (c.OpenFirst) {
      EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a.asm"))), ShowBytes(text));
      EXPECT_FALSE(Modified());
    } else {
      EXPECT_TRUE(Modified()) << "Save found a file name after the cancelled Open";
    }
    EXPECT_EQ(ReadFileBytes(Folder.Path("big.asm")), file.Bytes) << "Open wrote to the file";
    // The window goes on as before: the next Open works.
    TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs * 1000;
    Open("big.asm");
    EXPECT_TRUE(Text() == file.Shown) << "the Open after the cancelled one did not convert";
  }
}

TEST_F(ProgressTest, ALongSaveShowsItsProgressAndCancelLeavesTheFile) {
  const TBigFile file = BigFile();
  WriteFileBytes(Folder.Path("big.asm"), file.Bytes);
  TProgressDialog::ShowAfterMs = TProgressDialog::DefaultShowAfterMs * 1000;
  Open("big.asm");
  TProgressDialog::ShowAfterMs = 0;
  struct TCase {
    TStop Stop;
    bool SaveAs;
  } const cases[] = {
      {TStop::CancelButton, false}, {TStop::EscKey, false}, {TStop::CancelButton, true},
      {TStop::None, false},         {TStop::None, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.SaveAs ? "Save As" : "Save") + ", " + NameOf(c.Stop));
    const std::string onDisk = ReadFileBytes(Folder.Path("big.asm"));
    TSeenProgress seen;
    WhenProgressShows(seen, c.Stop);
    if (c.SaveAs)
      Menu(Qt::Key_A, {TypeNameAndEnter("copy.txt")}, "Save As");
    else
      Save();
    ExpectCommandOver();
    EXPECT_EQ(seen.Shown, 1) << "the progress of a long save was not shown";
    EXPECT_TRUE(seen.HasCancel);
    const std::string target = c.SaveAs ? "copy.txt" : "big.asm";
    EXPECT_EQ(seen.Text, "Saving " + Folder.Path(target));
    if (c.Stop == TStop::None) {
      EXPECT_TRUE(ReadFileBytes(Folder.Path(target)) == Text()) << "the saved bytes differ";
      EXPECT_FALSE(Modified());
      // The caption names the file written, and Save writes next.
      EXPECT_EQ(Caption(), OpenedCaption(target));
    } else {
      EXPECT_TRUE(ReadFileBytes(Folder.Path("big.asm")) == onDisk) << "a cancelled save wrote";
      EXPECT_FALSE(std::filesystem::exists(Folder.Path("copy.txt")));
      EXPECT_TRUE(Modified());
    }
    // The text stays, and stays the user's to edit: the next key goes in.
    QTest::keyClick(Form1->Memo1, Qt::Key_End, Qt::ControlModifier);
    Type("x");
    EXPECT_TRUE(Text().ends_with("x"));
    EXPECT_TRUE(Modified());
  }
  // After every cancelled Save As, Save still wrote to the opened file, and the last one made the
  // copy the current file.
  TProgressDialog::ShownForTesting = nullptr;
  Save();
  EXPECT_TRUE(ReadFileBytes(Folder.Path("copy.txt")) == Text());
}

// Keys typed into a long command's progress, as a user types ahead: Ctrl+End, two letters, Enter.
void TypeAhead(TProgressDialog& dialog) {
  QWidget* into = dialog.focusWidget() ? dialog.focusWidget() : &dialog;
  QTest::keyClick(into, Qt::Key_End, Qt::ControlModifier);
  QTest::keyClicks(into, "ab");
  QTest::keyClick(into, Qt::Key_Return);
}

TEST_F(ProgressTest, KeysTypedDuringAnOpenOrASaveReachTheTextAfterItInOrder) {
  const TBigFile file = BigFile();
  WriteFileBytes(Folder.Path("big.asm"), file.Bytes);
  const std::string typed = "ab\r\n";  // at the end of the text
  // Open.
  int shown = 0;
  TProgressDialog::ShownForTesting = [&shown](TProgressDialog& dialog) {
    ++shown;
    TypeAhead(dialog);
  };
  Open("big.asm");
  ASSERT_EQ(shown, 1);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text().size() == file.Shown.size() + typed.size(); }))
      << "the keys typed during the Open did not reach the text";
  EXPECT_TRUE(Text() == file.Shown + typed) << "not the converted text and the keys at its end";
  EXPECT_EQ(Caption(), OpenedCaption("big.asm")) << "a key cancelled the Open";
  // Save: the file gets the text as it was; the keys typed meanwhile follow it.
  const std::string saved = Text();
  Save();
  ASSERT_EQ(shown, 2);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Text().size() == saved.size() + typed.size(); }))
      << "the keys typed during the Save did not reach the text";
  EXPECT_TRUE(Text() == saved + typed);
  EXPECT_TRUE(ReadFileBytes(Folder.Path("big.asm")) == saved) << "the keys went into the file";
  EXPECT_TRUE(Modified());
}

TEST_F(ProgressTest, ACloseDuringALongCommandIsTakenUpWhenItEnds) {
  const TBigFile file = BigFile();
  WriteFileBytes(Folder.Path("big.asm"), file.Bytes);
  TProgressDialog::ShownForTesting = [](TProgressDialog&) { Form1->close(); };
  // After an Open the text is unsaved: the guard asks, and Esc keeps the window.
  TSeenBox question;
  {
    TModalScript script({SeeBoxAndPress(question, Qt::Key_Escape)});
    Open("big.asm");
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return script.Finished() && QApplication::activeModalWidget() == nullptr; }));
    script.ExpectClean("the close asked for during the Open");
  }
  EXPECT_TRUE(question.Seen) << "the close during the Open was dropped";
  EXPECT_EQ(question.Text, "File not saved - close the form?");
  EXPECT_TRUE(Form1->isVisible());
  EXPECT_TRUE(Text() == file.Shown) << "the Open did not finish";
  // After a Save nothing is unsaved: the window closes once the file is written.
  Save();
  EXPECT_TRUE(QTest::qWaitFor([] { return !Form1->isVisible(); }))
      << "the close during the Save was dropped";
  EXPECT_TRUE(ReadFileBytes(Folder.Path("big.asm")) == file.Shown);
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
