// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "cli/windows/Arguments.h"

#include <windows.h>

#include <algorithm>

#include "document/windows/WindowsFile.h"

namespace {

bool IsBlank(wchar_t ch) {
  return ch == L' ' || ch == L'\t';
}

bool IsWildcard(wchar_t ch) {
  return ch == L'*' || ch == L'?';
}

// The same letter in either case, as the file system takes names.
bool SameLetter(wchar_t a, wchar_t b) {
  return ::CompareStringOrdinal(&a, 1, &b, 1, TRUE) == CSTR_EQUAL;
}

// The UTF-16 units of the character at name[at]: two for a surrogate pair.
std::size_t CharacterAt(std::wstring_view name, std::size_t at) {
  return at + 1 < name.size() && IS_HIGH_SURROGATE(name[at]) && IS_LOW_SURROGATE(name[at + 1]) ? 2
                                                                                               : 1;
}

// Whether name matches pattern, letters of either case alike.
bool Match(std::wstring_view pattern, std::wstring_view name) {
  // The classic walk: the last `*` seen takes one more character whenever the rest fails.
  std::size_t p = 0, n = 0, star = std::wstring_view::npos, starName = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      starName = n;
    } else if (p < pattern.size() && pattern[p] == L'?') {
      ++p;
      n += CharacterAt(name, n);
    } else if (p < pattern.size() && SameLetter(pattern[p], name[n])) {
      ++p;
      ++n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      starName += CharacterAt(name, starName);
      n = starName;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

}  // namespace

std::vector<TRawArgument> SplitCommandLine(std::wstring_view line) {
  std::vector<TRawArgument> arguments;
  std::size_t at = 0;
  // The program's name: no backslash rules, a quote only opens or closes.
  TRawArgument program;
  bool inQuotes = false;
  for (; at < line.size() && (inQuotes || !IsBlank(line[at])); ++at) {
    if (line[at] == L'"')
      inQuotes = !inQuotes;
    else
      program.Text += line[at];
  }
  arguments.push_back(program);
  for (;;) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    if (at >= line.size()) break;
    TRawArgument argument;
    inQuotes = false;
    while (at < line.size() && (inQuotes || !IsBlank(line[at]))) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == L'"') {
        argument.Text.append(backslashes / 2, L'\\');
        if (backslashes % 2 == 1) {
          argument.Text += L'"';
        } else if (inQuotes && at + 1 < line.size() && line[at + 1] == L'"') {
          argument.Text += L'"';  // and the quotes end, as CommandLineToArgvW ends them
          inQuotes = false;
          ++at;
        } else {
          inQuotes = !inQuotes;
          argument.Quoted = true;
        }
        ++at;
        continue;
      }
      argument.Text.append(backslashes, L'\\');
      if (at >= line.size() || (!inQuotes && IsBlank(line[at]))) break;
      if (!inQuotes && IsWildcard(line[at])) argument.WildcardUnquoted = true;
      argument.Text += line[at++];
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<std::string> Matches(const std::wstring& pattern) {
  const std::size_t last = pattern.find_last_of(L"\\/:");
  const std::wstring folder = last == std::wstring::npos ? L"" : pattern.substr(0, last + 1);
  const std::wstring_view namePattern = std::wstring_view(pattern).substr(folder.size());
  std::vector<std::string> found;
  // A wildcard in a folder's name is not expanded, as the C runtime leaves it.
  if (namePattern.empty() || std::any_of(folder.begin(), folder.end(), IsWildcard)) return found;
  WIN32_FIND_DATAW entry{};
  // Every name of the folder, matched here against its long name alone: the system's own
  // matching also tries the short (8.3) names, where *.asm would find a.asmx.
  const HANDLE search = ::FindFirstFileExW((folder + L"*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return found;
  do {
    const std::wstring_view name = entry.cFileName;
    if (name == L"." || name == L"..") continue;
    if (Match(namePattern, name)) found.push_back(Utf8Name(folder + std::wstring(name)));
  } while (::FindNextFileW(search, &entry));
  ::FindClose(search);
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> ExpandedArguments(std::wstring_view line) {
  std::vector<std::string> result;
  bool first = true;
  for (const TRawArgument& argument : SplitCommandLine(line)) {
    if (!first && !argument.Quoted && argument.Text == L"/?") {
      result.emplace_back("--help");  // Windows' own way to ask for help
      continue;
    }
    std::vector<std::string> matches;
    if (!first && argument.WildcardUnquoted) matches = Matches(argument.Text);
    if (matches.empty())
      result.push_back(Utf8Name(argument.Text));
    else
      result.insert(result.end(), matches.begin(), matches.end());
    first = false;
  }
  return result;
}
