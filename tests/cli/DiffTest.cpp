// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// vostrel-convert --diff: the exact text it prints for each kind of file, its hunks against the
// ones diff -u prints for the same change, its line rules against the document's, and its output
// applied by git apply and patch against what -i makes of the same files.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ProgramWords.h"
#include "RandomText.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "cli/UnifiedDiff.h"
#include "conversion/LineRewriter.h"

namespace {

using namespace std::string_literals;

constexpr const char* ProgramPath = VOSTREL_CONVERT_PATH;
constexpr const char* NoFinalBreak = "\\ No newline at end of file\n";

// text as one word for the shell.
std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (const char ch : text) quoted += ch == '\'' ? "'\\''"s : std::string(1, ch);
  return quoted + "'";
}

// Runs command in folder, standard input from inputPath (or nothing), and collects its exit
// status, standard output and standard error.
TRun RunWithInput(const std::string& folder, const std::vector<std::string>& command,
                  const std::string& inputPath) {
  TChildSetup setup;
  setup.Input = ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (setup.Input < 0) throw std::runtime_error("cannot open " + inputPath);
  TRun run = RunChild(folder, command, setup);
  ::close(setup.Input);
  return run;
}

// A shell command line, for pipes and redirections.
TRun RunIn(const std::string& folder, const std::string& command,
           const std::string& inputPath = "/dev/null") {
  return RunWithInput(folder, {"/bin/sh", "-c", command}, inputPath);
}

TRun RunProgram(const std::string& folder, const std::vector<std::string>& args,
                const std::string& inputPath = "/dev/null") {
  std::vector<std::string> command{ProgramPath};
  command.insert(command.end(), args.begin(), args.end());
  return RunWithInput(folder, command, inputPath);
}

bool HaveProgram(const char* name) {
  return RunChild("", {"/bin/sh", "-c", "command -v " + std::string(name)}).Exit == 0;
}

using TFiles = std::vector<std::pair<std::string, std::string>>;

void MakeFiles(const std::string& folder, const TFiles& files) {
  for (const auto& [name, bytes] : files) {
    const std::string path = folder + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFileBytes(path, bytes);
  }
}

// A file's text lines, whatever its line breaks: what must agree after a patch and after -i.
std::vector<std::string> TextLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\r' || bytes[i] == '\n') {
      lines.push_back(line);
      line.clear();
      if (bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += bytes[i];
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

struct TDiffCase {
  const char* Why;
  TFiles Files;
  std::vector<std::string> Args;
  std::string Input;  // standard input
  int Exit;
  std::string Output;  // exactly
  std::string ErrorsHave;
};

const TDiffCase DiffCases[] = {
    {"no change prints nothing",
     {{"a.asm", "mov ax,$FF\r\nret\r\n"}},
     {"-d", "a.asm"},
     "",
     0,
     "",
     ""},
    {"an empty file prints nothing", {{"a.asm", ""}}, {"--diff", "a.asm"}, "", 0, "", ""},
    {"one literal",
     {{"a.asm", "mov ax,0FFh\r\nret\r\n"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n-mov ax,0FFh\r\n+mov ax,$FFh\r\n ret\r\n",
     ""},
    {"quoted literals stay, the one outside changes",
     {{"a.asm", "db '0FFh',0FFh\r\ndb \"0A\"\r\n"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n-db '0FFh',0FFh\r\n+db '0FFh',$FFh\r\n db \"0A\"\r\n",
     ""},
    {"quoted literals alone change nothing",
     {{"a.asm", "db '0FFh'\r\ndb \"0A\"\r\n"}},
     {"-d", "a.asm"},
     "",
     0,
     "",
     ""},
    {"an LF file: the lines keep LF, a note tells of the breaks",
     {{"a.asm", "mov 0A\nret\n"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n-mov 0A\n+mov $A\n ret\n"
     "# a.asm: 2 lines end with LF or CR alone; the conversion ends every line with CR LF\n",
     ""},
    {"an LF file with no literal: a note and no hunk",
     {{"a.asm", "ret\nnop\r\n"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n"
     "# a.asm: 1 line ends with LF or CR alone; the conversion ends every line with CR LF\n",
     ""},
    {"lone CRs: the diff lines end with LF",
     {{"a.asm", "0A\rB\r"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n-0A\n+$A\n B\n"
     "# a.asm: 2 lines end with LF or CR alone; the conversion ends every line with CR LF\n"
     "# a.asm: 2 lines end with a lone CR, shown with LF: the hunks do not apply to the file as "
     "it is\n",
     ""},
    {"NUL cut: a file -i leaves alone gets its note alone, with the offset",
     {{"a.asm", "mov 0A\r\nx 0B\0tail"s}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n"
     "# a.asm: the text ends at the NUL byte at offset 12, on line 2; the conversion drops 5 "
     "bytes from there on; -i leaves the file as it is, so its changes are not shown\n",
     ""},
    {"a NUL in a file with nothing else to change",
     {{"a.asm", "\0"s}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n# a.asm: the text ends at the NUL byte at offset 0, on line 1; the "
     "conversion drops 1 byte from there on; -i leaves the file as it is, so its changes are not "
     "shown\n",
     ""},
    {"no final break after an unchanged line",
     {{"a.asm", "mov 0A\r\nret"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n-mov 0A\r\n+mov $A\r\n ret\n"s + NoFinalBreak +
         "# a.asm: no line break at the end; the conversion adds CR LF\n",
     ""},
    {"no final break after a changed line",
     {{"a.asm", "x\r\n0A"}},
     {"-d", "a.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1,2 +1,2 @@\n x\r\n-0A\n"s + NoFinalBreak + "+$A\n" + NoFinalBreak +
         "# a.asm: no line break at the end; the conversion adds CR LF\n",
     ""},
    {"two files changed, one between them not",
     {{"a.asm", "0A\r\n"}, {"b.asm", "ret\r\n"}, {"c.asm", "0C\r\n"}},
     {"-d", "a.asm", "b.asm", "c.asm"},
     "",
     1,
     "--- a.asm\n+++ a.asm\n@@ -1 +1 @@\n-0A\r\n+$A\r\n"
     "--- c.asm\n+++ c.asm\n@@ -1 +1 @@\n-0C\r\n+$C\r\n",
     ""},
    {"a missing file fails, the others are still done",
     {{"a.asm", "0A\r\n"}},
     {"-d", "missing.asm", "a.asm"},
     "",
     2,
     "--- a.asm\n+++ a.asm\n@@ -1 +1 @@\n-0A\r\n+$A\r\n",
     "vostrel-convert: Cannot open file missing.asm: " + NoSuchFile + "\n"},
    {"a missing file fails even when no file changes",
     {{"a.asm", "ret\r\n"}},
     {"-d", "a.asm", "missing.asm"},
     "",
     2,
     "",
     "vostrel-convert: Cannot open file missing.asm: " + NoSuchFile + "\n"},
    {"a tab ends a name that holds a blank",
     {{"my file.asm", "0A\r\n"}},
     {"-d", "my file.asm"},
     "",
     1,
     "--- my file.asm\t\n+++ my file.asm\t\n@@ -1 +1 @@\n-0A\r\n+$A\r\n",
     ""},
    {"standard input is named -",
     {},
     {"-d"},
     "0A\r\n",
     1,
     "--- -\n+++ -\n@@ -1 +1 @@\n-0A\r\n+$A\r\n",
     ""},
    {"-d with -i is bad usage",
     {{"a.asm", "0A\r\n"}},
     {"-d", "-i", "a.asm"},
     "",
     2,
     "",
     "-d writes nothing"},
    {"-dc bundled is bad usage",
     {{"a.asm", "0A\r\n"}},
     {"-dc", "a.asm"},
     "",
     2,
     "",
     "-d writes nothing"},
};

TEST(DiffTest, TableOfDiffs) {
  for (const TDiffCase& row : DiffCases) {
    SCOPED_TRACE(row.Why);
    TTempFolder folder;
    MakeFiles(folder.Path(), row.Files);
    WriteFileBytes(folder.Path(".stdin"), row.Input);
    const TRun run = RunProgram(folder.Path(), row.Args, folder.Path(".stdin"));
    EXPECT_EQ(run.Exit, row.Exit);
    EXPECT_EQ(ShowBytes(run.Output), ShowBytes(row.Output));
    if (row.ErrorsHave.empty()) {
      EXPECT_EQ(run.Errors, "");
    } else {
      EXPECT_NE(run.Errors.find(row.ErrorsHave), std::string::npos) << run.Errors;
    }
    // The files stay as they were: --diff writes nothing.
    for (const auto& [name, bytes] : row.Files)
      EXPECT_EQ(ReadFileBytes(folder.Path(name)), bytes) << name;
    // Whether a file would change is -c's answer too.
    if (row.Exit != 2 && !row.Files.empty()) {
      std::vector<std::string> checkArgs = row.Args;
      checkArgs[0] = "-c";
      EXPECT_EQ(RunProgram(folder.Path(), checkArgs).Exit, row.Exit) << "-c disagrees";
    }
  }
}

// A pipe can't be searched for a NUL byte before its lines are shown: the lines before the NUL
// come out, and the note after them. It is read no further than the NUL, as it may never end.
TEST(DiffTest, ANulCutInAPipeShowsTheLinesBeforeIt) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("in.asm"), "mov 0A\nx 0B\0tail"s);
  const TRun run = RunIn(folder.Path(), "(cat in.asm | " + Quoted(ProgramPath) + " -d)");
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(ShowBytes(run.Output),
            ShowBytes("--- -\n+++ -\n@@ -1 +1 @@\n-mov 0A\n+mov $A\n"
                      "# -: 1 line ends with LF or CR alone; the conversion ends every line with "
                      "CR LF\n"
                      "# -: the text ends at the NUL byte at offset 11, on line 2; the conversion "
                      "drops everything from there on (the rest was not read), and -i leaves "
                      "such a file as it is\n"));
  EXPECT_EQ(run.Errors, "");
}

TEST(DiffTest, HelpNamesTheOption) {
  TTempFolder folder;
  const TRun run = RunProgram(folder.Path(), {"--help"});
  EXPECT_NE(run.Output.find("-d, --diff"), std::string::npos);
}

// ---- names -------------------------------------------------------------------------------------

// How a name comes out in the headers and the notes. A tool that reads the diff takes a name to
// its first tab and drops blanks at its ends, and a line break in it would start a line of the
// diff's own: such names are given in C-style quotes, as git and diff give them.
TEST(DiffTest, NamesThatToolsWouldMisreadAreQuoted) {
  const struct {
    const char* Why;
    std::string Name;    // the file's name in the folder
    std::string Arg;     // as given to the program
    std::string Header;  // as the --- and +++ lines give it, to the line's end
    std::string Noted;   // as the notes give it
  } cases[] = {
      {"a plain name", "a.asm", "a.asm", "a.asm", "a.asm"},
      {"a blank inside: a tab ends the name", "my file.asm", "my file.asm", "my file.asm\t",
       "my file.asm"},
      {"a tab", "v\tx.asm", "v\tx.asm", R"("v\tx.asm")", R"("v\tx.asm")"},
      {"a blank at the end", "c.asm ", "c.asm ", "\"c.asm \"\t", "\"c.asm \""},
      {"a blank at the start", " c.asm", " c.asm", "\" c.asm\"\t", "\" c.asm\""},
      {"quotes", "\"victim.asm\"", "\"victim.asm\"", R"("\"victim.asm\"")", R"("\"victim.asm\"")"},
      {"a quote inside", "a\"b.asm", "a\"b.asm", R"("a\"b.asm")", R"("a\"b.asm")"},
      {"a backslash", "a\\057b.asm", "a\\057b.asm", R"("a\\057b.asm")", R"("a\\057b.asm")"},
      {"line breaks", "n\nl\r.asm", "n\nl\r.asm", R"("n\nl\r.asm")", R"("n\nl\r.asm")"},
      {"a high byte", "caf\xE9.asm", "caf\xE9.asm", R"("caf\351.asm")", R"("caf\351.asm")"},
      {"control bytes and DEL", "e\x1B[2J\a\b\v\f\x01\x7F.asm", "e\x1B[2J\a\b\v\f\x01\x7F.asm",
       R"("e\033[2J\a\b\v\f\001\177.asm")", R"("e\033[2J\a\b\v\f\001\177.asm")"},
      {"./ before the name, as find . passes it", "a.asm", "./a.asm", "a.asm", "a.asm"},
      {"./ before a path", "sub/a.asm", "./sub/a.asm", "sub/a.asm", "sub/a.asm"},
      {"./ twice, and slashes after it", "a.asm", "././/a.asm", "a.asm", "a.asm"},
      {"./ inside the path stays", "sub/a.asm", "sub/./a.asm", "sub/./a.asm", "sub/./a.asm"},
      {"./ before a name that needs quotes", "c.asm ", "./c.asm ", "\"c.asm \"\t", "\"c.asm \""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.Why) + ": " + ShowBytes(row.Arg));
    TTempFolder folder;
    MakeFiles(folder.Path(), {{row.Name, "0A\n"}});
    const TRun run = RunProgram(folder.Path(), {"-d", row.Arg});
    EXPECT_EQ(run.Exit, 1) << run.Errors;
    EXPECT_EQ(ShowBytes(run.Output),
              ShowBytes("--- " + row.Header + "\n+++ " + row.Header + "\n@@ -1 +1 @@\n-0A\n+$A\n" +
                        "# " + row.Noted +
                        ": 1 line ends with LF or CR alone; the conversion ends every line with "
                        "CR LF\n"));
  }
}

// Files with hostile names, each beside the file an unquoted header would make the tools patch
// instead; one name carries a whole header and hunk of its own for victim.asm.
const std::string FakeHeaderName =
    "fake.asm\n--- victim.asm\n+++ victim.asm\n@@ -1 +1 @@\n-0A\r\n+PWNED\r\n";
const TFiles HostileTree = {
    {"v\tx.asm", "0A\r\n"},
    {"v", "0A\r\n"},
    {"c.asm ", "0A\r\n"},
    {" c.asm", "0A\r\n"},
    {"c.asm", "0A\r\n"},
    {"\"victim.asm\"", "0A\r\n"},
    {"victim.asm", "0A\r\n"},
    // An LF file: its notes carry the name too.
    {FakeHeaderName, "0A\n"},
    {"caf\xE9.asm", "0A\r\n"},
    // Unquoted, the tools would unquote it themselves to sub/x.asm.
    {"\"sub\\057x.asm\"", "0A\r\n"},
    {"sub/x.asm", "0A\r\n"},
    {"sub/a.asm", "0A\r\n"},
};
// The files the diff is made of, as find . -exec would pass some of them.
const std::vector<std::string> HostileArgs = {"v\tx.asm",          "./c.asm ",     " c.asm",
                                              "\"victim.asm\"",    FakeHeaderName, "./caf\xE9.asm",
                                              "\"sub\\057x.asm\"", "./sub/a.asm"};
const std::vector<std::string> Bystanders = {"v", "c.asm", "victim.asm", "sub/x.asm"};

void ExpectOnlyTheNamedFilesPatched(const std::string& tool, const std::string& checkCommand,
                                    const std::string& applyCommand) {
  TTempFolder folder;
  const std::string tree = folder.Path("tree");
  MakeFiles(tree, HostileTree);
  std::vector<std::string> args = {"--diff"};
  args.insert(args.end(), HostileArgs.begin(), HostileArgs.end());
  const TRun diff = RunProgram(tree, args);
  ASSERT_EQ(diff.Exit, 1) << diff.Errors;
  const std::string diffPath = folder.Path("hostile.diff");
  WriteFileBytes(diffPath, diff.Output);

  const TRun check = RunIn(tree, checkCommand, diffPath);
  EXPECT_EQ(check.Exit, 0) << tool << ": " << check.Output << check.Errors;
  const TRun apply = RunIn(tree, applyCommand, diffPath);
  EXPECT_EQ(apply.Exit, 0) << tool << ": " << apply.Output << apply.Errors;
  for (std::string name : HostileArgs) {
    if (name.starts_with("./")) name.erase(0, 2);
    EXPECT_EQ(TextLines(ReadFileBytes(tree + "/" + name)), std::vector<std::string>{"$A"})
        << tool << " patches " << ShowBytes(name);
  }
  for (const std::string& name : Bystanders)
    EXPECT_EQ(ReadFileBytes(tree + "/" + name), "0A\r\n") << tool << " leaves " << name << " alone";
  std::vector<std::string> names = {"sub"};
  for (const auto& [name, bytes] : HostileTree)
    if (!name.starts_with("sub/")) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(tree), names) << tool << " makes no file of its own";
}

TEST(DiffTest, GitApplyPatchesOnlyTheNamedFiles) {
  if (!HaveProgram("git")) GTEST_SKIP() << "git is not installed";
  const std::string git = "env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git ";
  ExpectOnlyTheNamedFilesPatched("git apply", git + "apply --check -p0", git + "apply -p0");
}

TEST(DiffTest, PatchPatchesOnlyTheNamedFiles) {
  if (!HaveProgram("patch")) GTEST_SKIP() << "patch is not installed";
  // patch 2.8 and later refuse to write a file whose name holds a newline: the run stops there
  // with an error, having patched the files before it and touched nothing else. Any other
  // failure, or a stop anywhere else, still fails.
  TTempFolder folder;
  const std::string tree = folder.Path("tree");
  MakeFiles(tree, HostileTree);
  std::vector<std::string> args = {"--diff"};
  args.insert(args.end(), HostileArgs.begin(), HostileArgs.end());
  const TRun diff = RunProgram(tree, args);
  ASSERT_EQ(diff.Exit, 1) << diff.Errors;
  const std::string diffPath = folder.Path("hostile.diff");
  WriteFileBytes(diffPath, diff.Output);
  const TRun check = RunIn(tree, "patch -p0 --dry-run --batch", diffPath);
  ASSERT_EQ(check.Exit, 0) << check.Output << check.Errors;
  const TRun apply = RunIn(tree, "patch -p0 --batch", diffPath);
  if (apply.Exit == 0) {
    ExpectOnlyTheNamedFilesPatched("patch", "patch -p0 --dry-run --batch", "patch -p0 --batch");
    return;
  }
  EXPECT_NE(apply.Errors, "");
  const auto refused = std::find(HostileArgs.begin(), HostileArgs.end(), FakeHeaderName);
  ASSERT_NE(refused, HostileArgs.end());
  for (auto arg = HostileArgs.begin(); arg != HostileArgs.end(); ++arg) {
    std::string name = *arg;
    if (name.starts_with("./")) name.erase(0, 2);
    const std::string bytes = ReadFileBytes(tree + "/" + name);
    if (arg < refused)
      EXPECT_EQ(TextLines(bytes), std::vector<std::string>{"$A"}) << "patches " << ShowBytes(name);
    else
      EXPECT_EQ(bytes, name == FakeHeaderName ? "0A\n" : "0A\r\n")
          << "stopped before " << ShowBytes(name) << ": " << apply.Errors;
  }
  for (const std::string& name : Bystanders)
    EXPECT_EQ(ReadFileBytes(tree + "/" + name), "0A\r\n") << "leaves " << name << " alone";
  std::vector<std::string> names = {"sub"};
  for (const auto& [name, bytes] : HostileTree)
    if (!name.starts_with("sub/")) names.push_back(name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(Names(tree), names) << "makes no file of its own";
}

// ---- failures ----------------------------------------------------------------------------------

// A file --diff can't read fails with the message the plain conversion gives for it.
TEST(DiffTest, AFailedFileIsToldAsInThePlainConversion) {
  const struct {
    const char* Why;
    std::string Name;
  } cases[] = {
      {"a missing file", "nosuch.asm"},
      {"a folder", "folder"},
      {"a file whose read fails", "/proc/self/mem"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(std::string(row.Why) + ": " + row.Name);
    TTempFolder folder;
    std::filesystem::create_directory(folder.Path("folder"));
    WriteFileBytes(folder.Path("a.asm"), "0A\r\n");
    const TRun plain = RunProgram(folder.Path(), {row.Name});
    ASSERT_EQ(plain.Exit, 1);
    ASSERT_NE(plain.Errors, "");
    const TRun diff = RunProgram(folder.Path(), {"-d", row.Name, "a.asm"});
    EXPECT_EQ(diff.Exit, 2);
    EXPECT_EQ(diff.Errors, plain.Errors);
    EXPECT_EQ(diff.Output, "--- a.asm\n+++ a.asm\n@@ -1 +1 @@\n-0A\r\n+$A\r\n")
        << "the next file is still done";
  }
}

// Standard output that fails ends the run with the message the plain conversion gives.
TEST(DiffTest, AFailedOutputIsToldAsInThePlainConversion) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "0A\r\n");
  const std::string program = Quoted(ProgramPath);
  const TRun plain = RunIn(folder.Path(), "(" + program + " a.asm a.asm >/dev/full)");
  ASSERT_EQ(plain.Exit, 1);
  const TRun diff = RunIn(folder.Path(), "(" + program + " -d a.asm a.asm >/dev/full)");
  EXPECT_EQ(diff.Exit, 2);
  EXPECT_EQ(diff.Errors, plain.Errors);
  EXPECT_EQ(diff.Errors, "vostrel-convert: Stream write error: " + NoSpace + "\n");
}

// A file of one hunk larger than the diff keeps of a pipe in memory: from a pipe, the hunk goes
// to a temporary file.
std::string OneHugeHunk() {
  constexpr int Lines = 400000;  // about 5 MB
  std::string file;
  for (int i = 0; i < Lines; ++i) file += "db 0" + std::to_string(i) + "h\r\n";
  return file;
}

// A regular file's hunk is read again from the file, and needs no temporary file; a pipe's is
// kept in one. The temporary file's failures are its own: neither the input diffed nor standard
// output is to blame, and the next file is still done.
TEST(DiffTest, ATemporaryFileFailureSaysSo) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("big.asm"), OneHugeHunk());
  WriteFileBytes(folder.Path("a.asm"), "0A\r\n");
  const std::string nextDiff = "--- a.asm\n+++ a.asm\n@@ -1 +1 @@\n-0A\r\n+$A\r\n";
  const std::string program = Quoted(ProgramPath);
  const TRun whole = RunIn(folder.Path(), program + " -d big.asm a.asm");
  ASSERT_EQ(whole.Exit, 1) << whole.Errors;
  const TRun fromFile = RunIn(folder.Path(), "TMPDIR=/nonexistent " + program + " -d big.asm");
  EXPECT_EQ(fromFile.Exit, 1) << fromFile.Errors;
  EXPECT_EQ(fromFile.Errors, "");
  EXPECT_TRUE(whole.Output == fromFile.Output + nextDiff) << "a regular file needs no temporary";
  const TRun fromPipe = RunIn(folder.Path(), "cat big.asm | " + program + " -d - a.asm");
  EXPECT_EQ(fromPipe.Exit, 1) << fromPipe.Errors;
  const std::string header = "--- big.asm\n+++ big.asm\n";
  ASSERT_TRUE(whole.Output.starts_with(header));
  EXPECT_TRUE(fromPipe.Output == "--- -\n+++ -\n" + whole.Output.substr(header.size()))
      << "a pipe's huge hunk comes back whole";

  const auto command = [&](const std::string& temporaries) {
    return "cat big.asm | TMPDIR=" + Quoted(temporaries) + " " + program + " -d - a.asm";
  };
  const TRun missing = RunIn(folder.Path(), command("/nonexistent"));
  EXPECT_EQ(missing.Exit, 2);
  EXPECT_EQ(missing.Errors,
            "vostrel-convert: -: Cannot create file /nonexistent/vostrel-diff-XXXXXX: No "
            "such file or directory\n");
  EXPECT_TRUE(missing.Output.ends_with(nextDiff)) << ShowBytes(missing.Output.substr(0, 200));

  const std::string small = folder.Path("small");
  std::filesystem::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{small};
  const TRun full = RunIn(folder.Path(), command(small));
  EXPECT_EQ(full.Exit, 2);
  EXPECT_EQ(full.Errors, "vostrel-convert: -: Cannot write temporary file in " + small +
                             ": No space left on device\n");
  EXPECT_TRUE(full.Output.ends_with(nextDiff)) << ShowBytes(full.Output.substr(0, 200));
  EXPECT_EQ(Names(small), std::vector<std::string>{}) << "the temporary file is gone";
}

// ---- against diff -u ---------------------------------------------------------------------------

std::string DiffOfFile(const std::string& path, const std::string& name) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string text;
  WriteConversionDiff(name, fd, 0, [&](std::string_view bytes) { text.append(bytes); });
  ::close(fd);
  return text;
}

std::string DiffOfFileInPieces(const std::string& path, std::size_t pieceSize) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  std::string text;
  WriteConversionDiff(
      "a.asm", fd, 0, [&](std::string_view bytes) { text.append(bytes); }, pieceSize);
  ::close(fd);
  return text;
}

// Where the reads end must not show: a line, a CR LF or a literal split between two reads pairs
// up with its conversion as it does whole.
TEST(DiffTest, TheSameWhateverTheReadsSplit) {
  std::vector<std::string> files;
  for (const TDiffCase& row : DiffCases)
    for (const auto& [name, bytes] : row.Files) files.push_back(bytes);
  std::mt19937 random(2012);
  std::uniform_int_distribution<std::size_t> size(0, 300);
  for (int round = 0; round < 200; ++round)
    files.push_back(RandomText(random, size(random), round % 10 == 0));
  TTempFolder folder;
  const std::string path = folder.Path("a.asm");
  for (const std::string& file : files) {
    WriteFileBytes(path, file);
    const std::string whole = DiffOfFile(path, "a.asm");
    for (const std::size_t pieceSize :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, std::size_t{64}}) {
      ASSERT_EQ(ShowBytes(DiffOfFileInPieces(path, pieceSize)), ShowBytes(whole))
          << "file " << ShowBytes(file) << " read in pieces of " << pieceSize;
    }
  }
}

// The hunks alone: the text after the two header lines, without the notes.
std::string Hunks(const std::string& diff) {
  std::string hunks;
  std::size_t at = 0;
  for (int header = 0; header < 2 && at < diff.size(); ++header) at = diff.find('\n', at) + 1;
  while (at < diff.size()) {
    const std::size_t end = diff.find('\n', at);
    const std::string line = diff.substr(at, end - at + 1);
    if (!line.starts_with("# ")) hunks += line;
    at = end + 1;
  }
  return hunks;
}

// A file from a pattern: C a line the conversion changes, . one it leaves.
std::string FileFromPattern(const std::string& pattern, const std::string& lineBreak,
                            bool finalBreak) {
  std::string file;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    file += (pattern[i] == 'C' ? "mov ax,0FFh ; " : "nop ; ") + std::to_string(i + 1);
    if (i + 1 < pattern.size() || finalBreak) file += lineBreak;
  }
  return file;
}

std::string ConvertEachLine(const std::string& file) {
  std::string converted = file;  // the breaks are left as they are: only the text is compared
  std::size_t start = 0;
  for (std::size_t i = 0; i <= converted.size(); ++i) {
    if (i == converted.size() || converted[i] == '\r' || converted[i] == '\n') {
      ConvertLineInPlace(converted.data() + start, i - start);
      start = i + 1;
    }
  }
  return converted;
}

TEST(DiffTest, HunksAreThoseOfDiffU) {
  if (!HaveProgram("diff")) GTEST_SKIP() << "diff is not installed";
  std::vector<std::string> patterns = {
      "C",         ".C.",        "C......C",   "C.......C",       "...C...",        "CCC",
      "C..C.....", "......C...", "C........C", ".......C.......", "CC..........CC",
  };
  std::mt19937 random(12);  // fixed: the same patterns on every run
  for (int i = 0; i < 40; ++i) {
    std::string pattern;
    const int size = 1 + static_cast<int>(random() % 60);
    for (int k = 0; k < size; ++k) pattern += random() % 6 == 0 ? 'C' : '.';
    patterns.push_back(pattern);
  }
  TTempFolder folder;
  const std::string oldPath = folder.Path("old.asm"), newPath = folder.Path("new.asm");
  for (const std::string& pattern : patterns) {
    for (const std::string lineBreak : {"\r\n", "\n"}) {
      for (const bool finalBreak : {true, false}) {
        SCOPED_TRACE(pattern + (lineBreak == "\n" ? " LF" : " CR LF") +
                     (finalBreak ? "" : ", no final break"));
        const std::string file = FileFromPattern(pattern, lineBreak, finalBreak);
        WriteFileBytes(oldPath, file);
        WriteFileBytes(newPath, ConvertEachLine(file));
        const TRun expected = RunIn(folder.Path(), "diff -u old.asm new.asm");
        const std::string got = DiffOfFile(oldPath, "old.asm");
        EXPECT_EQ(Hunks(got), Hunks(expected.Output));
      }
    }
  }
}

// A hunk larger than the diff keeps in memory comes back whole from its temporary file.
TEST(DiffTest, AHugeHunkComesOutWhole) {
  constexpr int Lines = 400000;  // about 9 MB of changed lines, past the memory kept for a hunk
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  std::string file, expected = "--- big.asm\n+++ big.asm\n@@ -1," + std::to_string(Lines + 1) +
                               " +1," + std::to_string(Lines + 1) + " @@\n";
  std::string added;
  for (int i = 0; i < Lines; ++i) {
    const std::string number = std::to_string(i);
    file += "db 0" + number + "h\r\n";
    expected += "-db 0" + number + "h\r\n";
    added += "+db $" + number + "h\r\n";
  }
  file += "end\r\n";
  expected += added + " end\r\n";
  WriteFileBytes(path, file);
  const std::string got = DiffOfFile(path, "big.asm");
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_TRUE(got == expected);
}

// Lines longer than a read, and line breaks across the end of the first read (1 MiB).
TEST(DiffTest, LongLinesAndBreaksAcrossReads) {
  constexpr std::size_t Read = std::size_t{1} << 20;
  const std::string padding(Read - 3, 'x');
  struct TCase {
    const char* Why;
    std::string File;
    std::string Expected;
  };
  const TCase cases[] = {
      {"CR LF split between two reads", "0A" + padding + "\r\n0B\r\n",
       "@@ -1,2 +1,2 @@\n-0A" + padding + "\r\n-0B\r\n+$A" + padding + "\r\n+$B\r\n"},
      {"a lone CR at the end of a read", "0A" + padding + "\r0B\r\n",
       "@@ -1,2 +1,2 @@\n-0A" + padding + "\n-0B\r\n+$A" + padding + "\n+$B\r\n"},
      {"a line of three reads, changed at its end",
       "nop\r\n" + padding + padding + padding + " 0FFh\r\nret\r\n",
       "@@ -1,3 +1,3 @@\n nop\r\n-" + padding + padding + padding + " 0FFh\r\n+" + padding +
           padding + padding + " $FFh\r\n ret\r\n"},
  };
  TTempFolder folder;
  const std::string path = folder.Path("long.asm");
  for (const TCase& row : cases) {
    SCOPED_TRACE(row.Why);
    WriteFileBytes(path, row.File);
    const std::string got = Hunks(DiffOfFile(path, "long.asm"));
    ASSERT_EQ(got.size(), row.Expected.size());
    EXPECT_TRUE(got == row.Expected) << ShowBytes(got.substr(0, 40));
  }
}

// ---- applied by the usual tools ----------------------------------------------------------------

const TFiles FixedTree = {
    {"crlf.asm",
     "start:\r\n  mov ax,0FFh\r\n  db '0A',0Ah\r\n  nop\r\n  nop\r\n  nop\r\n  nop\r\n  nop\r\n"
     "  nop\r\n  nop\r\n  mov bx,0A5h\r\n  ret\r\n"},
    {"lf.asm", "  mov cx,0Bh\n  ret\n  db 0C0h,0\n"},
    {"sub/unended.asm", "  nop\n  jmp 0FFFFh"},
    {"sub/with blank.asm", "  mov dx,0Ah\r\n"},
    {"cut.asm", "  mov ax,0Ah\r\n  ret\r\n\0  db 0FFh\r\n"s},
    {"same.asm", "  ret\r\n"},
    {"breaks-only.asm", "  ret\n  nop\n"},
    {"mixed.asm", "  mov al,0Fh\r\n  ret\n  db 0Eh\r\n"},
};

// The fixed files and generated ones: lines with and without literals, quoted ones among them,
// changes near each other and far apart, CR LF or LF files, with or without a last line break.
TFiles MakeReviewTree() {
  const char* const lines[] = {"  nop",        "  mov ax,0FFh", "  db '0A',0Ah", "label_1:",
                               "  jmp 0A5h",   "; 0FFh here",   "  dw 0x1F",     "",
                               "  db \"0B\",0"};
  TFiles tree = FixedTree;
  std::mt19937 random(5);  // fixed: the same files on every run
  for (int file = 0; file < 20; ++file) {
    const std::string lineBreak = random() % 2 == 0 ? "\r\n" : "\n";
    std::string bytes;
    const int count = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < count; ++i) {
      // Mostly unchanged lines, so that the hunks come both joined and apart.
      bytes += lines[random() % 3 == 0 ? random() % std::size(lines) : 0];
      bytes += lineBreak;
    }
    if (random() % 4 == 0) bytes.resize(bytes.size() - lineBreak.size());
    tree.emplace_back("generated/" + std::to_string(file) + ".asm", bytes);
  }
  return tree;
}

const TFiles ReviewTree = MakeReviewTree();

std::vector<std::string> TreeNames() {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : ReviewTree) names.push_back(name);
  return names;
}

// The tree after the diff was applied by tool, next to the tree after -i: the same text lines.
void ExpectAppliedAsInPlace(const std::string& tool, const std::string& checkCommand,
                            const std::string& applyCommand) {
  TTempFolder folder;
  const std::string patched = folder.Path("patched"), inPlace = folder.Path("in-place");
  MakeFiles(patched, ReviewTree);
  MakeFiles(inPlace, ReviewTree);

  std::vector<std::string> diffArgs = {"--diff"};
  for (const std::string& name : TreeNames()) diffArgs.push_back(name);
  const TRun diff = RunProgram(patched, diffArgs);
  ASSERT_EQ(diff.Exit, 1) << diff.Errors;
  const std::string diffPath = folder.Path("review.diff");
  WriteFileBytes(diffPath, diff.Output);

  const TRun check = RunIn(patched, checkCommand, diffPath);
  ASSERT_EQ(check.Exit, 0) << tool << ": " << check.Output << check.Errors;
  const TRun apply = RunIn(patched, applyCommand, diffPath);
  ASSERT_EQ(apply.Exit, 0) << tool << ": " << apply.Output << apply.Errors;

  std::vector<std::string> inPlaceArgs = {"-i"};
  for (const std::string& name : TreeNames()) inPlaceArgs.push_back(name);
  ASSERT_EQ(RunProgram(inPlace, inPlaceArgs).Exit, 1);  // it leaves cut.asm alone

  for (const std::string& name : TreeNames()) {
    const std::string afterPatch = ReadFileBytes(patched + "/" + name);
    const std::string afterInPlace = ReadFileBytes(inPlace + "/" + name);
    EXPECT_EQ(TextLines(afterPatch), TextLines(afterInPlace))
        << tool << ", " << name << ": patched " << ShowBytes(afterPatch) << ", -i "
        << ShowBytes(afterInPlace);
  }
  // Nothing is left to change but the line breaks.
  const TRun again = RunProgram(patched, diffArgs);
  EXPECT_EQ(again.Output.find("@@"), std::string::npos) << again.Output;
}

TEST(DiffTest, GitApplyGivesTheInPlaceResult) {
  if (!HaveProgram("git")) GTEST_SKIP() << "git is not installed";
  // No user or system configuration: autocrlf or a whitespace rule there would change the result.
  const std::string git = "env GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null git ";
  ExpectAppliedAsInPlace("git apply", git + "apply --check -p0", git + "apply -p0");
}

TEST(DiffTest, PatchGivesTheInPlaceResult) {
  if (!HaveProgram("patch")) GTEST_SKIP() << "patch is not installed";
  ExpectAppliedAsInPlace("patch", "patch -p0 --dry-run --batch", "patch -p0 --batch");
}

}  // namespace
