// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The main window, the application object and its failure report, driven headless through real
// key events, so that failures take the same way to the error box as for a user.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "DialogDriver.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "document/Exceptions.h"
#include "platform/FailureReport.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// How long a test waits for the window to react before it fails.
constexpr int ReactionMs = 10000;

std::string TextOf(const TMemo* memo) {
  return std::string(memo->Lines().Text());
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
  std::string Text() {
    Restore();
    std::rewind(FFile);
    std::string bytes;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, FFile)) > 0;)
      bytes.append(buffer, n);
    return bytes;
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

// Each test starts in a folder of its own, without a window: it builds the window itself, to
// watch its construction or to change it before it shows.
class WindowTest : public TWindowFixture {
 protected:
  WindowTest() : TWindowFixture(TStart::WithoutWindow) {}
};

// ---- Rules of the title and of the error box's text

TEST(WindowRules, TitleFromProgramPath) {
  struct TCase {
    const char* Why;
    std::string Path;
    std::string Title;
  } const cases[] = {
      {"upper-case name with extension", "/opt/VOSTREL.EXE", "Vostrel"},
      {"cut at the first dot, not the last", "/home/u/my.tool.exe", "my"},
      {"no dot: the whole name", "/usr/bin/VOSTREL", "Vostrel"},
      {"first character left as it is", "/x/vOSTREL", "vostrel"},
      {"the installed program keeps its lower case", "/usr/local/bin/vostrel", "vostrel"},
      {"dots in folders don't count", "/a.b/c.d/PROG", "Prog"},
      {"no folder at all", "TOOL.bin", "Tool"},
      {"a backslash is part of a Linux name", "/x/A\\B.exe", "A\\b"},
      {"name starting with a dot", "/x/.hidden", ""},
      {"empty path", "", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TitleFromProgramPath(c.Path), c.Title) << c.Why << ": " << c.Path;
}

TEST(WindowRules, ErrorBoxText) {
  struct TCase {
    const char* Why;
    std::string Message;
    std::string Text;
  } const cases[] = {
      {"letter gets a period", "Cannot open file a.asm", "Cannot open file a.asm."},
      {"digit gets a period", "error 5", "error 5."},
      {"colon gets a period", "failed:", "failed:."},
      {"question mark gets a period", "why?", "why?."},
      {"slash sorts after the period", "in /", "in /."},
      {"byte 0x80 and above gets a period", "caf\xe9", "caf\xe9."},
      {"period stays", "Done.", "Done."},
      {"exclamation mark stays", "Stop!", "Stop!"},
      {"closing parenthesis stays", "(x)", "(x)"},
      {"comma stays", "a,", "a,"},
      {"hyphen stays", "a -", "a -"},
      {"quote stays", "'a'", "'a'"},
      {"blank stays", "a ", "a "},
      {"empty stays empty", "", ""},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ShowBytes(ErrorBoxText(c.Message)), ShowBytes(c.Text)) << c.Why;
}

// ---- The design

// Records what Qt warns of while it lives: a misspelt slot in the design's connections is only
// a warning at run time.
class TWarningCatcher {
 public:
  TWarningCatcher() : FPrevious(qInstallMessageHandler(&TWarningCatcher::Handle)) {
    Current = this;
  }
  ~TWarningCatcher() {
    qInstallMessageHandler(FPrevious);
    Current = nullptr;
  }
  TWarningCatcher(const TWarningCatcher&) = delete;
  TWarningCatcher& operator=(const TWarningCatcher&) = delete;

  std::vector<std::string> Warnings;

 private:
  static void Handle(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg && type != QtInfoMsg && Current)
      Current->Warnings.push_back(text.toStdString());
    if (Current && Current->FPrevious) Current->FPrevious(type, context, text);
  }
  static inline TWarningCatcher* Current = nullptr;
  QtMessageHandler FPrevious;
};

TEST_F(WindowTest, DesignBuildsWithoutWarnings) {
  TWarningCatcher catcher;
  NewWindow(TNewWindow::Built);
  ASSERT_NE(Form1, nullptr);
  EXPECT_TRUE(catcher.Warnings.empty()) << "first warning: " << catcher.Warnings.front();
}

TEST_F(WindowTest, DesignNamesAndMenu) {
  NewWindow(TNewWindow::Built);
  EXPECT_EQ(Form1->objectName(), "Form1");
  EXPECT_EQ(Form1->windowTitle(), "Vostrel");
  const std::vector<std::pair<QObject*, QString>> members = {
      {Form1->Memo1, "Memo1"}, {Form1->MainMenu1, "MainMenu1"},
      {Form1->File1, "File1"}, {Form1->Exit1, "Exit1"},
      {Form1->N2, "N2"},       {Form1->SaveAs1, "SaveAs1"},
      {Form1->Save1, "Save1"}, {Form1->Open1, "Open1"},
      {Form1->Memo2, "Memo2"}};
  for (const auto& [member, name] : members) {
    ASSERT_NE(member, nullptr) << name.toStdString() << " is not bound";
    EXPECT_EQ(member->objectName(), name);
    EXPECT_TRUE(member == Form1 || Form1->isAncestorOf(qobject_cast<QWidget*>(member)) ||
                member->parent() == Form1 || Form1->findChild<QObject*>(name) == member)
        << name.toStdString() << " does not belong to the window";
  }
  EXPECT_EQ(Form1->menuBar(), Form1->MainMenu1);
  EXPECT_EQ(Form1->MainMenu1->actions(), QList<QAction*>{Form1->File1->menuAction()});
  EXPECT_EQ(Form1->File1->title(), "&File");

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
  ASSERT_EQ(shown.size(), qsizetype(items.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE("File menu item " + std::to_string(i) + " (" + items[i].Caption + ")");
    EXPECT_EQ(shown[qsizetype(i)], items[i].Action) << "wrong item";
    EXPECT_EQ(items[i].Action->text(), items[i].Caption);
    EXPECT_EQ(items[i].Action->isSeparator(), items[i].Separator);
    EXPECT_TRUE(items[i].Action->isEnabled() && items[i].Action->isVisible());
  }
}

TEST_F(WindowTest, DesignTextAreas) {
  ASSERT_NO_FATAL_FAILURE(NewWindow());
  EXPECT_EQ(Form1->centralWidget(), Form1->Memo1);
  EXPECT_TRUE(Form1->Memo1->isVisible());
  EXPECT_EQ(Form1->Memo1->Lines().Count(), 0);
  EXPECT_FALSE(Form1->Memo1->Modified());
  EXPECT_TRUE(Form1->Memo1->WantTabs());
  EXPECT_EQ(Form1->Memo1->TextFont().pixelSize(), 16);
  EXPECT_TRUE(QApplication::focusWidget() == Form1->Memo1 ||
              Form1->Memo1->isAncestorOf(QApplication::focusWidget()))
      << "Memo1 should have the focus when the window is active";

  EXPECT_FALSE(Form1->Memo2->isVisible());
  EXPECT_EQ(Form1->Memo2->parentWidget(), static_cast<QWidget*>(Form1));
  EXPECT_EQ(Form1->Memo2->geometry(), QRect(744, 64, 185, 89));
  EXPECT_EQ(Form1->Memo2->Lines().Count(), 1);
  EXPECT_EQ(Form1->Memo2->Lines().Get(0), "Memo2");
  EXPECT_FALSE(Form1->Memo2->Modified());

  // Memo1 fills the client area below the menu bar, before and after a resize.
  for (const QSize size : {Form1->size(), QSize(640, 300), QSize(1400, 900)}) {
    SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
    Form1->resize(size);
    EXPECT_TRUE(QTest::qWaitFor([] { return Form1->Memo1->width() == Form1->width(); }, ReactionMs))
        << "Memo1 is " << Form1->Memo1->width() << " wide in a window " << Form1->width()
        << " wide";
    EXPECT_EQ(Form1->Memo1->y(), Form1->MainMenu1->height());
    EXPECT_EQ(Form1->Memo1->y() + Form1->Memo1->height(), Form1->height());
  }
}

TEST_F(WindowTest, DesignGeometryAndIcon) {
  ASSERT_NO_FATAL_FAILURE(NewWindow());
  // Offscreen windows have no frame, so the outer size is the window's own.
  EXPECT_EQ(Form1->frameGeometry(), QRect(192, 124, 1088, 563));

  const QImage icon(TApplication::MainIconResource);
  EXPECT_EQ(icon.size(), QSize(32, 32));
  EXPECT_TRUE(icon.colorCount() > 0 && icon.colorCount() <= 16)
      << "MAINICON has " << icon.colorCount() << " palette colours";
  EXPECT_FALSE(Form1->windowIcon().isNull());
  EXPECT_EQ(Form1->windowIcon().cacheKey(), QApplication::windowIcon().cacheKey());
  EXPECT_EQ(Form1->windowIcon().availableSizes(), QList<QSize>{QSize(32, 32)});
}

TEST_F(WindowTest, MenuHasNoShortcuts) {
  NewWindow(TNewWindow::Built);
  for (QAction* action : Form1->findChildren<QAction*>())
    EXPECT_TRUE(action->shortcuts().isEmpty())
        << action->objectName().toStdString() << " has a shortcut";
}

// ---- The failure report, reached through a real key as a user's command would reach it

// Gives the window an action on Ctrl+F12 that fails as fail does.
void AddFailingCommand(std::function<void()> fail) {
  auto* failing = new QAction(Form1);
  failing->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F12));
  Form1->addAction(failing);
  QObject::connect(failing, &QAction::triggered, fail);
}

TEST_F(WindowTest, FailureReportShowsOneBoxPerFailureButNoneForEAbort) {
  struct TCase {
    const char* Why;
    std::function<void()> Fail;
    bool Box;
    std::string Text;
  };
  const std::vector<TCase> cases = {
      {"EAbort is silent", [] { throw EAbort("never shown"); }, false, ""},
      {"a file failure shows its message with a period",
       [] { throw EFOpenError(Messages::CannotOpenFile("/x/<b>a.asm")); }, true,
       "Cannot open file /x/<b>a.asm."},
      {"a message ending in a period keeps it", [] { throw EInvalidOperation("Nothing to do."); },
       true, "Nothing to do."},
      {"any other C++ exception is reported the same way",
       [] { throw std::runtime_error("out of paper"); }, true, "out of paper."},
      {"an empty message gives an empty box", [] { throw EWriteError(""); }, true, ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow(TNewWindow::Built);
    AddFailingCommand(c.Fail);
    ASSERT_NO_FATAL_FAILURE(ShowWindow());
    TSeenBox box;
    std::vector<TModalScript::TStep> steps;
    if (c.Box) steps.push_back(SeeBoxAndPress(box, Qt::Key_Return));
    TModalScript script(std::move(steps));  // with no step, any box fails the test
    QTest::keyClick(Form1->Memo1, Qt::Key_F12, Qt::ControlModifier);
    script.ExpectClean(c.Why);
    if (c.Box) {
      EXPECT_EQ(box.Caption, Application->Title());
      EXPECT_EQ(box.Icon, QMessageBox::Critical);
      EXPECT_EQ(box.Text, c.Text);
    }
  }
}

TEST_F(WindowTest, WindowWorksAfterFailures) {
  NewWindow(TNewWindow::Built);
  AddFailingCommand([] { throw EFOpenError(Messages::CannotOpenFile("/x")); });
  ASSERT_NO_FATAL_FAILURE(ShowWindow());
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE("failure " + std::to_string(round));
    TSeenBox box;
    TModalScript script({SeeBoxAndPress(box, Qt::Key_Return)});
    QTest::keyClick(Form1->Memo1, Qt::Key_F12, Qt::ControlModifier);
    script.ExpectClean("failing command");
    EXPECT_EQ(box.Text, "Cannot open file /x.");
    EXPECT_TRUE(QTest::qWaitFor([] { return Form1->isActiveWindow(); }, ReactionMs))
        << "the window did not get the activation back";
    QTest::keyClicks(Form1->Memo1, "ab");
  }
  EXPECT_EQ(TextOf(Form1->Memo1), "abab");
  EXPECT_TRUE(Form1->Memo1->Modified());
}

// ---- The conversion pass on loaded text

TEST_F(WindowTest, ConvertDocumentOnLoadedText) {
  struct TCase {
    const char* Why;
    std::string File;
    std::string Converted;  // Memo1's text after the pass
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
  NewWindow(TNewWindow::Built);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    const std::string path = Folder.Path("in.asm");
    WriteFileBytes(path, c.File);
    Form1->Memo1->Lines().LoadFromFile(path);
    Form1->ConvertDocument();
    EXPECT_EQ(ShowBytes(TextOf(Form1->Memo1)), ShowBytes(c.Converted));
    EXPECT_EQ(Form1->Memo1->Lines().Count(), c.Lines);
    // The scratch list holds this pass's lines only: never the design's "Memo2", nor the last
    // file's lines.
    ASSERT_EQ(Form1->Memo2->Lines().Count(), c.Lines);
    for (int i = 0; i < c.Lines; ++i)
      EXPECT_EQ(Form1->Memo2->Lines().Get(i), Form1->Memo1->Lines().Get(i)) << "line " << i;
    // Gathered, never copied into the hidden widget, which would hold a second copy of the text
    // (and a style byte per character).
    EXPECT_EQ(Form1->Memo2->SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0)
        << "the scratch area's widget holds the pass's text";
  }
}

// ---- Commands that the command tests' fixture cannot reach

TEST_F(WindowTest, OpenAfterTheCurrentFolderWasRemoved) {
  const std::string path = Folder.Path("a.asm");
  WriteFileBytes(path, "0FFh");
  {
    TTempFolder gone;
    ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(gone.Path())));
  }
  NewWindow(TNewWindow::Built);  // in the removed folder
  ASSERT_NO_FATAL_FAILURE(ShowWindow());
  // The full path, since the current folder is no more; no failure follows the dialog.
  PickFileCommand(Qt::Key_O, {TypeNameAndEnter(path)}, "Open with the current folder removed");
  EXPECT_EQ(Form1->windowTitle().toStdString(), "Vostrel - " + path);
  EXPECT_EQ(TextOf(Form1->Memo1), "$FFh\r\n");
}

TEST_F(WindowTest, ExitThroughTheMenuEndsTheLoop) {
  ASSERT_NO_FATAL_FAILURE(NewWindow());
  // As in the program, closing the last window ends the loop.
  QApplication::setQuitOnLastWindowClosed(true);
  // Alt+F, X from inside the running loop: the window closes unasked (nothing edited) and the
  // loop ends with exit code 0.
  TModalScript script({});  // nothing may ask
  QTimer::singleShot(0, [] {
    QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
    QTimer::singleShot(0, [] { QTest::keyClick(Form1->File1, Qt::Key_X); });
  });
  // A window that fails to close would keep the loop running: end it after a bound instead.
  bool timedOut = false;
  QTimer bound;
  bound.setSingleShot(true);
  QObject::connect(&bound, &QTimer::timeout, [&timedOut] {
    timedOut = true;
    QApplication::exit(2);
  });
  bound.start(ReactionMs);
  EXPECT_EQ(QApplication::exec(), 0);
  QApplication::setQuitOnLastWindowClosed(false);
  EXPECT_FALSE(timedOut) << "Exit did not end the loop";
  EXPECT_FALSE(Form1->isVisible());
  script.ExpectClean("Exit");
}

// ---- Start-up

TEST(StartupTest, FailedWindowConstructionIsReportedInABoxAndOnStandardError) {
  TStderrCapture errors;
  bool propagated = false;
  try {
    Application->CreateForm(FailingForm);
  } catch (const EFOpenError&) {
    propagated = true;
  }
  EXPECT_TRUE(propagated);
  EXPECT_TRUE(TFailingForm::FoundItselfDuringConstruction)
      << "the global did not refer to the window during its construction";
  EXPECT_EQ(FailingForm, nullptr);

  TSeenBox box;
  TModalScript script({SeeBoxAndPress(box, Qt::Key_Return)});
  ReportStartupFailure(EFOpenError(Messages::CannotOpenFile("/nowhere/design")));
  script.ExpectClean("start-up failure");
  const std::string expected = "EFOpenError: Cannot open file /nowhere/design.";
  EXPECT_EQ(box.Caption, "Application Error");
  EXPECT_EQ(box.Icon, QMessageBox::Critical);
  EXPECT_EQ(box.Text, expected);
  const std::string written = errors.Text();
  EXPECT_NE(written.find(expected), std::string::npos) << "standard error: " << written;
}

TEST(StartupTest, NoDisplayExitsWithOne) {
  QProcess program;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
    environment.remove(QString::fromLatin1(name));
  program.setProcessEnvironment(environment);
  program.start(QString::fromLatin1(VOSTREL_PROGRAM), {});
  ASSERT_TRUE(program.waitForFinished(ReactionMs)) << "the program did not end";
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), TApplication::StartupFailedExitCode);
  const std::string errors = QString::fromLocal8Bit(program.readAllStandardError()).toStdString();
  EXPECT_NE(errors.find("no display"), std::string::npos) << "standard error: " << errors;
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
