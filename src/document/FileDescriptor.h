// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The system's descriptors as the program uses them: one owner that closes them, one reader that
// knows when an input ended short, and one writer that puts every byte out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Owns a descriptor (or none: -1) and closes it on every path.
class TFileDescriptor {
 public:
  TFileDescriptor() = default;
  explicit TFileDescriptor(int fd) noexcept : FFd(fd) {}
  ~TFileDescriptor() { Reset(); }
  TFileDescriptor(TFileDescriptor&& other) noexcept : FFd(other.Release()) {}
  TFileDescriptor& operator=(TFileDescriptor&& other) noexcept;
  TFileDescriptor(const TFileDescriptor&) = delete;
  TFileDescriptor& operator=(const TFileDescriptor&) = delete;

  int Get() const noexcept { return FFd; }
  bool IsOpen() const noexcept { return FFd >= 0; }
  // Hands the descriptor over to the caller, who closes it.
  int Release() noexcept;
  // Closes the one held, if any, and takes fd.
  void Reset(int fd = -1) noexcept;
  // Closes now and tells whether the close succeeded, errno then telling why: a write the system
  // deferred can fail only here.
  bool Close() noexcept;

 private:
  int FFd = -1;
};

// One read of at most size bytes, done again when a signal interrupts it: the bytes read, 0 at
// the end, -1 when it fails, errno then telling why.
ssize_t ReadOnce(int fd, char* into, std::size_t size) noexcept;
// The same at offset, leaving the descriptor's own offset where it is.
ssize_t ReadOnceAt(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept;

// Why an input is refused that delivered less than its size.
inline constexpr const char* ShortRead = "the file ended before its size";

// Reads an input (not owned) from where it stands to its end, counting what it delivers. A
// regular file must deliver the size it had when opened: a file cut while it is read has lost
// its end, which must not pass for the whole text.
class TFileReader {
 public:
  // expectedSize: the size the input must deliver at least, 0 for pipes and devices, which tell
  // none.
  explicit TFileReader(int fd, std::uint64_t expectedSize = 0) noexcept
      : FFd(fd), FExpectedSize(expectedSize) {}

  int Fd() const noexcept { return FFd; }
  std::uint64_t ExpectedSize() const noexcept { return FExpectedSize; }
  std::uint64_t BytesRead() const noexcept { return FBytesRead; }

  // Reads at most size bytes into into: how many, 0 at the end. EReadError with the system's
  // reason when the read fails, or when the input ends before its expected size.
  std::size_t Read(char* into, std::size_t size);
  // Takes what a ReadOnce of this input gave (on another thread, say) as Read would: got and,
  // when got is negative, the errno it left.
  std::size_t Take(ssize_t got, int error);

 private:
  int FFd;
  std::uint64_t FExpectedSize;
  std::uint64_t FBytesRead = 0;
};

// Writes every byte to fd, going on after short writes; false when a write fails or writes
// nothing (a full disk shows as a short write first, then an error), errno then telling why.
bool WriteAllBytes(int fd, std::string_view bytes);
// The same at offset, leaving the descriptor's own offset where it is.
bool WriteAllBytesAt(int fd, std::string_view bytes, std::uint64_t offset);

// Each system's own (document/posix, document/windows).
//
// One read or write at offset, the descriptor's own offset left where it was (pread and pwrite):
// how many bytes, -1 when it fails, errno then telling why.
ssize_t ReadAt(int fd, char* into, std::size_t size, std::uint64_t offset);
ssize_t WriteAt(int fd, const char* bytes, std::size_t size, std::uint64_t offset);
// A new file that no other program can open and that is gone once its descriptor is closed,
// however the process ends, in the system's folder for temporary files, which is put in folder;
// named is what a message names when it can't be made. -1 when it can't, reason then telling why.
int OpenNamelessTemporary(std::string& folder, std::string& named, std::string& reason);
