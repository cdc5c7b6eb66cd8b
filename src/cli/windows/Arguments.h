// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's arguments on Windows, where no shell expands wildcards: the command line split
// as the C runtime splits it, `*` and `?` outside quotes expanded, `/?` taken as a request for
// help. Windows only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

// One argument of a command line, and whether a wildcard in it stood outside quotes.
struct TRawArgument {
  std::wstring Text;
  bool WildcardUnquoted = false;
  bool Quoted = false;  // some of it stood in quotes
};

// The command line split as the C runtime (and CommandLineToArgvW) split it: the program's name
// first, taken to its closing quote or first blank; then arguments parted by blanks, where 2n
// backslashes before a quote are n and the quote opens or closes quotes, 2n + 1 are n and a
// quote, other backslashes are themselves, and "" inside quotes is a quote that ends them.
std::vector<TRawArgument> SplitCommandLine(std::wstring_view line);

// The names in the folder of pattern's last part that match it (`*` any run, `?` any one
// character, letters of either case), each with the folder as it was written, sorted by the bytes
// of their UTF-8 as a shell in the C locale sorts them; . and .. never match.
std::vector<std::string> Matches(const std::wstring& pattern);

// The arguments, in UTF-8, as the program takes them: each with an unquoted wildcard replaced by
// its matches, or left as it is where none matches (the file is then reported missing); a lone,
// unquoted /? becomes --help.
std::vector<std::string> ExpandedArguments(std::wstring_view line);
