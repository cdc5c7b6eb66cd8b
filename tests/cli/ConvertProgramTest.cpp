// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// vostrel-convert run end to end: the built program on real files in a fresh folder, its exit
// status, its standard output and error, and the files it leaves.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "ChildProcess.h"
#include "ProgramWords.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "conversion/ConversionPass.h"
#include "document/TStrings.h"

namespace {

// The path comes from a macro that the build has to define; without it this file does not compile.
// RunProgram and RunWith both put it first in the command they hand to RunChild, ahead of the
// case's arguments.
constexpr const char* ProgramPath = VOSTREL_CONVERT_PATH;
// Usage() ends its messages with this line, its line break included, so a change to the program's
// hint is made here once and not in each case that expects exit status 2.
constexpr const char* UsageHint = "Try 'vostrel-convert --help'.\n";

// Runs the program in folder with the given arguments, standard input from stdinBytes (a file),
// standard output into a file (or into outputPath when given, such as /dev/full).
TRun RunProgram(const TTempFolder& folder, const std::vector<std::string>& args,
                const std::string& stdinBytes = "", const std::string& outputPath = "") {
  // Both files lie in the folder the program runs in, beside the case's own files. A case must not
  // use these two names: the files are written before the run and removed after it.
  const std::string in = folder.Path(".stdin"), out = folder.Path(".stdout");
  // The file is written even when stdinBytes is empty, so a program that reads standard input then
  // meets the end of the file at once instead of waiting for input.
  WriteFileBytes(in, stdinBytes);
  const std::string outTarget = outputPath.empty() ? out : outputPath;
  std::vector<std::string> command{ProgramPath};
  command.insert(command.end(), args.begin(), args.end());
  TChildSetup setup;
  // O_CLOEXEC closes this number when the program is executed, so the program gets its standard
  // input through setup alone and holds no stray second descriptor on the file.
  setup.Input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  // O_TRUNC empties a regular file left by an earlier run, and the mode 0644 counts only when the
  // file is created. A device such as /dev/full is opened as it is.
  setup.Output = ::open(outTarget.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // A failed open is thrown, since gtest's ASSERT macros need a function that returns void and
  // this one returns a TRun. gtest reports the exception as a failure of the running test.
  if (setup.Input < 0 || setup.Output < 0) throw std::runtime_error("cannot open " + outTarget);
  // The descriptors in setup stay this function's to close, which it does right after the run. The
  // output file is read back after that.
  TRun run = RunChild(folder.Path(), command, setup);
  ::close(setup.Input);
  ::close(setup.Output);
  // With outputPath given, Output stays empty and the test has to judge by the exit status and
  // standard error. Reading such a target back could go on without end: /dev/full, for one, yields
  // NUL bytes for as long as it is read.
  run.Output = outputPath.empty() ? ReadFileBytes(out) : "";
  // When outputPath was given, the .stdout file was never made; its unlink then fails, and the
  // result is ignored.
  for (const std::string& path : {in, out}) ::unlink(path.c_str());
  return run;
}

// What opening the file in the window and saving it at once writes.
std::string ConvertAsWindow(const TTempFolder& folder, const std::string& bytes) {
  // The bytes go through a file because the window's path starts with LoadFromFile. The name is
  // its own, so the call can share a folder with a test's input, as the large-file test does with
  // big.asm.
  const std::string path = folder.Path(".window-input");
  WriteFileBytes(path, bytes);
  TTextLines document;
  TTextLines scratch;
  document.LoadFromFile(path);
  ConvertLines(document, scratch);
  ::unlink(path.c_str());
  // ConvertLines leaves its result in document, and scratch is not read afterwards. The text is
  // copied into a string here because document is destroyed on return.
  return std::string(document.Text());
}

using TFiles = std::vector<std::pair<std::string, std::string>>;

// One run of the program and what must come of it. The tables fill the fields by position, so a
// new field in the middle, or two swapped ones, shifts the meaning of each row. CheckRun does the
// work: it makes Files, runs with Args and Input, then compares the rest.
struct TProgramCase {
  // Printed with each failed check. The rows share one loop, so this text is what tells which of
  // them failed.
  const char* Why;
  TFiles Files;  // made in the folder before the run
  std::vector<std::string> Args;
  std::string Input;  // standard input
  // In these tables 0 is success, 1 is a file that failed or, with -c, one that would change, and
  // 2 is a command line that was refused.
  int Exit;
  std::string Output;      // standard output, exactly
  std::string ErrorsHave;  // standard error holds this; empty: standard error stays empty
  TFiles FilesAfter;       // these files hold exactly these bytes afterwards
};

// Builds the whole standard error of a refused command line. Usage("unknown option '-x'") gives
// "vostrel-convert: unknown option '-x'", a line break, and then the hint. The rows that use it
// expect exit status 2 and no standard output.
std::string Usage(const std::string& message) {
  return "vostrel-convert: " + message + "\n" + UsageHint;
}

// Two tests run this table, one of them with POSIXLY_CORRECT set, so a row must hold in both
// settings. Text with a NUL byte is built with an explicit length, since a string made from a
// plain literal would stop at the NUL. "0A\n\0xyz" has 7 bytes with the NUL at offset 3, so 7 - 3
// = 4 bytes are dropped, the NUL counted among them.
const TProgramCase ProgramCases[] = {
    {"standard input to standard output",
     {},
     {},
     "mov ax,0FFh\nx",
     0,
     "mov ax,$FFh\r\nx\r\n",
     "",
     {}},
    {"- names standard input", {}, {"-"}, "0A\r0B", 0, "$A\r\n$B\r\n", "", {}},
    {"empty input gives no bytes", {}, {}, "", 0, "", "", {}},
    {"several files in order, standard input among them",
     {{"a.asm", "0A\n"}, {"b.asm", "0B"}},
     {"a.asm", "-", "b.asm"},
     "0C\n",
     0,
     "$A\r\n$C\r\n$B\r\n",
     "",
     {}},
    {"-o saves the result and writes nothing to standard output",
     {{"a.asm", "0FFh\n"}},
     {"-o", "out.txt", "a.asm"},
     "",
     0,
     "",
     "",
     {{"out.txt", "$FFh\r\n"}, {"a.asm", "0FFh\n"}}},
    {"--output= with standard input",
     {},
     {"--output=out.txt"},
     "'0F'0F",
     0,
     "",
     "",
     {{"out.txt", "'0F'$F\r\n"}}},
    {"-oFILE joined, over an existing file",
     {{"a.asm", "0A"}, {"out.txt", "old and longer"}},
     {"-oout.txt", "a.asm"},
     "",
     0,
     "",
     "",
     {{"out.txt", "$A\r\n"}}},
    {"-i replaces each file that changes",
     {{"a.asm", "0A\n"}, {"b.asm", "$B\r\n"}},
     {"-i", "a.asm", "b.asm"},
     "",
     0,
     "",
     "",
     {{"a.asm", "$A\r\n"}, {"b.asm", "$B\r\n"}}},
    {"-c lists the files that would change",
     {{"a.asm", "0A\n"}, {"b.asm", "$B\r\n"}, {"c.asm", "0C\r\n"}},
     {"--check", "a.asm", "b.asm", "c.asm"},
     "",
     1,
     "a.asm\nc.asm\n",
     "",
     {{"a.asm", "0A\n"}, {"c.asm", "0C\r\n"}}},
    {"-c is silent and succeeds when nothing would change",
     {{"b.asm", "$B\r\n"}},
     {"-c", "b.asm"},
     "",
     0,
     "",
     "",
     {}},
    {"-c counts a missing final line break as a change",
     {{"a.asm", "$A"}},
     {"-c", "a.asm"},
     "",
     1,
     "a.asm\n",
     "",
     {}},
    {"a NUL byte ends the text, with a warning",
     {{"a.asm", std::string("0A\n\0xyz", 7)}},
     {"a.asm"},
     "",
     0,
     "$A\r\n",
     "vostrel-convert: warning: a.asm: the text ends at the NUL byte at offset 3; 4 bytes "
     "dropped\n",
     {}},
    {"-i leaves a file cut at a NUL byte as it is, and still does the others",
     {{"a.asm", std::string("0A\n\0xyz", 7)}, {"b.asm", "0B\n"}},
     {"-i", "a.asm", "b.asm"},
     "",
     1,
     "",
     "vostrel-convert: warning: a.asm: the text ends at the NUL byte at offset 3; 4 bytes "
     "dropped\n"
     "vostrel-convert: a.asm: not replaced, since the bytes after its NUL byte would be lost; "
     "convert it with -o instead\n",
     {{"a.asm", std::string("0A\n\0xyz", 7)}, {"b.asm", "$B\r\n"}}},
    {"-o still saves what comes before a NUL byte",
     {{"a.asm", std::string("0A\n\0xyz", 7)}},
     {"-o", "out.txt", "a.asm"},
     "",
     0,
     "",
     "vostrel-convert: warning: a.asm: the text ends at the NUL byte at offset 3; 4 bytes "
     "dropped\n",
     {{"out.txt", "$A\r\n"}}},
    {"a missing file fails, the others are still done",
     {{"a.asm", "0A"}},
     {"missing.asm", "a.asm"},
     "",
     1,
     "$A\r\n",
     "vostrel-convert: Cannot open file missing.asm: " + NoSuchFile + "\n",
     {}},
    {"a folder cannot be opened",
     {},
     {"."},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file .: " + IsAFolder + "\n",
     {}},
    {"-i on a folder says why",
     {},
     {"-i", "."},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file .: " + IsAFolder + "\n",
     {}},
    {"-o into a folder that is not there",
     {{"a.asm", "0A"}},
     {"-o", "nowhere/out.txt", "a.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot create file nowhere/out.txt: " + NoSuchFolder + "\n",
     {}},
    {"-i goes on after a missing file",
     {{"a.asm", "0A"}},
     {"-i", "missing.asm", "a.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file missing.asm: " + NoSuchFile + "\n",
     {{"a.asm", "$A\r\n"}}},
    {"after -- a name that starts with - is a file",
     {{"-x", "0F"}},
     {"--", "-x"},
     "",
     0,
     "$F\r\n",
     "",
     {}},
    {"options may follow the files",
     {{"a.asm", "0A"}},
     {"a.asm", "-o", "out.txt"},
     "",
     0,
     "",
     "",
     {{"out.txt", "$A\r\n"}}},
    {"unknown short option", {}, {"-x"}, "", 2, "", Usage("unknown option '-x'"), {}},
    {"unknown long option",
     {},
     {"--frobnicate"},
     "",
     2,
     "",
     Usage("unknown option '--frobnicate'"),
     {}},
    {"-o with several inputs",
     {{"a.asm", "0A"}, {"b.asm", "0B"}},
     {"-o", "out.txt", "a.asm", "b.asm"},
     "",
     2,
     "",
     Usage("-o takes one input file"),
     {}},
    {"-o without a file name", {}, {"-o"}, "", 2, "", Usage("option '-o' needs a file name"), {}},
    {"-i with standard input",
     {},
     {"-i"},
     "0A",
     2,
     "",
     Usage("-i needs FILEs: it cannot replace standard input"),
     {}},
    {"-i with - among the files",
     {{"a.asm", "0A"}},
     {"-i", "a.asm", "-"},
     "",
     2,
     "",
     Usage("-i cannot replace standard input"),
     {{"a.asm", "0A"}}},
    {"-i with -o",
     {{"a.asm", "0A"}},
     {"-i", "-o", "out.txt", "a.asm"},
     "",
     2,
     "",
     Usage("-i and -o cannot be used together"),
     {{"a.asm", "0A"}}},
    {"-c with -o",
     {{"a.asm", "0A"}},
     {"-c", "-o", "out.txt", "a.asm"},
     "",
     2,
     "",
     Usage("-c writes nothing: it takes neither -o nor -i"),
     {}},
    {"-c with -i, bundled",
     {{"a.asm", "0A"}},
     {"-ci", "a.asm"},
     "",
     2,
     "",
     Usage("-c writes nothing: it takes neither -o nor -i"),
     {{"a.asm", "0A"}}},
    {"--version", {}, {"--version"}, "", 0, "vostrel-convert " VOSTREL_VERSION "\n", "", {}},
    {"-o - is standard output, as - is standard input",
     {{"a.asm", "0A\n"}},
     {"-o", "-", "a.asm"},
     "",
     0,
     "$A\r\n",
     "",
     {}},
    {"--output=- with standard input", {}, {"--output=-"}, "0B", 0, "$B\r\n", "", {}},
    {"-o ./- names a file called -",
     {{"a.asm", "0A"}},
     {"-o", "./-", "a.asm"},
     "",
     0,
     "",
     "",
     {{"-", "$A\r\n"}}},
    {"-j with -d, where it would do nothing, is refused",
     {{"a.asm", "0A"}},
     {"-j", "4", "-d", "a.asm"},
     "",
     2,
     "",
     Usage("-j works on several files at once only with -i or -c"),
     {}},
    {"--jobs with -o is refused",
     {{"a.asm", "0A"}},
     {"--jobs=2", "-o", "out.asm", "a.asm"},
     "",
     2,
     "",
     Usage("-j works on several files at once only with -i or -c"),
     {}},
    {"-j to standard output is refused",
     {{"a.asm", "0A"}},
     {"-j2", "a.asm"},
     "",
     2,
     "",
     Usage("-j works on several files at once only with -i or -c"),
     {}},
    {"-j takes a number",
     {},
     {"-j", "x", "-c", "a"},
     "",
     2,
     "",
     Usage("option '-j' needs a number from 1 to 256"),
     {}},
    {"-j 0 is no number of jobs",
     {},
     {"-j0", "-c", "a"},
     "",
     2,
     "",
     Usage("option '-j' needs a number from 1 to 256"),
     {}},
    {"--jobs= beyond the limit",
     {},
     {"--jobs=257", "-c", "a"},
     "",
     2,
     "",
     Usage("option '--jobs' needs a number from 1 to 256"),
     {}},
    {"--jobs N with -i",
     {{"a.asm", "0A\n"}, {"b.asm", "0B\n"}},
     {"--jobs", "2", "-i", "a.asm", "b.asm"},
     "",
     0,
     "",
     "",
     {{"a.asm", "$A\r\n"}, {"b.asm", "$B\r\n"}}},
    {"-j joined to its number",
     {{"a.asm", "0A"}},
     {"-j4", "-c", "a.asm"},
     "",
     1,
     "a.asm\n",
     "",
     {}},
    {"-j bundled after -c", {{"a.asm", "0A"}}, {"-cj4", "a.asm"}, "", 1, "a.asm\n", "", {}},
    {"--jobs=N", {{"a.asm", "0A"}}, {"--jobs=2", "-c", "a.asm"}, "", 1, "a.asm\n", "", {}},
    {"-j at its limit", {{"a.asm", "0A"}}, {"-j", "256", "-c", "a.asm"}, "", 1, "a.asm\n", "", {}},
    {"-j last, without its number",
     {},
     {"-c", "-j"},
     "",
     2,
     "",
     Usage("option '-j' needs a number from 1 to 256"),
     {}},
    {"--jobs last, without its number",
     {},
     {"-c", "--jobs"},
     "",
     2,
     "",
     Usage("option '--jobs' needs a number from 1 to 256"),
     {}},
    {"--jobs= with nothing after it",
     {},
     {"--jobs=", "-c", "a"},
     "",
     2,
     "",
     Usage("option '--jobs' needs a number from 1 to 256"),
     {}},
    {"-j takes the rest of its bundle as the number",
     {{"a.asm", "0A"}},
     {"-j2i", "a.asm"},
     "",
     2,
     "",
     Usage("option '-j' needs a number from 1 to 256"),
     {{"a.asm", "0A"}}},
    {"a number with a sign is no number of jobs",
     {},
     {"-j", "+1", "-c", "a"},
     "",
     2,
     "",
     Usage("option '-j' needs a number from 1 to 256"),
     {}},
    {"--output last, without a file name",
     {},
     {"--output"},
     "",
     2,
     "",
     Usage("option '--output' needs a file name"),
     {}},
    {"--output= with nothing after it",
     {{"a.asm", "0A"}},
     {"--output=", "a.asm"},
     "",
     2,
     "",
     Usage("option '--output' needs a file name"),
     {}},
    {"--output FILE, apart",
     {{"a.asm", "0A"}},
     {"--output", "out.txt", "a.asm"},
     "",
     0,
     "",
     "",
     {{"out.txt", "$A\r\n"}}},
    {"-o takes the next argument as its file, though it starts with -",
     {{"a.asm", "0A"}},
     {"-o", "-c", "a.asm"},
     "",
     0,
     "",
     "",
     {{"-c", "$A\r\n"}, {"a.asm", "0A"}}},
    {"-o= makes = part of the name",
     {{"a.asm", "0A"}},
     {"-o=x", "a.asm"},
     "",
     0,
     "",
     "",
     {{"=x", "$A\r\n"}}},
    {"a long option is not taken abbreviated",
     {},
     {"--he"},
     "",
     2,
     "",
     Usage("unknown option '--he'"),
     {}},
    {"an abbreviated long option with its value",
     {{"a.asm", "0A"}},
     {"--out=x", "a.asm"},
     "",
     2,
     "",
     Usage("unknown option '--out=x'"),
     {}},
    {"--version abbreviated", {}, {"--vers"}, "", 2, "", Usage("unknown option '--vers'"), {}},
    {"a value for a long option that takes none",
     {{"a.asm", "0A"}},
     {"--check=yes", "a.asm"},
     "",
     2,
     "",
     Usage("unknown option '--check=yes'"),
     {}},
    {"--help= with a value", {}, {"--help=x"}, "", 2, "", Usage("unknown option '--help=x'"), {}},
    {"three dashes", {}, {"---x"}, "", 2, "", Usage("unknown option '---x'"), {}},
    {"a - inside a bundle",
     {{"a.asm", "0A"}},
     {"-c-", "a.asm"},
     "",
     2,
     "",
     Usage("unknown option '--'"),
     {}},
    {"an unknown option first in a bundle",
     {},
     {"-xc"},
     "",
     2,
     "",
     Usage("unknown option '-x'"),
     {}},
    {"an unknown option last in a bundle",
     {},
     {"-cx"},
     "",
     2,
     "",
     Usage("unknown option '-x'"),
     {}},
    {"-W is an unknown option, not a way to long ones",
     {},
     {"-W", "check"},
     "",
     2,
     "",
     Usage("unknown option '-W'"),
     {}},
    {"the first bad option is the one told",
     {},
     {"-x", "--frobnicate"},
     "",
     2,
     "",
     Usage("unknown option '-x'"),
     {}},
    {"a bad option after --help still fails",
     {},
     {"-h", "-x"},
     "",
     2,
     "",
     Usage("unknown option '-x'"),
     {}},
    {"--version wins over modes that do not go together",
     {},
     {"--version", "-i", "-o", "x", "a", "b"},
     "",
     0,
     "vostrel-convert " VOSTREL_VERSION "\n",
     "",
     {}},
    {"-- after -- is a file", {{"--", "0F"}}, {"--", "--"}, "", 0, "$F\r\n", "", {}},
    {"- after -- is still standard input for -i",
     {},
     {"-i", "--", "-"},
     "",
     2,
     "",
     Usage("-i cannot replace standard input"),
     {}},
    {"an empty argument is a file's name, quoted in the message",
     {},
     {""},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file '': " + NoSuchFolder + "\n",
     {}},
};

// A name's control bytes would reach the terminal inside a message (a name can retitle or clear
// it), so messages quote such a name as git does: C-style, in double quotes.
const std::string Hostile = "\033]2;PWNED\a\033[2J.asm";
// The doubled backslashes make this the literal text a message shows: ESC becomes the four
// characters \033, BEL becomes \a, and the whole stands in double quotes. Both strings must be
// defined above NameCases, because globals in one source file that are built at run time are built
// in the order they are defined.
const std::string HostileShown = "\"\\033]2;PWNED\\a\\033[2J.asm\"";

// Quoted names show bytes without a letter escape as three octal digits: 0x9B is 2*64 + 3*8 + 3
// and so \233, and DEL is \177. The bytes 0x80 to 0x9F are escaped when they stand alone or form a
// C1 control, but stay when they belong to a printable UTF-8 character, such as the 0x82 in
// \xe2\x82\xac. Literals like "c1\x9b" "2J.asm" are split because a hex escape would otherwise
// take the following 2 as one more digit.
const TProgramCase NameCases[] = {
    {"a warning quotes a name that holds escape sequences",
     {{Hostile, std::string("0A\n\0", 4)}},
     {Hostile},
     "",
     0,
     "$A\r\n",
     "vostrel-convert: warning: " + HostileShown +
         ": the text ends at the NUL byte at offset 3; 1 byte dropped\n",
     {}},
    {"a missing file's name with a line break",
     {},
     {"no\nsuch.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file \"no\\nsuch.asm\": No such file or directory\n",
     {}},
    {"-i not replacing a file with a tab and a CR in its name",
     {{"t\tx\r.asm", std::string("0A\n\0", 4)}},
     {"-i", "t\tx\r.asm"},
     "",
     1,
     "",
     "vostrel-convert: \"t\\tx\\r.asm\": not replaced, since the bytes after its NUL byte "
     "would be lost; convert it with -o instead\n",
     {}},
    {"-o into a folder whose name holds DEL and 0x01",
     {{"a.asm", "0A"}},
     {"-o", "no\x7f\x01/out.txt", "a.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot create file \"no\\177\\001/out.txt\": No such file or directory\n",
     {}},
    {"a C1 control, written in UTF-8, is a control too",
     {},
     {"c1\xc2\x9b"
      "2J.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file \"c1\\302\\2332J.asm\": No such file or directory\n",
     {}},
    {"-c lists such a name quoted",
     {{"e\x1b.asm", "0A\n"}},
     {"-c", "e\x1b.asm"},
     "",
     1,
     "\"e\\033.asm\"\n",
     "",
     {}},
    {"a name with a quote and a backslash is quoted, to tell it from a quoted one",
     {},
     {"\"q\\.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file \"\\\"q\\\\.asm\": No such file or directory\n",
     {}},
    {"a lone byte 0x9B, a CSI on a terminal that takes 8-bit controls, is escaped",
     {},
     {"c1\x9b"
      "2J.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file \"c1\\2332J.asm\": No such file or directory\n",
     {}},
    {"-c lists a name with a lone 0x85 quoted",
     {{"n\x85.asm", "0A\n"}},
     {"-c", "n\x85.asm"},
     "",
     1,
     "\"n\\205.asm\"\n",
     "",
     {}},
    {"UTF-8 whose second byte is in 0x80-0x9F stays as it is",
     {},
     {"\xe2\x82\xac\xdb\x9b.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file \xe2\x82\xac\xdb\x9b.asm: No such file or directory\n",
     {}},
    {"a name of printable bytes, UTF-8 among them, stays as it is",
     {},
     {"d\xc3\xa9j\xc3\xa0 vu.asm"},
     "",
     1,
     "",
     "vostrel-convert: Cannot open file d\xc3\xa9j\xc3\xa0 vu.asm: No such file or directory\n",
     {}},
};

// Runs one case in its own folder and compares exit status, output, errors and files, in that
// order. The checks are EXPECTs, so one mismatch does not hide the others or stop the rest of the
// table. The run is returned so that a caller can check more, as the test of names does.
TRun CheckRun(const TProgramCase& c) {
  TTempFolder folder;
  // Names are used byte for byte, control bytes included, so the folder must be on a file system
  // that takes them.
  for (const auto& [name, bytes] : c.Files) WriteFileBytes(folder.Path(name), bytes);
  const TRun run = RunProgram(folder, c.Args, c.Input);
  // Standard error goes into the message because an unexpected exit status is mostly explained
  // there.
  EXPECT_EQ(run.Exit, c.Exit) << c.Why << "; stderr: " << run.Errors;
  EXPECT_EQ(run.Output, c.Output) << c.Why << ": standard output " << ShowBytes(run.Output);
  // The empty expectation needs a branch of its own. Searching for an empty string succeeds at
  // position 0 in any text, so the find below would pass whatever the program had written.
  if (c.ErrorsHave.empty()) {
    EXPECT_EQ(run.Errors, "") << c.Why;
  } else {
    // A substring is enough here, so text before or after the expected part does not fail the
    // case. Tests that care about the whole of standard error compare it with EXPECT_EQ
    // themselves.
    EXPECT_NE(run.Errors.find(c.ErrorsHave), std::string::npos)
        << c.Why << ": standard error is " << ShowBytes(run.Errors) << ", expected it to hold "
        << ShowBytes(c.ErrorsHave);
  }
  // Only the files a case lists are compared. An input that must stay as it was has to be named in
  // FilesAfter too, as a.asm is in the first -o case.
  for (const auto& [name, bytes] : c.FilesAfter)
    EXPECT_EQ(ReadFileBytes(folder.Path(name)), bytes) << c.Why << ": file " << name;
  return run;
}

// Adds to the exact strings in the table a sweep over all the bytes each run wrote, so a control
// byte next to the expected part is found as well.
TEST(ConvertProgramTest, NamesInMessagesHoldNoControlBytes) {
  for (const TProgramCase& c : NameCases) {
    const TRun run = CheckRun(c);
    // The bytes are taken as unsigned char. With a signed char the 0xC3 of a UTF-8 name would be
    // -61, less than 0x20, and count as a control byte. LF and CR are let through, since messages
    // end with the one and converted lines with both.
    for (const unsigned char byte : run.Errors + run.Output)
      EXPECT_FALSE((byte < 0x20 && byte != '\n' && byte != '\r') || byte == 0x7F)
          << c.Why << ": byte " << int{byte} << " in " << ShowBytes(run.Errors + run.Output);
  }
}

// The returned runs are dropped, as CheckRun has made all the comparisons by then.
TEST(ConvertProgramTest, TableOfRuns) {
  for (const TProgramCase& c : ProgramCases) CheckRun(c);
}

// POSIXLY_CORRECT asks option parsers to stop at the first FILE; the options still come anywhere.
TEST(ConvertProgramTest, TableOfRunsUnderPosixlyCorrect) {
  // The test ends by unsetting the variable, not by putting an old value back, so it refuses to
  // start when there is one. An ASSERT is needed here: it leaves the test before setenv has
  // changed anything.
  ASSERT_EQ(std::getenv("POSIXLY_CORRECT"), nullptr) << "the test's own setting would be lost";
  ::setenv("POSIXLY_CORRECT", "1", 1);
  // The same expectations as without the variable. In the case {"a.asm", "-o", "out.txt"}, a
  // parser that stopped at a.asm would take -o and out.txt as input files, and out.txt would not
  // be written. The checks in CheckRun do not end the test, so a failed case still reaches the
  // unsetenv below.
  for (const TProgramCase& c : ProgramCases) CheckRun(c);
  ::unsetenv("POSIXLY_CORRECT");
}

// The second argument, -i without a file, is refused with exit status 2 when it stands alone, as
// the table shows. Exit status 0 here therefore proves that the help option took precedence.
TEST(ConvertProgramTest, HelpGoesToStandardOutput) {
  TTempFolder folder;
  for (const char* option : {"--help", "-h"}) {
    const TRun run = RunProgram(folder, {option, "-i"});  // help wins over a bad combination
    EXPECT_EQ(run.Exit, 0) << option;
    // Only the first line and the mention of one long option are fixed, so the rest of the help
    // text can be reworded without touching this test.
    EXPECT_TRUE(run.Output.starts_with("Usage: vostrel-convert [OPTION]... [FILE]...\n"))
        << option << ": " << ShowBytes(run.Output);
    EXPECT_NE(run.Output.find("--in-place"), std::string::npos) << option;
    EXPECT_EQ(run.Errors, "") << option;
  }
}

// One file needs converting and the other is already in its final form, and a single -i run gets
// both. The first must be replaced without losing its permission bits; the second must keep its
// inode, its time and its mode.
TEST(ConvertProgramTest, InPlaceKeepsPermissionsAndLeavesUnchangedFilesAlone) {
  TTempFolder folder;
  const std::string changed = folder.Path("changed.asm"), unchanged = folder.Path("same.asm");
  WriteFileBytes(changed, "mov al,0Fh\n");
  WriteFileBytes(unchanged, "mov al,$Fh\r\n");
  // The modes are set by chmod because the mode given when a file is created is cut down by the
  // umask. 0750 and 0604 are unusual enough that a file made anew with default permissions would
  // not have them by chance.
  ASSERT_EQ(::chmod(changed.c_str(), 0750), 0);
  ASSERT_EQ(::chmod(unchanged.c_str(), 0604), 0);
  // An old time, so that a rewrite within the same second still shows.
  const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, unchanged.c_str(), old, 0), 0);
  struct stat before {};
  // The state is recorded after chmod and utimensat, so that before holds the old time set above
  // and is what the run must leave.
  ASSERT_EQ(::stat(unchanged.c_str(), &before), 0);

  const TRun run = RunProgram(folder, {"-i", "changed.asm", "same.asm"});
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(ReadFileBytes(changed), "mov al,$Fh\r\n");

  struct stat after {};
  ASSERT_EQ(::stat(changed.c_str(), &after), 0);
  // st_mode also holds the file's type. The mask 07777 keeps the permission, set-ID and sticky
  // bits: a regular file's 0100750 becomes 0750.
  EXPECT_EQ(after.st_mode & 07777, 0750u) << "the replaced file keeps its permission bits";
  ASSERT_EQ(::stat(unchanged.c_str(), &after), 0);
  // The inode and the time catch different things. Putting a new file in the old one's place
  // changes the inode, while writing the same bytes into the old file keeps the inode and moves
  // the time.
  EXPECT_EQ(after.st_ino, before.st_ino) << "an unchanged file is not replaced";
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec) << "an unchanged file is not rewritten";
  EXPECT_EQ(after.st_mode & 07777, 0604u);
}

// Writes to /dev/full fail with "no space left on device", so this shows that the program notices
// failed writes in its different kinds of output: converted text, the -c list, the help and the
// version.
TEST(ConvertProgramTest, AFullStandardOutputIsAFailure) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "0A\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"a.asm"}, {"-c", "a.asm"}, {"--help"}, {"--version"}}) {
    const TRun run = RunProgram(folder, args, "", "/dev/full");
    // For -c the status alone proves little, since a.asm would change and gives 1 anyway. The
    // message checked next is what shows that the write failed.
    EXPECT_EQ(run.Exit, 1) << "args " << args.front() << "; stderr " << run.Errors;
    EXPECT_NE(run.Errors.find("vostrel-convert: Stream write error: " + NoSpace + "\n"),
              std::string::npos)
        << "args " << args.front() << ": " << ShowBytes(run.Errors);
  }
}

// Several read buffers' worth: lines and literals cross the buffer's edges.
TEST(ConvertProgramTest, LargeFilesAndLongLinesMatchTheWindow) {
  // The three inputs share this folder and its file names. big.asm and out.txt are written over
  // each time, so the last and smallest result, about 3 MB, replaces one of more than 5 MB, and
  // leftover bytes at its end would show.
  TTempFolder folder;
  // Each piece added below is 17 bytes long, so 294,118 of them make 5,000,006 bytes. As 17 is
  // odd, the pieces shift against any buffer whose size is a power of two, and its edge falls at
  // different places in a number or a quoted literal.
  std::string longLine;
  while (longLine.size() < 5'000'000) longLine += "db 0FFh,'0A',x0B ";
  std::string lines;
  // The loop runs until the size is reached, not for a fixed count. The growing labels vary the
  // length of the lines; i = 100, for example, gives the operand 03Ah, since 100 % 97 is 3.
  for (int i = 0; lines.size() < 3'000'000; ++i)
    lines += "label" + std::to_string(i) + ":\tmov\tax,0" + std::to_string(i % 97) + "Ah ; 0ops\n";
  const std::pair<const char*, std::string> inputs[] = {
      {"a line of 5 MB without a line break", longLine},
      {"a line of 5 MB between short ones", "0A\n" + longLine + "\r\n0B"},
      {"3 MB of LF lines", lines},
  };
  for (const auto& [why, bytes] : inputs) {
    WriteFileBytes(folder.Path("big.asm"), bytes);
    // The expected bytes come from the conversion run inside this test, so the comparisons below
    // show that the program and the window agree, not that either is right. The small cases with
    // written-out results cover that.
    const std::string expected = ConvertAsWindow(folder, bytes);
    const TRun fromFile = RunProgram(folder, {"big.asm"});
    EXPECT_EQ(fromFile.Exit, 0) << why << ": " << fromFile.Errors;
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both of them on a
    // mismatch, several megabytes each. The sizes are printed instead.
    EXPECT_TRUE(fromFile.Output == expected) << why << ": from a file, " << fromFile.Output.size()
                                             << " bytes, expected " << expected.size();
    // Despite the name, standard input is a regular file here, because RunProgram writes the bytes
    // to .stdin and opens that.
    const TRun fromPipe = RunProgram(folder, {}, bytes);
    EXPECT_TRUE(fromPipe.Output == expected) << why << ": from standard input";
    const TRun saved = RunProgram(folder, {"-o", "out.txt", "big.asm"});
    EXPECT_EQ(saved.Exit, 0) << why;
    EXPECT_TRUE(ReadFileBytes(folder.Path("out.txt")) == expected) << why << ": with -o";
  }
}

TEST(ConvertProgramTest, ManyJobsKeepTheOrderOfTheFiles) {
  // Files of every kind, so that the outcomes differ: changed, unchanged, missing, cut at a NUL.
  constexpr int FileCount = 300;
  TTempFolder folder;
  std::vector<std::string> names;
  // Missing files get no entry, so the last loop does not try to read them.
  std::vector<std::pair<std::string, std::string>> expected;  // name, bytes after -i
  for (int i = 0; i < FileCount; ++i) {
    const std::string name = "f" + std::to_string(i) + ".asm";
    names.push_back(name);
    // The remainder picks the kind of file, so neighbouring files differ in outcome and there are
    // 75 of each kind. The loop that builds expectedErrors relies on the same remainders, 2 for
    // missing and 3 for cut at a NUL byte, and must change along with these.
    switch (i % 4) {
      case 0:
        // For i = 4 the file holds "mov al,04Ah" and must become "mov al,$4Ah", with the LF turned
        // into CR LF.
        WriteFileBytes(folder.Path(name), "mov al,0" + std::to_string(i % 10) + "Ah\n");
        expected.emplace_back(name, "mov al,$" + std::to_string(i % 10) + "Ah\r\n");
        break;
      case 1:
        WriteFileBytes(folder.Path(name), "mov al,$Fh\r\n");
        expected.emplace_back(name, "mov al,$Fh\r\n");
        break;
      case 2:
        // The name is already in names, so the program is still asked for this file and has to
        // report it in its turn.
        break;  // missing
      case 3:
        // The length 8 covers the 3 bytes before the NUL, the NUL and "rest". The 8 - 3 = 5 bytes
        // from the NUL on are those the warning counts. With -i the file must stay as it is, hence
        // the same bytes in expected.
        WriteFileBytes(folder.Path(name), std::string("0A\n\0rest", 8));
        expected.emplace_back(name, std::string("0A\n\0rest", 8));
        break;
    }
  }
  // Passes the same 300 names in the same order each time, so that two runs differ in nothing but
  // the mode and the number of jobs.
  const auto withJobs = [&](const std::string& mode, const std::string& jobs) {
    std::vector<std::string> args{mode, "-j", jobs};
    args.insert(args.end(), names.begin(), names.end());
    return RunProgram(folder, args);
  };
  // The -c runs must come before the -i run. They write nothing, so both see the same files,
  // whereas after -i the changed files would be in their final form and drop out of the list.
  const TRun checkOne = withJobs("-c", "1");
  const TRun checkMany = withJobs("-c", "16");
  EXPECT_EQ(checkOne.Exit, 1);
  EXPECT_EQ(checkMany.Exit, 1);
  EXPECT_EQ(checkMany.Output, checkOne.Output) << "the -c list in the order of the FILEs";
  EXPECT_EQ(checkMany.Errors, checkOne.Errors) << "the messages in the order of the FILEs";
  // Comparing the two runs would not notice an order that is wrong in both, so the start of the
  // list is fixed as well. f1 is unchanged and f2 is missing, which leaves f0, f3 and f4 as the
  // first three names.
  EXPECT_NE(checkOne.Output.find("f0.asm\nf3.asm\nf4.asm\n"), std::string::npos)
      << checkOne.Output.substr(0, 100);

  const TRun inPlace = withJobs("-i", "16");
  EXPECT_EQ(inPlace.Exit, 1);
  std::string expectedErrors;
  // Builds the whole of standard error in the order of the files: one line for a missing file, two
  // for one cut at a NUL byte. The comparison is exact, so messages of different jobs may neither
  // mix nor change places.
  for (int i = 0; i < FileCount; ++i) {
    const std::string name = "f" + std::to_string(i) + ".asm";
    if (i % 4 == 2)
      expectedErrors += "vostrel-convert: Cannot open file " + name + ": " + NoSuchFile + "\n";
    if (i % 4 == 3)
      expectedErrors += "vostrel-convert: warning: " + name +
                        ": the text ends at the NUL byte at offset 3; 5 bytes dropped\n"
                        "vostrel-convert: " +
                        name +
                        ": not replaced, since the bytes after its NUL byte would be lost; "
                        "convert it with -o instead\n";
  }
  EXPECT_EQ(inPlace.Errors, expectedErrors);
  for (const auto& [name, bytes] : expected)
    EXPECT_EQ(ShowBytes(ReadFileBytes(folder.Path(name))), ShowBytes(bytes)) << name;
}

}  // namespace

namespace {

// Runs the program in folder with setup's descriptors; standard output, unless setup gives one,
// into a pipe as RunChild reads it.
TRun RunWith(const TTempFolder& folder, const std::vector<std::string>& args, TChildSetup setup) {
  // Unlike RunProgram, this makes no files for standard input and output. The descriptors in setup
  // remain the caller's, who opens them before and closes them after the run.
  std::vector<std::string> command{ProgramPath};
  command.insert(command.end(), args.begin(), args.end());
  return RunChild(folder.Path(), command, setup);
}

// Started without standard input or output, the program takes /dev/null for them, so that no
// file it opens takes their numbers; still, reading the one or writing the other fails as it
// would on the closed descriptor, and nothing is replaced for it.
TEST(ConvertProgramTest, AClosedStandardInputOrOutputIsAFailure) {
  const std::string badInput = "vostrel-convert: -: Stream read error: " + BadDescriptor + "\n";
  const std::string badOutput = "vostrel-convert: Stream write error: " + BadDescriptor + "\n";
  // Each case closes one or both of the standard descriptors. Errors is compared whole here, so an
  // empty string means that nothing at all may be written to standard error.
  const struct {
    const char* Why;
    std::vector<int> Closed;
    std::vector<std::string> Args;
    // Trouble gives 2 with -d and 1 in the other modes, so the same closed descriptor appears with
    // both values.
    int Exit;
    std::string Errors;
    // "old" without a line break shows whether the file was touched: -i turns it into "old\r\n", a
    // successful -o into "$A\r\n", and a failed run must leave it alone.
    std::string TargetAfter;  // tgt.asm
  } cases[] = {
      {"-o from a closed standard input", {STDIN_FILENO}, {"-o", "tgt.asm"}, 1, badInput, "old"},
      {"-o - from a closed standard input",
       {STDIN_FILENO},
       {"-o", "tgt.asm", "-"},
       1,
       badInput,
       "old"},
      {"to standard output from a closed standard input", {STDIN_FILENO}, {}, 1, badInput, "old"},
      {"-c of a closed standard input", {STDIN_FILENO}, {"-c", "-"}, 1, badInput, "old"},
      {"-d of a closed standard input", {STDIN_FILENO}, {"-d"}, 2, badInput, "old"},
      {"to a closed standard output", {STDOUT_FILENO}, {"a.asm"}, 1, badOutput, "old"},
      {"-d to a closed standard output", {STDOUT_FILENO}, {"-d", "a.asm"}, 2, badOutput, "old"},
      {"-c listing into a closed standard output",
       {STDOUT_FILENO},
       {"-c", "a.asm"},
       1,
       badOutput,
       "old"},
      {"-o /dev/stdout, closed",
       {STDOUT_FILENO},
       {"-o", "/dev/stdout", "a.asm"},
       1,
       "vostrel-convert: Cannot create file /dev/stdout: Bad file descriptor\n",
       "old"},
      {"-o with both closed writes no standard descriptor",
       {STDIN_FILENO, STDOUT_FILENO},
       {"-o", "tgt.asm", "a.asm"},
       0,
       "",
       "$A\r\n"},
      {"-i with both closed", {STDIN_FILENO, STDOUT_FILENO}, {"-i", "tgt.asm"}, 0, "", "old\r\n"},
      {"-c with nothing to list needs no standard output",
       {STDOUT_FILENO},
       {"-c", "same.asm"},
       0,
       "",
       "old"},
  };
  for (const auto& c : cases) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("a.asm"), "0A\n");
    WriteFileBytes(folder.Path("tgt.asm"), "old");
    // This file is in its final form already, so -c has nothing to list and its closed standard
    // output must not matter.
    WriteFileBytes(folder.Path("same.asm"), "nop\r\n");
    // Standard input is given a readable file on purpose. If it were not really closed in the
    // program, the run would convert "0A" and succeed instead of failing.
    const int input = ::open(folder.Path("a.asm").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    TChildSetup setup;
    setup.Input = input;  // there, unless closed: a read would find text
    setup.Closed = c.Closed;
    const TRun run = RunWith(folder, c.Args, setup);
    ::close(input);
    EXPECT_EQ(run.Exit, c.Exit) << c.Why << ": " << run.Errors;
    EXPECT_EQ(run.Errors, c.Errors) << c.Why;
    EXPECT_EQ(ReadFileBytes(folder.Path("tgt.asm")), c.TargetAfter) << c.Why;
    // No case names a.asm as a file to write, so its bytes must survive even where standard input
    // and output are both closed.
    EXPECT_EQ(ReadFileBytes(folder.Path("a.asm")), "0A\n") << c.Why;
  }
}

// "vostrel-convert *.asm >> all.asm" must not read its own output back: the input that is the
// file standard output writes into is refused, as cat refuses it, and the others are converted.
TEST(ConvertProgramTest, AnInputThatIsStandardOutputIsRefused) {
  const std::string refused = ": input file is output file\n";
  // The flags decide what AllAfter looks like. With O_APPEND the old "0X" line stays in front and
  // the results of a.asm and b.asm follow it. With no flag, writing would start over that line, so
  // finding it intact shows that nothing was written. With O_TRUNC the file is empty before the
  // program starts, so there is nothing to read back and the run succeeds.
  const struct {
    const char* Why;
    std::vector<std::string> Args;
    bool AllAsInput;  // standard input is all.asm too
    int Flags;        // how standard output is opened on all.asm
    int Exit;
    std::string Errors;
    std::string AllAfter;
  } cases[] = {
      {"appended to, among others",
       {"a.asm", "all.asm", "b.asm"},
       false,
       O_APPEND,
       1,
       "vostrel-convert: all.asm" + refused,
       "0X\n$A\r\n$B\r\n"},
      {"appended to, alone",
       {"all.asm"},
       false,
       O_APPEND,
       1,
       "vostrel-convert: all.asm" + refused,
       "0X\n"},
      {"by another name",
       {"./all.asm"},
       false,
       O_APPEND,
       1,
       "vostrel-convert: ./all.asm" + refused,
       "0X\n"},
      {"as standard input", {}, true, O_APPEND, 1, "vostrel-convert: -" + refused, "0X\n"},
      {"written over from its start",
       {"all.asm"},
       false,
       0,
       1,
       "vostrel-convert: all.asm" + refused,
       "0X\n"},
      {"--diff appended to it",
       {"-d", "all.asm", "a.asm"},
       false,
       O_APPEND,
       2,
       "vostrel-convert: all.asm" + refused,
       "0X\n--- a.asm\n+++ a.asm\n@@ -1 +1 @@\n-0A\n+$A\n"
       "# a.asm: 1 line ends with LF or CR alone; the conversion ends every line with CR LF\n"},
      {"emptied first, so nothing is read back",
       {"all.asm", "a.asm"},
       false,
       O_TRUNC,
       0,
       "",
       "$A\r\n"},
  };
  for (const auto& c : cases) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("a.asm"), "0A\n");
    WriteFileBytes(folder.Path("b.asm"), "0B\n");
    WriteFileBytes(folder.Path("all.asm"), "0X\n");
    TChildSetup setup;
    // Must follow the WriteFileBytes calls: O_TRUNC takes effect at this open, and writing "0X"
    // afterwards would fill the file again. O_CREAT is not needed, as the file exists by now.
    setup.Output = ::open(folder.Path("all.asm").c_str(), O_WRONLY | O_CLOEXEC | c.Flags);
    // -1 stands for no descriptor given, and the close after the run checks for it.
    setup.Input = c.AllAsInput ? ::open(folder.Path("all.asm").c_str(), O_RDONLY | O_CLOEXEC) : -1;
    ASSERT_GE(setup.Output, 0);
    const TRun run = RunWith(folder, c.Args, setup);
    ::close(setup.Output);
    if (setup.Input >= 0) ::close(setup.Input);
    EXPECT_EQ(run.Exit, c.Exit) << c.Why << ": " << run.Errors;
    EXPECT_EQ(run.Errors, c.Errors) << c.Why;
    EXPECT_EQ(ShowBytes(ReadFileBytes(folder.Path("all.asm"))), ShowBytes(c.AllAfter)) << c.Why;
  }
}

// A terminal that is both standard input and output is no file read back: what is typed there is
// converted.
TEST(ConvertProgramTest, ATerminalThatIsInputAndOutputIsConverted) {
  // Under wine the terminal is the program's console, which takes no end of input from it; a
  // console is a character device there, never a file.
  if (ConvertIsWindows) GTEST_SKIP() << "a terminal is the program's console under wine";
  // Opens the controlling side of a new pseudo-terminal; the program gets the other side. O_NOCTTY
  // keeps the terminal from becoming the controlling terminal of the test process.
  const int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // A build chroot may have no /dev/pts.
  if (terminal < 0) GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  // grantpt and unlockpt must both come before the other side is opened by the name from ptsname,
  // since a terminal that is still locked cannot be opened.
  ASSERT_EQ(::grantpt(terminal), 0);
  ASSERT_EQ(::unlockpt(terminal), 0);
  TChildSetup setup;
  // Input and output share one descriptor, so the program sees the same device on both. For a
  // regular file that is the very condition on which the test above expects a refusal. There is
  // also just one number to close afterwards.
  setup.Input = setup.Output = ::open(::ptsname(terminal), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (setup.Input < 0) {
    ::close(terminal);
    GTEST_SKIP() << "no pseudo-terminal here: " << std::strerror(errno);
  }
  // The byte 0x04 means the end of input to a terminal in its usual line mode, and it does so only
  // at the start of a line, so it has to follow the LF.
  const std::string typed = "0A\n\x04";  // a line, then the end of the input
  // What is written before the program starts waits in the terminal until it is read, so no second
  // thread has to type while RunWith waits.
  ASSERT_EQ(::write(terminal, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  const TRun run = RunWith(TTempFolder(), {}, setup);
  ::close(setup.Input);
  std::string shown;  // what the terminal shows: the echo of what was typed, then its conversion
  char buffer[256];
  // The loop ends when read fails, which on Linux happens once the other side is closed everywhere
  // and what it wrote has been read. setup.Input must therefore be closed first; with it still
  // open, this read would wait for more.
  for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;) shown.append(buffer, got);
  ::close(terminal);
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  // The echo of the typed line holds "0A", not "$A", so finding "$A" proves that the conversion
  // was written. The whole text is not compared, because the terminal adds its echo and may change
  // line ends.
  EXPECT_NE(shown.find("$A"), std::string::npos) << ShowBytes(shown);
}

// A file named twice, by the same name or another (a link), is one file: -i converts it once,
// and the others that name it succeed with it, whatever the number of jobs.
TEST(ConvertProgramTest, TheSameFileNamedTwiceIsConvertedOnce) {
  for (const char* jobs : {"1", "8"}) {
    // With several jobs the order in which the names are taken up can differ from run to run, so
    // each setting is tried ten times, each time on new files.
    for (int round = 0; round < 10; ++round) {
      TTempFolder folder;
      std::vector<std::string> args{"-i", "-j", jobs};
      for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".asm";
        WriteFileBytes(folder.Path(name), "mov al,0" + std::to_string(i) + "Ah\n");
        // The link's target is a bare name, which is resolved from the folder the link is in, so
        // lf0.asm leads to the f0.asm beside it.
        ASSERT_EQ(::symlink(name.c_str(), folder.Path("l" + name).c_str()), 0);
        // Four names for each file make 32 arguments for 8 files: the plain name twice, one with
        // ./ in front and one through the link. Names that belong together stand side by side, so
        // with 8 jobs they are likely to be worked on at the same time.
        for (const std::string& same : {name, "./" + name, "l" + name, name}) args.push_back(same);
      }
      const TRun run = RunProgram(folder, args);
      EXPECT_EQ(run.Exit, 0) << "-j " << jobs << ": " << run.Errors;
      EXPECT_EQ(run.Errors, "") << "-j " << jobs;
      for (int i = 0; i < 8; ++i) {
        const std::string name = "f" + std::to_string(i) + ".asm";
        EXPECT_EQ(ReadFileBytes(folder.Path(name)), "mov al,$" + std::to_string(i) + "Ah\r\n");
        // Putting a new file in place under the link's own name would turn the link into a regular
        // file. The result has to land in the file the link leads to.
        EXPECT_TRUE(std::filesystem::is_symlink(folder.Path("l" + name))) << "the link stays";
      }
      // HasFailure also sees failed EXPECTs, so the test stops after the first bad round instead
      // of repeating its messages for up to 20 rounds.
      if (::testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
