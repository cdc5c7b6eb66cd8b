// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What the program asks of a file by its name or its descriptor, on every system: which file it
// is, whether it is still the one that was read, and what kind of thing a name leads to. Each
// system answers in its own folder (document/posix, document/windows).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A file as the system knows it, whatever its names: the device (or volume) and the file's number
// on it (inode, or file index).
struct TFileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// What tells that the file at a path is still the one that was read (or saved): the same file,
// of the same size, last written at the same time. A save of the window and of the converter
// replaces a file only while its stamp is unchanged.
struct TFileStamp {
  TFileIdentity Identity;
  std::uint64_t Size = 0;
  std::int64_t ModifiedSeconds = 0;  // since the system's own epoch
  long ModifiedNanoseconds = 0;
  bool operator==(const TFileStamp&) const = default;
};

// The stamp of what is at path now (a link followed); nothing when nothing is there.
std::optional<TFileStamp> FileStampOf(const std::string& path);
// The stamp of the file open on fd as it is now; false when the system can't tell, errno then
// telling why. A device or pipe has an empty stamp: it is never replaced.
bool FileReadState(int fd, TFileStamp& state);

// What a name leads to, as far as replacing it goes.
enum class TNodeKind {
  None,      // nothing there, or nothing that can be told: the open that follows tells why
  Regular,   // a file that can be read again
  Folder,    //
  ReadOnce,  // a pipe or device: what is read from it is gone
  Socket,    // holds no text
};
TNodeKind KindOfNode(const std::string& path);

// Whether ch parts the folders of a name: '/', and on Windows '\\' too.
bool IsFolderSeparator(char ch);
