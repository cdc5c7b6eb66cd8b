// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The POSIX saver's own: its folder syncs, and the steps a test can make fail. Included by
// document/FileSaver.h.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "document/FileDescriptor.h"

// Where the file system has no unnamed files, a save holds back this much of the new text before
// it names the new file: a smaller text has a name only while it is written and synced.
inline constexpr std::size_t HeldBeforeNaming = std::size_t{1} << 20;

// The folders whose renames still need a sync to be durable, synced together at the end: one
// sync per folder rather than one per file. The descriptors held count against the process's
// limit like any other: a share of it at most, and fewer when an open finds none left. Safe to
// share between threads.
class TFolderSyncs {
 public:
  TFolderSyncs();
  ~TFolderSyncs();
  TFolderSyncs(const TFolderSyncs&) = delete;
  TFolderSyncs& operator=(const TFolderSyncs&) = delete;
  // Takes a descriptor of a folder (any kind, O_PATH too) to sync later.
  void Add(int folderFd);
  // Syncs and closes every folder held; true when there was one, whose descriptor is free now.
  bool SyncAll();

 private:
  bool SyncAllHeld();  // FLock held

  std::mutex FLock;
  std::map<std::pair<dev_t, ino_t>, TFileDescriptor> FFolders;  // opened for reading, for fsync
  std::size_t FHeldAtMost;
};

// Steps of a save at which a test can make it fail, as a full disk or a failing disk would, or
// (Mode) as a file system that cannot hold a mode would: fchmod gives ENOSYS. Writeback: starting
// the writeback of a large file while it is written finds an I/O error.
enum class TSaveStep { None, Write, Sync, Rename, Mode, Writeback };
void InjectSaveFaultForTesting(TSaveStep step);
// Runs run (when set) once the new file has the name it is renamed from, just before the rename.
void RunBeforeRenameForTesting(std::function<void()> run);
// Runs run (when set) when an unnamed new file is about to wait for its turn to be named.
void RunBeforeNamingForTesting(std::function<void()> run);
// Makes saves use a named temporary file, as on a file system without O_TMPFILE.
void UseNamedTemporaryForTesting(bool named);
