// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The Windows saver's own: its folder syncs. Included by document/FileSaver.h.
#pragma once

// Nothing is left to sync at the end: a new file is moved into place written through, and a
// replaced one's name is the file system's journal's to keep.
class TFolderSyncs {
 public:
  bool SyncAll() { return false; }
};

// What a test can make the next ReplaceFileW of a save end with, its files left as Windows
// documents for that error: ERROR_UNABLE_TO_REMOVE_REPLACED leaves both files as they were;
// ERROR_UNABLE_TO_MOVE_REPLACEMENT removes the file replaced and ERROR_UNABLE_TO_MOVE_REPLACEMENT_2
// moves it to another name, both leaving the new file under its temporary name. With moveFails,
// the move a save tries after these fails too. Error 0: ReplaceFileW itself is called.
struct TReplaceOutcome {
  unsigned long Error = 0;
  bool MoveFails = false;
};
void InjectReplaceOutcomeForTesting(TReplaceOutcome outcome);
