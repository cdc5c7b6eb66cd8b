// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The append-only attribute (chattr +a) for tests: in such a folder files can be made, but no name
// can be removed or renamed over. Needs root (CAP_LINUX_IMMUTABLE) and a file system that has it
// (ext4, xfs, btrfs; not tmpfs).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

// Sets or clears the attribute; "" when done, else why not.
inline std::string SetAppendOnly(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  int flags = 0;
  std::string failure;
  if (::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
    failure = std::strerror(errno);
  } else {
    flags = on ? flags | FS_APPEND_FL : flags & ~FS_APPEND_FL;
    if (::ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) failure = std::strerror(errno);
  }
  ::close(fd);
  return failure;
}

// Clears the attribute when the test ends, so that its folder can be removed.
struct TAppendOnlyUndo {
  std::string Path;
  ~TAppendOnlyUndo() { SetAppendOnly(Path, false); }
};
