// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Starts a program from a process of its own and small size, and says the program's peak memory:
// the tests' processes are large, and a child forked from one counts their pages as its own.
//   child-launcher FD PROGRAM [ARG]...
// The peak, in kilobytes, is written into descriptor FD once the program has ended; the launcher
// then ends as the program did, with its exit status or by its signal.
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int CannotRun = 127;  // as a shell says it

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: child-launcher FD PROGRAM [ARG]...\n", stderr);
    return CannotRun;
  }
  const int report = std::atoi(argv[1]);
  const pid_t parent = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) return CannotRun;
  if (child == 0) {
    // The program must not outlive a launcher killed at the test's deadline.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(CannotRun);
    ::close(report);
    ::execvp(argv[2], argv + 2);
    ::_exit(CannotRun);
  }
  int status = 0;
  rusage usage{};
  while (::wait4(child, &status, 0, &usage) < 0)
    if (errno != EINTR) return CannotRun;
  char said[32];
  const int length = std::snprintf(said, sizeof said, "%ld\n", usage.ru_maxrss);
  if (::write(report, said, static_cast<std::size_t>(length)) != length) return CannotRun;
  ::close(report);
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // Ended by a signal: ended by the same one, without a core file of the launcher's.
  const rlimit noCore{0, 0};
  ::setrlimit(RLIMIT_CORE, &noCore);
  ::signal(WTERMSIG(status), SIG_DFL);
  ::raise(WTERMSIG(status));
  return CannotRun;
}
