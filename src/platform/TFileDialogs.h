// The file dialogs the commands use, built on Qt's own file dialog widget (not the desktop's native
// one), so that their settings hold the same everywhere. Each command creates its own, owned by the
// window, and deletes it as its last step.
#pragma once

#include <QObject>

#include <initializer_list>
#include <string>

class QWidget;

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
  std::string Filter;  // "name|pattern|name|pattern"
  int FilterIndex = 1;  // counted from 1
  std::string InitialDir;
  std::string DefaultExt;
  std::string Title;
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
