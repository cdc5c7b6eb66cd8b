// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The main window as the tests use it: built the way start-up builds it, in a test folder of its
// own that is the current directory, its File menu commands picked with Alt+F and their letter
// while a TModalScript answers what they show.
#pragma once

#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "DialogDriver.h"
#include "TempFolder.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

// Picks a File menu command as a user does, while steps answer what the command shows.
inline void PickFileCommand(Qt::Key letter, std::vector<TModalScript::TStep> steps,
                            const std::string& what) {
  SCOPED_TRACE(what);
  TModalScript script(std::move(steps));
  Form1->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form1));
  QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
  ASSERT_TRUE(Form1->File1->isVisible()) << "Alt+F did not open the File menu";
  QTest::keyClick(Form1->File1, letter);
  script.ExpectClean(what);
}

// Types name into the file dialog and presses Enter; once the dialog has been confirmed, and
// before the command goes on, whenConfirmed runs (to change the file under the command's feet).
inline TModalScript::TStep TypeNameThen(const std::string& name,
                                        std::function<void()> whenConfirmed) {
  TModalScript::TStep type = TypeNameAndEnter(name);
  type.Act = [act = type.Act, whenConfirmed](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    // The step is repeated while the dialog stays: hook the confirmation once.
    if (!dialog->property("vostrelTestHooked").toBool()) {
      dialog->setProperty("vostrelTestHooked", true);
      QObject::connect(dialog, &QDialog::accepted, dialog, whenConfirmed);
    }
    return act(modal);
  };
  return type;
}

// Presses Enter in the file dialog on the name it starts with, which field receives; again
// while the dialog stays.
inline TModalScript::TStep ConfirmNameAsItStands(std::string& field) {
  return Answering("press Enter on the name as it stands", [&field](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    field = NameField(dialog)->text().toStdString();
    NameField(dialog)->setFocus();
    PostKey(NameField(dialog), Qt::Key_Return);
    return true;
  });
}

// A fresh window, shown and active, in a fresh test folder that is the current directory;
// deleted after the test, and the current directory given back. NewWindow starts the test over
// with another window; a fixture made WithoutWindow starts with none, for a test that builds its
// window itself.
class TWindowFixture : public testing::Test {
 protected:
  enum class TStart { WithWindow, WithoutWindow };
  explicit TWindowFixture(TStart start = TStart::WithWindow) : FStart(start) {}

  void SetUp() override {
    FSavedDir = QDir::currentPath();
    if (FStart == TStart::WithWindow)
      NewWindow();
    else
      QDir::setCurrent(QString::fromStdString(Folder.Path()));
  }
  void TearDown() override {
    CloseWindow();
    QDir::setCurrent(FSavedDir);
  }

  // How NewWindow leaves the window: shown and active with the test folder current, as a user
  // meets it; or only built, in whatever folder is current, for what its construction alone
  // does and for a test that shows it itself, with ShowWindow.
  enum class TNewWindow { Shown, Built };
  void NewWindow(TNewWindow how = TNewWindow::Shown) {
    CloseWindow();
    if (how == TNewWindow::Shown) QDir::setCurrent(QString::fromStdString(Folder.Path()));
    Application->CreateForm(Form1);
    if (how == TNewWindow::Shown) ShowWindow();
  }
  static void ShowWindow() {
    Form1->show();
    Form1->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form1)) << "the window did not become active";
  }
  static void CloseWindow() {
    delete Form1;
    Form1 = nullptr;
  }

  static void Menu(Qt::Key letter, std::vector<TModalScript::TStep> steps,
                   const std::string& what) {
    PickFileCommand(letter, std::move(steps), what);
  }
  static void Open(const std::string& name) {
    Menu(Qt::Key_O, {TypeNameAndEnter(name)}, "Open " + name);
  }
  static void Type(const char* text) { QTest::keyClicks(Form1->Memo1, text); }

  static std::string Text() { return std::string(Form1->Memo1->Lines().Text()); }
  static std::string Caption() { return Form1->windowTitle().toStdString(); }
  static bool Modified() { return Form1->Memo1->Modified(); }

  TTempFolder Folder;

 private:
  TStart FStart;
  QString FSavedDir;
};
