// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's process on Windows.
#include "cli/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>

#include "cli/windows/Arguments.h"
#include "document/windows/WindowsFile.h"

bool OpenStandardDescriptors(TStandardClosed& closed) {
  static constexpr DWORD standard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int fd = 0; fd <= 2; ++fd) {
    // Without a handle of its own, the C library's descriptor holds -2 (or -1), not a file.
    const HANDLE given = ::GetStdHandle(standard[fd]);
    const intptr_t held = ::_get_osfhandle(fd);
    if (given != INVALID_HANDLE_VALUE && given != nullptr && held != -1 && held != -2) continue;
    const int null = ::_open("NUL", _O_RDWR | _O_BINARY);
    if (null < 0) return false;
    // The descriptor, and the standard handle with it, is the null device's from now on.
    if (null != fd && (::_dup2(null, fd) != 0 || ::_close(null) != 0)) return false;
    closed[static_cast<std::size_t>(fd)] = true;
  }
  return true;
}

std::vector<std::string> ProgramArguments(int, char**) {
  // The command line as the system holds it (UTF-16): any name Windows allows, not only those of
  // the ANSI code page, and the quotes that tell a wildcard to expand from one to keep.
  return ExpandedArguments(::GetCommandLineW());
}

void PrepareStandardStreams() {
  // Standard input, output and error carry bytes: no CR added before LF, no stop at Ctrl+Z, and
  // the messages the same bytes as on Linux, which the console shows as UTF-8.
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

bool WriteToConsole(int fd, std::string_view bytes) {
  const auto console = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  DWORD mode = 0;
  if (console == INVALID_HANDLE_VALUE || !::GetConsoleMode(console, &mode)) return false;
  // What standard output and error held back of a character split between two writes.
  static std::mutex lock;
  static std::string held[3];
  const std::lock_guard guard(lock);
  std::string& carried = held[fd >= 0 && fd <= 2 ? fd : 0];
  std::string text = carried + std::string(bytes);
  // A lead byte without all of its continuation bytes waits for the next write.
  std::size_t whole = text.size();
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<unsigned char>(text[text.size() - back]);
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    if (length > back) whole = text.size() - back;
    break;
  }
  carried = text.substr(whole);
  text.resize(whole);
  // Bytes that are no UTF-8 (a file's text in another encoding) show as U+FFFD.
  std::wstring wide(text.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      std::max(::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                     wide.data(), static_cast<int>(wide.size())),
               0)));
  for (std::size_t done = 0; done < wide.size();) {
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(wide.size() - done, 1 << 15));
    if (!::WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0)
      return true;  // a console that takes nothing more: nothing else could be said there
    done += written;
  }
  return true;
}

// Windows' limit on the C library's descriptors is far above what -j 256 needs.
void RaiseDescriptorLimit() {}

// Windows reads ahead on its own.
// Windows has no file size limit of an account.
void WritesFailPastFileSizeLimit() {}

void ReadsWillBeSequential(int) {}

// Windows has no names for a process's own descriptors: CON and the like are devices, which a
// save writes straight into.
std::optional<TOwnDescriptor> OwnDescriptorNamed(const std::string&) {
  return std::nullopt;
}

bool InputIsStandardOutput(int fd) {
  const auto input = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  return SameDiskFile(reinterpret_cast<HANDLE>(::_get_osfhandle(1)), input) &&
         BytesLeftToRead(input);
}
