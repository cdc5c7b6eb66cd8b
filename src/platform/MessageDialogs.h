// The modal confirmation box the close guard asks with.
#pragma once

#include <initializer_list>
#include <string>

enum TMsgDlgType { mtWarning, mtError, mtInformation, mtConfirmation };
enum TMsgDlgBtn { mbOK, mbCancel };
enum TModalResult { mrNone = 0, mrOK = 1, mrCancel = 2 };

// Shows text with the type's caption ("Confirm" for mtConfirmation) and icon and the buttons in the
// order given, the first focused and default; Esc and the close box answer mrCancel.
int MessageDlg(const std::string& text, TMsgDlgType type, std::initializer_list<TMsgDlgBtn> buttons,
               int helpContext);
