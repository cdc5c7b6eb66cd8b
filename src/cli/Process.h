// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's process as each system sets it up (cli/posix, cli/windows): its standard
// descriptors, its arguments, its limits, and the names it has for its own descriptors.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Started without standard error (by a daemon, cron, or "2>&-"), the next file opened would get
// descriptor 2 and the warnings would be written into it. The null device takes every free one of
// the three before anything else is opened, and closed says which they were: a read of the null
// device standing for a closed standard input would pass for an empty input. On Windows, a
// standard handle that was invalid or none at start-up counts as closed. false when that fails:
// nothing can be said safely.
using TStandardClosed = std::array<bool, 3>;  // standard input, output, error
bool OpenStandardDescriptors(TStandardClosed& closed);

// The program's arguments in UTF-8, its name first, from what main was given or what the system
// holds.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Standard input, output and error carry bytes, unchanged, and messages show in a console as the
// UTF-8 they are.
void PrepareStandardStreams();

// Writes bytes (UTF-8) to fd where fd is a console, as the console takes text: on Windows in
// UTF-16 through WriteConsoleW, its code page left as it is. false where fd is no console (and on
// POSIX, where a terminal takes the bytes as they are): the caller writes them itself. A
// character split between two calls is written whole with the second.
bool WriteToConsole(int fd, std::string_view bytes);

// Each file in work holds a few descriptors (the input, its folder, the old and the new file), and
// the folders wait open for their sync: -j 256 needs more than the usual soft limit.
void RaiseDescriptorLimit();

// Past the account's file size limit a write fails, and the file is told as failed, rather than
// the program ending at once without a word (SIGXFSZ).
void WritesFailPastFileSizeLimit();

// The input on fd is read from start to end once or twice: the system may read ahead.
void ReadsWillBeSequential(int fd);

// A descriptor of the process's own that a path names (/dev/stdout, /dev/fd/3), and whether it is
// open for writing. Such a path leads to whatever file the shell opened, which a save would
// replace: "-o /dev/stdout >> log" would lose the log.
struct TOwnDescriptor {
  int Fd = -1;
  bool Writable = false;
};
std::optional<TOwnDescriptor> OwnDescriptorNamed(const std::string& path);

// Whether the input on fd is the regular file standard output writes into, with bytes left to
// read from where it stands (or where that can't be told): what is written would be read back.
bool InputIsStandardOutput(int fd);
