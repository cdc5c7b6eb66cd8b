// vostrel-convert.exe run as a Windows user runs it: from a command line as cmd passes it (the
// program splits it, expands its wildcards, takes /?), in a fresh folder, its output, messages and
// exit status looked at. Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TempFolder.h"
#include "cli/windows/Arguments.h"
#include "document/windows/WindowsFile.h"

namespace {

struct TConverterRun {
  DWORD Exit = 0;
  std::string Output;
  std::string Errors;
};

// vostrel-convert.exe, where the build puts it relative to the tests.
std::wstring ConverterPath() {
  wchar_t self[MAX_PATH + 1];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, std::size(self));
  std::wstring path(self, length);
  path.resize(path.find_last_of(L"\\/") + 1);
  path += WideName(VOSTREL_CONVERT_FROM_TESTS);
  std::replace(path.begin(), path.end(), L'/', L'\\');
  return path;
}

HANDLE Inheritable(const std::wstring& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                       disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Runs the converter in folder with the command line "vostrel-convert " + arguments, as cmd
// would start it: the line as typed, quotes and all.
TConverterRun RunConverter(const TTempFolder& folder, const std::wstring& arguments) {
  const std::wstring out = WideName(folder.Path(".stdout")), err = WideName(folder.Path(".stderr"));
  const HANDLE input = Inheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);
  const HANDLE output = Inheritable(out, GENERIC_WRITE, CREATE_ALWAYS);
  const HANDLE errors = Inheritable(err, GENERIC_WRITE, CREATE_ALWAYS);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = errors;
  PROCESS_INFORMATION process{};
  std::wstring line = L"vostrel-convert " + arguments;
  const std::wstring program = ConverterPath();
  std::wstring where = WideName(folder.Path());
  std::replace(where.begin(), where.end(), L'/', L'\\');
  TConverterRun run;
  const BOOL started = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0,
                                        nullptr, where.c_str(), &startup, &process);
  for (const HANDLE handle : {input, output, errors}) ::CloseHandle(handle);
  if (!started) {
    ADD_FAILURE() << "cannot start " << Utf8Name(program) << ": "
                  << WindowsErrorReason(::GetLastError());
    return run;
  }
  ::WaitForSingleObject(process.hProcess, INFINITE);
  ::GetExitCodeProcess(process.hProcess, &run.Exit);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(process.hThread);
  run.Output = ReadFileBytes(folder.Path(".stdout"));
  run.Errors = ReadFileBytes(folder.Path(".stderr"));
  ::DeleteFileW(out.c_str());
  ::DeleteFileW(err.c_str());
  return run;
}

constexpr const char* Unconverted = "mov ax,0FFh\n";

void MakeFiles(const TTempFolder& folder, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    const std::size_t slash = name.find_last_of('/');
    if (slash != std::string::npos)
      ::CreateDirectoryW(WideName(folder.Path(name.substr(0, slash))).c_str(), nullptr);
    WriteFileBytes(folder.Path(name), Unconverted);
  }
}

}  // namespace

// cmd leaves wildcards to the program: they are expanded as a Linux shell would expand them, in
// the order of the names' bytes; a quoted one is a name, and one that matches nothing stays as
// typed, to be reported missing.
TEST(WindowsProgram, WildcardsAreExpandedUnlessQuoted) {
  struct TCase {
    const wchar_t* Arguments;
    std::string Output;
    std::string ErrorsHave;
    DWORD Exit;
  };
  const TCase cases[] = {
      {L"-c *.asm", "Z.asm\na.asm\nb.asm\nc d.asm\n", "", 1},
      {L"-c ?.asm", "Z.asm\na.asm\nb.asm\n", "", 1},
      {L"-c sub\\*.asm", "sub\\x.asm\n", "", 1},
      {L"-c sub/*.asm", "sub/x.asm\n", "", 1},
      {L"-c \"sub\"\\*.asm", "sub\\x.asm\n", "", 1},
      {L"-c *.ASM", "Z.asm\na.asm\nb.asm\nc d.asm\n", "", 1},
      {L"-c \"*.asm\"", "", "*.asm", 1},
      {L"-c none*.asm", "", "none*.asm", 1},
      {L"-c a.asm *.inc", "a.asm\nw.inc\n", "", 1},
  };
  TTempFolder folder;
  MakeFiles(folder, {"a.asm", "b.asm", "Z.asm", "c d.asm", "w.inc", "a.asmx", "sub/x.asm"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8Name(c.Arguments));
    const TConverterRun run = RunConverter(folder, c.Arguments);
    EXPECT_EQ(run.Output, c.Output);
    EXPECT_EQ(run.Exit, c.Exit);
    if (c.ErrorsHave.empty())
      EXPECT_EQ(run.Errors, "");
    else
      EXPECT_NE(run.Errors.find(c.ErrorsHave), std::string::npos) << run.Errors;
  }
}

// /? is how a Windows user asks for help.
TEST(WindowsProgram, SlashQuestionMarkPrintsTheHelp) {
  TTempFolder folder;
  const TConverterRun help = RunConverter(folder, L"--help");
  const TConverterRun asked = RunConverter(folder, L"/?");
  EXPECT_EQ(asked.Exit, 0U) << asked.Errors;
  EXPECT_EQ(asked.Output, help.Output);
  EXPECT_NE(asked.Output.find("Usage: vostrel-convert"), std::string::npos);
}

// '\' parts folders on Windows: names show as they were typed, never quoted for it, and a diff's
// headers part them with '/' as git writes them, so that git apply and patch take the diff on
// either system.
TEST(WindowsProgram, BackslashNamesShowAsTyped) {
  struct TCase {
    const wchar_t* Arguments;
    std::string OutputBegins;
    std::string ErrorsBegin;
  };
  const TCase cases[] = {
      {L"-c sub\\a.asm", "sub\\a.asm\n", ""},
      {L"-c .\\sub\\a.asm sub/a.asm", ".\\sub\\a.asm\nsub/a.asm\n", ""},
      {L"sub\\missing.asm", "", "vostrel-convert: Cannot open file sub\\missing.asm: "},
      {L"-i sub\\missing.asm", "", "vostrel-convert: Cannot open file sub\\missing.asm: "},
      {L"--diff sub\\a.asm", "--- sub/a.asm\n+++ sub/a.asm\n@@ -1 +1 @@\n", ""},
      {L"--diff .\\sub\\a.asm", "--- sub/a.asm\n+++ sub/a.asm\n", ""},
  };
  TTempFolder folder;
  MakeFiles(folder, {"sub/a.asm"});
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8Name(c.Arguments));
    const TConverterRun run = RunConverter(folder, c.Arguments);
    EXPECT_EQ(run.Output.substr(0, c.OutputBegins.size()), c.OutputBegins) << run.Output;
    if (c.ErrorsBegin.empty())
      EXPECT_EQ(run.Errors, "");
    else
      EXPECT_EQ(run.Errors.substr(0, c.ErrorsBegin.size()), c.ErrorsBegin) << run.Errors;
  }
}
