// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The dialog driver itself: a busy dialog that ignores an answer gets it again, and one that
// never reacts fails its test within the driver's bound instead of hanging it.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>

#include <gtest/gtest.h>

#include <string>

#include "DialogDriver.h"
#include "TempFolder.h"

namespace {

// A file dialog that ignores its first confirmations, as one does while its folder is still
// being read.
class TBusyDialog : public QFileDialog {
 public:
  TBusyDialog(const std::string& folder, int ignored)
      : QFileDialog(nullptr, "Busy", QString::fromStdString(folder)), FIgnored(ignored) {
    setOption(QFileDialog::DontUseNativeDialog);
    setFileMode(QFileDialog::ExistingFile);
  }
  int Confirmations = 0;
  qint64 ShownMs() const { return FShown.isValid() ? FShown.elapsed() : 0; }

 protected:
  void showEvent(QShowEvent* event) override {
    FShown.start();
    QFileDialog::showEvent(event);
  }
  void accept() override {
    ++Confirmations;
    if (FIgnored < 0 || Confirmations <= FIgnored) return;
    QFileDialog::accept();
  }

 private:
  int FIgnored;  // negative: every one
  QElapsedTimer FShown;
};

TEST(DialogDriverTest, AnIgnoredAnswerIsGivenAgainUntilTheDialogGoes) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "0FFh\n");
  TBusyDialog dialog(folder.Path(), 2);
  TModalScript script({TypeNameAndEnter("a.asm")});
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  script.ExpectClean("a dialog that ignores two confirmations");
  EXPECT_EQ(dialog.Confirmations, 3);
  // Qt's own form of a name, with "/" between folders on every system.
  EXPECT_EQ(dialog.selectedFiles(),
            QStringList{QDir::fromNativeSeparators(QString::fromStdString(folder.Path("a.asm")))});
}

TEST(DialogDriverTest, ADialogThatNeverReactsFailsNamingTheStepAndTheDialog) {
  // A guard of three answers' time: time for the answer to be given again, however long the
  // dialog took before it could be answered at all.
  constexpr int GuardMs = 3 * TModalScript::RepeatMs;
  const struct {
    const char* Why;
    int WaitMs;  // before the dialog can be answered
  } cases[] = {
      {"answered at once", 0},
      {"answered late, so its time to react counts from the answer", 2 * TModalScript::RepeatMs},
  };
  for (const auto& row : cases) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("a.asm"), "0FFh\n");
    TBusyDialog dialog(folder.Path(), -1);
    // Answerable only once it has been shown for WaitMs, as a dialog slow to take answers.
    TModalScript script(
        {PrecededBy(TypeNameAndEnter("a.asm"),
                    [&dialog, &row](QWidget*) { return dialog.ShownMs() >= row.WaitMs; })},
        GuardMs);
    EXPECT_EQ(dialog.exec(), QDialog::Rejected)
        << row.Why << ": the driver should have given up on the dialog";
    EXPECT_GE(dialog.Confirmations, 2) << row.Why << ": the answer was not given again";
    ASSERT_EQ(script.Unexpected().size(), 1u) << row.Why;
    const std::string& failure = script.Unexpected().front();
    for (const std::string part :
         {"step 1", "type \"a.asm\" and press Enter", "QFileDialog \"Busy\""})
      EXPECT_NE(failure.find(part), std::string::npos)
          << row.Why << ": " << failure << " should name " << part;
  }
}

// A look put before an answer leaves the answer one: its key, posted, may arrive after the
// script's next tick (it does with Qt for Windows), and a dialog that is still there then
// is the answer not yet taken, not a widget nobody expected.
TEST(DialogDriverTest, AnAnswerWithALookBeforeItIsStillGivenAgainUntilTheDialogGoes) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "0FFh\n");
  TBusyDialog dialog(folder.Path(), 1);
  int looks = 0;
  TModalScript script({PrecededBy(TypeNameAndEnter("a.asm"), [&looks](QWidget*) {
    ++looks;
    return true;
  })});
  EXPECT_EQ(dialog.exec(), QDialog::Accepted);
  script.ExpectClean("a look, then an answer the dialog ignores once");
  EXPECT_EQ(dialog.Confirmations, 2);
  EXPECT_GE(looks, 1);
}

TEST(DialogDriverTest, AWidgetWithNoStepLeftIsRejectedAndReported) {
  TModalScript script({});
  QMessageBox box(QMessageBox::Warning, "Unasked", "nobody expects this box");
  box.exec();
  ASSERT_EQ(script.Unexpected().size(), 1u);
  EXPECT_NE(script.Unexpected().front().find("unexpected QMessageBox \"Unasked\""),
            std::string::npos)
      << script.Unexpected().front();
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<QApplication>(argc, argv);
}
