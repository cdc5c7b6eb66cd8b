// Saving a file safely: the new text replaces exactly the file that was meant, all at once, and
// keeps what the old file was (owner, mode, attributes); a device or FIFO is written straight into.
//
// Linux only, for: O_TMPFILE (the unnamed new file) and linkat with AT_EMPTY_PATH or through
// /proc/self/fd (its naming); O_PATH (the folder and the old file, held open); the FS_IOC_GETFLAGS
// ioctl (an append-only folder); listxattr, getxattr and fsetxattr (the attributes); /proc/self/fd
// again (the old file's attributes, the folder's path in a message).
#pragma once

#ifdef _WIN32
// Windows' saver, of the same interface.
#include "document/WindowsFile.h"
#else

#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "document/FileDescriptor.h"

// Where the file system has no unnamed files, a save holds back this much of the new text before
// it names the new file: a smaller text has a name only while it is written and synced.
inline constexpr std::size_t HeldBeforeNaming = std::size_t{1} << 20;

// A file as the system knows it, whatever its names.
struct TFileIdentity {
  dev_t Device = 0;
  ino_t Inode = 0;
  bool operator==(const TFileIdentity&) const = default;
};

// What a file was when it was read: a save replaces it only if it is still so at the rename.
struct TFileRead {
  TFileIdentity Identity;
  std::uint64_t Size = 0;
  timespec Modified{};
};

// The file open on fd as it is now; false when fstat fails, errno then telling why.
bool FileReadState(int fd, TFileRead& state);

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

// What a save into a FIFO does while no program reads it: a filter waits for its reader, as cp
// does; a program with a window to keep alive fails at once instead.
enum class TReaderWait { UntilOneComes, Never };

// One save, written in pieces. The target's folder is opened once and everything after is done
// relative to it, so a folder swapped for a link meanwhile changes nothing. A regular file gets a
// new file beside it (unnamed where the file system can, else under a short hidden name given as
// late as it can be), which is checked, synced, given the old file's owner, mode and extended
// attributes (ACLs among them) and renamed over it. Another user's link is followed only to a file
// of that user. Any other existing target (device, FIFO, socket) is written straight into.
// Destroyed without Commit, it leaves the target as it was.
class TFileSaver {
 public:
  // EFCreateError, with the system's reason, when the file can't be created; path is the name the
  // messages give. mustReplace: the file found at path must be this one (the one that was read),
  // now and at the rename, and unchanged since it was read, else nothing is replaced.
  explicit TFileSaver(const std::string& path,
                      const std::optional<TFileRead>& mustReplace = std::nullopt,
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

 private:
  [[noreturn]] void FailCreate(int error) const;
  [[noreturn]] void FailWrite(int error);
  [[noreturn]] void FailRename(int error);
  std::string RemoveTemporary();
  void Resolve(const std::string& path);
  void OpenNewFile();
  void NameNewFile();
  void CarryAttributes();
  void CheckStillTheFileRead() const;
  void Discard();
  // A regular file is there to be replaced (and FOld is it).
  bool Replaces() const { return FOld.IsOpen(); }
  // The old file's mode comes at the commit; until then only we may read the new one.
  mode_t NewFileMode() const { return Replaces() ? 0600 : 0666; }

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
  std::optional<TFileRead> FMustReplace;
  TReaderWait FReaderWait;
};

// EFOpenError, naming path and the reason, when path ends in a link the save would refuse to
// follow (see TFileSaver): for a file about to be replaced, checked before it is even read.
void CheckLinksMayBeFollowed(const std::string& path);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files of saves in progress before the
// process ends with status 128 + the signal's number. For programs with no handlers of their own.
void RemoveTemporaryFilesOnSignals();

// Steps of a save at which a test can make it fail, as a full disk or a failing disk would, or
// (Mode) as a file system that cannot hold a mode would: fchmod gives ENOSYS.
enum class TSaveStep { None, Write, Sync, Rename, Mode };
void InjectSaveFaultForTesting(TSaveStep step);
// Runs run (when set) once the new file has the name it is renamed from, just before the rename.
void RunBeforeRenameForTesting(std::function<void()> run);
// Makes saves use a named temporary file, as on a file system without O_TMPFILE.
void UseNamedTemporaryForTesting(bool named);

#endif
