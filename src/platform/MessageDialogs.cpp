// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/MessageDialogs.h"

#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QString>

#include <optional>
#include <vector>

#include "platform/ReadableText.h"

namespace {

struct TTypeLook {
  const char* Caption;
  QMessageBox::Icon Icon;
};

TTypeLook LookOf(TMsgDlgType type) {
  switch (type) {
    case mtWarning:
      return {"Warning", QMessageBox::Warning};
    case mtError:
      return {"Error", QMessageBox::Critical};
    case mtInformation:
      return {"Information", QMessageBox::Information};
    case mtConfirmation:
      break;
  }
  return {"Confirm", QMessageBox::Question};
}

struct TButtonLook {
  const char* Text;
  TModalResult Result;
};

TButtonLook LookOf(TMsgDlgBtn button) {
  switch (button) {
    case mbCancel:
      return {"Cancel", mrCancel};
    // Y and N answer, with Alt or alone, as on the system's own boxes.
    case mbYes:
      return {"&Yes", mrYes};
    case mbNo:
      return {"&No", mrNo};
    case mbOK:
      break;
  }
  return {"OK", mrOK};
}

int ShowMessageDlg(const std::string& text, TMsgDlgType type,
                   std::initializer_list<TMsgDlgBtn> buttons,
                   std::optional<TMsgDlgBtn> defaultButton) {
  const TTypeLook look = LookOf(type);
  // No parent: the box is centred on the screen, and application modal keeps every window of the
  // program disabled while it is open.
  QMessageBox box(look.Icon, QString::fromLatin1(look.Caption), ReadableText(text),
                  QMessageBox::NoButton);
  box.setWindowModality(Qt::ApplicationModal);
  // A message may carry a path or a file's text; it is shown as written, never read as markup.
  box.setTextFormat(Qt::PlainText);

  struct TAdded {
    QPushButton* Button;
    TModalResult Result;
  };
  std::vector<TAdded> added;
  QPushButton* cancel = nullptr;
  QPushButton* chosenDefault = nullptr;
  for (const TMsgDlgBtn button : buttons) {
    const TButtonLook buttonLook = LookOf(button);
    // One role for all: the desktop's button order would otherwise put Cancel first on some.
    QPushButton* pushButton =
        box.addButton(QString::fromLatin1(buttonLook.Text), QMessageBox::ActionRole);
    added.push_back({pushButton, buttonLook.Result});
    if (button == mbCancel && cancel == nullptr) cancel = pushButton;
    if (defaultButton == button && chosenDefault == nullptr) chosenDefault = pushButton;
  }
  if (added.empty()) added.push_back({box.addButton(QMessageBox::Ok), mrOK});
  if (chosenDefault == nullptr) chosenDefault = added.front().Button;
  box.setDefaultButton(chosenDefault);
  box.setEscapeButton(cancel != nullptr ? cancel : added.back().Button);
  chosenDefault->setFocus();
  if (auto* buttonBox = box.findChild<QDialogButtonBox*>()) buttonBox->setCenterButtons(true);

  box.exec();
  for (const TAdded& entry : added)
    if (box.clickedButton() == entry.Button) return entry.Result;
  return mrCancel;
}

}  // namespace

int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int /*helpContext*/) {
  return ShowMessageDlg(text, type, buttons, std::nullopt);
}

int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int /*helpContext*/, TMsgDlgBtn defaultButton) {
  return ShowMessageDlg(text, type, buttons, defaultButton);
}
