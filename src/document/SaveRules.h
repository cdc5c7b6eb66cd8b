// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What a save does on every system, whichever system's saver does it (document/posix,
// document/windows: FileSaver.h): the reasons it gives, and the calls a program makes around it.
#pragma once

#include <string>

// Why a file is not replaced: its name leads elsewhere than to the file read, or the file read has
// changed since, which would lose what was added to it.
inline constexpr const char* NotTheFileRead = "another file has taken its name since it was read";
inline constexpr const char* ChangedSinceRead = "it changed while it was being converted";

// What a save into a FIFO does while no program reads it: a filter waits for its reader, as cp
// does; a program with a window to keep alive fails at once instead.
enum class TReaderWait { UntilOneComes, Never };

// EFOpenError, naming path and the reason, when path ends in a link the save would refuse to
// follow (see TFileSaver): for a file about to be replaced, checked before it is even read.
void CheckLinksMayBeFollowed(const std::string& path);

// Makes what ends a process from outside (SIGINT, SIGTERM and SIGHUP; on Windows Ctrl+C, Ctrl+Break
// and the console's closing, taken as SIGINT) remove the temporary files of saves in progress
// before the process ends with status 128 + the signal's number. For programs with no handlers of
// their own.
void RemoveTemporaryFilesOnSignals();
