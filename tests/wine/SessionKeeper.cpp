// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Holds a Wine prefix's session for the programs the tests run in it (tests/wine/WineSession.sh):
// started first, it is the program Wine starts the prefix's server, services and desktop from,
// so that they share its output (none) rather than a test's.
//
//   wine_session_keeper READY-FILE <HOLD
//
// Joins the desktop, makes READY-FILE, and then waits for the end of its standard input: the
// session ends when whoever holds HOLD open closes it, or ends.
#include <windows.h>

namespace {
constexpr int ExitUsage = 2;
constexpr int ExitNoSession = 1;
}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) return ExitUsage;
  // The desktop's first user starts its window process and waits for it; this program stays a
  // user, so the desktop outlives every test that comes and goes.
  if (GetDesktopWindow() == nullptr) return ExitNoSession;
  const HANDLE ready = CreateFileW(argv[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
  if (ready == INVALID_HANDLE_VALUE) return ExitNoSession;
  CloseHandle(ready);
  const HANDLE hold = GetStdHandle(STD_INPUT_HANDLE);
  char byte;
  DWORD count = 0;
  while (ReadFile(hold, &byte, 1, &count, nullptr) && count > 0) {
  }
  return 0;
}
