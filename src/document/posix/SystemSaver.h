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
// sync per folder rather than one per file. Safe to share between threads.
class TFolderSyncs {
 public:
  TFolderSyncs() = default;
  ~TFolderSyncs();
  TFolderSyncs(const TFolderSyncs&) = delete;
  TFolderSyncs& operator=(const TFolderSyncs&) = delete;
  // Takes a descriptor of a folder (any kind, O_PATH too) to sync later.
  void Add(int folderFd);
  void SyncAll();

 private:
  std::mutex FLock;
  std::map<std::pair<dev_t, ino_t>, TFileDescriptor> FFolders;  // opened for reading, for fsync
};

// Steps of a save at which a test can make it fail, as a full disk or a failing disk would, or
// (Mode) as a file system that cannot hold a mode would: fchmod gives ENOSYS.
enum class TSaveStep { None, Write, Sync, Rename, Mode };
void InjectSaveFaultForTesting(TSaveStep step);
// Runs run (when set) once the new file has the name it is renamed from, just before the rename.
void RunBeforeRenameForTesting(std::function<void()> run);
// Makes saves use a named temporary file, as on a file system without O_TMPFILE.
void UseNamedTemporaryForTesting(bool named);
