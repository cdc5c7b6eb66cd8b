// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's command line on Windows: split as the system's own CommandLineToArgvW splits
// it, the quotes remembered for the wildcards. Windows only.
#include "cli/windows/Arguments.h"

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/windows/WindowsFile.h"

namespace {

std::vector<std::wstring> SystemSplit(const std::wstring& line) {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::wstring> split(arguments, arguments + count);
  ::LocalFree(arguments);
  return split;
}

}  // namespace

TEST(WindowsArguments, SplitAsTheSystemSplits) {
  const std::wstring lines[] = {
      L"vostrel-convert a.asm b.asm",
      L"\"C:\\Program Files\\v\\vostrel-convert.exe\" -i \"c d.asm\"",
      L"v  \t a\\\\b  \"x y\"z \\\"q\\\" ",
      L"v a\\\\\\\"b \"a\\\\\" c",
      L"v \"a \"\" b\" c",
      L"v \"\" x",
      L"v \\\\server\\share\\a.asm \"sub\\\"",
  };
  for (const std::wstring& line : lines) {
    SCOPED_TRACE(Utf8Name(line));
    std::vector<std::wstring> ours;
    for (const TRawArgument& argument : SplitCommandLine(line)) ours.push_back(argument.Text);
    EXPECT_EQ(ours, SystemSplit(line));
  }
}

TEST(WindowsArguments, AWildcardCountsOnlyOutsideQuotes) {
  struct TCase {
    const wchar_t* Line;
    std::vector<bool> Unquoted;  // for each argument after the program's name
  };
  const TCase cases[] = {
      {L"v *.asm \"*.asm\" \"sub\"\\?.asm a\"*\" x", {true, false, true, false, false}},
      {L"v \\\"*.asm\\\"", {true}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8Name(c.Line));
    const std::vector<TRawArgument> split = SplitCommandLine(c.Line);
    ASSERT_EQ(split.size(), c.Unquoted.size() + 1);
    for (std::size_t i = 0; i < c.Unquoted.size(); ++i)
      EXPECT_EQ(split[i + 1].WildcardUnquoted, c.Unquoted[i]) << i;
  }
}
