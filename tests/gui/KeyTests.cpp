// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Keys pressed in the text area of the real window: a combination with Alt, Ctrl or Meta that the
// text area has no command for must leave the text and the modified flag alone (a user who
// misses a menu's letter must not edit the file unawares), while the commands it has, and the
// menu's own Alt+F, keep working.
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>

#include "DialogDriver.h"
#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

using KeyTest = TWindowFixture;

std::string KeyText(Qt::Key key, Qt::KeyboardModifiers modifiers) {
  return QKeySequence(static_cast<int>(modifiers) | key).toString().toStdString();
}

TEST_F(KeyTest, CombinationsWithoutACommandTypeNothing) {
  struct TCase {
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
  } const cases[] = {
      // the letters a user aims at a menu with, and a digit
      {Qt::Key_S, Qt::AltModifier},
      {Qt::Key_A, Qt::AltModifier},
      {Qt::Key_X, Qt::AltModifier},
      {Qt::Key_Q, Qt::AltModifier},
      {Qt::Key_O, Qt::AltModifier},
      {Qt::Key_Z, Qt::AltModifier},
      {Qt::Key_1, Qt::AltModifier},
      {Qt::Key_S, Qt::AltModifier | Qt::ShiftModifier},
      // Ctrl and Meta with keys the text area has no command for
      {Qt::Key_S, Qt::ControlModifier},
      {Qt::Key_O, Qt::ControlModifier},
      {Qt::Key_Q, Qt::ControlModifier},
      {Qt::Key_1, Qt::ControlModifier},
      {Qt::Key_S, Qt::MetaModifier},
      {Qt::Key_A, Qt::MetaModifier},
      {Qt::Key_1, Qt::MetaModifier},
      {Qt::Key_S, Qt::ControlModifier | Qt::AltModifier},
  };
  for (const TCase& c : cases) {
    const std::string key = KeyText(c.Key, c.Modifiers);
    SCOPED_TRACE(key);
    Form1->Memo1->Lines().Clear();
    Form1->Memo1->Lines().Add("mov ax,$FFh");
    Form1->Memo1->SetModified(false);
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    ASSERT_EQ(QApplication::focusWidget(), Form1->Memo1);
    QTest::keyClick(Form1->Memo1, c.Key, c.Modifiers);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes("mov ax,$FFh\r\n")) << key << " typed into the text";
    EXPECT_FALSE(Modified()) << key << " set the modified flag";
    // Nothing it might have opened stays open.
    if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }
}

TEST_F(KeyTest, PlainKeysAndTheTextAreasCommandsStillWork) {
  struct TCase {
    const char* Why;
    char Char;  // sent with its text; 0: Key, with the text Qt gives it
    Qt::Key Key;
    Qt::KeyboardModifiers Modifiers;
    std::string Expected;  // from "ab" with the caret at the end
  } const cases[] = {
      {"a plain letter", 0, Qt::Key_C, Qt::NoModifier, "abc"},
      {"a capital", 'C', Qt::Key_unknown, Qt::ShiftModifier, "abC"},
      {"a character typed with AltGr", '@', Qt::Key_unknown, Qt::GroupSwitchModifier, "ab@"},
      {"a keypad digit", 0, Qt::Key_5, Qt::KeypadModifier, "ab5"},
      {"Ctrl+Backspace deletes the word", 0, Qt::Key_Backspace, Qt::ControlModifier, ""},
      {"Alt+Backspace undoes", 0, Qt::Key_Backspace, Qt::AltModifier, "a"},
      {"Ctrl+Z undoes", 0, Qt::Key_Z, Qt::ControlModifier, "a"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    Form1->Memo1->Lines().Clear();
    Form1->Memo1->SetModified(false);
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
    // Two typed letters: the second one is what undo takes back.
    Type("a");
    QTest::keyClick(Form1->Memo1, Qt::Key_Space);
    QTest::keyClick(Form1->Memo1, Qt::Key_Backspace);
    Type("b");
    if (c.Char != 0)
      QTest::keyClick(Form1->Memo1, c.Char, c.Modifiers);
    else
      QTest::keyClick(Form1->Memo1, c.Key, c.Modifiers);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(c.Expected)) << c.Why;
  }
}

TEST_F(KeyTest, AltFStillOpensTheFileMenu) {
  Form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  // After a combination the text area refused, too.
  QTest::keyClick(Form1->Memo1, Qt::Key_S, Qt::AltModifier);
  QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
  EXPECT_TRUE(Form1->File1->isVisible()) << "Alt+F did not open the File menu";
  QTest::keyClick(Form1->File1, Qt::Key_Escape);
  EXPECT_EQ(Text(), "");
  EXPECT_FALSE(Modified());
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv,
                                   [](TApplication& app) { app.setQuitOnLastWindowClosed(false); });
}
