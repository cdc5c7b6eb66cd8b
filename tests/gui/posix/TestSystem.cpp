// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The POSIX forms of TestSystem.h.
#include "TestSystem.h"

#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

// Thin wrappers over system calls that set up folders, environment, link ownership, mounts and
// FIFOs for tests. MakeFreshFolder throws on failure and GiveLinkToUser returns false, while
// MountSmallDisk and MakeFifo return the system's error text, empty on success.
std::filesystem::path MakeFreshFolder(const std::filesystem::path& parent,
                                      const std::string& prefix) {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string.
  std::string pattern = (parent / (prefix + "XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("cannot create a folder under " + parent.string());
  return pattern;
}

void UsePrivateHome(const std::filesystem::path& home) {
  const std::pair<const char*, const char*> folders[] = {
      {"HOME", ""},
      {"XDG_CONFIG_HOME", ".config"},
      {"XDG_CACHE_HOME", ".cache"},
      {"XDG_DATA_HOME", ".local/share"},
      {"XDG_STATE_HOME", ".local/state"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& [variable, folder] : folders) {
    // An empty folder gives home with a trailing slash: /tmp/h becomes /tmp/h/.
    const std::filesystem::path path = home / folder;
    std::filesystem::create_directories(path);
    ::setenv(variable, path.c_str(), 1);
  }
  // Qt wants its runtime folder private to the user.
  ::chmod((home / "runtime").c_str(), S_IRWXU);
}

bool RunsAsRoot() {
  return ::geteuid() == 0;
}

bool GiveLinkToUser(const std::string& link, int user) {
  // lchown changes the link itself, not its target; user serves as group id too.
  return ::lchown(link.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(user)) == 0;
}

std::string MountSmallDisk(const std::string& folder, const char* size) {
  // size is passed as tmpfs's option string, such as "size=64k", not a bare number.
  if (::mount("vostrel-test", folder.c_str(), "tmpfs", 0, size) == 0) return {};
  return std::strerror(errno);
}

// MNT_DETACH takes the mount out of the tree even while files on it are open.
void UnmountSmallDisk(const std::string& folder) {
  ::umount2(folder.c_str(), MNT_DETACH);
}

std::string MakeFifo(const std::string& path) {
  // An existing path fails with EEXIST and is left alone.
  if (::mkfifo(path.c_str(), 0600) == 0) return {};
  return std::strerror(errno);
}
