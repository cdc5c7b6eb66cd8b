/*
 * Gives the program its file access on Windows: names and messages converted between UTF-8 and
 * UTF-16, loading, saving, and reads and writes at an offset. A save goes through
 * TWindowsFileSaver: the constructor checks the target and creates a temporary file beside it,
 * Write fills that, and Commit puts it in the target's place; a saver destroyed before Commit
 * removes its temporary file. Names of temporary files are also kept in a set under a lock, shared
 * with the console handler, which runs on another thread. A load opens a descriptor, reads its
 * handle in chunks and passes each through the line break normaliser.
 */
#include "document/WindowsFile.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "document/Exceptions.h"
#include "document/FileDescriptor.h"
#include "document/TextFile.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// SaveText reports progress after each piece, so this is also how much is written between two
// chances to stop.
constexpr std::size_t SavePieceSize = std::size_t{4} << 20;
// The most one WriteFile or ReadFile is asked for: their counts are 32 bits.
constexpr DWORD MostPerCall = DWORD{1} << 30;
// With eight hexadecimal digits between them, prefix and suffix give names such as
// .vostrel-0000002a.tmp.
constexpr const wchar_t* TemporaryPrefix = L".vostrel-";
constexpr const wchar_t* TemporarySuffix = L".tmp";
constexpr int TemporaryNameAttempts = 100;
constexpr const char* NotTheFileRead = "another file has taken its name since it was read";
constexpr const char* ChangedSinceRead = "it changed while it was being converted";
constexpr const char* NotUtf8 = "the name is not UTF-8";
constexpr const char* LinkNotReplaced = "it is a link, which is not replaced on Windows";
// GetTempFileNameW uses no more than three characters of a prefix.
constexpr const wchar_t* DiffTemporaryPrefix = L"vdf";
// The status a console's Ctrl+C ends the program with: 128 + SIGINT's number, as on Linux.
constexpr UINT InterruptedStatus = 128 + 2;
// Every kind of sharing: looking at a file must not stop another program from using it.
constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Closes a handle on every path.
class THandle {
 public:
  explicit THandle(HANDLE handle) : FHandle(handle) {}
  ~THandle() {
    if (Valid()) ::CloseHandle(FHandle);
  }
  // A copy would close the same handle a second time.
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  // Windows calls report failure with either value, depending on the call, so both count as no
  // handle.
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  HANDLE Get() const { return FHandle; }
  // The caller must close the handle from here on; the destructor then finds an invalid one and
  // does nothing.
  HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE FHandle;
};

// The names of the saves' new files, which a Ctrl+C removes.
std::mutex TemporariesLock;
// To be called with TemporariesLock held, as the set is changed by saves and walked by the console
// handler.
std::set<std::wstring>& Temporaries() {
  static std::set<std::wstring> names;
  return names;
}

void RegisterTemporary(const std::wstring& name) {
  const std::lock_guard lock(TemporariesLock);
  Temporaries().insert(name);
}

void UnregisterTemporary(const std::wstring& name) {
  const std::lock_guard lock(TemporariesLock);
  Temporaries().erase(name);
}

// Runs on a thread of its own while the others go on: the new files were opened sharing their
// deletion, so that they are marked here and gone when the process ends with their handles.
BOOL WINAPI RemoveTemporariesAndEnd(DWORD) {
  {
    const std::lock_guard lock(TemporariesLock);
    for (const std::wstring& name : Temporaries()) ::DeleteFileW(name.c_str());
  }
  ::ExitProcess(InterruptedStatus);
}

// Volume and index together identify the file, whatever its name; size and last write time show
// whether its content has changed. Nothing is returned when Windows gives no information for the
// handle.
std::optional<TWindowsFileRead> FileReadOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  TWindowsFileRead read;
  read.Volume = info.dwVolumeSerialNumber;
  // The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
  // High 1 and low 2 give 0x100000002.
  read.Index = (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  read.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  read.LastWrite = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                   info.ftLastWriteTime.dwLowDateTime;
  return read;
}

// The folder part of a name, with its separator ("" for a name in the current folder).
std::wstring FolderOf(const std::wstring& name) {
  // The colon counts as a separator too, so that "C:a.asm" gives "C:" and not the current folder.
  const std::size_t last = name.find_last_of(L"\\/:");
  return last == std::wstring::npos ? std::wstring() : name.substr(0, last + 1);
}

}  // namespace

// Converts in two calls, the first only to learn the length. Bytes that are not UTF-8 make that
// call fail, and the name is refused with EFOpenError instead of being altered. An empty name
// returns early because the conversion call treats a size of 0 as an error.
std::wstring WideName(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length =
      ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, nullptr, 0);
  if (length <= 0) throw EFOpenError(Messages::CannotOpenFile(std::string(utf8)), NotUtf8);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Utf8Name(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  // A failed conversion gives length 0 and so an empty string; unlike WideName, this direction
  // reports no error.
  std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

// Takes the arguments from the wide command line, because a plain argv comes in the process's code
// page and can't hold every name. The list is empty when the command line can't be split.
std::vector<std::string> Utf8Arguments() {
  int count = 0;
  LPWSTR* arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> result;
  if (arguments == nullptr) return result;
  for (int i = 0; i < count; ++i) result.push_back(Utf8Name(arguments[i]));
  ::LocalFree(arguments);
  return result;
}

// In text mode the C library would turn CR LF into LF on reading and LF into CR LF on writing, and
// would take a Ctrl+Z in the input as its end. To be called before the streams are first used.
void UseBinaryStandardStreams() {
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
}

void UseUtf8Console() {
  ::SetConsoleOutputCP(CP_UTF8);
}

// Windows allocates the message buffer itself, which is why the address of the pointer is passed
// and LocalFree is needed after. Inserts are ignored because there are no arguments to fill
// placeholders such as %1.
std::string SystemReason(unsigned long error) {
  LPWSTR text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "system error " + std::to_string(error);
  std::string reason = Utf8Name({text, length});
  ::LocalFree(text);
  // System messages end with a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied", ready to stand inside a longer message.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

// Nothing is returned when the path can't be opened, but a name that is not UTF-8 throws
// EFOpenError from WideName. The backup flag lets a folder be opened as well.
std::optional<TWindowsFileRead> WindowsFileReadOf(const std::string& path) {
  // No access asked for: only the file's information is read.
  THandle file(::CreateFileW(WideName(path).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) return std::nullopt;
  return FileReadOf(file.Get());
}

TWindowsFileSaver::TWindowsFileSaver(const std::string& path,
                                     const std::optional<TWindowsFileRead>& mustReplace,
                                     TReaderWait /*readerWait*/)
    : FPath(path), FMustReplace(mustReplace) {
  std::wstring given;
  // WideName reports a failure to open; for a save the same fault has to arrive as EFCreateError.
  try {
    given = WideName(path);
  } catch (const EFOpenError&) {
    throw EFCreateError(Messages::CannotCreateFile(FPath), NotUtf8);
  }
  // Always throws, so the code after a call to it is not reached. The error number is an argument
  // so that it is fetched before the message is built.
  const auto fail = [this](DWORD error) {
    throw EFCreateError(Messages::CannotCreateFile(FPath), SystemReason(error));
  };
  // ReplaceFileW takes whole names only ("a.asm" fails with ERROR_DIRECTORY).
  const DWORD length = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (length == 0) fail(::GetLastError());
  // The first call's length counts the terminating zero, the second's does not. For C:\a.asm they
  // are 9 and 8, so a result of 9 or more means that the path no longer fits.
  FTarget.resize(length);
  const DWORD written = ::GetFullPathNameW(given.c_str(), length, FTarget.data(), nullptr);
  if (written == 0 || written >= length) fail(::GetLastError());
  FTarget.resize(written);
  // ReplaceFileW would put the new file in the link's place.
  const DWORD attributes = ::GetFileAttributesW(FTarget.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a name with no file would
  // pass for a link.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw EFCreateError(Messages::CannotCreateFile(FPath), LinkNotReplaced);
  // What is there now is opened as a writer would: a read-only file, a folder or a file another
  // program holds without sharing refuses here with the system's reason, before anything is made.
  THandle existing(::CreateFileW(FTarget.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (existing.Valid()) {
    // A console, NUL or a pipe can't be replaced by a file: its handle is kept and written to
    // directly. No temporary file is made and FMustReplace is not looked at.
    if (::GetFileType(existing.Get()) != FILE_TYPE_DISK) {
      FInPlace = true;
      FFile = existing.Release();
      return;
    }
    // Commit chooses by this between replacing a file and moving to a free name.
    FExists = true;
    // Refused here too: a writer the file's owner lets through (root under Wine) would get past
    // the open, and the read-only attribute holds for every writer. The reason is the one Windows
    // gives a writer it refuses.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(existing.Get(), &info)) fail(::GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) fail(ERROR_ACCESS_DENIED);
    // All the fields are compared, so a file that is the same but was written to since is refused
    // here too, as is one whose information can't be had.
    if (FMustReplace && FileReadOf(existing.Get()) != FMustReplace)
      throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  } else {
    const DWORD error = ::GetLastError();
    // Only this error means that the name is free; a missing folder, for one, gives another and is
    // reported.
    if (error != ERROR_FILE_NOT_FOUND) fail(error);
    if (FMustReplace) throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  }

  // The new file is made in the target's own folder so that both are on one volume, without which
  // Commit's replace or move would fail.
  const std::wstring folder = FolderOf(FTarget);
  std::random_device seed;
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    wchar_t number[16];
    std::swprintf(number, std::size(number), L"%08x", static_cast<unsigned>(seed()));
    std::wstring name = folder + TemporaryPrefix + number + TemporarySuffix;
    // CREATE_NEW fails if the name is taken, so no existing file is ever opened or emptied; only
    // that failure leads to another attempt.
    HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      FFile = file;
      FTemporary = std::move(name);
      RegisterTemporary(FTemporary);
      return;
    }
    if (::GetLastError() != ERROR_FILE_EXISTS) fail(::GetLastError());
  }
  fail(ERROR_FILE_EXISTS);
}

TWindowsFileSaver::~TWindowsFileSaver() {
  Discard();
}

// May be called repeatedly: Write and Commit call it on failure, and the destructor does so again.
// Both members are emptied, so a second call does nothing. The name leaves the set only after the
// deletion, so that a Ctrl+C in between still finds it.
void TWindowsFileSaver::Discard() {
  if (FFile != nullptr) ::CloseHandle(FFile);
  FFile = nullptr;
  if (!FTemporary.empty()) {
    ::DeleteFileW(FTemporary.c_str());
    UnregisterTemporary(FTemporary);
  }
  FTemporary.clear();
}

void TWindowsFileSaver::Write(std::string_view bytes) {
  // WriteFile may take fewer bytes than asked, so the loop goes on from what was written.
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MostPerCall));
    DWORD written = 0;
    if (!::WriteFile(FFile, bytes.data(), piece, &written, nullptr) || written == 0) {
      // Fetched before Discard, whose own system calls may overwrite it.
      const DWORD error = ::GetLastError();
      Discard();
      throw EWriteError(Messages::StreamWriteError, SystemReason(error));
    }
    bytes.remove_prefix(written);
  }
}

void TWindowsFileSaver::CheckStillTheFileRead() const {
  if (!FMustReplace) return;
  // Looked up again by name, not through a handle, because the question is what the name leads to
  // now. Identity is compared first, so that a different file and a changed one each get their own
  // reason.
  const std::optional<TWindowsFileRead> now = WindowsFileReadOf(FPath);
  if (!now || now->Volume != FMustReplace->Volume || now->Index != FMustReplace->Index)
    throw EWriteError(Messages::StreamWriteError, NotTheFileRead);
  if (now != FMustReplace) throw EWriteError(Messages::StreamWriteError, ChangedSinceRead);
}

void TWindowsFileSaver::Commit(TFolderSyncs* /*folders*/) {
  const auto fail = [this](DWORD error) {
    Discard();
    throw EWriteError(Messages::StreamWriteError, SystemReason(error));
  };
  if (FInPlace) {
    // A console, NUL or a pipe has nothing to flush to a disk.
    ::CloseHandle(std::exchange(FFile, nullptr));
    return;
  }
  // The bytes must be on the disk before the file takes the target's name; otherwise a power
  // failure could leave the name with incomplete content. The handle is closed next because it
  // shares only deletion, and the replace has to open the file.
  if (!::FlushFileBuffers(FFile)) fail(::GetLastError());
  ::CloseHandle(std::exchange(FFile, nullptr));
  try {
    CheckStillTheFileRead();
  } catch (...) {
    Discard();
    throw;
  }
  // ReplaceFileW needs an existing target and keeps attributes and access rights of the old file.
  // MoveFileExW is not given the flag to replace, so it fails if a file has appeared under the
  // name since the constructor looked.
  const bool placed =
      FExists ? ::ReplaceFileW(FTarget.c_str(), FTemporary.c_str(), nullptr,
                               REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
              : ::MoveFileExW(FTemporary.c_str(), FTarget.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
  if (!placed) fail(::GetLastError());
  UnregisterTemporary(FTemporary);
  // The temporary name is gone after the move; with it cleared, the destructor has nothing to
  // delete.
  FTemporary.clear();
}

// The file form on Windows: the same reading and saving as on POSIX, through the wide API and
// the C library's descriptors.
TFileDescriptor OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                            TLoadSource source) {
  THandle file(::CreateFileW(WideName(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = ::GetLastError();
    throw EFOpenError(Messages::CannotOpenFile(path), SystemReason(error));
  }
  // Folders don't get this far: CreateFileW refuses them without the backup flag.
  const bool disk = ::GetFileType(file.Get()) == FILE_TYPE_DISK;
  if (source == TLoadSource::RegularFileOnly && !disk)
    throw EFOpenError(Messages::CannotOpenFile(path));
  expectedSize = 0;
  if (disk) {
    const std::optional<TWindowsFileRead> read = FileReadOf(file.Get());
    if (!read) throw EFOpenError(Messages::CannotOpenFile(path), SystemReason(::GetLastError()));
    expectedSize = read->Size;
  }
  // On success the descriptor owns the handle and closes it. On failure it is still the THandle's,
  // which closes it as the exception leaves, so Release must come only after the test.
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) throw EFOpenError(Messages::CannotOpenFile(path), std::strerror(errno));
  file.Release();  // the descriptor's now
  return TFileDescriptor(fd);
}

// Returns false with errno set to EBADF when the descriptor has no handle or its file information
// can't be read.
bool FileReadState(int fd, TFileRead& state) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // A device or a pipe has no file information; it is never replaced, so no state is needed.
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
    state = {};
    return true;
  }
  const std::optional<TWindowsFileRead> read =
      handle == INVALID_HANDLE_VALUE ? std::nullopt : FileReadOf(handle);
  if (!read) {
    errno = EBADF;
    return false;
  }
  state = *read;
  return true;
}

void CheckLinksMayBeFollowed(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideName(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw EFOpenError(Messages::CannotOpenFile(path), LinkNotReplaced);
}

void RemoveTemporaryFilesOnSignals() {
  ::SetConsoleCtrlHandler(RemoveTemporariesAndEnd, TRUE);
}

int OpenNamelessTemporary(std::string& folder) {
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(std::size(base), base);
  // A result above MAX_PATH is the size that would be needed, with nothing usable in the buffer.
  if (length == 0 || length > MAX_PATH) {
    errno = ENOENT;
    return -1;
  }
  folder = Utf8Name({base, length});
  wchar_t name[MAX_PATH + 1];
  // With 0 as the number, Windows picks an unused name and creates an empty file under it.
  if (::GetTempFileNameW(base, DiffTemporaryPrefix, 0, name) == 0) {
    errno = EACCES;
    return -1;
  }
  // GetTempFileNameW made it; it is opened again to be deleted with its last handle.
  HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  // Deletion on close comes only with a successful open, so here the file has to be removed by
  // name.
  if (file == INVALID_HANDLE_VALUE) {
    ::DeleteFileW(name);
    errno = EACCES;
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  // Closing the handle also deletes the file.
  if (fd < 0) ::CloseHandle(file);
  return fd;
}

namespace {

// One ReadFile or WriteFile at offset. The descriptor's offset moves with it on a synchronous
// handle, so it is put back, as pread and pwrite leave it.
template <typename TCall>
ssize_t AtOffset(int fd, std::size_t size, std::uint64_t offset, TCall call) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  // A move by zero from the current position only reports that position.
  LARGE_INTEGER zero{}, was{};
  if (!::SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) {
    errno = EIO;
    return -1;
  }
  OVERLAPPED at{};
  // The offset goes in as two halves: 0x100000002 becomes Offset 2 and OffsetHigh 1.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  // A larger size is cut to 1 GiB, so a caller must expect a count below what it asked for.
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, MostPerCall));
  const bool ok = call(handle, piece, &done, &at);
  // Kept before the pointer is put back, since that call may change the last error.
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  // A read at or past the end fails with this error when given an offset; it is returned as 0
  // bytes, as pread does.
  if (!ok && error != ERROR_HANDLE_EOF) {
    errno = error == ERROR_DISK_FULL ? ENOSPC : EIO;
    return -1;
  }
  return static_cast<ssize_t>(done);
}

}  // namespace

ssize_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  return AtOffset(fd, size, offset,
                  [into](HANDLE handle, DWORD piece, DWORD* done, OVERLAPPED* at) {
                    return ::ReadFile(handle, into, piece, done, at) != 0;
                  });
}

ssize_t WriteAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  return AtOffset(fd, size, offset,
                  [bytes](HANDLE handle, DWORD piece, DWORD* done, OVERLAPPED* at) {
                    return ::WriteFile(handle, bytes, piece, done, at) != 0;
                  });
}

TLoadedText LoadText(const std::string& path, std::size_t capacity, TLoadSource source,
                     const TProgress& progress) {
  std::uint64_t expected = 0;
  const TFileDescriptor file = OpenForLoad(path, expected, source);
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(file.Get()));

  TLoadedText result;
  TLineBreakNormaliser normaliser;
  std::vector<char> chunk(ReadChunkSize);
  std::uint64_t offset = 0;
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(handle, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) {
      const DWORD error = ::GetLastError();
      if (error == ERROR_BROKEN_PIPE) break;  // a pipe's writer is done
      throw EReadError(Messages::StreamReadError, SystemReason(error));
    }
    if (got == 0) break;
    std::size_t nulAt = 0;
    const bool goOn = normaliser.Feed({chunk.data(), got}, result.Text, &nulAt);
    if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
    if (!goOn) {
      // offset is still that of the chunk's start, as it is advanced only below. A NUL at 5 in the
      // second full chunk is at 1048576 + 5 = 1048581 in the file.
      result.Cut = NulCutAt(offset + nulAt, expected);
      return result;
    }
    offset += got;
    ReportProgress(progress, offset, expected);
  }
  // A file that shrank while being read ends up here. For pipes and devices expected is 0, so the
  // test never holds.
  if (offset < expected) throw EReadError(Messages::StreamReadError, ShortRead);
  normaliser.Finish(result.Text);
  // Checked again because Finish may add to the text.
  if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
  return result;
}

TNulCut NulCutAt(std::uint64_t offset, std::uint64_t fileSize) {
  TNulCut cut{offset, std::nullopt};
  // The NUL itself counts as dropped: offset 10 in a file of 25 bytes gives 15. A size of 0 leaves
  // Dropped unset.
  if (fileSize > offset) cut.Dropped = fileSize - offset;
  return cut;
}

void SaveText(const std::string& path, std::string_view text, const TProgress& progress) {
  TWindowsFileSaver saver(path);
  std::size_t done = 0;
  do {  // an empty text too is written, once
    const std::size_t piece = std::min(SavePieceSize, text.size() - done);
    saver.Write(text.substr(done, piece));
    done += piece;
    // Also called after the last piece and before Commit, so a stop can still leave an existing
    // file unreplaced: the exception destroys the saver, which discards the temporary file.
    ReportProgress(progress, done, text.size());
  } while (done < text.size());
  saver.Commit();
}
