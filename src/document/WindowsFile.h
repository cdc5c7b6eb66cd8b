// Files, names and the console in Windows' own terms: names are UTF-8 inside the program and
// UTF-16 at the system, every file is opened with the wide API, and a save replaces its target
// as safely as the POSIX one (document/FileSaver.h) does. Windows only.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The UTF-16 form of a UTF-8 name; EFOpenError naming it when it is not UTF-8.
std::wstring WideName(std::string_view utf8);
// The UTF-8 form of what the system gave; an unpaired surrogate becomes U+FFFD.
std::string Utf8Name(std::wstring_view wide);

// The program's arguments as the system holds them (UTF-16), in UTF-8, the program's name first.
std::vector<std::string> Utf8Arguments();
// Standard input, output and error carry bytes: no CR added before LF, no stop at Ctrl+Z, and
// the messages the same bytes as on Linux.
void UseBinaryStandardStreams();
// Messages written in UTF-8 show as such in a console.
void UseUtf8Console();

// Why the system refused (its message for a GetLastError() code), without the closing full stop
// and line break, as strerror words it.
std::string SystemReason(unsigned long error);

// What tells that a file is still the one that was read: the same file on the same volume, of
// the same size, last written at the same time.
struct TWindowsFileRead {
  std::uint32_t Volume = 0;
  std::uint64_t Index = 0;
  std::uint64_t Size = 0;
  std::uint64_t LastWrite = 0;  // in 100 ns since 1601
  bool operator==(const TWindowsFileRead&) const = default;
};

// The same names the POSIX saver gives the converter (document/FileSaver.h), so that both are
// used alike: the file a save must find again, and what a save does with a pipe.
struct TFileIdentity {
  std::uint32_t Volume = 0;
  std::uint64_t Index = 0;
  bool operator==(const TFileIdentity&) const = default;
};
using TFileRead = TWindowsFileRead;
// The file open on fd as it is now; false when the system can't tell, errno then EBADF.
bool FileReadState(int fd, TFileRead& state);
enum class TReaderWait { UntilOneComes, Never };
// Nothing is left to sync at the end: a new file is moved into place written through, and a
// replaced one's name is the file system's journal's to keep.
class TFolderSyncs {
 public:
  void SyncAll() {}
};

// The state of the file at path now (read without taking it from other programs); nothing when
// nothing can be opened there.
std::optional<TWindowsFileRead> WindowsFileReadOf(const std::string& path);

// One save, written in pieces. A disk file gets a new file beside it in the target's folder,
// flushed, and then put in its place: over an existing file with ReplaceFileW, which keeps the
// old file's attributes, security descriptor and alternate data streams; as a new file with
// MoveFileExW, written through and never over a file that appeared meanwhile. A read-only file is
// refused with the system's reason, as is a file another program holds open without sharing.
// Devices (NUL, CON, a pipe) are written straight into. Destroyed without Commit, it leaves the
// target as it was and no new file.
class TWindowsFileSaver {
 public:
  // EFCreateError, with the system's reason, when the file can't be created. mustReplace: the
  // file at path must still be this one, now and when it is replaced, else nothing is replaced.
  // A pipe as the target never makes a save wait: one with no reader can't be opened at all.
  explicit TWindowsFileSaver(const std::string& path,
                             const std::optional<TWindowsFileRead>& mustReplace = std::nullopt,
                             TReaderWait readerWait = TReaderWait::UntilOneComes);
  ~TWindowsFileSaver();
  TWindowsFileSaver(const TWindowsFileSaver&) = delete;
  TWindowsFileSaver& operator=(const TWindowsFileSaver&) = delete;

  // Every byte, or EWriteError with the system's reason.
  void Write(std::string_view bytes);
  // Flushes and puts the new file in place; EWriteError when that fails.
  void Commit(TFolderSyncs* folders = nullptr);

  bool WritesInPlace() const { return FInPlace; }

 private:
  void CheckStillTheFileRead() const;
  void Discard();

  std::string FPath;        // as the caller named it, for the messages
  std::wstring FTarget;     // the system's name of the target
  std::wstring FTemporary;  // the new file's name, while there is one
  void* FFile = nullptr;    // what is written (a HANDLE)
  bool FExists = false;     // a disk file is there to be replaced
  bool FInPlace = false;    // a device, written straight into
  std::optional<TWindowsFileRead> FMustReplace;
};

using TFileSaver = TWindowsFileSaver;

// EFOpenError, naming path, when it is a link (a symbolic link or a junction): replacing it would
// put a file in the link's place, and following it is not done on Windows.
void CheckLinksMayBeFollowed(const std::string& path);

// Makes Ctrl+C, Ctrl+Break and the console's closing remove the temporary files of saves in
// progress before the process ends with status 128 + 2, as SIGINT ends it on Linux.
void RemoveTemporaryFilesOnSignals();

// A new file that no other program can open and that is gone once its descriptor is closed,
// however the process ends; its folder (the system's for temporary files) is put in folder.
// -1 when it can't be made, errno then telling why.
int OpenNamelessTemporary(std::string& folder);

// pread and pwrite, which the C library here lacks: at offset, the descriptor's own offset left
// where it was. -1 when they fail, errno then telling why.
ssize_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset);
ssize_t WriteAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset);
