// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// File > Save over a file that is no longer the one the window loaded or last saved: another
// program changed it, replaced it or deleted it. Save asks first, naming the file, and writes
// only when the user agrees; Save As, to a name the user picks, asks nothing.
#include <QMessageBox>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* Loaded = "mov ax,0FFh\n";
constexpr const char* Converted = "mov ax,$FFh\r\n";

fs::file_time_type ModificationTime(const std::string& path) {
  return fs::last_write_time(path);
}

void SetModificationTime(const std::string& path, fs::file_time_type time) {
  fs::last_write_time(path, time);
}

// What another program does to the file while the window holds its text.
struct TChange {
  const char* Why;
  std::function<void(const std::string& path)> Do;
  bool Deleted;        // the file is gone afterwards
  std::string OnDisk;  // what the change left on disk, when it is there
};

const std::vector<TChange>& Changes() {
  static const std::vector<TChange> changes = {
      {"rewritten in place, longer",
       [](const std::string& path) { WriteFileBytes(path, "changed elsewhere\n"); }, false,
       "changed elsewhere\n"},
      {"rewritten in place, same size, newer time",
       [](const std::string& path) {
         fs::file_time_type time = ModificationTime(path);
         WriteFileBytes(path, "MOV AX,0FFH\n");
         time += std::chrono::seconds(5);
         SetModificationTime(path, time);
       },
       false, "MOV AX,0FFH\n"},
      {"replaced by another file of the same size and time",
       [](const std::string& path) {
         const fs::file_time_type time = ModificationTime(path);
         const std::string other = path + ".new";
         WriteFileBytes(other, "mov bx,0FFh\n");
         SetModificationTime(other, time);
         // Over the file, as rename(2) does; std::rename refuses an existing target on Windows.
         fs::rename(other, path);
       },
       false, "mov bx,0FFh\n"},
      {"deleted", [](const std::string& path) { fs::remove(path); }, true, ""},
  };
  return changes;
}

class SaveCheckTest : public TWindowFixture {
 protected:
  std::string Path() const { return Folder.Path("a.asm"); }

  void Save(std::vector<TModalScript::TStep> steps, const std::string& what) {
    Menu(Qt::Key_S, std::move(steps), what);
  }
  // Opens a.asm afresh in a fresh window.
  void OpenFresh() {
    NewWindow();
    WriteFileBytes(Path(), Loaded);
    Open("a.asm");
    ASSERT_EQ(ShowBytes(Text()), ShowBytes(Converted));
  }
  void ExpectQuestion(const TSeenBox& box) const {
    ASSERT_TRUE(box.Seen) << "Save asked nothing";
    EXPECT_EQ(box.Icon, QMessageBox::Question);
    EXPECT_NE(box.Text.find(Path()), std::string::npos)
        << "the question names no file: " << box.Text;
  }
  std::string OnDisk() const { return fs::exists(Path()) ? ReadFileBytes(Path()) : "(none)"; }
};

TModalScript::TStep SeeBoxAndClick(TSeenBox& seen, const char* button) {
  return SeeBoxAnd(seen, std::string("see the box, click ") + button, [button](QMessageBox* box) {
    QPushButton* pushed = ButtonByText(box, QString::fromLatin1(button));
    ASSERT_NE(pushed, nullptr) << "the box has no button " << button;
    PostClick(pushed);
  });
}

// Presses a button's access letter on the box, with Alt or alone; the buttons show theirs.
TModalScript::TStep SeeBoxAndPressLetter(TSeenBox& seen, Qt::Key letter, bool alt) {
  return SeeBoxAnd(seen, "see the box, press " + std::string(alt ? "Alt+" : "") + KeyName(letter),
                   [letter, alt](QMessageBox* box) {
                     QStringList captions;
                     for (QAbstractButton* button : box->buttons()) captions << button->text();
                     EXPECT_EQ(captions, QStringList({"&Yes", "&No"}));
                     PostKey(box->focusWidget() ? box->focusWidget() : box, letter,
                             alt ? Qt::AltModifier : Qt::NoModifier);
                   });
}

TEST_F(SaveCheckTest, ACheckedSaveAsksAndOnlyYesWrites) {
  struct TAnswer {
    const char* Why;
    std::function<TModalScript::TStep(TSeenBox&)> Step;
    bool Writes;
  } const answers[] = {
      {"No", [](TSeenBox& seen) { return SeeBoxAndClick(seen, "No"); }, false},
      {"Enter: No is the default",
       [](TSeenBox& seen) { return SeeBoxAndPress(seen, Qt::Key_Return); }, false},
      {"Esc", [](TSeenBox& seen) { return SeeBoxAndPress(seen, Qt::Key_Escape); }, false},
      {"Yes", [](TSeenBox& seen) { return SeeBoxAndClick(seen, "Yes"); }, true},
      {"Alt+Y", [](TSeenBox& seen) { return SeeBoxAndPressLetter(seen, Qt::Key_Y, true); }, true},
      {"Y alone", [](TSeenBox& seen) { return SeeBoxAndPressLetter(seen, Qt::Key_Y, false); },
       true},
      {"Alt+N", [](TSeenBox& seen) { return SeeBoxAndPressLetter(seen, Qt::Key_N, true); }, false},
  };
  for (const TChange& change : Changes()) {
    for (const TAnswer& answer : answers) {
      SCOPED_TRACE(std::string(change.Why) + ", answered " + answer.Why);
      OpenFresh();
      change.Do(Path());
      TSeenBox box;
      Save({answer.Step(box)}, "Save over a file " + std::string(change.Why));
      ExpectQuestion(box);
      if (answer.Writes) {
        EXPECT_EQ(ShowBytes(OnDisk()), ShowBytes(Converted)) << "Yes did not write";
        EXPECT_FALSE(Modified());
        // Now the file on disk is the one saved: the next Save asks nothing.
        Type("; ");
        Save({}, "Save again");
        EXPECT_EQ(ShowBytes(OnDisk()), ShowBytes(std::string("; ") + Converted));
      } else {
        EXPECT_EQ(ShowBytes(OnDisk()), ShowBytes(change.Deleted ? "(none)" : change.OnDisk))
            << "the answer " << answer.Why << " still touched the disk";
        EXPECT_TRUE(Modified());
        EXPECT_EQ(ShowBytes(Text()), ShowBytes(Converted));
      }
    }
  }
}

TEST_F(SaveCheckTest, TheFileLastSavedIsTheOneChecked) {
  for (const TChange& change : Changes()) {
    SCOPED_TRACE(change.Why);
    OpenFresh();
    // A save of our own, in place, changes size and time: no question then.
    Save({}, "Save of the opened file");
    ASSERT_EQ(ShowBytes(OnDisk()), ShowBytes(Converted));
    Type("x");
    Save({}, "Save of our own change");
    ASSERT_EQ(ShowBytes(OnDisk()), ShowBytes(std::string("x") + Converted));
    // Another program's change after that save is caught.
    Type("y");
    change.Do(Path());
    TSeenBox box;
    Save({SeeBoxAndClick(box, "No")}, "Save after another program's change");
    ExpectQuestion(box);
    EXPECT_EQ(ShowBytes(OnDisk()), ShowBytes(change.Deleted ? "(none)" : change.OnDisk));
    EXPECT_TRUE(Modified());
  }
}

TEST_F(SaveCheckTest, SaveAsAsksNothingAndSaveThenChecksTheNewFile) {
  OpenFresh();
  WriteFileBytes(Folder.Path("b.txt"), "old b\n");
  Menu(Qt::Key_A, {TypeNameAndEnter("b.txt")}, "Save As over an existing file");
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("b.txt"))), ShowBytes(Converted));
  // The file the window loaded may change now: Save goes to b.txt.
  WriteFileBytes(Path(), "changed elsewhere\n");
  Type("x");
  Save({}, "Save after Save As");
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("b.txt"))),
            ShowBytes(std::string("x") + Converted));
  // And b.txt is what is checked.
  WriteFileBytes(Folder.Path("b.txt"), "changed elsewhere\n");
  TSeenBox box;
  Save({SeeBoxAndClick(box, "No")}, "Save after b.txt changed");
  ASSERT_TRUE(box.Seen);
  EXPECT_NE(box.Text.find(Folder.Path("b.txt")), std::string::npos) << box.Text;
  EXPECT_EQ(ReadFileBytes(Folder.Path("b.txt")), "changed elsewhere\n");
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv,
                                   [](TApplication& app) { app.setQuitOnLastWindowClosed(false); });
}
