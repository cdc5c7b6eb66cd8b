// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Saving a file safely: the new text replaces exactly the file that was meant, all at once, and
// keeps what the old file was (owner, mode, attributes); a device or FIFO is written straight into.
// One interface, each system's own calls behind it (document/posix, document/windows: their
// SystemSaver.h and SaverMembers.h).
//
// On Linux: O_TMPFILE (the unnamed new file) and linkat with AT_EMPTY_PATH or through
// /proc/self/fd (its naming); O_PATH (the folder and the old file, held open); the FS_IOC_GETFLAGS
// ioctl (an append-only folder); listxattr, getxattr and fsetxattr (the attributes); /proc/self/fd
// again (the old file's attributes, the folder's path in a message).
//
// On Windows: a new file beside the target, flushed, and put in its place with ReplaceFileW, which
// keeps the old file's attributes, security descriptor and alternate data streams, or as a new
// file with MoveFileExW, written through and never over a file that appeared meanwhile.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "SystemSaver.h"  // TFolderSyncs, and what a test can make a save do
#include "document/FileDescriptor.h"
#include "document/FileInfo.h"
#include "document/SaveRules.h"

// One save, written in pieces. The target's folder is opened once and everything after is done
// relative to it, so a folder swapped for a link meanwhile changes nothing. A regular file gets a
// new file beside it (on Linux unnamed where the file system can, else under a short hidden name
// given as late as it can be), which is checked, synced, given the old file's owner, mode and
// extended attributes (ACLs among them) and put in its place. On Linux another user's link is
// followed only to a file of that user; on Windows a link is not replaced at all. Any other
// existing target (device, FIFO, socket; NUL, CON, a pipe) is written straight into. A read-only
// file is refused with the system's reason, as is (on Windows) a file another program holds open
// without sharing. Destroyed without Commit, it leaves the target as it was and no new file.
class TFileSaver {
 public:
  // EFCreateError, with the system's reason, when the file can't be created; path is the name the
  // messages give. mustReplace: the file found at path must be this one (the one that was read),
  // now and at the rename, and unchanged since it was read, else nothing is replaced.
  explicit TFileSaver(const std::string& path,
                      const std::optional<TFileStamp>& mustReplace = std::nullopt,
                      TReaderWait readerWait = TReaderWait::UntilOneComes);
  ~TFileSaver();
  TFileSaver(const TFileSaver&) = delete;
  TFileSaver& operator=(const TFileSaver&) = delete;

  // Every byte, or EWriteError with the system's reason; EFCreateError when a new file that is
  // named late (see HeldBeforeNaming) can't be created.
  void Write(std::string_view bytes);
  // Syncs and puts the new file in place; EWriteError when that fails. With folders given, the
  // folder's sync is left to them; else it is done here.
  void Commit(TFolderSyncs* folders = nullptr);

  // The target is a device, FIFO or pipe, written straight into.
  bool WritesInPlace() const;

  // After Commit: what of the old file's mode the new one could not be given (the file system
  // refused it), in words for a warning; empty when all of it was kept.
  const std::string& NotKept() const { return FNotKept; }

 private:
  std::string FNotKept;

  // Each system's own state and steps.
#include "SaverMembers.h"
};
