// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Runs a program (or a function) as a child process the way every command-line test does: in a
// folder, its standard output and error read through pipes to their end within a deadline (or into
// descriptors the test gives), nothing else of the test passed on, and its exit status and peak
// memory taken when it ends. The setup gives it what a careless parent, a daemon or a tight
// account would: descriptors closed, limits, another user, an input of the test's choice.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

// A hang shows as a failure, not forever.
inline constexpr auto ChildRunDeadline = std::chrono::seconds(60);

struct TRun {
  int Exit = -1;  // 128 + n when ended by signal n without handling it
  bool TimedOut = false;
  std::string Output;      // what came through the standard output's pipe
  std::string Errors;      // what came through the standard error's pipe
  long PeakKilobytes = 0;  // the child's peak resident memory
};

enum class TBrokenPipe { Kills, IsAnError };  // what SIGPIPE does in the child

// How the child starts, besides its command line.
struct TChildSetup {
  TBrokenPipe BrokenPipe = TBrokenPipe::Kills;
  std::vector<int> Closed;                     // standard descriptors it starts without
  std::vector<std::pair<int, rlim_t>> Limits;  // setrlimit resource, soft and hard
  std::optional<uid_t> User;                   // run as this user (the test being root)
  std::optional<gid_t> Group;                  // with User: its group, else the one numbered so
  std::vector<gid_t> Groups;                   // with User: the groups it is a member of besides
  int Input = -1;                              // standard input, else /dev/null
  int Output = -1;                             // standard output, else a pipe into TRun::Output
  int Errors = -1;                             // standard error, else a pipe into TRun::Errors
  // Started by a small launcher rather than forked from this process, so that its peak memory is
  // its own: a forked child starts with this process's pages and its peak counts them (vfork and
  // posix_spawn are worse: the child there counts this process's own peak). The launcher waits
  // for the program and says its peak; Pid() is then the launcher's, and it takes one process
  // more, so it goes with no limit or user.
  bool MeasuredAlone = false;
};

class TChild {
 public:
  // Starts command (the program, then its arguments; a program without a slash is looked up in
  // PATH) in folder, or in the current folder when folder is empty.
  TChild(const std::string& folder, const std::vector<std::string>& command,
         const TChildSetup& setup = {}) {
    if (command.empty()) throw std::invalid_argument("no program to run");
    std::vector<std::string> line;
    if (setup.MeasuredAlone) line = {LauncherPath(), std::to_string(ReportFd)};
    line.insert(line.end(), command.begin(), command.end());
    std::vector<char*> argv;
    for (const std::string& arg : line) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Start(folder, setup, [&] {
      ::execvp(argv[0], argv.data());
      return CannotRun;
    });
  }
  // The other form: runs body in a forked child set up the same way, and ends the child with the
  // status body returns. What body writes to standard output comes back in TRun::Output.
  TChild(const std::string& folder, const std::function<int()>& body,
         const TChildSetup& setup = {}) {
    if (setup.MeasuredAlone) throw std::invalid_argument("a function runs in this process's copy");
    Start(folder, setup, body);
  }
  TChild(const TChild&) = delete;
  TChild& operator=(const TChild&) = delete;
  ~TChild() {
    for (const int fd : {FOut, FErr, FReport})
      if (fd >= 0) ::close(fd);
    if (FPid > 0 && !FWaited) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
  }

  pid_t Pid() const { return FPid; }

  // With outputLimit, the output's end is closed once that many bytes have come: the reader goes.
  TRun Wait(std::size_t outputLimit = SIZE_MAX) {
    TRun run;
    const auto deadline = std::chrono::steady_clock::now() + ChildRunDeadline;
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string* into[2] = {&run.Output, &run.Errors};
    int open = (FOut >= 0) + (FErr >= 0);
    while (open > 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        run.TimedOut = true;
        ::kill(FPid, SIGKILL);
        break;
      }
      if (::poll(fds, 2, 100) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
        char buffer[65536];
        const ssize_t got = ::read(fds[i].fd, buffer, sizeof buffer);
        if (got > 0) into[i]->append(buffer, static_cast<std::size_t>(got));
        if (got <= 0 || (i == 0 && run.Output.size() >= outputLimit)) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    for (const pollfd& fd : fds)
      if (fd.fd >= 0) ::close(fd.fd);
    FOut = FErr = -1;
    int status = 0;
    rusage usage{};
    ::wait4(FPid, &status, 0, &usage);
    FWaited = true;
    run.PeakKilobytes = usage.ru_maxrss;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (FReport >= 0) {
      std::string said;
      char buffer[64];
      for (ssize_t got; (got = ::read(FReport, buffer, sizeof buffer)) > 0;)
        said.append(buffer, static_cast<std::size_t>(got));
      ::close(FReport);
      FReport = -1;
      // Nothing said: the launcher did not get as far as the program's end.
      run.PeakKilobytes = said.empty() ? -1 : std::stol(said);
    }
    return run;
  }

 private:
  // Where the launcher writes the program's peak: the first descriptor after the standard ones.
  static constexpr int ReportFd = 3;
  static constexpr int CannotRun = 127;  // as a shell says it

  // Forks, and in the child gives it what setup says, then ends it with run's status.
  void Start(const std::string& folder, const TChildSetup& setup, const std::function<int()>& run) {
    int out[2] = {-1, -1}, err[2] = {-1, -1}, report[2] = {-1, -1};
    if ((setup.Output < 0 && ::pipe2(out, O_CLOEXEC) != 0) ||
        (setup.Errors < 0 && ::pipe2(err, O_CLOEXEC) != 0) ||
        (setup.MeasuredAlone && ::pipe2(report, O_CLOEXEC) != 0))
      throw std::runtime_error("pipe");
    // Forked, not spawned: see MeasuredAlone.
    FPid = ::fork();
    if (FPid < 0) throw std::runtime_error("fork");
    if (FPid == 0) {
      if (setup.BrokenPipe == TBrokenPipe::IsAnError) ::signal(SIGPIPE, SIG_IGN);
      const int in = setup.Input >= 0 ? setup.Input : ::open("/dev/null", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      ::dup2(setup.Output >= 0 ? setup.Output : out[1], STDOUT_FILENO);
      ::dup2(setup.Errors >= 0 ? setup.Errors : err[1], STDERR_FILENO);
      if (setup.MeasuredAlone) {
        ::dup2(report[1], ReportFd);
        ::fcntl(ReportFd, F_SETFD, 0);  // a dup2 onto itself would keep close-on-exec
      }
      // Nothing else of this process is passed on, the test's pipe ends least of all: the output
      // has no reader once the test's is gone.
      ::close_range(setup.MeasuredAlone ? ReportFd + 1 : ReportFd, ~0U, 0);
      for (const int fd : setup.Closed) ::close(fd);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(CannotRun);
      for (const auto& [resource, value] : setup.Limits) {
        const rlimit limit{value, value};
        if (::setrlimit(resource, &limit) != 0) ::_exit(CannotRun);
      }
      // The groups first, while the child may still change them: root's own are not kept.
      if (setup.User &&
          (::setgroups(setup.Groups.size(), setup.Groups.data()) != 0 ||
           ::setgid(setup.Group.value_or(*setup.User)) != 0 || ::setuid(*setup.User) != 0))
        ::_exit(CannotRun);
      ::_exit(run());
    }
    for (const int fd : {out[1], err[1], report[1]})
      if (fd >= 0) ::close(fd);
    FOut = out[0];
    FErr = err[0];
    FReport = report[0];
  }

  static std::string LauncherPath() {
#ifdef VOSTREL_CHILD_LAUNCHER_PATH
    return VOSTREL_CHILD_LAUNCHER_PATH;
#else
    throw std::logic_error("this test program is built without the child launcher");
#endif
  }

  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
  int FReport = -1;
  bool FWaited = false;
};

inline TRun RunChild(const std::string& folder, const std::vector<std::string>& command,
                     const TChildSetup& setup = {}) {
  return TChild(folder, command, setup).Wait();
}

inline TRun RunInChild(const std::string& folder, const std::function<int()>& body,
                       const TChildSetup& setup = {}) {
  return TChild(folder, body, setup).Wait();
}
