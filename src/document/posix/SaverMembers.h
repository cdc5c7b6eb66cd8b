// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The private part of TFileSaver on POSIX, included inside its declaration (document/FileSaver.h).
// No include guard: it is read once, there.

[[noreturn]] void FailCreate(int error) const;
[[noreturn]] void FailWrite(int error);
[[noreturn]] void FailRename(int error);
std::string RemoveTemporary();
void Resolve(const std::string& path);
void OpenNewFile();
void NameNewFile();
void CarryAttributes();
void Wrote(std::size_t size);
void CheckStillTheFileRead() const;
void Discard();
// A regular file is there to be replaced (and FOld is it).
bool Replaces() const {
  return FOld.IsOpen();
}
// The mode the new file is made with: the old file's permission bits as far as they are safe
// before the commit gives it the old owner (see FileSaver.cpp).
mode_t NewFileMode() const;

// Where the save stands. Opening leads to IntoNode, Unnamed or Held; Unnamed and Held lead to
// Named (an unnamed new file with no old one may go straight to Done); every stage ends in Done.
enum class TStage {
  Opening,   // the target is being found: nothing is made yet
  IntoNode,  // FFile is the device, FIFO or socket itself, written straight into
  Unnamed,   // FFile is a new file with no name (O_TMPFILE)
  Held,      // no unnamed files here: the text is held in FHeld, FFile is not yet made
  Named,     // FFile has the temporary name FTemporary, with entry FSlot for the signals
  Done,      // in place, or given up: nothing is left to remove
};

std::string FPath;        // as the caller named it, for the messages
TFileDescriptor FFolder;  // the folder of the file replaced or created (O_PATH)
std::string FName;        // the name in that folder
TFileDescriptor FFile;    // what is written
TFileDescriptor FOld;     // the file replaced (O_PATH), for its attributes
TStage FStage = TStage::Opening;
std::string FHeld;
std::string FTemporary;
int FSlot = -1;  // among the names a signal removes; -1 when all entries were taken
std::optional<TFileStamp> FMustReplace;
TReaderWait FReaderWait;
// How far the new file is written, and from where its writeback was last started: a large file
// is sent to the disk while it is written (see Wrote), so that the final sync has little left.
std::uint64_t FWritten = 0;
std::uint64_t FWritebackFrom = 0;
bool FWriteback = true;  // false once the file system refuses to start writeback early
