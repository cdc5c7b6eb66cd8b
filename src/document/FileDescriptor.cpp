// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/FileDescriptor.h"

#include <unistd.h>

#include <cerrno>
#include <utility>

#include "document/Exceptions.h"
#include "document/SystemReason.h"

namespace {

// Hands bytes to write (the rest, and how many are written already) until all are written.
template <typename Write>
bool WriteEvery(std::string_view bytes, const Write& write) {
  for (std::uint64_t done = 0; !bytes.empty();) {
    const ssize_t written = write(bytes, done);
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = ENOSPC;  // the disk is full but the system did not say so
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
    done += static_cast<std::uint64_t>(written);
  }
  return true;
}

}  // namespace

TFileDescriptor& TFileDescriptor::operator=(TFileDescriptor&& other) noexcept {
  if (this != &other) Reset(other.Release());
  return *this;
}

int TFileDescriptor::Release() noexcept {
  return std::exchange(FFd, -1);
}

void TFileDescriptor::Reset(int fd) noexcept {
  if (FFd >= 0) ::close(FFd);
  FFd = fd;
}

bool TFileDescriptor::Close() noexcept {
  // Given up whatever close says: after a failed close the descriptor may already be reused.
  return ::close(Release()) == 0;
}

ssize_t ReadOnce(int fd, char* into, std::size_t size) noexcept {
  ssize_t got = 0;
  do {
    got = ::read(fd, into, size);
  } while (got < 0 && errno == EINTR);
  return got;
}

ssize_t ReadOnceAt(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept {
  ssize_t got = 0;
  do {
    got = ReadAt(fd, into, size, offset);
  } while (got < 0 && errno == EINTR);
  return got;
}

std::size_t TFileReader::Read(char* into, std::size_t size) {
  const ssize_t got = ReadOnce(FFd, into, size);
  return Take(got, got < 0 ? errno : 0);
}

std::size_t TFileReader::Take(ssize_t got, int error) {
  if (got < 0) throw EReadError(Messages::StreamReadError, ErrnoReason(error));
  if (got == 0 && FBytesRead < FExpectedSize)
    throw EReadError(Messages::StreamReadError, ShortRead);
  FBytesRead += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

bool WriteAllBytes(int fd, std::string_view bytes) {
  return WriteEvery(bytes, [fd](std::string_view rest, std::uint64_t) {
    return ::write(fd, rest.data(), rest.size());
  });
}

bool WriteAllBytesAt(int fd, std::string_view bytes, std::uint64_t offset) {
  return WriteEvery(bytes, [fd, offset](std::string_view rest, std::uint64_t done) {
    return WriteAt(fd, rest.data(), rest.size(), offset + done);
  });
}
