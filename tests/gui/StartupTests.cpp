// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A FILE on the window program's command line: each case is opened once through File > Open and
// its dialog, once as start-up opens it, in fresh windows, and must come out the same (text,
// caption, flag, box, current directory, where Save writes). The command line itself is a table.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/StartupArguments.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// Only a guard against a hang; the waits end as soon as their condition holds.
constexpr int WaitGuardMs = 30000;

// In the system's own form, as the window names files.
std::string Canonical(const std::string& path) {
  return QDir::toNativeSeparators(QFileInfo(QString::fromStdString(path)).canonicalFilePath())
      .toStdString();
}

// What a user sees and gets after a file was opened, one way or the other.
struct TOutcome {
  std::string Text;
  std::string Caption;
  bool Modified = false;
  bool WindowShown = false;
  TSeenBox Box;
  std::string CurrentDirectory;
  std::string SavedFile;  // the opened file's bytes after File > Save, or "none"
};

void ExpectSame(const TOutcome& open, const TOutcome& startup) {
  EXPECT_EQ(ShowBytes(startup.Text), ShowBytes(open.Text));
  EXPECT_EQ(startup.Caption, open.Caption);
  EXPECT_EQ(startup.Modified, open.Modified);
  EXPECT_EQ(startup.WindowShown, open.WindowShown);
  EXPECT_EQ(startup.Box.Seen, open.Box.Seen);
  EXPECT_EQ(startup.Box.Caption, open.Box.Caption);
  EXPECT_EQ(startup.Box.Icon, open.Box.Icon);
  EXPECT_EQ(startup.Box.Text, open.Box.Text);
  EXPECT_EQ(startup.Box.Busy, open.Box.Busy);
  EXPECT_EQ(startup.CurrentDirectory, open.CurrentDirectory);
  EXPECT_EQ(ShowBytes(startup.SavedFile), ShowBytes(open.SavedFile));
}

class StartupTest : public TWindowFixture {
 protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    fs::create_directory(Folder.Path("sub"));
  }

  // File > Open, name typed into the dialog; afterConfirm runs once the dialog has taken it.
  TOutcome ThroughOpen(const std::string& name, bool box,
                       const std::function<void()>& afterConfirm) {
    NewWindow();
    TOutcome outcome;
    std::vector<TModalScript::TStep> steps = {TypeNameThen(name, afterConfirm)};
    if (box) steps.push_back(SeeBoxAndPress(outcome.Box, Qt::Key_Return));
    Menu(Qt::Key_O, steps, "Open " + name);
    Record(outcome);
    return outcome;
  }

  // As start-up does with the program's FILE argument, in the message loop the program runs.
  TOutcome AtStartup(const std::string& argument, bool box) {
    NewWindow();
    TOutcome outcome;
    std::vector<TModalScript::TStep> steps;
    if (box) steps.push_back(SeeBoxAndPress(outcome.Box, Qt::Key_Return));
    TModalScript script(steps);
    OpenAtStartup(*Form1, argument);
    // Queued behind the open: once it has run, and its box has gone, the open is over.
    bool queuedBehind = false;
    QMetaObject::invokeMethod(
        Form1, [&queuedBehind] { queuedBehind = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return queuedBehind && script.Finished() && !QApplication::activeModalWidget(); },
        WaitGuardMs))
        << "the open at start-up did not end";
    script.ExpectClean("start-up with " + argument);
    Record(outcome);
    return outcome;
  }

  void Record(TOutcome& outcome) {
    outcome.Text = std::string(Form1->Memo1->Lines().Text());
    outcome.Caption = Form1->windowTitle().toStdString();
    outcome.Modified = Form1->Memo1->Modified();
    outcome.WindowShown = Form1->isVisible();
    outcome.CurrentDirectory = Canonical(QDir::currentPath().toStdString());
    const std::string file = Folder.Path(FOpened);
    Menu(Qt::Key_S, {}, "Save");
    outcome.SavedFile = fs::is_regular_file(file) ? ReadFileBytes(file) : "none";
  }

  std::string FOpened;  // the file both ways open, relative to Folder
};

TEST_F(StartupTest, AFileOnTheCommandLineOpensExactlyAsOpenWould) {
  struct TCase {
    const char* Why;
    std::string File;  // in Folder
    std::string Bytes;
    std::string Argument;  // %d: Folder
    bool Box;
    std::string Shown;
  };
  const std::vector<TCase> cases = {
      {"a name in the current directory", "in.asm", "mov ax,0FFh\nand al,0A5 ; \"0FFh\"", "in.asm",
       false, "mov ax,$FFh\r\nand al,$A5 ; \"0FFh\"\r\n"},
      {"a name in a subfolder: the next dialog starts there", "sub/in.asm", "0Ah\r", "sub/in.asm",
       false, "$Ah\r\n"},
      {"a full path, as a file manager passes it", "in.asm", "0C0h\n", "%d/in.asm", false,
       "$C0h\r\n"},
      {"an empty file: nothing unsaved", "in.asm", "", "in.asm", false, ""},
      {"a text cut at a NUL: converted, then the warning", "in.asm",
       std::string("0FFh\n0AAh\0tail\n", 15), "in.asm", true, "$FFh\r\n$AAh\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": " + c.Argument);
    FOpened = c.File;
    std::string argument = c.Argument;
    if (auto at = argument.find("%d"); at != std::string::npos)
      argument.replace(at, 2, Folder.Path());
    WriteFileBytes(Folder.Path(c.File), c.Bytes);
    const TOutcome open = ThroughOpen(c.File, c.Box, [] {});
    WriteFileBytes(Folder.Path(c.File), c.Bytes);
    const TOutcome startup = AtStartup(argument, c.Box);
    ExpectSame(open, startup);
    EXPECT_EQ(ShowBytes(startup.Text), ShowBytes(c.Shown));
    EXPECT_EQ(startup.Caption, "Vostrel - " + Folder.Path(c.File));
    EXPECT_EQ(startup.CurrentDirectory,
              Canonical(fs::path(Folder.Path(c.File)).parent_path().string()));
    if (c.Box) {
      EXPECT_EQ(startup.Box.Icon, QMessageBox::Warning);
      EXPECT_NE(startup.Box.Text.find("offset 9"), std::string::npos) << startup.Box.Text;
    }
  }
}

TEST_F(StartupTest, AFileThatCannotBeOpenedShowsTheErrorBoxAndTheWindowStays) {
  const std::string cannotOpen = "Cannot open file " + Folder.Path("gone.asm") + ".";
  FOpened = "gone.asm";
  // Through the dialog the file can only go after it was picked.
  WriteFileBytes(Folder.Path("gone.asm"), "0FFh\n");
  const std::string gone = Folder.Path("gone.asm");
  const TOutcome open = ThroughOpen("gone.asm", true, [gone] { fs::remove(gone); });
  const TOutcome startup = AtStartup("gone.asm", true);
  ExpectSame(open, startup);
  EXPECT_TRUE(startup.Box.Seen);
  EXPECT_EQ(startup.Box.Caption, Application->Title());
  EXPECT_EQ(startup.Box.Icon, QMessageBox::Critical);
  EXPECT_EQ(startup.Box.Text, cannotOpen);
  EXPECT_TRUE(startup.WindowShown) << "the window went away after the failure";
  EXPECT_EQ(startup.Caption, "Vostrel");
  EXPECT_EQ(startup.SavedFile, "none") << "Save wrote under the name that failed";

  // A folder named in the file's place fails the same way, naming it.
  FOpened = "sub";
  const TOutcome folder = AtStartup("sub", true);
  EXPECT_EQ(folder.Box.Text, "Cannot open file " + Folder.Path("sub") + ".");
  EXPECT_TRUE(folder.WindowShown);
  EXPECT_EQ(folder.Caption, "Vostrel");
}

TEST(StartupArguments, TheCommandLineTakesOneFileAndRefusesTheRest) {
  struct TCase {
    const char* Why;
    std::vector<std::string> Args;
    std::optional<std::string> File;
    bool Help;
    bool Version;
    std::string Error;
  };
  const std::vector<TCase> cases = {
      {"no argument: start-up as ever", {}, std::nullopt, false, false, ""},
      {"one file", {"a.asm"}, "a.asm", false, false, ""},
      {"\"-\" alone is a name", {"-"}, "-", false, false, ""},
      {"-- lets a name start with -", {"--", "-x.asm"}, "-x.asm", false, false, ""},
      {"-- twice: the second is a name", {"--", "--"}, "--", false, false, ""},
      {"help", {"--help"}, std::nullopt, true, false, ""},
      {"help, short", {"-h"}, std::nullopt, true, false, ""},
      {"version", {"--version"}, std::nullopt, false, true, ""},
      {"an option the program does not know",
       {"-x"},
       std::nullopt,
       false,
       false,
       "unknown option '-x'"},
      {"a name that is not UTF-8 keeps its bytes",
       {"d\xe9j\xe0.asm"},
       "d\xe9j\xe0.asm",
       false,
       false,
       ""},
      {"-- then a name that is not UTF-8", {"--", "-\xe9.asm"}, "-\xe9.asm", false, false, ""},
      {"an unknown long option, named as written",
       {"--frob"},
       std::nullopt,
       false,
       false,
       "unknown option '--frob'"},
      {"a long option is not taken by its short name",
       {"--h"},
       std::nullopt,
       false,
       false,
       "unknown option '--h'"},
      {"one dash makes no long option",
       {"-help"},
       std::nullopt,
       false,
       false,
       "unknown option '-help'"},
      {"short options are not bundled",
       {"-hx"},
       std::nullopt,
       false,
       false,
       "unknown option '-hx'"},
      {"--help takes no value",
       {"--help=1"},
       std::nullopt,
       false,
       false,
       "unknown option '--help=1'"},
      {"two files: the window holds one",
       {"a.asm", "b.asm"},
       "a.asm",
       false,
       false,
       "one FILE at most, not 'a.asm' and 'b.asm'"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    std::vector<char*> argv = {const_cast<char*>("vostrel")};
    std::vector<std::string> args = c.Args;
    for (std::string& arg : args) argv.push_back(arg.data());
    const TStartupArguments parsed = ParseStartupArguments(int(argv.size()), argv.data());
    EXPECT_EQ(parsed.File, c.File);
    EXPECT_EQ(parsed.Help, c.Help);
    EXPECT_EQ(parsed.Version, c.Version);
    EXPECT_EQ(parsed.Error, c.Error);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
