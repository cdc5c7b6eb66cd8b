// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/TFileDialogs.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/ReadableText.h"
#include "platform/System.h"

namespace {

// One entry of a "name|pattern|name|pattern" filter. Patterns are as written, ';' between them.
struct TFilterEntry {
  QString Name;
  QStringList Patterns;
};

std::vector<TFilterEntry> ParseFilter(const std::string& filter) {
  const QStringList parts = QString::fromLocal8Bit(filter).split(u'|');
  std::vector<TFilterEntry> entries;
  // A name without its pattern (an odd count) offers nothing to pick, so it is left out.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    TFilterEntry entry{parts[i].trimmed(), {}};
    for (const QString& pattern : parts[i + 1].split(u';', Qt::SkipEmptyParts))
      entry.Patterns.append(pattern.trimmed());
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Qt matches filters against the whole name, case-sensitively where the file system is: "*.*"
// would hide names without a dot, and "*.asm" a FOO.ASM from an old DOS disk. The patterns are
// written so that both match as a user of these filters expects.
QString QtPattern(const QString& pattern) {
  if (pattern == u"*.*") return QStringLiteral("*");
  QString result;
  for (const QChar ch : pattern) {
    if (ch.isLetter() && ch.unicode() < 0x80 && ch.toLower() != ch.toUpper())
      result += u'[' + ch.toLower() + ch.toUpper() + u']';
    else
      result += ch;
  }
  return result;
}

QString QtNameFilter(const TFilterEntry& entry) {
  QStringList patterns;
  for (const QString& pattern : entry.Patterns) patterns.append(QtPattern(pattern));
  return entry.Name + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

// The extension of a filter's first pattern when it names one ("*.doc" -> "doc"), else empty.
QString FilterExtension(const TFilterEntry& entry) {
  if (entry.Patterns.isEmpty()) return {};
  const QString& pattern = entry.Patterns.first();
  if (!pattern.startsWith(u"*.")) return {};
  const QString extension = pattern.mid(2);
  if (extension.isEmpty() || extension.contains(u'*') || extension.contains(u'?')) return {};
  return extension;
}

QString PathText(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

QString DefaultTitle(bool save) {
  return save ? QStringLiteral("Save As") : QStringLiteral("Open");
}

// Icons and type names from a file's name and kind alone. Qt's own provider sniffs the content of
// every listed file to name its type, on the thread that shows the dialog: one file that blocks
// on open or read (a device file, a leased file, /proc/kmsg) froze the whole program, and a large
// folder took long to list.
class TNameAndKindIcons final : public QFileIconProvider {
 public:
  using QFileIconProvider::icon;

  QIcon icon(const QFileInfo& info) const override {
    if (info.isRoot()) return icon(Drive);
    if (info.isDir()) return icon(Folder);
    if (!info.isFile()) return icon(File);
    const QMimeType type = ByName(info);
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), icon(File)));
  }

  QString type(const QFileInfo& info) const override {
    if (info.isRoot()) return QStringLiteral("Drive");
    if (info.isDir()) return QStringLiteral("Folder");
    const QMimeType type = ByName(info);
    return type.comment().isEmpty() ? type.name() : type.comment();
  }

 private:
  // By the name's extension, or by the kind for a pipe, device or socket; never by the content.
  static QMimeType ByName(const QFileInfo& info) {
    return QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  }
};

// Qt's dialog holds names as QStrings, which turn every byte that is not UTF-8 into one and the
// same replacement character: it lists no file so named (its model drops every name that no
// longer stats) and cannot enter such a folder. A name typed as the window shows it (\xE9 for
// byte 0xE9) is taken here as the bytes it stands for.
bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool Exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// Qt's dialog reads a '"' in the name field as the start of a list of names, even where only
// one name can be picked: my"name came back as name, in the folder above. A name on Linux may
// hold a quote, so a typed text with one is taken here as one name, literally, under the same
// rules the dialog applies to any other name.
class TQtFileDialog final : public QFileDialog {
 public:
  TQtFileDialog(QWidget* parent, const QString& title) : QFileDialog(parent, title) {
    // Lives as long as the program: the dialog's model may still ask it while it is torn down.
    static TNameAndKindIcons icons;
    setIconProvider(&icons);
  }

  QLineEdit* NameField() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

  // The full path confirmed from a typed name with a quote; empty when Qt confirmed the name.
  const QString& LiteralChoice() const { return FLiteralChoice; }

  // The full path, as bytes, confirmed from a typed name shown the way ReadableText shows it.
  const std::string& ByteChoice() const { return FByteChoice; }

  // Tells a name the user typed from one Qt put into the field (a name picked in the list or
  // from the completion, which Qt shows as written); once the field exists.
  void WatchTyping() {
    if (QLineEdit* field = NameField())
      connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { FTyped = text; });
  }
  // Puts a name into the field as if the user had typed it.
  void SetTypedName(const QString& name) {
    if (QLineEdit* field = NameField()) field->setText(name);
    FTyped = name;
  }

  void accept() override {
    const QString typed = NameField() ? NameField()->text() : QString();
    if (const std::optional<std::string> path = EscapedPath(typed)) {
      AcceptBytes(*path);
      return;
    }
    if (!typed.contains(u'"')) {
      QFileDialog::accept();
      return;
    }
    const QString path = LiteralPath(typed);
    const QFileInfo info(path);
    if (info.isDir()) {
      setDirectory(path);
      NameField()->clear();
      return;
    }
    if (fileMode() == ExistingFile && !info.exists()) {
      QMessageBox::warning(this, windowTitle(),
                           tr("%1\nFile not found.\nPlease verify the correct file name was given.")
                               .arg(info.fileName()));
      return;
    }
    if (acceptMode() == AcceptSave && info.exists() && !testOption(DontConfirmOverwrite) &&
        QMessageBox::warning(
            this, windowTitle(),
            tr("%1 already exists.\nDo you want to replace it?").arg(info.fileName()),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
    FLiteralChoice = path;
    QDialog::accept();
  }

 private:
  // The bytes a typed name with \xHH in it stands for, as a full path; nothing when the name is
  // meant as written: picked in the list, not how such a name is shown, or naming no file while
  // a file of the name as written exists. Where both files exist the bytes win, since \xE9 is how
  // the window shows byte 0xE9; the other one is picked in the list, or typed with its backslash
  // as \x5C, as the window shows it.
  std::optional<std::string> EscapedPath(const QString& typed) const {
    if (!typed.contains(QStringLiteral("\\x")) || typed != FTyped) return std::nullopt;
    const std::optional<std::string> name = BytesOfReadableText(typed);
    if (!name || *name == typed.toStdString()) return std::nullopt;
    std::string path = *name;
    if (!path.starts_with('/')) path = FolderBytes() + '/' + path;
    const std::string::size_type slash = path.rfind('/');
    if (!defaultSuffix().isEmpty() && !IsFolder(path) && path.find('.', slash) == std::string::npos)
      path += '.' + QFile::encodeName(defaultSuffix()).toStdString();
    if (!Exists(path) && QFileInfo::exists(LiteralPath(typed))) return std::nullopt;
    return path;
  }

  // The dialog's folder as bytes. One whose name Qt cannot hold is no folder to the dialog; the
  // current directory, which follows the dialog wherever Qt can, is still that folder.
  std::string FolderBytes() const {
    const QString folder = directory().absolutePath();
    if (QFileInfo(folder).isDir()) return QFile::encodeName(folder).toStdString();
    std::error_code failure;
    const std::filesystem::path current = std::filesystem::current_path(failure);
    return failure ? QFile::encodeName(folder).toStdString() : NameOfPath(current);
  }

  // The same rules as for any other name, on a name Qt cannot hold.
  void AcceptBytes(const std::string& path) {
    const QString shown = ReadableText(path.substr(path.rfind('/') + 1));
    if (IsFolder(path)) {
      QMessageBox::warning(this, windowTitle(),
                           tr("%1\nThis folder's name cannot be opened here; type the name of a "
                              "file in it instead.")
                               .arg(shown));
      return;
    }
    if (fileMode() == ExistingFile && !Exists(path)) {
      QMessageBox::warning(
          this, windowTitle(),
          tr("%1\nFile not found.\nPlease verify the correct file name was given.").arg(shown));
      return;
    }
    if (acceptMode() == AcceptSave && Exists(path) && !testOption(DontConfirmOverwrite) &&
        QMessageBox::warning(
            this, windowTitle(), tr("%1 already exists.\nDo you want to replace it?").arg(shown),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
      return;
    FByteChoice = path;
    QDialog::accept();
  }

  // The typed text as one name: in the dialog's folder unless it is a full path, "~" standing for
  // the home folder, and the default suffix added to a name without a dot.
  QString LiteralPath(const QString& typed) const {
    QString path = typed;
    const QString folder = directory().absolutePath();
    if ((path == u"~" || path.startsWith(u"~/")) && !QFileInfo::exists(folder + u'/' + path))
      path = QDir::homePath() + path.mid(1);
    if (QFileInfo(path).isRelative()) path = folder + u'/' + path;
    const QFileInfo info(path);
    if (!defaultSuffix().isEmpty() && !info.isDir() && !info.fileName().contains(u'.'))
      path += u'.' + defaultSuffix();
    return path;
  }

  QString FLiteralChoice;
  std::string FByteChoice;
  QString FTyped;
};

}  // namespace

TFileDialog::TFileDialog(QWidget* owner, TKind kind) : QObject(owner), FKind(kind) {}

bool TFileDialog::Execute() {
  const bool save = FKind == TKind::Save;
  const QString title = Title.empty() ? DefaultTitle(save) : QString::fromLocal8Bit(Title);
  QPointer<TQtFileDialog> dialog = new TQtFileDialog(qobject_cast<QWidget*>(parent()), title);
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->WatchTyping();
  dialog->setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
  dialog->setFileMode(!save && Options.Contains(ofFileMustExist) ? QFileDialog::ExistingFile
                                                                 : QFileDialog::AnyFile);
  dialog->setOption(QFileDialog::DontConfirmOverwrite, !Options.Contains(ofOverwritePrompt));
  // The combo shows the names alone, as the filters were written; the patterns work behind them.
  dialog->setOption(QFileDialog::HideNameFilterDetails);

  const std::vector<TFilterEntry> filters = ParseFilter(Filter);
  QStringList nameFilters;
  for (const TFilterEntry& entry : filters) nameFilters.append(QtNameFilter(entry));
  if (!nameFilters.isEmpty()) {
    dialog->setNameFilters(nameFilters);
    const int index = FilterIndex >= 1 && FilterIndex <= int(filters.size()) ? FilterIndex - 1 : 0;
    dialog->selectNameFilter(nameFilters[index]);
  }

  // A name typed without an extension gets the one of the file type the user has picked, so
  // "report" under "Word file" becomes report.doc; a type without a single extension of its own
  // falls back to DefaultExt. Without DefaultExt no extension is added at all.
  // Qt names the picked filter by its full text or, with the details hidden, by its name alone.
  auto indexOf = [&filters, &nameFilters](const QString& nameFilter) -> qsizetype {
    for (qsizetype i = 0; i < nameFilters.size(); ++i)
      if (nameFilter == nameFilters[i] || nameFilter == filters[std::size_t(i)].Name) return i;
    return -1;
  };
  const QString defaultExt = QString::fromLocal8Bit(DefaultExt);
  auto suffixFor = [&filters, &indexOf, defaultExt](const QString& nameFilter) {
    if (defaultExt.isEmpty()) return QString();
    const qsizetype index = indexOf(nameFilter);
    const QString extension = index >= 0 ? FilterExtension(filters[std::size_t(index)]) : QString();
    return extension.isEmpty() ? defaultExt : extension;
  };
  dialog->setDefaultSuffix(suffixFor(dialog->selectedNameFilter()));
  connect(dialog, &QFileDialog::filterSelected, dialog,
          [&dialog, suffixFor](const QString& nameFilter) {
            dialog->setDefaultSuffix(suffixFor(nameFilter));
          });

  dialog->setDirectory(InitialDir.empty() ? QDir::currentPath() : PathText(InitialDir));
  // A full path in FileName starts the dialog in that file's folder, with the path in the field.
  if (!FileName.empty()) {
    dialog->selectFile(PathText(FileName));
    dialog->SetTypedName(ReadableName(FileName));
  }

  if (!Options.Contains(ofEnableSizing)) {
    dialog->setSizeGripEnabled(false);
    dialog->setFixedSize(dialog->sizeHint());
  }

  // Qt's dialog resolves some typed names against the process's current directory rather than
  // its own (a folder name typed in a save dialog became "folder.txt" instead of opening it), so
  // the current directory follows the dialog while it is shown.
  const QString savedDir = QDir::currentPath();
  QDir::setCurrent(dialog->directory().absolutePath());
  connect(dialog, &QFileDialog::directoryEntered, dialog,
          [](const QString& folder) { QDir::setCurrent(folder); });

  const bool confirmed = dialog->exec() == QDialog::Accepted;
  QDir::setCurrent(savedDir);
  if (!dialog) return false;  // its owner went away while it was shown
  const std::string byteChoice = dialog->ByteChoice();
  const QStringList chosen = dialog->LiteralChoice().isEmpty()
                                 ? dialog->selectedFiles()
                                 : QStringList{dialog->LiteralChoice()};
  const qsizetype filterIndex = indexOf(dialog->selectedNameFilter());
  delete dialog;
  if (confirmed && !byteChoice.empty()) {
    const std::filesystem::path file = PathOfName(byteChoice).lexically_normal();
    FileName = NameOfPath(file);
    if (filterIndex >= 0) FilterIndex = int(filterIndex) + 1;
    std::error_code ignored;
    if (!Options.Contains(ofNoChangeDir))
      std::filesystem::current_path(file.parent_path(), ignored);
    return true;
  }
  if (!confirmed || chosen.isEmpty() || chosen.first().isEmpty()) return false;

  const QFileInfo file(chosen.first());
  FileName = NameOfQtPath(file.absoluteFilePath());
  if (filterIndex >= 0) FilterIndex = int(filterIndex) + 1;
  // The next dialog starts in the current directory, so it opens where this one was confirmed.
  if (!Options.Contains(ofNoChangeDir)) QDir::setCurrent(file.absolutePath());
  return true;
}
