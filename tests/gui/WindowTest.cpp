// The main window, the application object and its failure report, driven headless through real
// key events, so that failures take the same way to the error box as for a user.
#include <QAction>
#include <QCloseEvent>
#include <QFile>
#include <QFileDialog>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "document/Exceptions.h"
#include "platform/FailureReport.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

// What a test saw of one modal window.
struct TSeenModal {
  QString Title;
  QString Text;  // empty unless a message box
  QMessageBox::Icon Icon = QMessageBox::NoIcon;
  bool Busy = false;  // a busy cursor was up while it was shown
};

// Watches for modal windows from a repeating timer (a dialog may appear at any time after the
// event that opens it), records each one once and answers it.
class TModalWatcher {
 public:
  explicit TModalWatcher(std::function<void(QWidget*)> answer) : FAnswer(std::move(answer)) {
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Poll(); });
    FTimer.start(PollInterval);
  }

  // Presses OK on a message box.
  static void PressOK(QWidget* modal) {
    if (auto* box = qobject_cast<QMessageBox*>(modal); box && box->button(QMessageBox::Ok))
      box->button(QMessageBox::Ok)->click();
  }

  // Confirms path in a file dialog, presses OK on a message box.
  static std::function<void(QWidget*)> ChooseFile(const QString& path) {
    return [path](QWidget* modal) {
      if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
        dialog->selectFile(path);
        static_cast<QDialog*>(dialog)->accept();
      } else {
        PressOK(modal);
      }
    };
  }

  std::vector<TSeenModal> Seen;

 private:
  static constexpr int PollInterval = 10;  // ms

  void Poll() {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || modal == FLast || !modal->isVisible()) return;
    FLast = modal;
    TSeenModal seen;
    seen.Title = modal->windowTitle();
    seen.Busy = QGuiApplication::overrideCursor() != nullptr;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
      seen.Text = box->text();
      seen.Icon = box->icon();
    }
    Seen.push_back(seen);
    FAnswer(modal);
  }

  std::function<void(QWidget*)> FAnswer;
  QTimer FTimer;
  QPointer<QWidget> FLast;
};

// A window built the way start-up builds it, deleted after each test.
struct TWindow {
  TWindow() { Application->CreateForm(Form1); }
  ~TWindow() {
    delete Form1;
    Form1 = nullptr;
  }
  TWindow(const TWindow&) = delete;
  TWindow& operator=(const TWindow&) = delete;
};

void ShowActive(QWidget* window) {
  window->show();
  window->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(window));
}

// A form whose construction fails, for the start-up failure path.
class TFailingForm : public QWidget {
 public:
  TFailingForm();
  static inline bool FoundItselfDuringConstruction = false;
};
TFailingForm* FailingForm = nullptr;
TFailingForm::TFailingForm() {
  FoundItselfDuringConstruction = FailingForm == this;
  throw EFOpenError(Messages::CannotOpenFile("/nowhere/design"));
}

// Catches what the program writes on standard error while it is alive.
class TStderrCapture {
 public:
  TStderrCapture() : FFile(std::tmpfile()) {
    std::fflush(stderr);
    FSaved = dup(fileno(stderr));
    dup2(fileno(FFile), fileno(stderr));
  }
  ~TStderrCapture() {
    Restore();
    std::fclose(FFile);
  }
  QString Text() {
    Restore();
    std::rewind(FFile);
    QByteArray bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, FFile)) > 0;)
      bytes.append(buffer, static_cast<qsizetype>(n));
    return QString::fromLocal8Bit(bytes);
  }

 private:
  void Restore() {
    if (FSaved < 0) return;
    std::fflush(stderr);
    dup2(FSaved, fileno(stderr));
    close(FSaved);
    FSaved = -1;
  }
  std::FILE* FFile;
  int FSaved = -1;
};

}  // namespace

Q_DECLARE_METATYPE(std::function<void()>)

class TWindowTest : public QObject {
  Q_OBJECT

 private slots:
  // A confirmed dialog makes the chosen file's folder current, and the tests remove theirs.
  void init() { QDir::setCurrent(QDir::tempPath()); }
  void TitleFromProgramPathRule_data();
  void TitleFromProgramPathRule();
  void ErrorBoxTextRule_data();
  void ErrorBoxTextRule();

  void DesignBuildsWithoutWarnings();
  void DesignNamesAndMenu();
  void DesignTextAreas();
  void DesignGeometryAndIcon();
  void MenuHasNoShortcuts();

  void FailureReport_data();
  void FailureReport();
  void WindowWorksAfterFailures();

  void ConvertDocumentOnLoadedText();

  void SaveBeforeAnyFileDoesNothing();
  void OpenWarnsOfTextCutAtNul();
  void FailedOpenKeepsTheFileName();
  void OpenAfterTheCurrentFolderWasRemoved();
  void ExitThroughTheMenuEndsTheLoop();
  void CloseGuardAnswers_data();
  void CloseGuardAnswers();

  void FailedWindowConstruction();
  void NoDisplayExitsWithOne();
};

void TWindowTest::TitleFromProgramPathRule_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("upper-case name with extension") << "/opt/VOSTREL.EXE"
                                                  << "Vostrel";
  QTest::newRow("cut at the first dot, not the last") << "/home/u/my.tool.exe"
                                                      << "my";
  QTest::newRow("no dot: the whole name") << "/usr/bin/VOSTREL"
                                          << "Vostrel";
  QTest::newRow("first character left as it is") << "/x/vOSTREL"
                                                 << "vostrel";
  QTest::newRow("the installed program keeps its lower case") << "/usr/local/bin/vostrel"
                                                              << "vostrel";
  QTest::newRow("dots in folders don't count") << "/a.b/c.d/PROG"
                                               << "Prog";
  QTest::newRow("no folder at all") << "TOOL.bin"
                                    << "Tool";
  QTest::newRow("a backslash is part of a Linux name") << "/x/A\\B.exe"
                                                       << "A\\b";
  QTest::newRow("name starting with a dot") << "/x/.hidden"
                                            << "";
  QTest::newRow("empty path") << ""
                              << "";
}

void TWindowTest::TitleFromProgramPathRule() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(QString::fromStdString(TitleFromProgramPath(path.toStdString())), title);
}

void TWindowTest::ErrorBoxTextRule_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<QByteArray>("text");
  QTest::newRow("letter gets a period")
      << QByteArray("Cannot open file a.asm") << QByteArray("Cannot open file a.asm.");
  QTest::newRow("digit gets a period") << QByteArray("error 5") << QByteArray("error 5.");
  QTest::newRow("colon gets a period") << QByteArray("failed:") << QByteArray("failed:.");
  QTest::newRow("question mark gets a period") << QByteArray("why?") << QByteArray("why?.");
  QTest::newRow("slash sorts after the period") << QByteArray("in /") << QByteArray("in /.");
  QTest::newRow("byte 0x80 and above gets a period")
      << QByteArray("caf\xe9") << QByteArray("caf\xe9.");
  QTest::newRow("period stays") << QByteArray("Done.") << QByteArray("Done.");
  QTest::newRow("exclamation mark stays") << QByteArray("Stop!") << QByteArray("Stop!");
  QTest::newRow("closing parenthesis stays") << QByteArray("(x)") << QByteArray("(x)");
  QTest::newRow("comma stays") << QByteArray("a,") << QByteArray("a,");
  QTest::newRow("hyphen stays") << QByteArray("a -") << QByteArray("a -");
  QTest::newRow("quote stays") << QByteArray("'a'") << QByteArray("'a'");
  QTest::newRow("blank stays") << QByteArray("a ") << QByteArray("a ");
  QTest::newRow("empty stays empty") << QByteArray("") << QByteArray("");
}

void TWindowTest::ErrorBoxTextRule() {
  QFETCH(QByteArray, message);
  QFETCH(QByteArray, text);
  QCOMPARE(QByteArray::fromStdString(ErrorBoxText(message.toStdString())), text);
}

void TWindowTest::DesignBuildsWithoutWarnings() {
  // A misspelt slot in the design's connections is only a warning at run time.
  QTest::failOnWarning(QRegularExpression(".*"));
  TWindow window;
  QVERIFY(Form1);
}

void TWindowTest::DesignNamesAndMenu() {
  TWindow window;
  QCOMPARE(Form1->objectName(), QString("Form1"));
  QCOMPARE(Form1->windowTitle(), QString("Vostrel"));
  const std::vector<std::pair<QObject*, QString>> members = {
      {Form1->Memo1, "Memo1"}, {Form1->MainMenu1, "MainMenu1"},
      {Form1->File1, "File1"}, {Form1->Exit1, "Exit1"},
      {Form1->N2, "N2"},       {Form1->SaveAs1, "SaveAs1"},
      {Form1->Save1, "Save1"}, {Form1->Open1, "Open1"},
      {Form1->Memo2, "Memo2"}};
  for (const auto& [member, name] : members) {
    QVERIFY2(member, qPrintable(name + " is not bound"));
    QCOMPARE(member->objectName(), name);
    QVERIFY2(member == Form1 || Form1->isAncestorOf(qobject_cast<QWidget*>(member)) ||
                 member->parent() == Form1 || Form1->findChild<QObject*>(name) == member,
             qPrintable(name + " does not belong to the window"));
  }
  QCOMPARE(Form1->menuBar(), Form1->MainMenu1);
  QCOMPARE(Form1->MainMenu1->actions(), QList<QAction*>{Form1->File1->menuAction()});
  QCOMPARE(Form1->File1->title(), QString("&File"));

  struct TItem {
    QAction* Action;
    const char* Caption;
    bool Separator;
  };
  const std::vector<TItem> items = {{Form1->Open1, "&Open...", false},
                                    {Form1->Save1, "&Save", false},
                                    {Form1->SaveAs1, "Save &As...", false},
                                    {Form1->N2, "-", true},
                                    {Form1->Exit1, "E&xit", false}};
  const QList<QAction*> shown = Form1->File1->actions();
  QCOMPARE(shown.size(), qsizetype(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const QString where = QString("File menu item %1 (%2)").arg(i).arg(items[i].Caption);
    QVERIFY2(shown[qsizetype(i)] == items[i].Action, qPrintable(where + ": wrong item"));
    QCOMPARE(items[i].Action->text(), QString(items[i].Caption));
    QVERIFY2(items[i].Action->isSeparator() == items[i].Separator, qPrintable(where));
    QVERIFY2(items[i].Action->isEnabled() && items[i].Action->isVisible(), qPrintable(where));
  }
}

void TWindowTest::DesignTextAreas() {
  TWindow window;
  ShowActive(Form1);
  QCOMPARE(Form1->centralWidget(), Form1->Memo1);
  QVERIFY(Form1->Memo1->isVisible());
  QCOMPARE(Form1->Memo1->Lines().Count(), 0);
  QVERIFY(!Form1->Memo1->Modified());
  QVERIFY(Form1->Memo1->WantTabs());
  QCOMPARE(Form1->Memo1->TextFont().pixelSize(), 16);
  QVERIFY2(QApplication::focusWidget() == Form1->Memo1 ||
               Form1->Memo1->isAncestorOf(QApplication::focusWidget()),
           "Memo1 should have the focus when the window is active");

  QVERIFY(!Form1->Memo2->isVisible());
  QCOMPARE(Form1->Memo2->parentWidget(), static_cast<QWidget*>(Form1));
  QCOMPARE(Form1->Memo2->geometry(), QRect(744, 64, 185, 89));
  QCOMPARE(Form1->Memo2->Lines().Count(), 1);
  QCOMPARE(QString::fromStdString(Form1->Memo2->Lines().Get(0)), QString("Memo2"));
  QVERIFY(!Form1->Memo2->Modified());

  // Memo1 fills the client area below the menu bar, before and after a resize.
  for (const QSize size : {Form1->size(), QSize(640, 300), QSize(1400, 900)}) {
    Form1->resize(size);
    QTRY_COMPARE(Form1->Memo1->width(), Form1->width());
    QCOMPARE(Form1->Memo1->y(), Form1->MainMenu1->height());
    QCOMPARE(Form1->Memo1->y() + Form1->Memo1->height(), Form1->height());
  }
}

void TWindowTest::DesignGeometryAndIcon() {
  TWindow window;
  ShowActive(Form1);
  // Offscreen windows have no frame, so the outer size is the window's own.
  QCOMPARE(Form1->frameGeometry(), QRect(192, 124, 1088, 563));

  const QImage icon(TApplication::MainIconResource);
  QCOMPARE(icon.size(), QSize(32, 32));
  QVERIFY2(icon.colorCount() > 0 && icon.colorCount() <= 16,
           qPrintable(QString("MAINICON has %1 palette colours").arg(icon.colorCount())));
  QVERIFY(!Form1->windowIcon().isNull());
  QCOMPARE(Form1->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  QCOMPARE(Form1->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

void TWindowTest::MenuHasNoShortcuts() {
  TWindow window;
  for (QAction* action : Form1->findChildren<QAction*>())
    QVERIFY2(action->shortcuts().isEmpty(), qPrintable(action->objectName() + " has a shortcut"));
}

void TWindowTest::FailureReport_data() {
  QTest::addColumn<std::function<void()>>("fail");
  QTest::addColumn<int>("boxes");
  QTest::addColumn<QString>("text");
  using TFail = std::function<void()>;
  QTest::newRow("EAbort is silent") << TFail([] { throw EAbort("never shown"); }) << 0 << "";
  QTest::newRow("a file failure shows its message with a period")
      << TFail([] { throw EFOpenError(Messages::CannotOpenFile("/x/<b>a.asm")); }) << 1
      << "Cannot open file /x/<b>a.asm.";
  QTest::newRow("a message ending in a period keeps it")
      << TFail([] { throw EInvalidOperation("Nothing to do."); }) << 1 << "Nothing to do.";
  QTest::newRow("any other C++ exception is reported the same way")
      << TFail([] { throw std::runtime_error("out of paper"); }) << 1 << "out of paper.";
  QTest::newRow("an empty message gives an empty box")
      << TFail([] { throw EWriteError(""); }) << 1 << "";
}

void TWindowTest::FailureReport() {
  QFETCH(std::function<void()>, fail);
  QFETCH(int, boxes);
  QFETCH(QString, text);
  TWindow window;
  auto* failing = new QAction(Form1);
  failing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
  Form1->addAction(failing);
  QObject::connect(failing, &QAction::triggered, fail);
  ShowActive(Form1);

  TModalWatcher watcher(TModalWatcher::PressOK);
  QTest::keyClick(Form1->Memo1, Qt::Key_F12, Qt::ControlModifier);
  QCOMPARE(int(watcher.Seen.size()), boxes);
  for (const TSeenModal& seen : watcher.Seen) {
    QCOMPARE(seen.Title, QString::fromStdString(Application->Title()));
    QCOMPARE(seen.Icon, QMessageBox::Critical);
    QCOMPARE(seen.Text, text);
  }
}

void TWindowTest::WindowWorksAfterFailures() {
  TWindow window;
  auto* failing = new QAction(Form1);
  failing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
  Form1->addAction(failing);
  QObject::connect(failing, &QAction::triggered,
                   [] { throw EFOpenError(Messages::CannotOpenFile("/x")); });
  ShowActive(Form1);

  TModalWatcher watcher(TModalWatcher::PressOK);
  for (int round = 1; round <= 2; ++round) {
    QTest::keyClick(Form1->Memo1, Qt::Key_F12, Qt::ControlModifier);
    QCOMPARE(int(watcher.Seen.size()), round);
    QTRY_VERIFY(Form1->isActiveWindow());
    QTest::keyClicks(Form1->Memo1, "ab");
  }
  QCOMPARE(QByteArray(Form1->Memo1->Lines().Text().data(),
                      qsizetype(Form1->Memo1->Lines().Text().size())),
           QByteArray("abab"));
  QVERIFY(Form1->Memo1->Modified());
}

void TWindowTest::ConvertDocumentOnLoadedText() {
  QTemporaryDir folder;
  QVERIFY(folder.isValid());
  struct TCase {
    const char* Name;
    QByteArray File;
    QByteArray Converted;  // Memo1's text after the pass
    int Lines;
  };
  const std::vector<TCase> cases = {
      {"literals rewritten, quotes kept, last line without a break",
       "mov ax,0FFh\r\ndb '0A'\nand al,0fh", "mov ax,$FFh\r\ndb '0A'\r\nand al,$fh\r\n", 3},
      {"empty lines stay, also the last", "\r\n0A5\r\n\r\n", "\r\n$A5\r\n\r\n", 3},
      {"byte 0x8A becomes a blank",
       "a\x8a"
       "0FFh\n",
       "a $FFh\r\n", 1},
      {"an empty file stays empty", "", "", 0},
  };
  TWindow window;
  for (const TCase& c : cases) {
    const QString path = folder.filePath(c.Name);
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(c.File) == c.File.size());
    file.close();
    Form1->Memo1->Lines().LoadFromFile(QFile::encodeName(path).toStdString());
    Form1->ConvertDocument();
    const std::string_view text = Form1->Memo1->Lines().Text();
    QVERIFY2(QByteArray(text.data(), qsizetype(text.size())) == c.Converted, c.Name);
    QVERIFY2(Form1->Memo1->Lines().Count() == c.Lines, c.Name);
    // The scratch list holds this pass's lines only: never the design's "Memo2", nor the last
    // file's lines.
    QVERIFY2(Form1->Memo2->Lines().Count() == c.Lines, c.Name);
    for (int i = 0; i < c.Lines; ++i)
      QVERIFY2(Form1->Memo2->Lines().Get(i) == Form1->Memo1->Lines().Get(i), c.Name);
  }
}

void TWindowTest::SaveBeforeAnyFileDoesNothing() {
  TWindow window;
  ShowActive(Form1);
  QTest::keyClicks(Form1->Memo1, "x");
  QVERIFY(Form1->Memo1->Modified());
  TModalWatcher watcher([](QWidget* modal) { modal->close(); });
  // Alt+F opens the File menu, S picks Save, as a user would.
  QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(QApplication::activePopupWidget() == Form1->File1);
  QTest::keyClick(Form1->File1, Qt::Key_S);
  QTRY_VERIFY(!Form1->File1->isVisible());
  QCoreApplication::processEvents();
  QVERIFY2(watcher.Seen.empty(), "Save with no file showed a window");
  QVERIFY(Form1->Memo1->Modified());
  QCOMPARE(Form1->windowTitle(), QString("Vostrel"));
}

namespace {

void WriteFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
}

// Picks a File menu command by its access letter, as a user would with Alt+F and the letter.
void PickFileCommand(Qt::Key letter) {
  QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
  QTRY_VERIFY(QApplication::activePopupWidget() == Form1->File1);
  QTest::keyClick(Form1->File1, letter);
  QTRY_VERIFY(!Form1->File1->isVisible());
}

}  // namespace

void TWindowTest::OpenWarnsOfTextCutAtNul() {
  QTemporaryDir folder;
  const QString path = folder.filePath("cut.asm");
  WriteFile(path, QByteArray("0FFh\r\nab\0cd\r\n", 13));  // NUL at offset 8, 5 bytes from it
  TWindow window;
  ShowActive(Form1);
  TModalWatcher watcher(TModalWatcher::ChooseFile(path));
  PickFileCommand(Qt::Key_O);
  QCOMPARE(int(watcher.Seen.size()), 2);  // the dialog, then the warning
  const TSeenModal& warning = watcher.Seen[1];
  QCOMPARE(warning.Title, QString::fromStdString(Application->Title()));
  QCOMPARE(warning.Icon, QMessageBox::Warning);
  for (const QString& part : {path, QString("offset 8"), QString("5 bytes")})
    QVERIFY2(warning.Text.contains(part), qPrintable(warning.Text + " should name " + part));
  QVERIFY2(!warning.Busy, "the busy cursor was still up during the warning");
  QVERIFY(!QGuiApplication::overrideCursor());
  // What came before the NUL is converted all the same.
  const std::string_view text = Form1->Memo1->Lines().Text();
  QCOMPARE(QByteArray(text.data(), qsizetype(text.size())), QByteArray("$FFh\r\nab\r\n"));
  QCOMPARE(Form1->windowTitle(), "Vostrel - " + path);
}

void TWindowTest::FailedOpenKeepsTheFileName() {
  QTemporaryDir folder;
  const QString big = folder.filePath("big.asm");
  const QByteArray content("0123456789\r\n");
  WriteFile(big, content);
  TWindow window;
  Form1->Memo1->SetCapacity(4);
  ShowActive(Form1);
  TModalWatcher watcher(TModalWatcher::ChooseFile(big));
  PickFileCommand(Qt::Key_O);
  QCOMPARE(int(watcher.Seen.size()), 2);  // the dialog, then the failure
  QCOMPARE(watcher.Seen[1].Text, QString("Text exceeds memo capacity."));
  QVERIFY2(!watcher.Seen[1].Busy, "the busy cursor was still up during the error box");
  QVERIFY(!QGuiApplication::overrideCursor());
  QCOMPARE(Form1->windowTitle(), QString("Vostrel"));
  // Offscreen windows get no activation back when a dialog closes; a desktop gives it.
  Form1->activateWindow();
  QVERIFY(QTest::qWaitForWindowActive(Form1));
  // With the file name back to none, Save does nothing: the file that failed to load is not
  // overwritten by the earlier (empty) text.
  PickFileCommand(Qt::Key_S);
  QCOMPARE(int(watcher.Seen.size()), 2);
  QCOMPARE(ReadFile(big), content);
}

void TWindowTest::OpenAfterTheCurrentFolderWasRemoved() {
  QTemporaryDir files;
  const QString path = files.filePath("a.asm");
  WriteFile(path, "0FFh");
  {
    QTemporaryDir gone;
    QVERIFY(QDir::setCurrent(gone.path()));
  }
  TWindow window;
  ShowActive(Form1);
  TModalWatcher watcher(TModalWatcher::ChooseFile(path));
  PickFileCommand(Qt::Key_O);
  QCOMPARE(int(watcher.Seen.size()), 1);  // the dialog, no failure
  QCOMPARE(Form1->windowTitle(), "Vostrel - " + path);
}

void TWindowTest::ExitThroughTheMenuEndsTheLoop() {
  TWindow window;
  ShowActive(Form1);
  // Alt+F, X from inside the running loop: the window closes unasked (nothing edited) and the
  // loop ends with exit code 0.
  QTimer::singleShot(0, [] {
    QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
    QTimer::singleShot(0, [] { QTest::keyClick(Form1->File1, Qt::Key_X); });
  });
  QCOMPARE(QApplication::exec(), 0);
  QVERIFY(!Form1->isVisible());
}

void TWindowTest::CloseGuardAnswers_data() {
  QTest::addColumn<bool>("edited");
  QTest::addColumn<int>("key");
  QTest::addColumn<bool>("closes");
  QTest::addColumn<int>("questions");
  QTest::newRow("nothing edited: closes unasked") << false << 0 << true << 0;
  QTest::newRow("edited, Enter on OK: closes") << true << int(Qt::Key_Return) << true << 1;
  QTest::newRow("edited, Esc: stays open") << true << int(Qt::Key_Escape) << false << 1;
}

void TWindowTest::CloseGuardAnswers() {
  QFETCH(bool, edited);
  QFETCH(int, key);
  QFETCH(bool, closes);
  QFETCH(int, questions);
  TWindow window;
  ShowActive(Form1);
  if (edited) QTest::keyClicks(Form1->Memo1, "edit");
  TModalWatcher watcher([key](QWidget* modal) { QTest::keyClick(modal, Qt::Key(key)); });
  // The window manager's close request arrives as a close event.
  QCloseEvent request;
  QApplication::sendEvent(Form1, &request);
  QCOMPARE(request.isAccepted(), closes);
  QCOMPARE(int(watcher.Seen.size()), questions);
  if (questions) QCOMPARE(watcher.Seen.front().Title, QString("Confirm"));
  QCOMPARE(Form1->Memo1->Modified(), edited);
  const std::string_view text = Form1->Memo1->Lines().Text();
  QCOMPARE(QByteArray(text.data(), qsizetype(text.size())), QByteArray(edited ? "edit" : ""));
}

void TWindowTest::FailedWindowConstruction() {
  TStderrCapture errors;
  bool propagated = false;
  try {
    Application->CreateForm(FailingForm);
  } catch (const EFOpenError&) {
    propagated = true;
  }
  QVERIFY(propagated);
  QVERIFY2(TFailingForm::FoundItselfDuringConstruction,
           "the global did not refer to the window during its construction");
  QVERIFY(FailingForm == nullptr);

  TModalWatcher watcher(TModalWatcher::PressOK);
  ReportStartupFailure(EFOpenError(Messages::CannotOpenFile("/nowhere/design")));
  const QString expected = "EFOpenError: Cannot open file /nowhere/design.";
  QCOMPARE(int(watcher.Seen.size()), 1);
  QCOMPARE(watcher.Seen[0].Title, QString("Application Error"));
  QCOMPARE(watcher.Seen[0].Icon, QMessageBox::Critical);
  QCOMPARE(watcher.Seen[0].Text, expected);
  const QString written = errors.Text();
  QVERIFY2(written.contains(expected), qPrintable("standard error: " + written));
}

void TWindowTest::NoDisplayExitsWithOne() {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  program.setProcessEnvironment(environment);
  program.start(QString::fromLatin1(VOSTREL_PROGRAM), {});
  QVERIFY(program.waitForFinished());
  QCOMPARE(program.exitStatus(), QProcess::NormalExit);
  QCOMPARE(program.exitCode(), TApplication::StartupFailedExitCode);
  const QString errors = QString::fromLocal8Bit(program.readAllStandardError());
  QVERIFY2(errors.contains("no display"), qPrintable("standard error: " + errors));
}

int main(int argc, char** argv) {
  TApplication application(argc, argv);
  TWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "WindowTest.moc"
