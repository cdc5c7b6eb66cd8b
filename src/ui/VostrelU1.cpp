#include "ui/VostrelU1.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <QPointer>
#include <QProxyStyle>
#include <QScreen>
#include <QSessionManager>
#include <QStyleOptionMenuItem>
#include <QThread>
#include <QWindow>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "conversion/ConversionPass.h"
#include "document/Exceptions.h"
#include "document/NulCutText.h"
#include "document/TStrings.h"
#include "document/TextFile.h"
#include "platform/MessageDialogs.h"
#include "platform/ReadableText.h"
#include "platform/System.h"
#include "platform/TApplication.h"
#include "platform/TFileDialogs.h"
#include "platform/TMemo.h"
#include "platform/TProgressDialog.h"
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

// Draws a separator item as its line alone: Qt's styles write a separator's caption beside the
// line, and the design's separators keep "-" as theirs. The line is drawn in the palette's mid
// colour: Fusion's own, a translucent black, all but vanished on a dark theme.
class TSeparatorLineStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item =
        element == CE_MenuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    if (item != nullptr && item->menuItemType == QStyleOptionMenuItem::Separator) {
      DrawLine(*item, *painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }

  QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                         const QWidget* widget) const override {
    if (const auto line = LineOnly(type == CT_MenuItem, option))
      return QProxyStyle::sizeFromContents(type, &*line, size, widget);
    return QProxyStyle::sizeFromContents(type, option, size, widget);
  }

 private:
  // Inset from the item's ends, at 96 dots per inch, as Fusion insets its own line.
  static constexpr double LineMargin = 5.0;
  static constexpr double DesignDpi = 96.0;

  static void DrawLine(const QStyleOptionMenuItem& item, QPainter& painter, const QWidget* widget) {
    const double dpi = widget != nullptr ? widget->logicalDpiX() : DesignDpi;
    const int margin = static_cast<int>(LineMargin * dpi / DesignDpi);
    const int y = item.rect.center().y();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(item.palette.color(QPalette::Mid), 0));
    painter.drawLine(item.rect.left() + margin, y, item.rect.right() - margin, y);
    painter.restore();
  }

  static std::optional<QStyleOptionMenuItem> LineOnly(bool menuItem, const QStyleOption* option) {
    const auto* item = menuItem ? qstyleoption_cast<const QStyleOptionMenuItem*>(option) : nullptr;
    if (item == nullptr || item->menuItemType != QStyleOptionMenuItem::Separator ||
        item->text.isEmpty())
      return std::nullopt;
    QStyleOptionMenuItem line(*item);
    line.text.clear();
    return line;
  }
};

// Marks a command at work, on every way out of it.
class TWorking {
 public:
  explicit TWorking(bool& working) : FWorking(working) { FWorking = true; }
  ~TWorking() { FWorking = false; }
  TWorking(const TWorking&) = delete;
  TWorking& operator=(const TWorking&) = delete;

 private:
  bool& FWorking;
};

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

// The one local file a drop names, as the system's bytes; nothing for several, for a folder, or
// for what is not a local file. The URI list is read as bytes: QUrl's local path is a QString.
std::optional<std::string> DroppedFile(const QMimeData& data) {
  constexpr const char* UriListType = "text/uri-list";
  constexpr std::string_view LocalScheme = "file://";
  constexpr std::string_view LocalHost = "localhost";
  std::vector<std::string> files;
  for (const QByteArray& line : data.data(QString::fromLatin1(UriListType)).split('\n')) {
    const std::string uri = line.trimmed().toStdString();
    if (uri.empty() || uri.front() == '#') continue;
    if (!uri.starts_with(LocalScheme)) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(LocalScheme.size());
    if (rest.starts_with(LocalHost)) rest.remove_prefix(LocalHost.size());
    if (!rest.starts_with('/')) return std::nullopt;  // another host's file
    files.push_back(NameOfLocalUriPath(
        QByteArray::fromPercentEncoding(QByteArray(rest.data(), qsizetype(rest.size())))
            .toStdString()));
  }
  std::error_code failure;
  if (files.size() != 1 || std::filesystem::is_directory(PathOfName(files.front()), failure))
    return std::nullopt;
  return files.front();
}

std::string NulCutWarning(const std::string& path, const TNulCut& cut) {
  if (!cut.Dropped) return NulCutSentence(path, cut);  // a pipe or device, which may have no end
  return NulCutSentence(path, cut) + " Saving over the file would lose them.";
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QMainWindow(parent) {
  Ui::TForm1 design;
  design.setupUi(this);
  for (QAction* item : findChildren<QAction*>())
    if (item->text() == QLatin1String(SeparatorCaption)) item->setSeparator(true);
  auto* separatorStyle = new TSeparatorLineStyle;
  separatorStyle->setParent(this);
  for (QMenu* menu : findChildren<QMenu*>()) menu->setStyle(separatorStyle);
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
  FDesignedOuterSize = size();
  FitOnScreen();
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
  auto* OpenDialog1 = new TOpenDialog(this);
  OpenDialog1->InitialDir = CurrentDirectory();
  OpenDialog1->Options = {ofFileMustExist};
  OpenDialog1->Filter = "Assembler files|*.asm|All files|*.*";
  OpenDialog1->FilterIndex = 2;
  if (OpenDialog1->Execute()) OpenFile(OpenDialog1->FileName);
  delete OpenDialog1;
}

void TForm1::OpenFile(const std::string& FileName) {
  // Taken before the read: a file changed while it is read then counts as changed.
  const std::optional<TFileStamp> stamp = FileStampOf(FileName);
  std::optional<TNulCut> cut;
  {
    const TBusyCursor busy;
    const TWorking working(FWorking);
    // A dialog that has just gone would stay on show, with the old text, until the load and the
    // conversion pass are over.
    WaitUntilExposed(*this);
    RepaintWholeWindow(*this);
    TProgressDialog progress(this, "Opening " + FileName);
    // The file is read and converted before anything of the window changes, so that a failure
    // or a cancel leaves its text, caption, file name and modified flag as they were.
    TChangedBytes changes;
    {
      TLoadedText file = LoadText(FileName, Memo1->Capacity(), TLoadSource::RegularFileOnly,
                                  progress.Stage(0, ReadShareOfOpen));
      cut = file.Cut;
      // Gone before the window takes the converted text, which it copies.
      const TTextLines loaded(std::move(file.Text));
      RewriteLines(loaded, Memo2->Lines(), &changes, progress.Stage(ReadShareOfOpen, 1));
    }
    // Putting the text into the window cannot be stopped: from here on, Cancel has no effect.
    progress.hide();
    FFileName = FileName;
    FFileStamp = stamp;
    Form1->setWindowTitle(QString::fromLatin1(CaptionPrefix) + ReadableText(FFileName));
    // A reader names the text area after the file the caption shows.
    Memo1->setAccessibleName(QFileInfo(ReadableText(FFileName)).fileName());
    ShowConverted(std::move(changes));
    // The converted text is not on disk yet; an empty file leaves nothing unsaved.
    Memo1->SetModified(!Memo1->Lines().Text().empty());
  }
  if (cut) Application->MessageBox(NulCutWarning(FFileName, *cut), QMessageBox::Warning);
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
  auto* SaveDialog1 = new TSaveDialog(this);
  SaveDialog1->FileName = FFileName;
  SaveDialog1->Title = "Save your text or word file";
  SaveDialog1->InitialDir = CurrentDirectory();
  SaveDialog1->Filter = "Text file|*.txt|Word file|*.doc";
  SaveDialog1->DefaultExt = "txt";
  SaveDialog1->FilterIndex = 1;
  if (SaveDialog1->Execute()) {
    const std::string previousFileName = FFileName;
    FFileName = SaveDialog1->FileName;
    // The user chose to write over what is there now, also when this save fails and Save tries
    // the name again.
    const std::optional<TFileStamp> previousStamp = FFileStamp;
    FFileStamp = FileStampOf(FFileName);
    try {
      SaveWithProgress(SaveDialog1->FileName);
    } catch (const EAbort&) {
      // Cancelled: nothing was written, and the file stays the one it was.
      FFileName = previousFileName;
      FFileStamp = previousStamp;
      throw;
    }
    Memo1->SetModified(false);
    FFileStamp = FileStampOf(FFileName);
  }
  delete SaveDialog1;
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
  const TWorking working(FWorking);
  TProgressDialog progress(this, "Saving " + FileName, TProgressDialog::TEarlyTurns::None);
  Memo1->Lines().SaveToFile(FileName, progress.Stage(0, 1));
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
  // Nor while a command works: it gives the event loop turns before its progress shows.
  if (FWorking) return;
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

bool TForm1::event(QEvent* event) {
  const bool handled = QMainWindow::event(event);
  const QEvent::Type type = event->type();
  if (!FOuterSizeFitted && (type == QEvent::Show || type == QEvent::Move || type == QEvent::Resize))
    FitOuterSize();
  return handled;
}

void TForm1::FitOnScreen() {
  // Before the window exists, so that the position still counts the frame in once the window
  // manager has told it, as the design's own position does.
  const QScreen* shownOn = screen();
  if (shownOn == nullptr) return;
  // At a large scale factor the designed size, in the window's units, outgrew a 1600x1000 screen.
  const QRect available = shownOn->availableGeometry();
  if (available.contains(QRect(pos(), FDesignedOuterSize))) return;
  QRect outer(pos(), FDesignedOuterSize.boundedTo(available.size()));
  outer.moveLeft(std::clamp(outer.left(), available.left(), available.right() - outer.width() + 1));
  outer.moveTop(std::clamp(outer.top(), available.top(), available.bottom() - outer.height() + 1));
  FDesignedOuterSize = outer.size();
  move(outer.topLeft());
  resize(outer.size());
}

void TForm1::FitOuterSize() {
  // The designed size is the outer one; a window manager's frame is known only once the window
  // is shown, and is taken off the client size once.
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  FOuterSizeFitted = true;
  resize(FDesignedOuterSize - frame);
}
