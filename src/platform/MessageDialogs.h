// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The modal confirmation box the close guard and Save ask with.
#pragma once

#include <initializer_list>
#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn { mbOK, mbCancel, mbYes, mbNo };
enum TModalResult { mrNone = 0, mrOK = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

// Shows text (plain, never markup) with the type's caption ("Confirm" for mtConfirmation) and icon
// and the buttons in the order given, the first focused and default. Esc and the close box answer
// mrCancel when Cancel is offered, else the last button's result. Application modal.
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int helpContext);
// The same with defaultButton focused and default, where it is one of the buttons.
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int helpContext, TMsgDlgBtn defaultButton);
