// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Drives the modal dialogs and boxes that the code under test shows, the way a user would: a
// repeating timer waits for each modal widget to appear and acts on it with real key and mouse
// events. A step that answers a widget (types a name and presses Enter, presses a key on a box)
// is repeated until the widget has gone or has changed, as a user presses Enter again when a busy
// dialog ignored the first one. Every wait is bounded: a widget that never reacts fails its test
// within seconds, naming the widget and the step, and whatever modal widget shows up after the
// script has run out is recorded and rejected, so an unexpected box fails the test instead of
// hanging it.
#pragma once

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QDeadlineTimer>
#include <QDialog>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "GuiTestMain.h"

#include <concepts>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <type_traits>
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

inline std::string KeyName(Qt::Key key) {
  return QKeySequence(key).toString().toStdString();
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
  // One step of the script. Act receives the active modal widget and returns true once it has
  // done its part, false to be called again on the next tick (for instance while the widget is
  // not the expected one). A step that looks at a widget or prepares it is done once it has
  // acted; a step that answers it (Answers) is done only when the widget has gone or changed,
  // and acts again while it has not.
  struct TStep {
    std::function<bool(QWidget*)> Act;
    bool Answers = false;
    std::string Name;

    TStep() = default;
    template <typename F>
    requires std::is_invocable_r_v<bool, F&, QWidget*> &&
        (!std::same_as<std::remove_cvref_t<F>, TStep>)TStep(F act)
        : Act(std::move(act)) {}  // NOLINT: any callable is a step
    bool operator()(QWidget* modal) const { return Act(modal); }
  };

  static constexpr int TickMs = 10;
  // An answered widget that is still there after this long is answered again.
  static constexpr int RepeatMs = 1000;
  // The longest a step may wait for its widget, or for its widget to react to its answer, before
  // the test fails: far beyond what a busy machine needs, far below the test's timeout.
  static constexpr int HangGuardMs = 20000;

  explicit TModalScript(std::vector<TStep> steps, int hangGuardMs = HangGuardMs)
      : FSteps(std::move(steps)), FHangGuardMs(hangGuardMs), FDeadline(hangGuardMs) {
    FTimer.setInterval(TickMs);
    connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    FTimer.start();
  }

  bool Finished() {
    Settle();
    return FNext == FSteps.size();
  }
  std::size_t StepsDone() {
    Settle();
    return FNext;
  }
  // Modal widgets that appeared with no step left for them, and steps that hit the hang guard.
  const std::vector<std::string>& Unexpected() const { return FUnexpected; }

  // The usual check at the end of a test: every step ran and nothing else showed up.
  void ExpectClean(const std::string& what) {
    Settle();
    EXPECT_EQ(FNext, FSteps.size())
        << what << ": only " << FNext << " of " << FSteps.size() << " steps were done";
    for (const std::string& extra : FUnexpected) ADD_FAILURE() << what << ": " << extra;
  }

 private:
  // What tells that an answered widget has reacted: it is gone, another modal widget is on top
  // of it, or (a file dialog) it went into another folder.
  struct TAnswered {
    QPointer<QWidget> Widget;
    QString Folder;
    QDeadlineTimer Repeat;
  };

  static QString FolderOf(QWidget* widget) {
    auto* dialog = qobject_cast<QFileDialog*>(widget);
    return dialog ? dialog->directory().absolutePath() : QString();
  }

  bool Reacted(QWidget* modal) const {
    return FAnswered.Widget.isNull() || modal == nullptr || FAnswered.Widget != modal ||
           !FAnswered.Widget->isVisible() || FolderOf(modal) != FAnswered.Folder;
  }

  // The last answer may have been taken after the last tick.
  void Settle() {
    if (FAwaiting && Reacted(QApplication::activeModalWidget())) Advance();
  }

  std::string StepName() const {
    const std::string& name = FSteps[FNext].Name;
    return "step " + std::to_string(FNext + 1) + (name.empty() ? "" : " (" + name + ")");
  }

  void Advance() {
    ++FNext;
    FAwaiting = false;
    FAnswered = {};
    FDeadline = QDeadlineTimer(FHangGuardMs);
  }

  void Tick() {
    if (FInStep) return;
    QWidget* modal = QApplication::activeModalWidget();
    // A long command's progress is no question to answer: a test that stops the command does so
    // the moment the progress shows.
    if (modal != nullptr && modal->inherits("TProgressDialog")) modal = nullptr;
    if (FAwaiting) {
      if (Reacted(modal)) {
        Advance();
      } else if (FDeadline.hasExpired()) {
        Reject(modal, StepName() + " got no reaction from ");
        Advance();
        return;
      } else if (!FAnswered.Repeat.hasExpired()) {
        return;
      }
    }
    if (modal == nullptr || !modal->isVisible()) {
      // Waiting for the widget to appear is the test's own business, not a hang of the widget.
      if (!FAwaiting) FDeadline = QDeadlineTimer(FHangGuardMs);
      return;
    }
    if (FNext < FSteps.size() && !FDeadline.hasExpired()) {
      // Keys go where a user's would only once the window is active: the file dialog, for one,
      // lets typing replace its selected file only while the name field has the focus.
      if (!modal->isActiveWindow()) {
        modal->activateWindow();
        return;
      }
      const TStep& step = FSteps[FNext];
      const QString folder = FolderOf(modal);
      FInStep = true;
      const bool done = step.Act(modal);
      FInStep = false;
      if (!done) return;
      if (step.Answers) {
        // The widget's time to react counts from the answer, however long it took to give.
        if (!FAwaiting) FDeadline = QDeadlineTimer(FHangGuardMs);
        FAwaiting = true;
        FAnswered = {modal, folder, QDeadlineTimer(RepeatMs)};
      } else {
        Advance();
      }
      return;
    }
    if (modal == FRejected) {
      // A rejected widget that stays is closed the hard way, and a test that cannot get rid of
      // it ends here rather than at its timeout.
      if (FRejectDeadline.hasExpired()) {
        std::fprintf(stderr, "modal widget %s could not be closed\n", Describe(modal).c_str());
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
      }
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->done(QDialog::Rejected);
      return;
    }
    Reject(modal, FNext < FSteps.size() ? StepName() + " never completed on "
                                        : std::string("unexpected "));
  }

  void Reject(QWidget* modal, const std::string& why) {
    if (modal == nullptr) {
      FUnexpected.push_back(why + "a widget that has gone");
      return;
    }
    FUnexpected.push_back(why + Describe(modal));
    FRejected = modal;
    FRejectDeadline = QDeadlineTimer(FHangGuardMs);
    if (auto* dialog = qobject_cast<QDialog*>(modal))
      QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
    else
      QMetaObject::invokeMethod(modal, &QWidget::close, Qt::QueuedConnection);
  }

  std::vector<TStep> FSteps;
  int FHangGuardMs;
  std::size_t FNext = 0;
  bool FInStep = false;
  QDeadlineTimer FDeadline;
  bool FAwaiting = false;  // the current step has answered its widget and waits for it to react
  TAnswered FAnswered;
  QPointer<QWidget> FRejected;
  QDeadlineTimer FRejectDeadline;
  std::vector<std::string> FUnexpected;
  QTimer FTimer;
};

// A step that answers the widget: repeated until the widget has gone or changed.
inline TModalScript::TStep Answering(std::string name, std::function<bool(QWidget*)> act) {
  TModalScript::TStep step(std::move(act));
  step.Answers = true;
  step.Name = std::move(name);
  return step;
}

// next, with look done first each time it acts (look notes what the widget shows or sets it up,
// true once done). The step stays of next's kind: an answer with a look before it is still
// repeated until its widget has gone, since the key it posts may arrive only after the script's
// next tick (it does with Qt for Windows, seen under Wine).
inline TModalScript::TStep PrecededBy(TModalScript::TStep next,
                                      std::function<bool(QWidget*)> look) {
  TModalScript::TStep step = next;
  step.Act = [act = std::move(next.Act), look = std::move(look)](QWidget* modal) {
    return look(modal) && act(modal);
  };
  return step;
}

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

// Types name into the emptied name field as a user would, closes the completion list that
// typing may have opened, and presses Enter; again while the dialog stays where it was.
inline TModalScript::TStep TypeNameAndEnter(const std::string& name) {
  return Answering("type \"" + name + "\" and press Enter", [name](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    // A selection left in the views by an earlier try would be taken with the typed name.
    for (auto* view : dialog->findChildren<QAbstractItemView*>()) view->clearSelection();
    QLineEdit* field = NameField(dialog);
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(name));
    if (QCompleter* completer = field->completer(); completer && completer->popup()->isVisible())
      completer->popup()->hide();
    PostKey(field, Qt::Key_Return);
    return true;
  });
}

inline TModalScript::TStep PressOn(Qt::Key key, bool fileDialog) {
  return Answering("press " + KeyName(key), [key, fileDialog](QWidget* modal) {
    if (fileDialog != (AsFileDialog(modal) != nullptr)) return false;
    PostKey(modal->focusWidget() ? modal->focusWidget() : modal, key);
    return true;
  });
}

inline TModalScript::TStep EscapeFileDialog() {
  return PressOn(Qt::Key_Escape, true);
}

// ---- Pieces of steps for the message boxes

inline QMessageBox* AsMessageBox(QWidget* modal) {
  return qobject_cast<QMessageBox*>(modal);
}

// The button whose caption, without the mark of its access letter, is text.
inline QPushButton* ButtonByText(QMessageBox* box, const QString& text) {
  for (QAbstractButton* button : box->buttons())
    if (QString(button->text()).remove(u'&') == text) return qobject_cast<QPushButton*>(button);
  return nullptr;
}

// What a box showed, kept for the test to check after the box has gone.
struct TSeenBox {
  bool Seen = false;
  std::string Caption;
  std::string Text;
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Busy = false;  // the busy cursor was up while the box was shown

  static TSeenBox Of(QMessageBox* box) {
    return {true, box->windowTitle().toStdString(), box->text().toStdString(), box->icon(),
            QGuiApplication::overrideCursor() != nullptr};
  }
};

// Notes what the box shows, then answers it with answer; again while the box stays.
inline TModalScript::TStep SeeBoxAnd(TSeenBox& seen, std::string name,
                                     std::function<void(QMessageBox*)> answer) {
  return Answering(std::move(name), [&seen, answer](QWidget* modal) {
    QMessageBox* box = AsMessageBox(modal);
    if (box == nullptr) return false;
    seen = TSeenBox::Of(box);
    answer(box);
    return true;
  });
}

inline TModalScript::TStep SeeBoxAndPress(TSeenBox& seen, Qt::Key key) {
  return SeeBoxAnd(seen, "see the box, press " + KeyName(key), [key](QMessageBox* box) {
    PostKey(box->focusWidget() ? box->focusWidget() : box, key);
  });
}
