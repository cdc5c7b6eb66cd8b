// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/FileSaver.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "document/Exceptions.h"
#include "document/SystemReason.h"

namespace {

constexpr int MaxSymlinkHops = 40;  // as the kernel's own limit
constexpr const char* TemporaryPrefix = ".vostrel-";
constexpr std::size_t TemporaryRandomChars = 6;
constexpr int TemporaryNameAttempts = 100;
// Short enough for any file system's name limit, whatever the target's own name.
constexpr std::size_t TemporaryNameCapacity = 32;
// Saves whose temporary names a signal can remove at once: one per thread of the converter.
constexpr int MaxNamedTemporaries = 1024;
constexpr std::size_t MaxAttributeSize = 64 * 1024;  // the kernel's limit for one value
constexpr std::size_t FolderSyncsHeld = 256;         // folders kept open before syncing early
// A new file's writeback starts every this many bytes, once it is this large: small files (most
// of a tree's) are left to the final sync alone.
constexpr std::uint64_t WritebackStep = std::uint64_t{8} << 20;
// How much may be on its way to the disk before the writer waits for the oldest: enough to keep
// the disk busy, little enough that dirty pages do not pile up.
constexpr std::uint64_t WritebackAhead = 8 * WritebackStep;

constexpr const char* AppendOnlyFolder =
    "its folder is append-only, so no file in it can be replaced";
constexpr const char* StickyFolder =
    "in this sticky folder only the file's owner or the folder's may replace it";
constexpr const char* NoReader = "no program is reading from it";
constexpr const char* StickyLink =
    "in a sticky world-writable folder only links of this user or of the folder's owner are "
    "followed";
constexpr const char* ForeignLink = "a link of another user leads only to that user's own files";

std::mutex NamingLock;
TSaveStep InjectedFault = TSaveStep::None;
std::function<void()> BeforeRename;
std::function<void()> BeforeNaming;
bool NamedTemporaryOnly = false;

// The names of temporary files in progress, read by the signal handler: fixed storage, no locks.
struct TNamedTemporary {
  std::atomic<bool> Used{false};
  std::atomic<bool> Ready{false};
  int Folder = -1;
  char Name[TemporaryNameCapacity] = {};
};
TNamedTemporary NamedTemporaries[MaxNamedTemporaries];

int RegisterTemporary(int folder, const std::string& name) {
  for (int slot = 0; slot < MaxNamedTemporaries; ++slot) {
    bool expected = false;
    if (!NamedTemporaries[slot].Used.compare_exchange_strong(expected, true)) continue;
    TNamedTemporary& entry = NamedTemporaries[slot];
    entry.Folder = folder;
    std::memcpy(entry.Name, name.c_str(), name.size() + 1);
    entry.Ready.store(true, std::memory_order_release);
    return slot;
  }
  return -1;  // more saves at once than slots: this one is not cleaned up after a signal
}

void UnregisterTemporary(int& slot) {
  if (slot < 0) return;
  NamedTemporaries[slot].Ready.store(false, std::memory_order_release);
  NamedTemporaries[slot].Used.store(false, std::memory_order_release);
  slot = -1;
}

// Saves between making a name and the handler knowing it, or in their rename: the handler waits
// for them, as long as they take, within a bound (a file system that hangs must not keep the
// program from ending).
// Once the handler has begun (Ending), no save makes a new name.
std::atomic<int> NamingNow{0};
std::atomic<bool> Ending{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "read by the signal handler");

extern "C" void RemoveTemporariesAndExit(int signal) {
  constexpr int Waits = 2000;
  constexpr timespec Wait{0, 1000000};  // a millisecond
  Ending.store(true);
  for (int waited = 0; NamingNow.load() != 0 && waited < Waits; ++waited)
    ::nanosleep(&Wait, nullptr);
  for (TNamedTemporary& entry : NamedTemporaries)
    if (entry.Ready.load(std::memory_order_acquire)) ::unlinkat(entry.Folder, entry.Name, 0);
  ::_exit(128 + signal);
}

// From before a name is made until the handler knows it, and across the rename: the signals
// that remove temporaries are held back on this thread, whose handler would wait for itself,
// and a handler on another thread waits for this one. A name made and not yet registered would
// otherwise be left by a signal, and one registered before it is made could be another file's.
class TNamingWindow {
 public:
  TNamingWindow() {
    sigset_t cleanup;
    sigemptyset(&cleanup);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanup, signal);
    ::pthread_sigmask(SIG_BLOCK, &cleanup, &FBefore);
    NamingNow.fetch_add(1);
    if (Ending.load()) {  // the handler ends the program on another thread: nothing more here
      NamingNow.fetch_sub(1);
      for (;;) ::pause();
    }
  }
  ~TNamingWindow() {
    NamingNow.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &FBefore, nullptr);  // a signal held back comes now
  }
  TNamingWindow(const TNamingWindow&) = delete;
  TNamingWindow& operator=(const TNamingWindow&) = delete;

 private:
  sigset_t FBefore;
};

std::string RandomTemporaryName() {
  static constexpr char Alphabet[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::array<unsigned char, TemporaryRandomChars> random{};
  if (::getrandom(random.data(), random.size(), 0) != static_cast<ssize_t>(random.size()))
    for (auto& byte : random) byte = static_cast<unsigned char>(std::rand());
  std::string name = TemporaryPrefix;
  for (const unsigned char byte : random) name += Alphabet[byte % (sizeof Alphabet - 1)];
  return name;
}

// "dir/name" split at its last slash; the folder of a bare name is ".".
std::pair<std::string, std::string> SplitPath(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {".", path};
  return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

std::string ProcPath(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

// Whether this user may follow the link name (found as link) in folder: 0, else the errno, with why
// set where the system's reason alone would not tell it. The rule of fs.protected_symlinks,
// whatever the sysctl says: in a sticky world-writable folder, only links of this user or of the
// folder's owner. And everywhere, another user's link only to a file (or folder) of that same
// user, so that a link planted in a tree (or unpacked from an archive) never makes root replace a
// file its owner could not have. Root's links steer nobody beyond what root could do anyway.
int RefuseLink(int folder, const std::string& name, const struct stat& link, const char*& why) {
  why = nullptr;
  constexpr uid_t Root = 0;
  if (link.st_uid == ::geteuid()) return 0;
  struct stat folderInfo {};
  if (::fstat(folder, &folderInfo) != 0) return errno;
  if ((folderInfo.st_mode & S_ISVTX) && (folderInfo.st_mode & S_IWOTH) &&
      link.st_uid != folderInfo.st_uid) {
    why = StickyLink;
    return EACCES;
  }
  struct stat target {};
  if (::fstatat(folder, name.c_str(), &target, 0) != 0) {
    if (errno == ELOOP) return 0;  // refused as the loop it is
    if (errno != ENOENT) return errno;
  } else if (target.st_uid == link.st_uid || link.st_uid == Root) {
    return 0;
  }
  why = ForeignLink;  // to another's file, or to none: a new file where its owner chose
  return EACCES;
}

// A file system that has no such thing as a mode (vfat, many FUSE ones) refuses to set one: the
// new file is complete all the same, and keeps whatever that file system gives it, as with cp.
bool CannotHoldIt(int error) {
  return error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Why a path was not followed: the errno, and what the system's reason alone would not tell.
struct TRefusal {
  int Error = 0;
  const char* Why = nullptr;
};

std::string RefusalReason(const TRefusal& refusal) {
  return refusal.Why ? ErrnoReason(refusal.Error) + ": " + refusal.Why : ErrnoReason(refusal.Error);
}

TFileDescriptor OpenFolder(int base, const std::string& path, int& hops, TRefusal& refusal);

// What the link name in folder holds; false with refusal set when it can't be read.
bool ReadLink(int folder, const std::string& name, std::string& content, TRefusal& refusal) {
  std::vector<char> link(PATH_MAX + 1);
  const ssize_t length = ::readlinkat(folder, name.c_str(), link.data(), link.size() - 1);
  if (length < 0) {
    refusal = {errno};
    return false;
  }
  content.assign(link.data(), static_cast<std::size_t>(length));
  return true;
}

// Opens (O_PATH) the folder that path names relative to base, one name at a time, each link on
// the way followed only as RefuseLink allows; hops counts the links, as the kernel does. -1 with
// refusal set when it can't.
TFileDescriptor OpenFolder(int base, const std::string& path, int& hops, TRefusal& refusal) {
  TFileDescriptor current(
      ::openat(base, path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.IsOpen()) refusal = {errno};
  for (std::size_t at = 0; current.IsOpen() && at < path.size();) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    const std::string part = path.substr(at, slash - at);
    at = slash + 1;
    if (part.empty() || part == ".") continue;
    TFileDescriptor next;
    struct stat info {};
    std::string content;
    if (part != ".." && ::fstatat(current.Get(), part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(info.st_mode)) {
      if (++hops > MaxSymlinkHops)
        refusal = {ELOOP};
      else if (const int refused = RefuseLink(current.Get(), part, info, refusal.Why); refused != 0)
        refusal.Error = refused;
      else if (ReadLink(current.Get(), part, content, refusal))
        next = OpenFolder(current.Get(), content, hops, refusal);
    } else {
      // No link here, nor one swapped in meanwhile: O_NOFOLLOW makes that ENOTDIR.
      next.Reset(
          ::openat(current.Get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next.IsOpen()) refusal = {errno};
    }
    current = std::move(next);
  }
  return current;
}

// Moves folder and name from the link name in folder to what it names, relative to the link's own
// folder as the system resolves it. false with refusal set when it can't.
bool FollowLink(TFileDescriptor& folder, std::string& name, int& hops, TRefusal& refusal) {
  std::string content;
  if (!ReadLink(folder.Get(), name, content, refusal)) return false;
  auto [linkFolder, linkName] = SplitPath(content);
  TFileDescriptor next = OpenFolder(folder.Get(), linkFolder, hops, refusal);
  if (!next.IsOpen()) return false;
  folder = std::move(next);
  name = linkName;
  return true;
}

// Whether names in the folder can't be removed (chattr +a); false where that can't be told.
bool AppendOnly(int folder) {
  const TFileDescriptor fd(::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.IsOpen()) return false;
  int flags = 0;
  return ::ioctl(fd.Get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_APPEND_FL);
}

// Gives the unnamed (O_TMPFILE) file fd the name name in folder: 0, else the errno. Two ways,
// since neither works everywhere: linking its /proc/self/fd entry needs /proc, which a chroot or
// a small container may lack; AT_EMPTY_PATH needs no /proc, but older kernels allow it only with
// CAP_DAC_READ_SEARCH. The errno is the second way's.
int LinkUnnamed(int fd, int folder, const std::string& name) {
  if (::linkat(AT_FDCWD, ProcPath(fd).c_str(), folder, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
      ::linkat(fd, "", folder, name.c_str(), AT_EMPTY_PATH) == 0)
    return 0;
  return errno;
}

}  // namespace

void RemoveTemporaryFilesOnSignals() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporariesAndExit;
  sigemptyset(&action.sa_mask);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void CheckLinksMayBeFollowed(const std::string& path) {
  if (path.empty()) return;
  const auto [folderName, first] = SplitPath(path);
  int hops = 0;
  TRefusal refusal;
  TFileDescriptor folder = OpenFolder(AT_FDCWD, folderName, hops, refusal);
  std::string name = first;
  // Anything else in the way is for the open that follows to report.
  while (folder.IsOpen() && hops < MaxSymlinkHops) {
    struct stat info {};
    if (::fstatat(folder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode))
      break;
    ++hops;
    refusal.Error = RefuseLink(folder.Get(), name, info, refusal.Why);
    if (refusal.Error != 0)
      throw EFOpenError(Messages::CannotOpenFile(path), RefusalReason(refusal));
    if (!FollowLink(folder, name, hops, refusal)) break;
  }
  folder.Reset();
  // A link refused on the way to the folder; other failures are the open's to tell.
  if (refusal.Why) throw EFOpenError(Messages::CannotOpenFile(path), RefusalReason(refusal));
}

void InjectSaveFaultForTesting(TSaveStep step) {
  InjectedFault = step;
}

void RunBeforeRenameForTesting(std::function<void()> run) {
  BeforeRename = std::move(run);
}

void RunBeforeNamingForTesting(std::function<void()> run) {
  BeforeNaming = std::move(run);
}

void UseNamedTemporaryForTesting(bool named) {
  NamedTemporaryOnly = named;
}

// ---- TFolderSyncs
// --------------------------------------------------------------------------------

TFolderSyncs::TFolderSyncs() : FHeldAtMost(FolderSyncsHeld) {
  // A quarter of the descriptors at most: the files in work need theirs.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
    FHeldAtMost =
        std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, FolderSyncsHeld);
}

TFolderSyncs::~TFolderSyncs() {
  SyncAll();
}

void TFolderSyncs::Add(int folderFd) {
  struct stat info {};
  if (::fstat(folderFd, &info) != 0) return;
  const std::lock_guard lock(FLock);
  const std::pair key{info.st_dev, info.st_ino};
  if (FFolders.contains(key)) return;
  // Too many to hold open: these are synced now, and synced again if more renames follow.
  if (FFolders.size() >= FHeldAtMost) SyncAllHeld();
  const auto open = [&] { return ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
  TFileDescriptor fd(open());
  // None left: the ones held go first, and this folder is synced at once if still none is.
  if (!fd.IsOpen() && (errno == EMFILE || errno == ENFILE) && SyncAllHeld()) fd.Reset(open());
  if (!fd.IsOpen()) {
    ::fsync(folderFd);  // where folderFd can be synced; the new file is complete either way
    return;
  }
  FFolders.emplace(key, std::move(fd));
}

bool TFolderSyncs::SyncAll() {
  const std::lock_guard lock(FLock);
  return SyncAllHeld();
}

bool TFolderSyncs::SyncAllHeld() {
  const bool held = !FFolders.empty();
  for (auto& [folder, fd] : FFolders) {
    ::fsync(fd.Get());  // the new files are complete whether or not this succeeds
    fd.Reset();
  }
  FFolders.clear();
  return held;
}

// ---- TFileSaver
// ----------------------------------------------------------------------------------

TFileSaver::TFileSaver(const std::string& path, const std::optional<TFileStamp>& mustReplace,
                       TReaderWait readerWait)
    : FPath(path), FMustReplace(mustReplace), FReaderWait(readerWait) {
  try {
    Resolve(path);
    if (FStage != TStage::IntoNode) OpenNewFile();
  } catch (...) {
    Discard();
    throw;
  }
}

TFileSaver::~TFileSaver() {
  Discard();
}

bool TFileSaver::WritesInPlace() const {
  return FStage == TStage::IntoNode;
}

// Removes the new file's temporary name, if it has one; when it can't be, what a message must add
// to say where the new text was left.
std::string TFileSaver::RemoveTemporary() {
  if (FStage != TStage::Named) return "";
  std::string left;
  if (::unlinkat(FFolder.Get(), FTemporary.c_str(), 0) != 0 && errno != ENOENT) {
    const int error = errno;
    std::vector<char> folder(PATH_MAX + 1);
    const ssize_t length =
        ::readlink(ProcPath(FFolder.Get()).c_str(), folder.data(), folder.size() - 1);
    left = "; the new text is left in " +
           (length > 0 ? std::string(folder.data(), static_cast<std::size_t>(length)) + "/" : "") +
           FTemporary + ", which could not be removed: " + ErrnoReason(error);
  }
  FTemporary.clear();
  UnregisterTemporary(FSlot);
  FStage = TStage::Done;
  return left;
}

void TFileSaver::Discard() {
  RemoveTemporary();
  FFile.Reset();
  FOld.Reset();
  FFolder.Reset();
  FStage = TStage::Done;
}

void TFileSaver::FailCreate(int error) const {
  throw EFCreateError(Messages::CannotCreateFile(FPath), ErrnoReason(error));
}

void TFileSaver::FailWrite(int error) {
  const std::string reason = ErrnoReason(error) + RemoveTemporary();
  Discard();
  throw EWriteError(Messages::StreamWriteError, reason);
}

// The folder refused the new file its name: nothing was written wrong, the file is not replaced.
void TFileSaver::FailRename(int error) {
  std::string reason = ErrnoReason(error);
  struct stat folder {};
  struct stat old {};
  if (error == EPERM && Replaces() && ::fstat(FFolder.Get(), &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && ::fstat(FOld.Get(), &old) == 0 && old.st_uid != ::geteuid())
    reason += std::string(": ") + StickyFolder;
  reason += RemoveTemporary();
  Discard();
  throw EFCreateError(Messages::CannotCreateFile(FPath), reason);
}

// Finds the file the save replaces. Links are followed one at a time, as an open by this user
// would follow them, so that the file replaced is the one the name leads to, not the link.
void TFileSaver::Resolve(const std::string& path) {
  if (path.empty()) FailCreate(ENOENT);
  auto [folder, name] = SplitPath(path);
  int hops = 0;
  TRefusal refusal;
  const auto refuse = [&] {
    throw EFCreateError(Messages::CannotCreateFile(FPath), RefusalReason(refusal));
  };
  FFolder = OpenFolder(AT_FDCWD, folder, hops, refusal);
  if (!FFolder.IsOpen()) refuse();
  for (;;) {
    if (name.empty() || name == "." || name == "..") FailCreate(EISDIR);
    FName = name;
    struct stat info {};
    if (::fstatat(FFolder.Get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) FailCreate(errno);
      if (FMustReplace) FailCreate(ENOENT);  // the file read has gone
      return;                                // a new file
    }
    if (S_ISLNK(info.st_mode)) {
      if (++hops > MaxSymlinkHops) FailCreate(ELOOP);
      if (const int refused = RefuseLink(FFolder.Get(), name, info, refusal.Why); refused != 0) {
        refusal.Error = refused;
        refuse();
      }
      struct stat target {};
      if (::fstatat(FFolder.Get(), name.c_str(), &target, 0) == 0 && !S_ISREG(target.st_mode) &&
          !S_ISDIR(target.st_mode)) {
        // A device or FIFO behind the link (/dev/stdout among them): the system's own following
        // finds it, magic links too.
        break;
      }
      if (!FollowLink(FFolder, name, hops, refusal)) refuse();
      continue;
    }
    if (S_ISDIR(info.st_mode)) FailCreate(EISDIR);
    if (S_ISREG(info.st_mode)) {
      // A file we may not write is not replaced either, though the folder would allow it.
      if (::faccessat(FFolder.Get(), name.c_str(), W_OK, 0) != 0) FailCreate(errno);
      FOld.Reset(::openat(FFolder.Get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
      if (!FOld.IsOpen()) FailCreate(errno);
      struct stat old {};
      if (::fstat(FOld.Get(), &old) != 0) FailCreate(errno);
      if (FMustReplace && !(TFileIdentity{old.st_dev, old.st_ino} == FMustReplace->Identity))
        throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
      return;
    }
    break;  // a device, FIFO or socket
  }
  // No temporary file and no rename can work for a node: it gets the bytes, as cp writes them.
  // Opening a FIFO for writing waits for a reader; without waiting, no reader is ENXIO.
  const bool wait = FReaderWait == TReaderWait::UntilOneComes;
  FFile.Reset(::openat(FFolder.Get(), FName.c_str(),
                       O_WRONLY | O_NOCTTY | O_CLOEXEC | (wait ? 0 : O_NONBLOCK)));
  if (!FFile.IsOpen() && errno == ENXIO && !wait)
    throw EFCreateError(Messages::CannotCreateFile(FPath), NoReader);
  if (!FFile.IsOpen()) FailCreate(errno);
  if (!wait && ::fcntl(FFile.Get(), F_SETFL, ::fcntl(FFile.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    FailCreate(errno);
  struct stat info {};
  if (::fstat(FFile.Get(), &info) != 0) FailCreate(errno);
  if (S_ISREG(info.st_mode) || S_ISDIR(info.st_mode)) FailCreate(EAGAIN);  // swapped meanwhile
  if (FMustReplace && !(TFileIdentity{info.st_dev, info.st_ino} == FMustReplace->Identity))
    throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  FStage = TStage::IntoNode;
}

// A file system may refuse chmod yet keep the mode a file is made with: the new file is made with
// the old one's permission bits from the start, so that a refused chmod keeps them. Setuid, setgid
// and sticky come only with the chmod, once the owner is the old one's; the group's bits only
// where the new file's group is the old one's already, since until the commit its group is the
// folder's or ours. A file that replaces none is made as any program makes one.
mode_t TFileSaver::NewFileMode() const {
  constexpr mode_t Permissions = 0777, GroupBits = 0070, OwnerOnly = 0600;
  if (!Replaces()) return 0666;
  struct stat old {};
  struct stat folder {};
  if (::fstat(FOld.Get(), &old) != 0 || ::fstat(FFolder.Get(), &folder) != 0) return OwnerOnly;
  const gid_t group = (folder.st_mode & S_ISGID) != 0 ? folder.st_gid : ::getegid();
  mode_t mode = old.st_mode & Permissions;
  if (group != old.st_gid) mode &= ~GroupBits;
  return mode;
}

void TFileSaver::OpenNewFile() {
  // The temporary name a replacement needs could never be removed from such a folder.
  const auto refuseAppendOnly = [&] {
    if (AppendOnly(FFolder.Get()))
      throw EFCreateError(Messages::CannotCreateFile(FPath),
                          ErrnoReason(EPERM) + ": " + AppendOnlyFolder);
  };
  if (Replaces()) refuseAppendOnly();
  if (!NamedTemporaryOnly) {
    FFile.Reset(::openat(FFolder.Get(), ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, NewFileMode()));
    if (FFile.IsOpen()) {
      FStage = TStage::Unnamed;
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) FailCreate(errno);
  }
  if (!Replaces()) refuseAppendOnly();  // a new file too is renamed into place from its name
  // A name is what a kill leaves behind: it comes as late as it can (see Write).
  FStage = TStage::Held;
}

// The named new file, given what was held back: from here to the rename, a kill leaves it.
void TFileSaver::NameNewFile() {
  for (int attempt = 0; FStage == TStage::Held; ++attempt) {
    if (attempt == TemporaryNameAttempts) FailCreate(EEXIST);
    const std::string name = RandomTemporaryName();
    const TNamingWindow window;
    FFile.Reset(::openat(FFolder.Get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                         NewFileMode()));
    if (FFile.IsOpen()) {
      FTemporary = name;
      FSlot = RegisterTemporary(FFolder.Get(), name);
      FStage = TStage::Named;
    } else if (errno != EEXIST) {
      FailCreate(errno);
    }
  }
  if (!WriteAllBytes(FFile.Get(), FHeld)) FailWrite(errno);
  Wrote(FHeld.size());
  std::string().swap(FHeld);
}

// Starts the writeback of each step written, and waits for what was started well before it, so
// that the disk writes while the text is still being made and dirty pages do not pile up; the final
// fsync then finds little left. A file system that cannot do this (EINVAL, ESPIPE, ENOSYS: FUSE,
// some network ones) is left to that fsync alone. Any other error fails the save: a wait here takes
// the error from the fsync that would have reported it.
void TFileSaver::Wrote(std::size_t size) {
  FWritten += size;
  if (!FWriteback || FWritten - FWritebackFrom < WritebackStep) return;
  const int fd = FFile.Get();
  const auto from = static_cast<off_t>(FWritebackFrom);
  const auto step = static_cast<off_t>(FWritten - FWritebackFrom);
  int error = InjectedFault == TSaveStep::Writeback ? EIO : 0;
  if (error == 0 && ::sync_file_range(fd, from, step, SYNC_FILE_RANGE_WRITE) != 0) error = errno;
  const off_t waitTo = from - static_cast<off_t>(WritebackAhead);
  if (error == 0 && waitTo > 0 &&
      ::sync_file_range(
          fd, 0, waitTo,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0)
    error = errno;
  if (error == EINVAL || error == ESPIPE || error == ENOSYS || error == EOPNOTSUPP) {
    FWriteback = false;
    return;
  }
  if (error == EINTR) return;  // the next step covers this one too
  if (error != 0) FailWrite(error);
  FWritebackFrom = FWritten;
}

void TFileSaver::Write(std::string_view bytes) {
  if (InjectedFault == TSaveStep::Write) FailWrite(EIO);
  if (FStage == TStage::Held) {
    if (FHeld.size() + bytes.size() <= HeldBeforeNaming) {
      FHeld.append(bytes);
      return;
    }
    NameNewFile();
  }
  if (!WriteAllBytes(FFile.Get(), bytes)) FailWrite(errno);
  if (FStage != TStage::IntoNode) Wrote(bytes.size());
}

// Owner first, since changing it clears setuid, setgid and file capabilities; the attributes next
// (the ACL among them, which also sets the group bits); the mode last, which the ACL agrees with.
void TFileSaver::CarryAttributes() {
  struct stat old {};
  if (::fstat(FOld.Get(), &old) != 0) FailWrite(errno);
  // Keeps the owner where we may (as root); otherwise the file becomes ours, as any save would,
  // but keeps its group wherever we may give it (one we belong to), so the group keeps its access.
  if (::fchown(FFile.Get(), old.st_uid, old.st_gid) != 0) {
    [[maybe_unused]] const int ignored = ::fchown(FFile.Get(), static_cast<uid_t>(-1), old.st_gid);
  }
  const std::string source = ProcPath(FOld.Get());
  const ssize_t listSize = ::listxattr(source.c_str(), nullptr, 0);
  if (listSize > 0) {
    std::vector<char> names(static_cast<std::size_t>(listSize));
    const ssize_t got = ::listxattr(source.c_str(), names.data(), names.size());
    std::vector<char> value(MaxAttributeSize);
    for (ssize_t at = 0; at < got; at += static_cast<ssize_t>(std::strlen(&names[at])) + 1) {
      const char* name = &names[at];
      const ssize_t size = ::getxattr(source.c_str(), name, value.data(), value.size());
      // Attributes that may not be set here (security.* for a user) stay behind, as with cp -a.
      if (size >= 0)
        ::fsetxattr(FFile.Get(), name, value.data(), static_cast<std::size_t>(size), 0);
    }
  }
  const int modeError = InjectedFault == TSaveStep::Mode                  ? ENOSYS
                        : ::fchmod(FFile.Get(), old.st_mode & 07777) == 0 ? 0
                                                                          : errno;
  if (modeError != 0 && !CannotHoldIt(modeError)) FailWrite(modeError);
  struct stat now {};
  if (modeError != 0 && ::fstat(FFile.Get(), &now) == 0 &&
      (now.st_mode & 07777) != (old.st_mode & 07777)) {
    const auto octal = [](mode_t mode) {
      char text[8];
      std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
      return std::string(text);
    };
    FNotKept = "its mode " + octal(old.st_mode) + " could not be kept (" + ErrnoReason(modeError) +
               "); it is " + octal(now.st_mode);
  }
}

void TFileSaver::CheckStillTheFileRead() const {
  if (!FMustReplace) return;
  struct stat now {};
  if (::fstatat(FFolder.Get(), FName.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 ||
      !(TFileIdentity{now.st_dev, now.st_ino} == FMustReplace->Identity))
    throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  // Lines appended (or bytes rewritten) since the read would be lost with the old file.
  TFileStamp state;
  if (!FileReadState(FOld.Get(), state))
    throw EFCreateError(Messages::CannotCreateFile(FPath), ErrnoReason(errno));
  if (!(state == *FMustReplace))
    throw EFCreateError(Messages::CannotCreateFile(FPath), ChangedSinceRead);
}

void TFileSaver::Commit(TFolderSyncs* folders) {
  if (FStage == TStage::IntoNode) {
    // A disk behind a device node wants the sync; a FIFO or terminal can't take one.
    if (::fsync(FFile.Get()) != 0 && errno != EINVAL && errno != EROFS) FailWrite(errno);
    if (!FFile.Close()) FailWrite(errno);
    Discard();
    return;
  }
  if (FStage == TStage::Held) NameNewFile();
  if (Replaces()) CarryAttributes();
  if (InjectedFault == TSaveStep::Sync) FailWrite(EIO);
  if (::fsync(FFile.Get()) != 0) FailWrite(errno);
  try {
    CheckStillTheFileRead();
  } catch (...) {
    Discard();
    throw;
  }
  if (InjectedFault == TSaveStep::Rename) FailWrite(EIO);

  if (FStage == TStage::Unnamed && !Replaces()) {
    // A new file: linking it under its name is the whole rename, and fails if one came meanwhile.
    if (const int error = LinkUnnamed(FFile.Get(), FFolder.Get(), FName); error == 0)
      FStage = TStage::Done;
    else if (error != EEXIST)
      FailRename(error);
  }
  // One save of this process at a time between naming the new file and renaming it: each waits
  // for the others before its name exists, never while it does.
  std::unique_lock naming(NamingLock, std::defer_lock);
  if (FStage == TStage::Unnamed) {
    if (BeforeNaming) BeforeNaming();
    naming.lock();
    for (int attempt = 0; FStage == TStage::Unnamed; ++attempt) {
      if (attempt == TemporaryNameAttempts) FailWrite(EEXIST);
      const std::string name = RandomTemporaryName();
      const TNamingWindow window;
      if (const int error = LinkUnnamed(FFile.Get(), FFolder.Get(), name); error == 0) {
        FTemporary = name;
        FSlot = RegisterTemporary(FFolder.Get(), name);
        FStage = TStage::Named;
      } else if (error != EEXIST) {
        FailRename(error);
      }
    }
  }
  if (FStage == TStage::Named) {
    if (BeforeRename) BeforeRename();
    // Once more as the last step: lines appended while the new file was being named would be
    // lost with the old one.
    try {
      CheckStillTheFileRead();
    } catch (...) {
      Discard();
      throw;
    }
    int renameError = 0;
    {
      // A signal in the middle would find the name gone, or remove it before the rename.
      const TNamingWindow window;
      if (::renameat(FFolder.Get(), FTemporary.c_str(), FFolder.Get(), FName.c_str()) != 0) {
        renameError = errno;
      } else {
        FTemporary.clear();
        UnregisterTemporary(FSlot);
        FStage = TStage::Done;
      }
    }
    if (renameError != 0) FailRename(renameError);
  }
  if (naming.owns_lock()) naming.unlock();
  if (!FFile.Close()) FailWrite(errno);  // the file is in place already; said all the same

  // Makes the rename itself durable; the new file is complete whether or not this succeeds.
  if (folders) {
    folders->Add(FFolder.Get());
  } else {
    const TFileDescriptor folder(::openat(FFolder.Get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.IsOpen()) ::fsync(folder.Get());
  }
  Discard();
}
