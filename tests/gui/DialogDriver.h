// Drives the modal dialogs and boxes that the code under test shows, the way a user would: a
// repeating timer waits for each modal widget to appear and acts on it with real key and mouse
// events. Whatever modal widget shows up after the script has run out is recorded and rejected,
// so an unexpected box fails the test instead of hanging it.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

// Sends a key to target from the event loop rather than from the timer, so that a key which
// opens a further modal widget does not block the script inside its own step.
inline void PostKey(QWidget* target, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
  QPointer<QWidget> guarded(target);
  QMetaObject::invokeMethod(
      target,
      [guarded, key, modifiers] {
        if (guarded) QTest::keyClick(guarded, key, modifiers);
      },
      Qt::QueuedConnection);
}

inline void PostClick(QAbstractButton* button) {
  QPointer<QAbstractButton> guarded(button);
  QMetaObject::invokeMethod(
      button,
      [guarded] {
        if (guarded) QTest::mouseClick(guarded, Qt::LeftButton);
      },
      Qt::QueuedConnection);
}

// How a failing test names a modal widget.
inline std::string Describe(QWidget* widget) {
  std::string text = widget->metaObject()->className();
  text += " \"" + widget->windowTitle().toStdString() + "\"";
  if (auto* box = qobject_cast<QMessageBox*>(widget)) text += ": " + box->text().toStdString();
  return text;
}

class TModalScript : public QObject {
 public:
  // A step receives the active modal widget; it returns true once it has done its part, false
  // to be called again on the next tick (for instance while the widget is not the expected one).
  using TStep = std::function<bool(QWidget*)>;

  static constexpr int TickMs = 10;
  // Only a guard against a hang: a dialog that never reacts is rejected after this long.
  static constexpr int HangGuardMs = 30000;

  explicit TModalScript(std::vector<TStep> steps) : FSteps(std::move(steps)) {
    FTimer.setInterval(TickMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start();
  }

  bool Finished() const { return FNext == FSteps.size(); }
  std::size_t StepsDone() const { return FNext; }
  // Modal widgets that appeared with no step left for them, and steps that hit the hang guard.
  const std::vector<std::string>& Unexpected() const { return FUnexpected; }

  // The usual check at the end of a test: every step ran and nothing else showed up.
  void ExpectClean(const std::string& what) const {
    EXPECT_EQ(FNext, FSteps.size())
        << what << ": only " << FNext << " of " << FSteps.size() << " modal widgets were seen";
    for (const std::string& extra : FUnexpected) ADD_FAILURE() << what << ": " << extra;
  }

 private:
  void Tick() {
    if (FInStep) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (FNext < FSteps.size() && !FDeadline.hasExpired()) {
      // Keys go where a user's would only once the window is active: the file dialog, for one,
      // lets typing replace its selected file only while the name field has the focus.
      if (!modal->isActiveWindow()) {
        modal->activateWindow();
        return;
      }
      FInStep = true;
      const bool done = FSteps[FNext](modal);
      FInStep = false;
      if (done) {
        ++FNext;
        FDeadline = QDeadlineTimer(HangGuardMs);
      }
      return;
    }
    if (modal == FRejected) return;  // still closing
    FUnexpected.push_back((FNext < FSteps.size()
                               ? "step " + std::to_string(FNext + 1) + " never completed on "
                               : std::string("unexpected ")) +
                          Describe(modal));
    FRejected = modal;
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(modal, &QWidget::close, Qt::QueuedConnection);
  }

  std::vector<TStep> FSteps;
  std::size_t FNext = 0;
  bool FInStep = false;
  QDeadlineTimer FDeadline{HangGuardMs};
  QPointer<QWidget> FRejected;
  std::vector<std::string> FUnexpected;
  QTimer FTimer;
};

// ---- Pieces of steps for the file dialogs

inline QFileDialog* AsFileDialog(QWidget* modal) {
  return qobject_cast<QFileDialog*>(modal);
}

inline QLineEdit* NameField(QFileDialog* dialog) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
}

inline QComboBox* TypeCombo(QFileDialog* dialog) {
  return dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
}

// Types name into the empty name field as a user would, closes the completion list that typing
// may have opened, and presses Enter.
inline TModalScript::TStep TypeNameAndEnter(const std::string& name) {
  return [name](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    QLineEdit* field = NameField(dialog);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(name));
    if (QCompleter* completer = field->completer(); completer && completer->popup()->isVisible())
      completer->popup()->hide();
    PostKey(field, Qt::Key_Return);
    return true;
  };
}

inline TModalScript::TStep PressOn(Qt::Key key, bool fileDialog) {
  return [key, fileDialog](QWidget* modal) {
    if (fileDialog != (AsFileDialog(modal) != nullptr)) return false;
    PostKey(modal->focusWidget() ? modal->focusWidget() : modal, key);
    return true;
  };
}

inline TModalScript::TStep EscapeFileDialog() {
  return PressOn(Qt::Key_Escape, true);
}

// ---- Pieces of steps for the message boxes

inline QMessageBox* AsMessageBox(QWidget* modal) {
  return qobject_cast<QMessageBox*>(modal);
}

inline QPushButton* ButtonByText(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == text) return qobject_cast<QPushButton*>(button);
  return nullptr;
}

// What a box showed, kept for the test to check after the box has gone.
struct TSeenBox {
  bool Seen = false;
  std::string Caption;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
};

inline TModalScript::TStep SeeBoxAndPress(TSeenBox& seen, Qt::Key key) {
  return [&seen, key](QWidget* modal) {
    QMessageBox* box = AsMessageBox(modal);
    if (box == nullptr) return false;
    seen = {true, box->windowTitle().toStdString(), box->text().toStdString(), box->icon()};
    PostKey(box->focusWidget() ? box->focusWidget() : box, key);
    return true;
  };
}

// ---- The tests' main: the application object exists only when tests run, so that listing
// them (CTest's discovery, which runs without the test environment) needs no display.
template <typename TApp>
int RunGuiTests(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  TApp app(argc, argv);
  return RUN_ALL_TESTS();
}
