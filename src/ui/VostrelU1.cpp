#include "ui/VostrelU1.h"

#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QSessionManager>
#include <QStyleOptionMenuItem>

#include <filesystem>
#include <optional>
#include <utility>

#include "conversion/ConversionPass.h"
#include "document/Exceptions.h"
#include "platform/MessageDialogs.h"
#include "platform/TApplication.h"
#include "platform/TFileDialogs.h"
#include "platform/TMemo.h"
#include "ui_VostrelU1.h"

TForm1* Form1 = nullptr;

namespace {

constexpr const char* CaptionPrefix = "Vostrel - ";
// What a screen reader calls the text area before a file is open; then the file's name.
constexpr const char* TextAreaName = "Text";
// A menu item's caption that makes it a separator line, and nothing else.
constexpr const char* SeparatorCaption = "-";

// A member of the window is the design's object of the same name; a design without it is broken.
template <class T>
T* Bind(QObject* form, const char* name) {
  T* object = form->findChild<T*>(QString::fromLatin1(name));
  if (!object) throw EInvalidOperation(std::string("The window design has no ") + name);
  return object;
}

// Draws a separator item as its line alone: Qt's styles write a separator's caption beside the
// line, and the design's separators keep "-" as theirs.
class TSeparatorLineStyle final : public QProxyStyle {
 public:
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    if (const auto line = LineOnly(element == CE_MenuItem, option)) {
      QProxyStyle::drawControl(element, &*line, painter, widget);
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

// Where the file dialogs start. A current folder that has been removed (the last file's, say)
// gives none, and the dialog picks its own, rather than failing every later Open and Save As.
std::string CurrentDirectory() {
  std::error_code failure;
  const std::filesystem::path folder = std::filesystem::current_path(failure);
  return failure ? std::string() : folder.string();
}

std::string NulCutWarning(const std::string& path, const TNulCut& cut) {
  const std::string start =
      "The file " + path + " holds a NUL byte at offset " + std::to_string(cut.Offset);
  if (!cut.Dropped)  // a pipe or device: the rest was not read, and may have no end
    return start + ": the text ends there, and the rest of the file was not read.";
  return start + ": the text ends there, and the last " + std::to_string(*cut.Dropped) +
         " bytes of the file were not loaded. Saving over the file would lose them.";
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
  Memo1->setAccessibleName(QString::fromLatin1(TextAreaName));
  Memo1->setFocus();
  FDesignedOuterSize = size();
  connect(qGuiApp, &QGuiApplication::commitDataRequest, this, &TForm1::CommitDataRequest);
}

void TForm1::ConvertDocument() {
  TChangedBytes changes;
  ConvertLines(Memo1->Lines(), Memo2->Lines(), &changes);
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
  const std::string previousFileName = FFileName;
  FFileName = FileName;
  std::optional<TNulCut> cut;
  {
    const TBusyCursor busy;
    // A dialog that has just gone would stay on show, with the old text, until the load and the
    // conversion pass are over.
    RepaintWholeWindow(*this);
    try {
      cut = Memo1->Lines().LoadFromFile(FileName, TLoadSource::RegularFileOnly);
    } catch (...) {
      // A later Save must not write the earlier text under the name of the file that failed.
      FFileName = previousFileName;
      throw;
    }
    Form1->setWindowTitle(QString::fromLatin1(CaptionPrefix) +
                          QFile::decodeName(QByteArray::fromStdString(FFileName)));
    // A reader names the text area after the file the caption shows.
    Memo1->setAccessibleName(QFileInfo(windowTitle()).fileName());
    ConvertDocument();
  }
  if (cut) Application->MessageBox(NulCutWarning(FFileName, *cut), QMessageBox::Warning);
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
    FFileName = SaveDialog1->FileName;
    Memo1->Lines().SaveToFile(SaveDialog1->FileName);
    Memo1->SetModified(false);
  }
  delete SaveDialog1;
}

void TForm1::Save1Click() {
  if (FFileName.empty()) return;
  Memo1->Lines().SaveToFile(FFileName);
  Memo1->SetModified(false);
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

void TForm1::FitOuterSize() {
  // The designed size is the outer one; a window manager's frame is known only once the window
  // is shown, and is taken off the client size once.
  const QSize frame = frameGeometry().size() - geometry().size();
  if (frame.width() <= 0 && frame.height() <= 0) return;
  FOuterSizeFitted = true;
  resize(FDesignedOuterSize - frame);
}
