// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// vostrel-convert.exe run as a Windows user runs it: from a command line as cmd passes it (the
// program splits it, expands its wildcards, takes /?), in a fresh folder, its output, messages and
// exit status looked at. Windows only.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>
#include <string>
#include <utility>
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

// This process's environment with the variables named in changed set as given there, as a block
// for CreateProcessW.
std::wstring EnvironmentWith(const std::vector<std::pair<std::wstring, std::wstring>>& changed) {
  std::wstring block;
  const LPWCH current = ::GetEnvironmentStringsW();
  for (const wchar_t* entry = current; *entry != L'\0'; entry += std::wcslen(entry) + 1) {
    const std::wstring_view text = entry;
    bool replaced = false;
    for (const auto& [name, value] : changed)
      replaced = replaced ||
                 (text.size() > name.size() && text[name.size()] == L'=' &&
                  ::CompareStringOrdinal(text.data(), static_cast<int>(name.size()), name.data(),
                                         static_cast<int>(name.size()), TRUE) == CSTR_EQUAL);
    if (!replaced) block.append(text).push_back(L'\0');
  }
  ::FreeEnvironmentStringsW(current);
  for (const auto& [name, value] : changed) block.append(name + L"=" + value).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

// Runs the converter in folder with the command line "vostrel-convert " + arguments, as cmd
// would start it: the line as typed, quotes and all; environment: a block for it, else this
// process's own.
TConverterRun RunConverter(const TTempFolder& folder, const std::wstring& arguments,
                           const std::wstring& environment = L"") {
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
  std::wstring block = environment;
  const BOOL started = ::CreateProcessW(
      program.c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
      block.empty() ? nullptr : block.data(), where.c_str(), &startup, &process);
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

// The reasons are Windows' own words, in the message of the same class as on Linux: what cannot be
// replaced (a device in any folder, NUL, COM1 with any extension) is told so; a folder, a missing
// file and a folder for temporary files that is not there say why in the system's words.
TEST(WindowsProgram, FailuresAreToldInWindowsWords) {
  TTempFolder folder;
  MakeFiles(folder, {"a.asm"});
  const std::string readOnce =
      ": not replaced, since it can be read only once (a pipe or device); convert it with -o "
      "instead\n";
  struct TCase {
    const wchar_t* Arguments;
    std::string Errors;
  };
  const TCase cases[] = {
      {L"-i NUL", "vostrel-convert: NUL" + readOnce},
      {L"-i com1.asm", "vostrel-convert: com1.asm" + readOnce},
      {L"-i a.asm nul.txt", "vostrel-convert: nul.txt" + readOnce},
      {L"-i .",
       "vostrel-convert: Cannot open file .: " + WindowsErrorReason(ERROR_ACCESS_DENIED) + "\n"},
      {L".",
       "vostrel-convert: Cannot open file .: " + WindowsErrorReason(ERROR_ACCESS_DENIED) + "\n"},
      {L"missing.asm", "vostrel-convert: Cannot open file missing.asm: " +
                           WindowsErrorReason(ERROR_FILE_NOT_FOUND) + "\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8Name(c.Arguments));
    const TConverterRun run = RunConverter(folder, c.Arguments);
    EXPECT_EQ(run.Errors, c.Errors);
    EXPECT_EQ(run.Exit, 1U);
  }
}

TEST(WindowsProgram, ADiffWithNoFolderForTemporaryFilesSaysWhyInWindowsWords) {
  TTempFolder folder;
  // More changes than a diff holds in memory: the rest goes to a temporary file.
  std::string large;
  for (int line = 0; line < 400000; ++line) large += "mov ax,0FFh\n";
  WriteFileBytes(folder.Path("large.asm"), large);
  const std::string nowhere = folder.Path("nowhere");
  std::wstring wideNowhere = WideName(nowhere);
  std::replace(wideNowhere.begin(), wideNowhere.end(), L'/', L'\\');
  wchar_t name[MAX_PATH + 1];
  ASSERT_EQ(::GetTempFileNameW((wideNowhere + L"\\").c_str(), L"vdf", 0, name), 0U);
  const std::string reason = WindowsErrorReason(::GetLastError());
  const TConverterRun run =
      RunConverter(folder, L"--diff large.asm",
                   EnvironmentWith({{L"TMP", wideNowhere}, {L"TEMP", wideNowhere}}));
  EXPECT_EQ(run.Exit, 2U);
  EXPECT_NE(run.Errors.find(": " + reason + "\n"), std::string::npos) << run.Errors;
  EXPECT_EQ(run.Errors.find(std::strerror(EACCES)), std::string::npos) << run.Errors;
}

// A console the converter writes into keeps its code page: a file of the console's own code page
// (CP866, say) still shows right in it afterwards. Its messages reach the console in UTF-16.
TEST(WindowsProgram, TheConsoleKeepsItsCodePage) {
  constexpr UINT Cyrillic = 866;
  const UINT was = ::GetConsoleOutputCP();
  // The console this test runs in, or else one of its own.
  if (!::SetConsoleOutputCP(Cyrillic) &&
      !(::FreeConsole(), ::AllocConsole() && ::SetConsoleOutputCP(Cyrillic)))
    GTEST_SKIP() << "no console here: " << WindowsErrorReason(::GetLastError());
  TTempFolder folder;
  for (const wchar_t* arguments : {L"--help", L"missing.asm", L"-x"}) {
    SCOPED_TRACE(Utf8Name(arguments));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    std::wstring line = std::wstring(L"vostrel-convert ") + arguments;
    std::wstring where = WideName(folder.Path());
    std::replace(where.begin(), where.end(), L'/', L'\\');
    // The console's own handles, inherited as cmd hands them on.
    ASSERT_TRUE(::CreateProcessW(ConverterPath().c_str(), line.data(), nullptr, nullptr, FALSE, 0,
                                 nullptr, where.c_str(), &startup, &process))
        << WindowsErrorReason(::GetLastError());
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hProcess);
    ::CloseHandle(process.hThread);
    EXPECT_EQ(::GetConsoleOutputCP(), Cyrillic);
  }
  ::SetConsoleOutputCP(was);
}

// The .exe tells Windows what it is: its version and icon, and a manifest that asks for names
// beyond 260 characters and names the Windows versions it knows.
TEST(WindowsProgram, TheProgramCarriesItsVersionIconAndManifest) {
  const HMODULE program = ::LoadLibraryExW(
      ConverterPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(program, nullptr) << WindowsErrorReason(::GetLastError());
  const auto resource = [&](LPCWSTR type, LPCWSTR name) -> std::string {
    const HRSRC found = ::FindResourceW(program, name, type);
    if (found == nullptr) return "";
    const auto* bytes = static_cast<const char*>(::LockResource(::LoadResource(program, found)));
    return std::string(bytes, ::SizeofResource(program, found));
  };
  // RT_MANIFEST, RT_VERSION and RT_GROUP_ICON, by their numbers.
  const std::string manifest = resource(MAKEINTRESOURCEW(24), MAKEINTRESOURCEW(1));
  const std::string version = resource(MAKEINTRESOURCEW(16), MAKEINTRESOURCEW(1));
  EXPECT_NE(resource(MAKEINTRESOURCEW(14), MAKEINTRESOURCEW(1)), "");
  ::FreeLibrary(program);
  EXPECT_NE(manifest.find("<longPathAware"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  EXPECT_NE(manifest.find("<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"),
            std::string::npos);
  // The version block holds its strings in UTF-16.
  const std::wstring wideVersion(reinterpret_cast<const wchar_t*>(version.data()),
                                 version.size() / sizeof(wchar_t));
  EXPECT_NE(wideVersion.find(WideName(VOSTREL_VERSION)), std::wstring::npos);
  EXPECT_NE(wideVersion.find(L"vostrel-convert.exe"), std::wstring::npos);
}
