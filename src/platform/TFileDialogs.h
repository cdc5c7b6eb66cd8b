// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The file dialogs the commands use, built on Qt's own file dialog widget (not the desktop's native
// one), so that their settings hold the same everywhere. Each command creates its own, owned by the
// window, and deletes it as its last step.
#pragma once

#include <QObject>

#include <initializer_list>
#include <string>

class QWidget;

// ofHideReadOnly changes nothing: Qt's dialog has no read-only check box, and a file is always
// loaded for editing. Without ofNoChangeDir a confirmed dialog makes the chosen file's folder the
// current directory, where the next dialog starts.
enum TOpenOption : unsigned {
  ofHideReadOnly = 1u << 0,
  ofEnableSizing = 1u << 1,
  ofFileMustExist = 1u << 2,
  ofOverwritePrompt = 1u << 3,
  ofNoChangeDir = 1u << 4,
};

class TOpenOptions {
 public:
  TOpenOptions() = default;
  TOpenOptions(std::initializer_list<TOpenOption> options) {
    for (const TOpenOption option : options) FBits |= option;
  }
  bool Contains(TOpenOption option) const { return (FBits & option) != 0; }
  bool operator==(const TOpenOptions&) const = default;

 private:
  unsigned FBits = 0;
};

class TFileDialog : public QObject {
  Q_OBJECT

 public:
  // Shows the dialog modally; true only when a file was confirmed, and FileName then holds its full
  // path. Cancel and a failing dialog alike give false.
  bool Execute();

  TOpenOptions Options{ofHideReadOnly, ofEnableSizing};
  std::string Filter;   // "name|pattern|name|pattern", patterns of one name split by ';'
  int FilterIndex = 1;  // counted from 1; after a confirmed dialog, the type picked last
  // Added to a name typed without one; under a picked type with an extension of its own
  // ("*.doc"), that extension instead.
  std::string DefaultExt;
  std::string InitialDir;  // empty: the current directory
  std::string Title;       // empty: "Open" or "Save As"
  // A full path starts the dialog in its folder with the path in the name field. A typed name is
  // one name, quotes and all.
  std::string FileName;

 protected:
  enum class TKind { Open, Save };
  TFileDialog(QWidget* owner, TKind kind);

 private:
  TKind FKind;
};

class TOpenDialog final : public TFileDialog {
  Q_OBJECT
 public:
  explicit TOpenDialog(QWidget* owner) : TFileDialog(owner, TKind::Open) {}
};

class TSaveDialog final : public TFileDialog {
  Q_OBJECT
 public:
  explicit TSaveDialog(QWidget* owner) : TFileDialog(owner, TKind::Save) {}
};
