// The Windows saver's own: its folder syncs. Included by document/FileSaver.h.
#pragma once

// Nothing is left to sync at the end: a new file is moved into place written through, and a
// replaced one's name is the file system's journal's to keep.
class TFolderSyncs {
 public:
  void SyncAll() {}
};
