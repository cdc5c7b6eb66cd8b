// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The file layer's calls on Windows: opening a file for a load, its stamp and kind, the saver,
// reading and writing at an offset, and the diff's nameless temporary file.
#include "document/windows/WindowsFile.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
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
#include "document/FileInfo.h"
#include "document/FileSaver.h"
#include "document/SaveRules.h"
#include "document/TextFile.h"

// ntdll's test of a name for a DOS device, which no SDK header declares.
extern "C" ULONG NTAPI RtlIsDosDeviceName_U(PCWSTR name);

namespace {

// The most one WriteFile or ReadFile is asked for: their counts are 32 bits.
constexpr DWORD MostPerCall = DWORD{1} << 30;
constexpr const wchar_t* TemporaryPrefix = L".vostrel-";
constexpr const wchar_t* TemporarySuffix = L".tmp";
constexpr int TemporaryNameAttempts = 100;
constexpr const char* NotUtf8 = "the name is not UTF-8";
constexpr const char* LinkNotReplaced = "it is a link, which is not replaced on Windows";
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
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE && FHandle != nullptr; }
  HANDLE Get() const { return FHandle; }
  HANDLE Release() { return std::exchange(FHandle, INVALID_HANDLE_VALUE); }

 private:
  HANDLE FHandle;
};

TReplaceOutcome InjectedReplace;

// ReplaceFileW, or what a test makes of it (see InjectReplaceOutcomeForTesting).
bool ReplaceFileOrAsInjected(const std::wstring& target, const std::wstring& replacement) {
  switch (InjectedReplace.Error) {
    case 0:
      return ::ReplaceFileW(target.c_str(), replacement.c_str(), nullptr,
                            REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
      ::DeleteFileW(target.c_str());
      break;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
      ::MoveFileExW(target.c_str(), (target + L".replaced").c_str(), 0);
      break;
  }
  ::SetLastError(InjectedReplace.Error);
  return false;
}

// The move that puts a new file in place once ReplaceFileW has taken the old one away, written
// through, or its failure as a test makes it. Never over a file that has the name (one that came
// meanwhile, or a case twin the system's lookup finds): that file would be lost instead.
bool MoveOrAsInjected(const std::wstring& from, const std::wstring& to) {
  if (InjectedReplace.Error != 0 && InjectedReplace.MoveFails) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return ::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
}

// The names of the saves' new files, which a Ctrl+C removes.
std::mutex TemporariesLock;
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

std::optional<TFileStamp> FileReadOf(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(file, &info)) return std::nullopt;
  // The last write in 100 ns since 1601, as seconds and nanoseconds.
  constexpr std::uint64_t TicksPerSecond = 10'000'000, NanosecondsPerTick = 100;
  const std::uint64_t lastWrite = (std::uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                  info.ftLastWriteTime.dwLowDateTime;
  TFileStamp read;
  read.Identity = {info.dwVolumeSerialNumber,
                   (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
  read.Size = (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  read.ModifiedSeconds = static_cast<std::int64_t>(lastWrite / TicksPerSecond);
  read.ModifiedNanoseconds = static_cast<long>(lastWrite % TicksPerSecond * NanosecondsPerTick);
  return read;
}

// The folder part of a name, with its separator ("" for a name in the current folder).
std::wstring FolderOf(const std::wstring& name) {
  const std::size_t last = name.find_last_of(L"\\/:");
  return last == std::wstring::npos ? std::wstring() : name.substr(0, last + 1);
}

}  // namespace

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
  std::string utf8(static_cast<std::size_t>(std::max(length, 0)), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string WindowsErrorReason(unsigned long error) {
  LPWSTR text = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, error, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
  if (length == 0 || text == nullptr) return "system error " + std::to_string(error);
  std::string reason = Utf8Name({text, length});
  ::LocalFree(text);
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

std::optional<TFileStamp> FileStampOf(const std::string& path) {
  // No access asked for: only the file's information is read.
  THandle file(::CreateFileW(WideName(path).c_str(), 0, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file.Valid()) return std::nullopt;
  return FileReadOf(file.Get());
}

TFileSaver::TFileSaver(const std::string& path, const std::optional<TFileStamp>& mustReplace,
                       TReaderWait /*readerWait*/)
    : FPath(path), FMustReplace(mustReplace) {
  std::wstring given;
  try {
    given = WideName(path);
  } catch (const EFOpenError&) {
    throw EFCreateError(Messages::CannotCreateFile(FPath), NotUtf8);
  }
  const auto fail = [this](DWORD error) {
    throw EFCreateError(Messages::CannotCreateFile(FPath), WindowsErrorReason(error));
  };
  // ReplaceFileW takes whole names only ("a.asm" fails with ERROR_DIRECTORY).
  const DWORD length = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (length == 0) fail(::GetLastError());
  FTarget.resize(length);
  const DWORD written = ::GetFullPathNameW(given.c_str(), length, FTarget.data(), nullptr);
  if (written == 0 || written >= length) fail(::GetLastError());
  FTarget.resize(written);
  // ReplaceFileW would put the new file in the link's place.
  const DWORD attributes = ::GetFileAttributesW(FTarget.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw EFCreateError(Messages::CannotCreateFile(FPath), LinkNotReplaced);
  // What is there now is opened as a writer would: a read-only file, a folder or a file another
  // program holds without sharing refuses here with the system's reason, before anything is made.
  THandle existing(::CreateFileW(FTarget.c_str(), GENERIC_WRITE, ShareAll, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
  if (existing.Valid()) {
    if (::GetFileType(existing.Get()) != FILE_TYPE_DISK) {
      FInPlace = true;
      FFile = existing.Release();
      return;
    }
    FExists = true;
    // Refused here too: a writer the file's owner lets through (root under Wine) would get past
    // the open, and the read-only attribute holds for every writer. The reason is the one Windows
    // gives a writer it refuses.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(existing.Get(), &info)) fail(::GetLastError());
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) fail(ERROR_ACCESS_DENIED);
    if (FMustReplace && FileReadOf(existing.Get()) != FMustReplace)
      throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  } else {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND) fail(error);
    if (FMustReplace) throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  }

  const std::wstring folder = FolderOf(FTarget);
  std::random_device seed;
  for (int attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
    wchar_t number[16];
    std::swprintf(number, std::size(number), L"%08x", static_cast<unsigned>(seed()));
    std::wstring name = folder + TemporaryPrefix + number + TemporarySuffix;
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

TFileSaver::~TFileSaver() {
  Discard();
}

bool TFileSaver::WritesInPlace() const {
  return FInPlace;
}

void TFileSaver::Discard() {
  if (FFile != nullptr) ::CloseHandle(FFile);
  FFile = nullptr;
  if (!FTemporary.empty()) {
    ::DeleteFileW(FTemporary.c_str());
    UnregisterTemporary(FTemporary);
  }
  FTemporary.clear();
}

void TFileSaver::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), MostPerCall));
    DWORD written = 0;
    if (!::WriteFile(FFile, bytes.data(), piece, &written, nullptr) || written == 0) {
      const DWORD error = ::GetLastError();
      Discard();
      throw EWriteError(Messages::StreamWriteError, WindowsErrorReason(error));
    }
    bytes.remove_prefix(written);
  }
}

void TFileSaver::CheckStillTheFileRead() const {
  if (!FMustReplace) return;
  const std::optional<TFileStamp> now = FileStampOf(FPath);
  if (!now || now->Identity != FMustReplace->Identity)
    throw EFCreateError(Messages::CannotCreateFile(FPath), NotTheFileRead);
  if (now != FMustReplace) throw EFCreateError(Messages::CannotCreateFile(FPath), ChangedSinceRead);
}

void TFileSaver::Commit(TFolderSyncs* /*folders*/) {
  const auto fail = [this](DWORD error) {
    Discard();
    throw EWriteError(Messages::StreamWriteError, WindowsErrorReason(error));
  };
  if (FInPlace) {
    // A console, NUL or a pipe has nothing to flush to a disk.
    ::CloseHandle(std::exchange(FFile, nullptr));
    return;
  }
  if (!::FlushFileBuffers(FFile)) fail(::GetLastError());
  ::CloseHandle(std::exchange(FFile, nullptr));
  try {
    CheckStillTheFileRead();
  } catch (...) {
    Discard();
    throw;
  }
  // The folder refused the new file its name: nothing was written wrong, the file is not
  // replaced, as a refused rename on POSIX.
  const auto refused = [this](DWORD error) {
    Discard();
    throw EFCreateError(Messages::CannotCreateFile(FPath), WindowsErrorReason(error));
  };
  if (!FExists) {
    if (!::MoveFileExW(FTemporary.c_str(), FTarget.c_str(), MOVEFILE_WRITE_THROUGH))
      refused(::GetLastError());
  } else if (!ReplaceFileOrAsInjected(FTarget, FTemporary)) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_UNABLE_TO_MOVE_REPLACEMENT && error != ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      refused(error);  // both files keep their names: the old one is as it was
    // The old file may be gone already, and the new text is then only in the temporary file: it
    // is moved into place another way, or else kept and named, never deleted.
    if (!MoveOrAsInjected(FTemporary, FTarget)) {
      const DWORD moveError = ::GetLastError();
      const std::string left = Utf8Name(FTemporary);
      UnregisterTemporary(FTemporary);
      FTemporary.clear();
      Discard();
      throw EFCreateError(
          Messages::CannotCreateFile(FPath),
          WindowsErrorReason(error) + "; the new text is left in " + left +
              ", which could not be moved into place: " + WindowsErrorReason(moveError));
    }
  }
  UnregisterTemporary(FTemporary);
  FTemporary.clear();
}

// A file to be read, through the wide API, handed over as a C library descriptor.
TFileDescriptor OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                            TLoadSource source) {
  THandle file(::CreateFileW(WideName(path).c_str(), GENERIC_READ, ShareAll, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) {
    const DWORD error = ::GetLastError();
    throw EFOpenError(Messages::CannotOpenFile(path), WindowsErrorReason(error));
  }
  const bool disk = ::GetFileType(file.Get()) == FILE_TYPE_DISK;
  if (source == TLoadSource::RegularFileOnly && !disk)
    throw EFOpenError(Messages::CannotOpenFile(path));
  expectedSize = 0;
  if (disk) {
    const std::optional<TFileStamp> read = FileReadOf(file.Get());
    if (!read)
      throw EFOpenError(Messages::CannotOpenFile(path), WindowsErrorReason(::GetLastError()));
    expectedSize = read->Size;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file.Get()), _O_RDONLY | _O_BINARY);
  if (fd < 0) throw EFOpenError(Messages::CannotOpenFile(path), std::strerror(errno));
  file.Release();  // the descriptor's now
  return TFileDescriptor(fd);
}

bool FileReadState(int fd, TFileStamp& state) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  // A device or a pipe has no file information; it is never replaced, so no state is needed.
  if (handle != INVALID_HANDLE_VALUE && ::GetFileType(handle) != FILE_TYPE_DISK) {
    state = {};
    return true;
  }
  const std::optional<TFileStamp> read =
      handle == INVALID_HANDLE_VALUE ? std::nullopt : FileReadOf(handle);
  if (!read) {
    errno = EBADF;
    return false;
  }
  state = *read;
  return true;
}

namespace {

// Which file on disk a handle is open on, as far as the system tells.
struct TDiskFile {
  std::uint64_t Volume = 0;  // 0: not known
  std::uint64_t Index = 0;
  std::uint64_t Size = 0;
  std::int64_t LastWrite = 0;  // in 100 ns since 1601
};

std::optional<TDiskFile> DiskFileOf(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE || file == nullptr || ::GetFileType(file) != FILE_TYPE_DISK)
    return std::nullopt;
  if (const std::optional<TFileStamp> read = FileReadOf(file))
    return TDiskFile{read->Identity.Device, read->Identity.Index, read->Size,
                     read->ModifiedSeconds * 10'000'000 + read->ModifiedNanoseconds / 100};
  // Without the volume, GetFileInformationByHandle fails as a whole; the rest is still told.
  FILE_ID_INFO id{};
  FILE_STANDARD_INFO standard{};
  FILE_BASIC_INFO basic{};
  if (!::GetFileInformationByHandleEx(file, FileIdInfo, &id, sizeof id) ||
      !::GetFileInformationByHandleEx(file, FileStandardInfo, &standard, sizeof standard) ||
      !::GetFileInformationByHandleEx(file, FileBasicInfo, &basic, sizeof basic))
    return std::nullopt;
  std::uint64_t index = 0;  // the low 64 bits, as nFileIndexHigh and nFileIndexLow give them
  std::memcpy(&index, id.FileId.Identifier, sizeof index);
  // In 100 ns since 1601, as FileReadOf takes them.
  return TDiskFile{id.VolumeSerialNumber, index,
                   static_cast<std::uint64_t>(standard.EndOfFile.QuadPart),
                   basic.LastWriteTime.QuadPart};
}

}  // namespace

bool SameDiskFile(void* one, void* other) {
  const std::optional<TDiskFile> a = DiskFileOf(one), b = DiskFileOf(other);
  if (!a || !b || a->Index != b->Index) return false;
  if (a->Volume != 0 && b->Volume != 0) return a->Volume == b->Volume;
  return a->Size == b->Size && a->LastWrite == b->LastWrite;
}

bool BytesLeftToRead(void* file) {
  LARGE_INTEGER at{}, size{};
  if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &at, FILE_CURRENT) ||
      !::GetFileSizeEx(file, &size))
    return true;
  return at.QuadPart < size.QuadPart;
}

void CheckLinksMayBeFollowed(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(WideName(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    throw EFOpenError(Messages::CannotOpenFile(path), LinkNotReplaced);
}

void RemoveTemporaryFilesOnSignals() {
  ::SetConsoleCtrlHandler(RemoveTemporariesAndEnd, TRUE);
}

int OpenNamelessTemporary(std::string& folder, std::string& named, std::string& reason) {
  const auto fail = [&reason](DWORD error) {
    reason = WindowsErrorReason(error);
    return -1;
  };
  wchar_t base[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(std::size(base), base);
  if (length == 0 || length > MAX_PATH)
    return fail(length == 0 ? ::GetLastError() : ERROR_BUFFER_OVERFLOW);
  folder = Utf8Name({base, length});
  named = folder;
  wchar_t name[MAX_PATH + 1];
  if (::GetTempFileNameW(base, DiffTemporaryPrefix, 0, name) == 0) return fail(::GetLastError());
  // GetTempFileNameW made it; it is opened again to be deleted with its last handle.
  HANDLE file = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr,
                              TRUNCATE_EXISTING,
                              FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    ::DeleteFileW(name);
    return fail(error);
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDWR | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    return fail(ERROR_TOO_MANY_OPEN_FILES);
  }
  return fd;
}

namespace {

// The errno the C library's own reads and writes give for a Windows error, so that a failure reads
// alike whichever way it came.
int ErrnoOf(DWORD error) {
  static constexpr std::pair<DWORD, int> Errors[] = {
      {ERROR_INVALID_PARAMETER, EINVAL}, {ERROR_ACCESS_DENIED, EACCES},
      {ERROR_INVALID_HANDLE, EBADF},     {ERROR_DISK_FULL, ENOSPC},
      {ERROR_BROKEN_PIPE, EPIPE},        {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
  };
  for (const auto& [windows, known] : Errors)
    if (windows == error) return known;
  return EIO;
}

// One ReadFile or WriteFile at offset. The descriptor's offset moves with it on a synchronous
// handle, so it is put back, as pread and pwrite leave it.
template <typename TCall>
ssize_t AtOffset(int fd, std::size_t size, std::uint64_t offset, TCall call) {
  const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
  if (handle == INVALID_HANDLE_VALUE) {
    errno = EBADF;
    return -1;
  }
  LARGE_INTEGER zero{}, was{};
  if (!::SetFilePointerEx(handle, zero, &was, FILE_CURRENT)) {
    errno = EIO;
    return -1;
  }
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD done = 0;
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, MostPerCall));
  const bool ok = call(handle, piece, &done, &at);
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, was, nullptr, FILE_BEGIN);
  if (!ok && error != ERROR_HANDLE_EOF) {
    errno = ErrnoOf(error);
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

TNodeKind KindOfNode(const std::string& path) {
  std::wstring name;
  try {
    name = WideName(path);
  } catch (const EFOpenError&) {
    return TNodeKind::None;  // not UTF-8: the open tells so
  }
  // A device's name (NUL, CON, COM1 in any folder and with any extension, or one of \\.\) is told
  // by the name alone: opening a serial port can wait for its line.
  if (::RtlIsDosDeviceName_U(name.c_str()) != 0 || name.starts_with(L"\\\\.\\"))
    return TNodeKind::ReadOnce;
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TNodeKind::None;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TNodeKind::Folder : TNodeKind::Regular;
}

bool IsFolderSeparator(char ch) {
  return ch == '/' || ch == '\\';
}

std::string ErrnoReason(int error) {
  // The Windows error each errno the program meets stands for; a folder opened as a file is
  // refused by CreateFileW as access denied.
  static constexpr std::pair<int, DWORD> Errors[] = {
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EISDIR, ERROR_ACCESS_DENIED},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENFILE, ERROR_TOO_MANY_OPEN_FILES},
      {EBADF, ERROR_INVALID_HANDLE},
      {ENOSPC, ERROR_DISK_FULL},
      {EPIPE, ERROR_NO_DATA},
      {EIO, ERROR_IO_DEVICE},
      {EEXIST, ERROR_FILE_EXISTS},
      {EINVAL, ERROR_INVALID_PARAMETER},
  };
  for (const auto& [known, windows] : Errors)
    if (known == error) return WindowsErrorReason(windows);
  return std::strerror(error);
}

void InjectReplaceOutcomeForTesting(TReplaceOutcome outcome) {
  InjectedReplace = outcome;
}
