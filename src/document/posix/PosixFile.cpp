// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The file layer's calls on POSIX: opening a file for a load, its stamp and kind, reading and
// writing at an offset, and the diff's nameless temporary file.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "document/Exceptions.h"
#include "document/FileDescriptor.h"
#include "document/FileInfo.h"
#include "document/SystemReason.h"
#include "document/TextFile.h"

namespace {

constexpr const char* TemporaryName = "vostrel-diff-XXXXXX";

TFileStamp StampOf(const struct stat& info) {
  return TFileStamp{{info.st_dev, info.st_ino},
                    static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::int64_t>(info.st_mtim.tv_sec),
                    info.st_mtim.tv_nsec};
}

// Why a load that takes regular files only refuses what is at a path.
const char* NotRegularFileReason(mode_t mode) {
  return S_ISDIR(mode) ? "Is a folder" : "Is not a regular file";
}

}  // namespace

TFileDescriptor OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                            TLoadSource source) {
  const bool regularOnly = source == TLoadSource::RegularFileOnly;
  struct stat info {};
  // Looked at before the open, since opening a device can have effects of its own; checked again
  // on the open file, which may have been swapped in between. O_NONBLOCK keeps a FIFO's open from
  // waiting for a writer.
  if (regularOnly && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw EFOpenError(Messages::CannotOpenFile(path), NotRegularFileReason(info.st_mode));
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0)));
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode) ||
      (regularOnly && !S_ISREG(info.st_mode)))
    throw EFOpenError(Messages::CannotOpenFile(path), file.Get() < 0 ? ErrnoReason(errno)
                                                      : regularOnly
                                                          ? NotRegularFileReason(info.st_mode)
                                                      : S_ISDIR(info.st_mode) ? ErrnoReason(EISDIR)
                                                                              : "");
  if (regularOnly && ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw EFOpenError(Messages::CannotOpenFile(path));
  // A regular file must deliver the size it had when opened; pipes and devices tell no size.
  expectedSize = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return file;
}

std::optional<TFileStamp> FileStampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return StampOf(info);
}

bool FileReadState(int fd, TFileStamp& state) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  state = StampOf(info);
  return true;
}

TNodeKind KindOfNode(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return TNodeKind::None;
  if (S_ISDIR(info.st_mode)) return TNodeKind::Folder;
  if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode))
    return TNodeKind::ReadOnce;
  if (S_ISSOCK(info.st_mode)) return TNodeKind::Socket;
  return TNodeKind::Regular;
}

ssize_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset) {
  return ::pread(fd, into, size, static_cast<off_t>(offset));
}

ssize_t WriteAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset) {
  return ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
}

int OpenNamelessTemporary(std::string& folder, std::string& named, std::string& reason) {
  const char* base = std::getenv("TMPDIR");
  folder = base && *base ? base : "/tmp";
  named = folder + "/" + TemporaryName;
  std::string path = named;
  const int fd = ::mkostemp(path.data(), O_CLOEXEC);
  if (fd < 0)
    reason = ErrnoReason(errno);
  else
    ::unlink(path.c_str());  // nameless from now on: gone with the descriptor
  return fd;
}

std::string ErrnoReason(int error) {
  return std::strerror(error);
}

bool IsFolderSeparator(char ch) {
  return ch == '/';
}
