// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "ui/VostrelU1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QPointer>
#include <QSessionManager>
#include <QThread>
#include <QWindow>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "conversion/ConversionPass.h"
#include "document/Exceptions.h"
#include "document/NulCutText.h"
#include "document/TStrings.h"
#include "document/TextFile.h"
#include "platform/DroppedFiles.h"
#include "platform/MenuSeparators.h"
#include "platform/MessageDialogs.h"
#include "platform/ReadableText.h"
#include "platform/ScreenFit.h"
#include "platform/System.h"
#include "platform/TApplication.h"
#include "platform/TFileDialogs.h"
#include "platform/TMemo.h"
#include "platform/TProgressDialog.h"
#include "platform/TTypeAhead.h"
#include "platform/WhenNoModalBox.h"
#include "ui_VostrelU1.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* CaptionPrefix = "Vostrel - ";
// What a screen reader calls the text area before a file is open; then the file's name.
constexpr const char* TextAreaName = "Text";
// A menu item's caption that makes it a separator line, and nothing else.
constexpr const char* SeparatorCaption = "-";
// The part of Open's progress bar that reading fills; the conversion pass fills the rest.
constexpr double ReadShareOfOpen = 0.5;
// The longest Open waits for its window to come on the screen, and how often it looks.
constexpr int MaxExposeWaitMs = 1000;
constexpr unsigned long ExposePollMs = 5;

// A member of the window is the design's object of the same name; a design without it is broken.
template <class T>
T* Bind(QObject* form, const char* name) {
  T* object = form->findChild<T*>(QString::fromLatin1(name));
  if (!object) throw EInvalidOperation(std::string("The window design has no ") + name);
  return object;
}

// The busy cursor while a command works, restored on every way out of it.
class TBusyCursor {
 public:
  TBusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~TBusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  TBusyCursor(const TBusyCursor&) = delete;
  TBusyCursor& operator=(const TBusyCursor&) = delete;
};

// Paints the whole window at once. A widget's own repaint leaves its opaque children (here the
// text area, which covers nearly all of it) to the next turn of the event loop, which a long
// command holds back.
void RepaintWholeWindow(QWidget& window) {
  for (QWidget* child : window.findChildren<QWidget*>())
    if (!child->isWindow() && child->isVisible()) child->update();
  window.repaint();
}

// At start-up the window may not be on the screen yet when the file named on the command line is
// opened: it is waited for (not for ever: a window started minimised is never exposed), so that
// it is painted before the load, rather than left a blank frame for as long as the load lasts.
void WaitUntilExposed(QWidget& window) {
  QWindow* handle = window.windowHandle();
  if (!window.isVisible() || handle == nullptr) return;
  const QDeadlineTimer deadline(MaxExposeWaitMs);
  while (!handle->isExposed() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    if (!handle->isExposed()) QThread::msleep(ExposePollMs);
  }
}

// Where the file dialogs start. A current folder that has been removed (the last file's, say)
// gives none, and the dialog picks its own, rather than failing every later Open and Save As.
std::string CurrentDirectory() {
  std::error_code failure;
  const std::filesystem::path folder = std::filesystem::current_path(failure);
  return failure ? std::string() : NameOfPath(folder);
}

// Which file was too large for the text area, and how much the text area holds.
std::string OverCapacityReason(const std::string& path, std::optional<std::uintmax_t> size,
                               std::size_t capacity) {
  std::string reason = path;
  reason += size ? " holds " + std::to_string(*size) + " bytes;" : ":";
  return reason + " the text area holds at most " + std::to_string(capacity) + " bytes of text.";
}

// Reads a file for the text area. A regular file larger than the text area holds is refused by
// its size, before anything of it is read: a file of over a gigabyte was read whole, peaking at
// twice its size, only to be refused. A text that grows past the limit as it is read (its line
// breaks made CR LF) is refused with the same reason.
TLoadedText LoadForTextArea(const std::string& path, std::size_t capacity,
                            const TProgress& progress) {
  std::error_code failure;
  if (std::filesystem::is_regular_file(PathOfName(path), failure)) {
    const std::uintmax_t size = std::filesystem::file_size(PathOfName(path), failure);
    if (!failure && size > capacity)
      throw EInvalidOperation(Messages::TextExceedsCapacity,
                              OverCapacityReason(path, size, capacity));
  }
  try {
    return LoadText(path, capacity, TLoadSource::RegularFileOnly, progress);
  } catch (const EInvalidOperation& refused) {
    if (refused.Message() != Messages::TextExceedsCapacity || !refused.Reason().empty()) throw;
    throw EInvalidOperation(refused.Message(), OverCapacityReason(path, std::nullopt, capacity));
  }
}

std::string NulCutWarning(const std::string& path, const TNulCut& cut) {
  if (!cut.Dropped) return NulCutSentence(path, cut);  // a pipe or device, which may have no end
  return NulCutSentence(path, cut) + " Saving over the file would lose them.";
}

}  // namespace

// Marks a command at work, on every way out of it; what waited for its end follows.
class TWorking {
 public:
  TWorking(bool& working, std::function<void()> ended)
      : FWorking(working), FEnded(std::move(ended)) {
    FWorking = true;
  }
  ~TWorking() {
    FWorking = false;
    FEnded();
  }
  TWorking(const TWorking&) = delete;
  TWorking& operator=(const TWorking&) = delete;

 private:
  bool& FWorking;
  std::function<void()> FEnded;
};

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  Ui::TForm1 design;
  design.setupUi(this);
  for (QAction* item : findChildren<QAction*>())
    if (item->text() == QLatin1String(SeparatorCaption)) item->setSeparator(true);
  for (QMenu* menu : findChildren<QMenu*>()) DrawSeparatorsAsLines(*menu, *this);
  Memo1 = Bind<TMemo>(this, "Memo1");
  MainMenu1 = Bind<QMenuBar>(this, "MainMenu1");
  File1 = Bind<QMenu>(this, "File1");
  Exit1 = Bind<QAction>(this, "Exit1");
  N2 = Bind<QAction>(this, "N2");
  SaveAs1 = Bind<QAction>(this, "SaveAs1");
  Save1 = Bind<QAction>(this, "Save1");
  Open1 = Bind<QAction>(this, "Open1");
  Memo2 = Bind<TMemo>(this, "Memo2");
  // The design nests Memo2 in Memo1 (see the .ui); it belongs to the window, hidden.
  Memo2->setParent(this);
  Memo2->hide();
  // Only read back: the pass's appends stay out of its widget.
  Memo2->Lines().SetBulkAppends(true);
  Memo1->setAccessibleName(QString::fromLatin1(TextAreaName));
  Memo1->setFocus();
  // Files dropped on the text area are taken here; QScintilla would type their names in.
  Memo1->viewport()->installEventFilter(this);
  new TScreenFit(*this);
  FTypeAhead = new TTypeAhead(*this);
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &TForm1::CommitDataRequest);
}

void TForm1::ConvertDocument() {
  TChangedBytes changes;
  RewriteLines(Memo1->Lines(), Memo2->Lines(), &changes);
  ShowConverted(std::move(changes));
}

void TForm1::ShowConverted(TChangedBytes changes) {
  Memo1->Lines().Clear();
  Memo1->Lines().Assign(Memo2->Lines());
  Memo1->MarkConverted(std::move(changes));
  Memo1->repaint();
}

void TForm1::Open1Click() {
  // Freed as the command's last step, also when the load fails.
  const std::unique_ptr<TOpenDialog> OpenDialog1(new TOpenDialog(this));
  OpenDialog1->InitialDir = CurrentDirectory();
  OpenDialog1->Options = {ofFileMustExist};
  OpenDialog1->Filter = "Assembler files|*.asm|All files|*.*";
  OpenDialog1->FilterIndex = 2;
  if (OpenDialog1->Execute()) OpenFile(OpenDialog1->FileName);
}

void TForm1::OpenFile(const std::string& FileName) {
  // Taken before the read: a file changed while it is read then counts as changed.
  const std::optional<TFileStamp> stamp = FileStampOf(FileName);
  std::optional<TNulCut> cut;
  {
    const TBusyCursor busy;
    const TWorking working = Working();
    // A dialog that has just gone would stay on show, with the old text, until the load and the
    // conversion pass are over.
    WaitUntilExposed(*this);
    RepaintWholeWindow(*this);
    TProgressDialog progress(this, "Opening " + FileName);
    progress.BeforeShown = [this] { FTypeAhead->TakePending(); };
    // The file is read and converted before anything of the window changes, so that a failure
    // or a cancel leaves its text, caption, file name and modified flag as they were.
    // The text is converted where it was read, and the window then takes that memory over: a
    // second copy of a large file would double the memory Open needs.
    TChangedBytes changes;
    TLoadedText file =
        LoadForTextArea(FileName, Memo1->Capacity(), progress.Stage(0, ReadShareOfOpen));
    cut = file.Cut;
    ConvertTextInPlace(file.Text, &changes, progress.Stage(ReadShareOfOpen, 1));
    // Putting the text into the window cannot be stopped: from here on, Cancel has no effect.
    // The dialog stays up until the window has the text, so that the keyboard stays with the
    // program meanwhile, and what is typed waits for the text (see TTypeAhead).
    progress.EndCancel();
    FFileName = FileName;
    FFileStamp = stamp;
    ShowFileName();
    // The scratch area reads the converted lines from the text area, as after a pass.
    Memo1->Lines().ReplaceAllTaking(std::move(file.Text), &Memo2->Lines());
    Memo1->MarkConverted(std::move(changes));
    Memo1->repaint();
    // The converted text is not on disk yet; an empty file leaves nothing unsaved.
    Memo1->SetModified(!Memo1->Lines().Text().empty());
  }
  if (cut) Application->MessageBox(NulCutWarning(FFileName, *cut), QMessageBox::Warning);
}

void TForm1::ShowFileName() {
  Form1->setWindowTitle(QString::fromLatin1(CaptionPrefix) + ReadableName(FFileName));
  // A reader names the text area after the file the caption shows.
  Memo1->setAccessibleName(ReadableName(NameOfPath(PathOfName(FFileName).filename())));
}

void TForm1::OpenFileLater(const std::string& FileName) {
  // In bytes throughout: Qt's paths turn every byte that is not UTF-8 into one and the same
  // character, and would no longer name the file. Lexically cleaned, as Qt cleans the dialog's.
  std::error_code failure;
  const std::filesystem::path file =
      std::filesystem::absolute(PathOfName(FileName), failure).lexically_normal();
  // Where the dialog would have been confirmed, so that the next dialog starts there.
  if (!failure) std::filesystem::current_path(file.parent_path(), failure);
  const QPointer<TForm1> window(this);
  QMetaObject::invokeMethod(
      this,
      [window, path = failure ? FileName : NameOfPath(file)] {
        if (window) window->OpenFile(path);
      },
      Qt::QueuedConnection);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (watched != Memo1->viewport() ||
      (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop))
    return QMainWindow::eventFilter(watched, event);
  auto* drag = static_cast<QDropEvent*>(event);
  if (!drag->mimeData()->hasUrls())
    return QMainWindow::eventFilter(watched, event);  // text, the text area's own business
  // One file, opened as Open opens it; several, or anything else, are not taken at all.
  const std::optional<std::string> file = DroppedFile(*drag->mimeData());
  if (!file) {
    drag->ignore();
    return true;
  }
  drag->setDropAction(Qt::CopyAction);
  drag->accept();
  if (type == QEvent::Drop) OpenFileLater(*file);
  return true;
}

void TForm1::SaveAs1Click() {
  // Freed as the command's last step, also when the save fails.
  const std::unique_ptr<TSaveDialog> SaveDialog1(new TSaveDialog(this));
  SaveDialog1->FileName = FFileName;
  SaveDialog1->Title = "Save your text or word file";
  SaveDialog1->InitialDir = CurrentDirectory();
  SaveDialog1->Filter = "Text file|*.txt|Word file|*.doc";
  SaveDialog1->DefaultExt = "txt";
  SaveDialog1->FilterIndex = 1;
  if (!SaveDialog1->Execute()) return;
  // The window's file becomes the new one only once it has been written: a save that fails
  // leaves the file Save writes, the caption and the flag as they were, as a failed Open does.
  SaveWithProgress(SaveDialog1->FileName);
  FFileName = SaveDialog1->FileName;
  FFileStamp = FileStampOf(FFileName);
  Memo1->SetModified(false);
  // The caption names the file that Save writes.
  ShowFileName();
}

void TForm1::Save1Click() {
  if (FFileName.empty() || !MayOverwrite()) return;
  SaveWithProgress(FFileName);
  Memo1->SetModified(false);
  FFileStamp = FileStampOf(FFileName);
}

bool TForm1::MayOverwrite() const {
  const std::optional<TFileStamp> now = FileStampOf(FFileName);
  if (now == FFileStamp) return true;
  std::string question = "The file " + FFileName;
  if (!now)
    question += " has been deleted since it was opened or last saved. Save it again?";
  else if (!FFileStamp || now->Identity != FFileStamp->Identity)
    question +=
        " has been replaced by another file since it was opened or last saved. "
        "Overwrite it?";
  else
    question +=
        " has been changed by another program since it was opened or last saved. "
        "Overwrite it?";
  return MessageDlg(question, mtConfirmation, {mbYes, mbNo}, 0, mbNo) == mrYes;
}

void TForm1::SaveWithProgress(const std::string& FileName) {
  const TWorking working = Working();
  TProgressDialog progress(this, "Saving " + FileName, TProgressDialog::TEarlyTurns::None);
  progress.BeforeShown = [this] { FTypeAhead->TakePending(); };
  Memo1->Lines().SaveToFile(FileName, progress.Stage(0, 1));
}

TWorking TForm1::Working() {
  // Keys typed from now on reach the text once the command has finished.
  FTypeAhead->Hold();
  return TWorking(FWorking, [this] { CommandEnded(); });
}

void TForm1::CommandEnded() noexcept {
  FTypeAhead->Release();
  if (!FCloseAsked) return;
  // A close asked for while the command worked is taken up now, once its boxes have gone; the
  // guard then asks as usual.
  FCloseAsked = false;
  WhenNoModalBox(this, [this] { close(); });
}

void TForm1::Exit1Click() {
  close();
}

void TForm1::FormCloseQuery(QObject* /*Sender*/, bool& CanClose) {
  if (!Memo1->Modified()) return;
  if (MessageDlg("File not saved - close the form?", mtConfirmation, {mbOK, mbCancel}, 0) ==
      mrCancel)
    CanClose = false;
}

void TForm1::closeEvent(QCloseEvent* event) {
  // Refused until the guard agrees, so that a guard that fails keeps the window open.
  event->ignore();
  // Nor while a command works: it gives the event loop turns before its progress shows. The
  // close is taken up once the command has finished.
  if (FWorking) {
    FCloseAsked = true;
    return;
  }
  bool CanClose = true;
  FormCloseQuery(this, CanClose);
  if (CanClose) event->accept();
}

void TForm1::CommitDataRequest(QSessionManager& manager) {
  // Without the session manager's leave to interact the question can't be asked, so unsaved
  // edits refuse the log-off rather than being lost.
  if (Memo1->Modified() && !manager.allowsInteraction()) {
    manager.cancel();
    return;
  }
  bool CanClose = true;
  FormCloseQuery(this, CanClose);
  if (!CanClose) manager.cancel();
}
