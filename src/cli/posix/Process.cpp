// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's process on POSIX.
#include "cli/Process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>

// Prepares the process on POSIX and recognises files that are its own descriptors. Closed
// descriptors among 0 to 2 are filled from /dev/null, lowest first, and marked in `closed`;
// otherwise a file opened later could take a standard number and receive output meant for the
// terminal. The two descriptor queries at the end keep no state and change nothing.
bool OpenStandardDescriptors(TStandardClosed& closed) {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself, the ones below it being open.
    if (::open("/dev/null", O_RDWR) != fd) return false;
    closed[static_cast<std::size_t>(fd)] = true;
  }
  return true;
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

// Bytes already, and a terminal takes UTF-8 as it is.
void PrepareStandardStreams() {}

bool WriteToConsole(int, std::string_view) {
  return false;
}

void RaiseDescriptorLimit() {
  rlimit limit{};
  // The soft limit may rise to the hard one without privilege; if that fails, the old limit stays.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of ending the process.
void WritesFailPastFileSizeLimit() {
  ::signal(SIGXFSZ, SIG_IGN);
}

void ReadsWillBeSequential(int fd) {
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

std::optional<TOwnDescriptor> OwnDescriptorNamed(const std::string& path) {
  const auto own = [](int fd) {
    // A closed descriptor gives -1 here and is reported as not writable.
    const int flags = ::fcntl(fd, F_GETFL);
    return TOwnDescriptor{fd, flags >= 0 && (flags & O_ACCMODE) != O_RDONLY};
  };
  std::error_code failure;
  const std::filesystem::path absolute = std::filesystem::absolute(path, failure);
  // Only the text is normalised, no symbolic link is followed: /dev/fd/../stdout becomes
  // /dev/stdout.
  const std::string normal = (failure ? std::filesystem::path(path) : absolute).lexically_normal();
  static const std::pair<std::string_view, int> standard[] = {
      {"/dev/stdin", STDIN_FILENO}, {"/dev/stdout", STDOUT_FILENO}, {"/dev/stderr", STDERR_FILENO}};
  for (const auto& [name, fd] : standard)
    if (normal == name) return own(fd);
  const std::string prefixes[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                  "/proc/" + std::to_string(::getpid()) + "/fd/"};
  for (const std::string& prefix : prefixes) {
    if (!normal.starts_with(prefix)) continue;
    // Written as the system names descriptors there: digits, no leading zero.
    const std::string_view number = std::string_view(normal).substr(prefix.size());
    unsigned fd = 0;
    const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), fd);
    // /dev/fd/3 gives 3, while 03, 3x and an empty number are refused; the upper bound keeps the
    // cast to int exact.
    if (!number.empty() && error == std::errc() && end == number.data() + number.size() &&
        (number.size() == 1 || number.front() != '0') &&
        fd <= static_cast<unsigned>(std::numeric_limits<int>::max()))
      return own(static_cast<int>(fd));
  }
  return std::nullopt;
}

bool InputIsStandardOutput(int fd) {
  struct stat out {};
  struct stat in {};
  if (::fstat(STDOUT_FILENO, &out) != 0 || ::fstat(fd, &in) != 0 || !S_ISREG(out.st_mode) ||
      out.st_dev != in.st_dev || out.st_ino != in.st_ino)
    return false;
  // At offset 40 of 100 bytes the answer is true, at 100 false; an unknown position counts as
  // true.
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at < 0 || at < in.st_size;
}
