// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// vostrel-convert against what can go wrong around a save: endless devices, signals in the middle
// of -i, a full disk, a folder swapped or a file appended to during the read, devices as -o
// targets, another user's links, an append-only folder and a file system without modes (vfat).
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "AppendOnly.h"
#include "ChildProcess.h"
#include "OtherUser.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "document/FileDescriptor.h"

namespace {

constexpr const char* ProgramPath = VOSTREL_CONVERT_PATH;
constexpr std::size_t BigFileBytes = std::size_t{100} << 20;

std::vector<std::string> Converter(const std::vector<std::string>& args) {
  std::vector<std::string> command{ProgramPath};
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

// AddressSanitizer keeps freed memory aside to catch late uses: a program under it holds far more
// than its buffers, so its peak says nothing about theirs.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool UnderAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool UnderAddressSanitizer = true;
#else
constexpr bool UnderAddressSanitizer = false;
#endif
#else
constexpr bool UnderAddressSanitizer = false;
#endif

// ThreadSanitizer, as AddressSanitizer, maps far more address space than the program uses.
#if defined(__SANITIZE_THREAD__)
constexpr bool UnderThreadSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
constexpr bool UnderThreadSanitizer = true;
#else
constexpr bool UnderThreadSanitizer = false;
#endif
#else
constexpr bool UnderThreadSanitizer = false;
#endif

TRun RunConverter(const std::string& folder, const std::vector<std::string>& args,
                  const TChildSetup& setup = {}) {
  return RunChild(folder, Converter(args), setup);
}

using TFiles = std::vector<std::pair<std::string, std::string>>;

// A big source that the conversion changes all through.
std::string BigSource() {
  std::string line = "\tmov\tax,0FFh\t; 0A5h\n";
  std::string text;
  text.reserve(BigFileBytes + line.size());
  while (text.size() < BigFileBytes) text += line;
  return text;
}

// What the conversion makes of BigSource.
std::string ConvertedBigSource() {
  std::string text = BigSource();
  const std::string from = "\tmov\tax,0FFh\t; 0A5h\n";
  const std::string to = "\tmov\tax,$FFh\t; $A5h\r\n";
  std::string converted;
  converted.reserve(text.size() / from.size() * to.size());
  for (std::size_t at = 0; at < text.size(); at += from.size()) converted += to;
  return converted;
}

// Whether process pid has a file open for writing that is not path (a temporary file).
bool WritesANewFile(pid_t pid, const std::string& folder) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(fds, failure)) {
    std::error_code ignored;
    const std::string target = std::filesystem::read_symlink(entry.path(), ignored).string();
    if (target.starts_with(folder + "/") && !target.ends_with("/big.asm")) return true;
  }
  return false;
}

// The read position of pid's descriptor open on path, -1 when it has none. A running process may
// close the descriptor (and open another under its number) between the listing and the reading of
// its position: the position counts only while the descriptor is still open on path's file.
long long ReadPosition(pid_t pid, const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return -1;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(fds, failure)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string() != path) continue;
    // Read with read(2): a stream's buffer throws on the error of a descriptor closed meanwhile.
    const TFileDescriptor infoFile(::open(
        ("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string()).c_str(),
        O_RDONLY | O_CLOEXEC));
    char buffer[4096];
    const ssize_t got = infoFile.IsOpen() ? ::read(infoFile.Get(), buffer, sizeof buffer) : -1;
    if (got <= 0) continue;
    std::istringstream info(std::string(buffer, static_cast<std::size_t>(got)));
    long long position = -1;
    bool sameFile = true;  // a kernel before 5.14 says no inode: then the name, read again, tells
    for (std::string key; info >> key;) {
      if (key == "pos:") info >> position;
      if (key == "ino:") {
        ino_t inode = 0;
        sameFile = info >> inode && inode == file.st_ino;
      }
    }
    if (sameFile && std::filesystem::read_symlink(entry.path(), ignored).string() == path)
      return position;
  }
  return -1;
}

// Whether pid has ended (and not yet been waited for).
bool HasEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Stops pid, a child of this process, and returns once it stands still (every thread of it), or
// has ended; false when it had ended. It is left to be waited for as before.
bool StopChild(pid_t pid) {
  ::kill(pid, SIGSTOP);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return false;
  return info.si_code == CLD_STOPPED;
}

bool WriteAllBytesForTest(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + ChildRunDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

// Started by a daemon or cron without standard error (or without all three), the program must
// not take the descriptor of a file it opens for standard error: its warnings would go into that
// file.
TEST(ConvertSafetyTest, ClosedStandardDescriptorsNeverReachAFile) {
  const std::string cutAtNul("0A\n\0rest", 8);
  const struct {
    const char* Why;
    std::vector<int> Closed;
    std::vector<std::string> Args;
    int Exit;
    TFiles FilesAfter;
  } cases[] = {
      {"-o with standard error closed",
       {2},
       {"-o", "new.asm", "in.asm"},
       0,
       {{"new.asm", "$A\r\n"}}},
      {"-o with 0, 1 and 2 closed",
       {0, 1, 2},
       {"-o", "new.asm", "in.asm"},
       0,
       {{"new.asm", "$A\r\n"}}},
      {"-i -j 4 with 0, 1 and 2 closed",
       {0, 1, 2},
       {"-i", "-j", "4", "in.asm", "b.asm", "c.asm", "d.asm", "e.asm"},
       1,  // in.asm is left alone: the bytes after its NUL would be lost
       {{"in.asm", cutAtNul},
        {"b.asm", "$B\r\n"},
        {"c.asm", "$C\r\n"},
        {"d.asm", "$D\r\n"},
        {"e.asm", "$E\r\n"}}},
  };
  for (const auto& row : cases) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("in.asm"), cutAtNul);
    for (const char* name : {"b.asm", "c.asm", "d.asm", "e.asm"})
      WriteFileBytes(folder.Path(name), std::string("0") + static_cast<char>(name[0] - 32) + "\n");
    TChildSetup setup;
    setup.Closed = row.Closed;
    const TRun run = RunConverter(folder.Path(), row.Args, setup);
    ASSERT_FALSE(run.TimedOut) << row.Why;
    EXPECT_EQ(run.Exit, row.Exit) << row.Why;
    for (const auto& [name, bytes] : row.FilesAfter)
      EXPECT_EQ(ShowBytes(ReadFileBytes(folder.Path(name))), ShowBytes(bytes))
          << row.Why << ": " << name << " holds the conversion alone";
  }
}

TEST(ConvertSafetyTest, ReadingStopsAtTheNulOfAnEndlessDevice) {
  TTempFolder folder;
  const std::string warning =
      "vostrel-convert: warning: /dev/zero: the text ends at the NUL byte at offset 0; the rest "
      "was not read\n";
  const struct {
    std::vector<std::string> Args;
    int Exit;
    std::string Output;
  } cases[] = {{{"/dev/zero"}, 0, ""},
               {{"-c", "/dev/zero"}, 1, "/dev/zero\n"},  // the NUL bytes would go
               {{"-o", "out.txt", "/dev/zero"}, 0, ""}};
  for (const auto& row : cases) {
    const std::string name = row.Args.front();
    const TRun run = RunConverter(folder.Path(), row.Args);
    ASSERT_FALSE(run.TimedOut) << name << ": still reading /dev/zero";
    EXPECT_EQ(run.Exit, row.Exit) << name << ": " << run.Errors;
    EXPECT_EQ(run.Errors, warning) << name;
    EXPECT_EQ(run.Output, row.Output) << name;
  }
  EXPECT_EQ(ReadFileBytes(folder.Path("out.txt")), "");
}

// --diff stops at the NUL byte of an input that can't be read twice, as the plain conversion does:
// an endless device or pipe would be read for ever.
TEST(ConvertSafetyTest, DiffStopsAtTheNulOfAnEndlessInput) {
  const std::string lfNote =
      "# -: 1 line ends with LF or CR alone; the conversion ends every line with CR LF\n";
  const auto nulNote = [](const std::string& name, int offset, int line) {
    return "# " + name + ": the text ends at the NUL byte at offset " + std::to_string(offset) +
           ", on line " + std::to_string(line) +
           "; the conversion drops everything from there on (the rest was not read), and -i "
           "leaves such a file as it is\n";
  };
  const struct {
    const char* Why;
    std::vector<std::string> Args;
    const char* Input;   // a file for standard input, or none
    const char* Writer;  // a shell command writing into a pipe for standard input, or none
    std::string Output;
  } cases[] = {
      {"a device named",
       {"--diff", "/dev/zero"},
       nullptr,
       nullptr,
       "--- /dev/zero\n+++ /dev/zero\n" + nulNote("/dev/zero", 0, 1)},
      {"a device as standard input",
       {"--diff", "-"},
       "/dev/zero",
       nullptr,
       "--- -\n+++ -\n" + nulNote("-", 0, 1)},
      {"a pipe sending a line, then NUL bytes for ever",
       {"--diff"},
       nullptr,
       "printf '0A\\n'; exec cat /dev/zero",
       "--- -\n+++ -\n@@ -1 +1 @@\n-0A\n+$A\n" + lfNote + nulNote("-", 3, 2)},
  };
  TTempFolder folder;
  for (const auto& row : cases) {
    SCOPED_TRACE(row.Why);
    int input = -1;
    std::optional<TChild> writer;
    if (row.Input) input = ::open(row.Input, O_RDONLY | O_CLOEXEC);
    if (row.Writer) {
      int pipeEnds[2];
      ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
      TChildSetup writing;
      writing.Output = pipeEnds[1];
      writer.emplace("", std::vector<std::string>{"/bin/sh", "-c", row.Writer}, writing);
      ::close(pipeEnds[1]);
      input = pipeEnds[0];
    }
    TChildSetup setup;
    setup.Input = input;
    TChild child(folder.Path(), Converter(row.Args), setup);
    if (input >= 0) ::close(input);
    const TRun run = child.Wait();
    if (writer) {
      ::kill(writer->Pid(), SIGKILL);
      writer->Wait();
    }
    ASSERT_FALSE(run.TimedOut) << "still reading";
    EXPECT_EQ(run.Exit, 1) << run.Errors;
    EXPECT_EQ(ShowBytes(run.Output), ShowBytes(row.Output));
    EXPECT_EQ(run.Errors, "");
  }
}

TEST(ConvertSafetyTest, WritesIntoStandardOutputAndDevicesGivenToO) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "mov ax,0FFh\n");
  const TRun run = RunConverter(folder.Path(), {"-o", "/dev/stdout", "a.asm"});
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Output, "mov ax,$FFh\r\n") << "-o /dev/stdout into the pipe";
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"a.asm"});
}

// Runs script with sh in folder, $0 being the program: for the shell's own redirections.
int RunShell(const std::string& folder, const std::string& script) {
  return RunChild(folder, {"/bin/sh", "-c", script, ProgramPath}).Exit;
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A target that names one of the program's own descriptors is that descriptor, whatever file the
// shell opened behind it: written into as the shell opened it (appending where it appends),
// never replaced.
TEST(ConvertSafetyTest, OutputToOwnDescriptorsIsWrittenIntoThem) {
  const std::string log = "an old log line\n";
  const std::string converted = "mov ax,$FFh\r\n";
  const struct {
    const char* Why;
    std::string Script;
    std::string LogAfter;  // log.txt, which holds log before the run
  } cases[] = {
      {"-o /dev/stdout >> log.txt", "\"$0\" -o /dev/stdout s.asm >> log.txt", log + converted},
      {"-o /dev/stderr 2>> log.txt", "\"$0\" -o /dev/stderr s.asm 2>> log.txt", log + converted},
      {"-o /dev/fd/3 3>> log.txt", "\"$0\" -o /dev/fd/3 s.asm 3>> log.txt", log + converted},
      {"-o /proc/self/fd/4 4>> log.txt", "\"$0\" -o /proc/self/fd/4 s.asm 4>> log.txt",
       log + converted},
      {"-o /dev/stdout, then more, into log.txt",
       "( \"$0\" -o /dev/stdout s.asm; echo more ) > log.txt", converted + "more\n"},
      {"-o /dev/./stdout named the long way round", "\"$0\" -o /dev/./stdout s.asm >> log.txt",
       log + converted},
  };
  for (const auto& row : cases) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("s.asm"), "mov ax,0FFh\n");
    WriteFileBytes(folder.Path("log.txt"), log);
    const ino_t before = InodeOf(folder.Path("log.txt"));
    EXPECT_EQ(RunShell(folder.Path(), row.Script), 0) << row.Why;
    EXPECT_EQ(ShowBytes(ReadFileBytes(folder.Path("log.txt"))), ShowBytes(row.LogAfter)) << row.Why;
    EXPECT_EQ(InodeOf(folder.Path("log.txt")), before) << row.Why << ": log.txt is not replaced";
    EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"log.txt", "s.asm"})) << row.Why;
  }
}

// Appending the conversion to the file being read would read the conversion back in.
TEST(ConvertSafetyTest, OutputToADescriptorOnTheInputItselfIsRefused) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("s.asm"), "mov ax,0FFh\n");
  EXPECT_EQ(RunShell(folder.Path(), "\"$0\" -o /dev/stdout s.asm >> s.asm 2> err.txt"), 1);
  EXPECT_EQ(ReadFileBytes(folder.Path("s.asm")), "mov ax,0FFh\n") << "s.asm is left as it was";
  EXPECT_EQ(ReadFileBytes(folder.Path("err.txt")),
            "vostrel-convert: Cannot create file /dev/stdout: it is the input file\n");
}

TEST(ConvertSafetyTest, OutputToADescriptorNotOpenFails) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("s.asm"), "0FFh\n");
  const TRun run = RunConverter(folder.Path(), {"-o", "/dev/fd/9", "s.asm"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Errors, "vostrel-convert: Cannot create file /dev/fd/9: Bad file descriptor\n");
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"s.asm"});
}

// A FIFO, device or socket can't be replaced by its conversion (it can be read only once, or not
// at all), and opening a FIFO would wait for a writer for ever: -i refuses them before opening.
TEST(ConvertSafetyTest, InPlaceRefusesFifosDevicesAndSocketsBeforeOpeningThem) {
  TTempFolder folder;
  ASSERT_EQ(::mkfifo(folder.Path("ff").c_str(), 0644), 0) << std::strerror(errno);
  std::filesystem::create_symlink("ff", folder.Path("link-to-ff"));
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = folder.Path("sock");
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
      << std::strerror(errno);
  WriteFileBytes(folder.Path("a.asm"), "0A\n");
  const std::string unreadable =
      ": not replaced, since it can be read only once (a pipe or device); convert it with -o "
      "instead\n";
  const struct {
    std::string Name;
    std::string Errors;
  } cases[] = {
      {"ff", "vostrel-convert: ff" + unreadable},
      {"link-to-ff", "vostrel-convert: link-to-ff" + unreadable},
      {"/dev/null", "vostrel-convert: /dev/null" + unreadable},
      {"sock", "vostrel-convert: sock: not replaced, since it is a socket, which holds no text\n"},
  };
  for (const auto& row : cases) {
    WriteFileBytes(folder.Path("a.asm"), "0A\n");
    const TRun run = RunConverter(folder.Path(), {"-i", row.Name, "a.asm"});
    ASSERT_FALSE(run.TimedOut) << "-i " << row.Name << " waited";
    EXPECT_EQ(run.Exit, 1) << "-i " << row.Name;
    EXPECT_EQ(run.Errors, row.Errors) << "-i " << row.Name;
    EXPECT_EQ(ReadFileBytes(folder.Path("a.asm")), "$A\r\n")
        << "-i " << row.Name << ": the other file is still done";
  }
  ::close(server);
  struct stat info {};
  ASSERT_EQ(::lstat(folder.Path("ff").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode)) << "the FIFO stays";
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"a.asm", "ff", "link-to-ff", "sock"}));
}

// Cross-built, the program runs inside an emulator, which needs descriptors, memory and threads
// of its own.
#ifdef VOSTREL_CONVERT_EMULATED
constexpr bool ConverterEmulated = true;
#else
constexpr bool ConverterEmulated = false;
#endif

// A user nobody else runs as, one for each test process: RLIMIT_NPROC counts all the processes and
// threads of the user, and tests run side by side (ctest -j) would count each other's.
constexpr uid_t FirstUnusedUser = 0x10000000;
const uid_t UnusedUser = FirstUnusedUser + static_cast<uid_t>(::getpid());
constexpr rlim_t MiB = rlim_t{1} << 20;

// Why a run under these limits can't be made here; empty when it can.
std::string WhyNot(const std::vector<std::pair<int, rlim_t>>& limits, bool asOtherUser) {
  if (asOtherUser && ::geteuid() != 0)
    return "RLIMIT_NPROC binds no root, and only root can run the program as another user";
  if (ConverterEmulated) return "the emulator that runs the program lives under the same limits";
  if (UnderAddressSanitizer)
    return "the sanitizers' leak check needs a thread, and their checks descriptors, of their own";
  const bool processes = std::ranges::any_of(
      limits, [](const std::pair<int, rlim_t>& limit) { return limit.first == RLIMIT_NPROC; });
  if (processes && UnderThreadSanitizer) return "ThreadSanitizer starts a thread of its own";
  const bool addressSpace = std::ranges::any_of(
      limits, [](const std::pair<int, rlim_t>& limit) { return limit.first == RLIMIT_AS; });
  if (addressSpace && (UnderAddressSanitizer || UnderThreadSanitizer))
    return "the sanitizer's shadow memory needs more address space than the limit";
  return "";
}

// Run as UnusedUser, the program must be where that user reaches it, and so must the folder it
// runs in: a clone in a folder closed to others has neither. Sets program to what that user can
// run; else says why not.
std::string WhyNotAsOtherUser(std::optional<TProgramForUser>& program, const TTempFolder& folder) {
  program.emplace(ProgramPath, UnusedUser);
  if (!program->WhyNot().empty()) return program->WhyNot();
  if (!UserMayReach(UnusedUser, folder.Path(), X_OK))
    return "user " + std::to_string(UnusedUser) + " cannot reach " + folder.Path() +
           " (a folder on the way, TMPDIR's perhaps, is closed to other users)";
  return "";
}

// The converter's command line: the program another user can run, when there is one.
std::vector<std::string> WithArguments(const std::optional<TProgramForUser>& program,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> command = Converter(args);
  if (program) command.front() = program->Path();
  return command;
}

// Under tight limits (address space, processes, descriptors) the program must neither abort nor
// leave anything behind: a thread that can't start or a buffer that can't be had costs workers,
// down to one; a file that still can't be done is named with the reason, and left as it was.
TEST(ConvertSafetyTest, ResourceLimitsCostWorkersNotFiles) {
  constexpr int FileCount = 300;
  const struct {
    const char* Why;
    std::vector<std::pair<int, rlim_t>> Limits;
    std::vector<std::string> Options;
    bool AllDone;              // every file converted, exit 0; else a file may fail, named
    bool AsOtherUser = false;  // RLIMIT_NPROC binds no root
  } cases[] = {
      {"-i -j 64 with 16 descriptors", {{RLIMIT_NOFILE, 16}}, {"-i", "-j", "64"}, true},
      {"-c -j 64 with 16 descriptors", {{RLIMIT_NOFILE, 16}}, {"-c", "-j", "64"}, true},
      {"-i -j 64 with 5 descriptors, too few for one file",
       {{RLIMIT_NOFILE, 5}},
       {"-i", "-j", "64"},
       false},
      {"-i -j 256 in 300 MB", {{RLIMIT_AS, 300 * MiB}}, {"-i", "-j", "256"}, false},
      {"-i -j 256 in 40 MB", {{RLIMIT_AS, 40 * MiB}}, {"-i", "-j", "256"}, false},
      {"-c -j 256 in 40 MB", {{RLIMIT_AS, 40 * MiB}}, {"-c", "-j", "256"}, false},
      {"-i -j 64 with 3 processes", {{RLIMIT_NPROC, 3}}, {"-i", "-j", "64"}, true, true},
      {"-c -j 64 with 1 process", {{RLIMIT_NPROC, 1}}, {"-c", "-j", "64"}, true, true},
  };
  for (const auto& row : cases) {
    if (const std::string why = WhyNot(row.Limits, row.AsOtherUser); !why.empty()) {
      std::cout << "skipped: " << row.Why << ": " << why << "\n";
      continue;
    }
    TTempFolder folder;
    std::vector<std::string> args = row.Options, names;
    std::vector<std::pair<std::string, std::string>> expected;  // name, its conversion
    for (int i = 0; i < FileCount; ++i) {
      const std::string name = "f" + std::to_string(i) + ".asm", digit = std::to_string(i % 10);
      WriteFileBytes(folder.Path(name), "mov al,0" + digit + "Ah\n");
      expected.emplace_back(name, "mov al,$" + digit + "Ah\r\n");
      args.push_back(name);
    }
    TChildSetup setup;
    setup.Limits = row.Limits;
    std::optional<TProgramForUser> program;
    if (row.AsOtherUser) {
      setup.User = UnusedUser;
      ASSERT_EQ(::chown(folder.Path().c_str(), UnusedUser, UnusedUser), 0);
      for (const auto& [name, bytes] : expected)
        ASSERT_EQ(::chown(folder.Path(name).c_str(), UnusedUser, UnusedUser), 0);
      if (const std::string why = WhyNotAsOtherUser(program, folder); !why.empty()) {
        std::cout << "skipped: " << row.Why << ": " << why << "\n";
        continue;
      }
    }
    const TRun run = RunChild(folder.Path(), WithArguments(program, args), setup);
    ASSERT_FALSE(run.TimedOut) << row.Why;
    const bool inPlace = row.Options.front() == "-i";
    if (row.AllDone) {
      EXPECT_EQ(run.Errors.substr(0, 300), "") << row.Why;
    }
    // -c finds every file changed.
    EXPECT_EQ(run.Exit, run.Errors.empty() && inPlace ? 0 : 1)
        << row.Why << ": " << run.Errors.substr(0, 300);
    std::string listed, wrong;  // wrong: the files neither done nor named, or named yet done
    for (const auto& [name, converted] : expected) {
      const bool failed = run.Errors.find(" " + name + ": ") != std::string::npos;
      if (inPlace && failed == (ReadFileBytes(folder.Path(name)) == converted)) wrong += " " + name;
      if (!inPlace && !failed) listed += name + "\n";
    }
    EXPECT_EQ(wrong, "") << row.Why << ": each file is converted, or named and left as it was";
    if (!inPlace) {
      EXPECT_TRUE(run.Output == listed) << row.Why << ": the list, in the files' order";
    }
    // Each message names its file and a reason; nothing else is said.
    std::string strange;
    for (std::size_t at = 0; at < run.Errors.size();) {
      const std::size_t end = run.Errors.find('\n', at);
      const std::string line = run.Errors.substr(at, end - at);
      const bool reason = line.find("Too many open files") != std::string::npos ||
                          line.find("Cannot allocate memory") != std::string::npos ||
                          line.find("Resource temporarily unavailable") != std::string::npos;
      const bool named = line.starts_with("vostrel-convert: f") ||
                         line.starts_with("vostrel-convert: Cannot open file f") ||
                         line.starts_with("vostrel-convert: Cannot create file f");
      if ((!reason || !named) && strange.empty()) strange = line;
      at = end == std::string::npos ? end : end + 1;
    }
    EXPECT_EQ(strange, "") << row.Why << ": a message without its file or reason";
    EXPECT_EQ(Names(folder.Path()).size(), static_cast<std::size_t>(FileCount))
        << row.Why << ": nothing left beside the files";
  }
}

// One large file (its reading and writing on threads of their own) under the same limits.
TEST(ConvertSafetyTest, ResourceLimitsOnALargeFile) {
  const struct {
    const char* Why;
    std::vector<std::pair<int, rlim_t>> Limits;
    std::vector<std::string> Options;
    bool AllDone;
    bool AsOtherUser = false;
  } cases[] = {
      {"-o in 30 MB", {{RLIMIT_AS, 30 * MiB}}, {"-o", "out.asm"}, false},
      {"-o in 20 MB", {{RLIMIT_AS, 20 * MiB}}, {"-o", "out.asm"}, false},
      {"-i in 30 MB", {{RLIMIT_AS, 30 * MiB}}, {"-i"}, false},
      {"-o with 1 process", {{RLIMIT_NPROC, 1}}, {"-o", "out.asm"}, true, true},
      {"-i with 1 process", {{RLIMIT_NPROC, 1}}, {"-i"}, true, true},
  };
  std::string source, converted;
  for (int i = 0; source.size() < 12'000'000; ++i) {
    source += "\tmov\tax,0" + std::to_string(i % 10) + "Ah\n";
    converted += "\tmov\tax,$" + std::to_string(i % 10) + "Ah\r\n";
  }
  for (const auto& row : cases) {
    if (const std::string why = WhyNot(row.Limits, row.AsOtherUser); !why.empty()) {
      std::cout << "skipped: " << row.Why << ": " << why << "\n";
      continue;
    }
    TTempFolder folder;
    WriteFileBytes(folder.Path("big.asm"), source);
    TChildSetup setup;
    setup.Limits = row.Limits;
    std::optional<TProgramForUser> program;
    if (row.AsOtherUser) {
      setup.User = UnusedUser;
      ASSERT_EQ(::chown(folder.Path().c_str(), UnusedUser, UnusedUser), 0);
      ASSERT_EQ(::chown(folder.Path("big.asm").c_str(), UnusedUser, UnusedUser), 0);
      if (const std::string why = WhyNotAsOtherUser(program, folder); !why.empty()) {
        std::cout << "skipped: " << row.Why << ": " << why << "\n";
        continue;
      }
    }
    std::vector<std::string> args = row.Options;
    args.push_back("big.asm");
    const TRun run = RunChild(folder.Path(), WithArguments(program, args), setup);
    ASSERT_FALSE(run.TimedOut) << row.Why;
    const bool inPlace = row.Options.front() == "-i";
    const std::string result = folder.Path(inPlace ? "big.asm" : "out.asm");
    const std::vector<std::string> namesDone = inPlace
                                                   ? std::vector<std::string>{"big.asm"}
                                                   : std::vector<std::string>{"big.asm", "out.asm"};
    if (row.AllDone || run.Exit == 0) {
      EXPECT_EQ(run.Exit, 0) << row.Why << ": " << run.Errors;
      EXPECT_EQ(run.Errors, "") << row.Why;
      EXPECT_TRUE(std::filesystem::exists(result) && ReadFileBytes(result) == converted)
          << row.Why << ": the whole conversion";
      EXPECT_EQ(Names(folder.Path()), namesDone) << row.Why;
    } else {
      EXPECT_EQ(run.Exit, 1) << row.Why;
      EXPECT_EQ(run.Errors, "vostrel-convert: big.asm: Cannot allocate memory\n") << row.Why;
      EXPECT_TRUE(ReadFileBytes(folder.Path("big.asm")) == source) << row.Why << ": left as it was";
      EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.asm"})
          << row.Why << ": nothing left behind";
    }
  }
}

// The folders whose renames wait for their sync are held open, and count against the limit on
// descriptors like any other: under a tight one, they are synced and closed early, and no file
// fails for a descriptor the program itself holds.
TEST(ConvertSafetyTest, FoldersWaitingForTheirSyncCostNoFile) {
  const struct {
    rlim_t Descriptors;
    int Folders;
    const char* Jobs;
  } cases[] = {{40, 60, "1"}, {40, 60, "8"}, {256, 300, "8"}, {16, 40, "64"}};
  for (const auto& c : cases) {
    const std::vector<std::pair<int, rlim_t>> limits{{RLIMIT_NOFILE, c.Descriptors}};
    const std::string row = std::to_string(c.Folders) + " folders, " +
                            std::to_string(c.Descriptors) + " descriptors, -j " + c.Jobs;
    if (const std::string why = WhyNot(limits, false); !why.empty()) GTEST_SKIP() << why;
    TTempFolder folder;
    std::vector<std::string> args{"-i", "-j", c.Jobs};
    for (int i = 0; i < c.Folders; ++i) {
      const std::string name = "d" + std::to_string(i);
      std::filesystem::create_directory(folder.Path(name));
      WriteFileBytes(folder.Path(name + "/a.asm"), "mov al,0" + std::to_string(i % 10) + "Ah\n");
      args.push_back(name + "/a.asm");
    }
    TChildSetup setup;
    setup.Limits = limits;
    const TRun run = RunConverter(folder.Path(), args, setup);
    EXPECT_EQ(run.Exit, 0) << row;
    EXPECT_EQ(run.Errors.substr(0, 300), "") << row;
    int converted = 0;
    for (int i = 0; i < c.Folders; ++i)
      converted += ReadFileBytes(folder.Path("d" + std::to_string(i) + "/a.asm")) ==
                   "mov al,$" + std::to_string(i % 10) + "Ah\r\n";
    EXPECT_EQ(converted, c.Folders) << row;
  }
}

// The folder a temporary file of the program goes to.
std::string TemporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// A line without end on a pipe is kept for its hunk in a temporary file, not in memory: under a
// tight address space it goes on until the file may grow no further. That input is then named
// with the reason, as any other failed file, and the files after it are still diffed.
TEST(ConvertSafetyTest, ADiffOfAnEndlessLineOnAPipeNamesItsInputAndGoesOn) {
  const std::vector<std::pair<int, rlim_t>> limits{{RLIMIT_AS, 200 * MiB},
                                                   {RLIMIT_FSIZE, 32 * MiB}};
  if (const std::string why = WhyNot(limits, false); !why.empty()) GTEST_SKIP() << why;
  TTempFolder folder;
  WriteFileBytes(folder.Path("b.asm"), "0A\n");
  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  TChildSetup writing;
  writing.Output = pipeEnds[1];
  TChild writer("", {"/bin/sh", "-c", "yes mov | tr -d '\\n'"}, writing);
  ::close(pipeEnds[1]);
  TChildSetup setup;
  setup.Input = pipeEnds[0];
  setup.Limits = limits;
  TChild child(folder.Path(), Converter({"--diff", "-", "b.asm"}), setup);
  ::close(pipeEnds[0]);
  const TRun run = child.Wait();
  ::kill(writer.Pid(), SIGKILL);
  writer.Wait();
  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.Exit, 2);
  EXPECT_EQ(run.Errors, "vostrel-convert: -: Cannot write temporary file in " + TemporaryFolder() +
                            ": File too large\n");
  EXPECT_NE(run.Output.find("--- b.asm\n+++ b.asm\n@@ -1 +1 @@\n-0A\n+$A\n"), std::string::npos)
      << ShowBytes(run.Output);
}

// A file larger than a file may grow under the account's limit is a failure with its reason, not
// the end of the program with the new file left behind.
TEST(ConvertSafetyTest, AFileSizeLimitIsAFailureWithItsReason) {
  const std::vector<std::pair<int, rlim_t>> limits{{RLIMIT_FSIZE, 1 * MiB}};
  if (const std::string why = WhyNot(limits, false); !why.empty()) GTEST_SKIP() << why;
  // Within the limit as it is, beyond it once its line breaks are CR LF.
  std::string text;
  while (text.size() < 1000 * 1024) text += "\tmov\tax,0FFh\n";
  TChildSetup setup;
  setup.Limits = limits;
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-o", "out.asm", "big.asm"}, {"-i", "big.asm"}}) {
    TTempFolder folder;
    WriteFileBytes(folder.Path("big.asm"), text);
    const TRun run = RunConverter(folder.Path(), args, setup);
    EXPECT_EQ(run.Exit, 1) << args.front() << ": 128 + n is an end by signal n";
    EXPECT_NE(run.Errors.find(": File too large\n"), std::string::npos)
        << args.front() << ": " << run.Errors;
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.asm"})
        << args.front() << ": nothing left behind";
    EXPECT_TRUE(ReadFileBytes(folder.Path("big.asm")) == text) << args.front();
  }
}

// --diff keeps no line nor hunk in memory: a regular file's hunk is read again from the file, a
// pipe's kept in a temporary file.
TEST(ConvertSafetyTest, DiffsWithMemoryAtTheBuffers) {
  if (UnderAddressSanitizer || UnderThreadSanitizer)
    GTEST_SKIP() << "under a sanitizer the peak memory is the sanitizer's, not the buffers'";
  constexpr long MemoryLimitKilobytes = 48 * 1024;
  TTempFolder folder;
  const std::string path = folder.Path("line.asm");
  std::string hunk = "@@ -1,3 +1,3 @@\n nop\n-";
  {
    std::string line, converted;
    while (line.size() < 32 * MiB) {
      line += "db 0FFh,0Ah,'0A' ";
      converted += "db $FFh,$Ah,'0A' ";
    }
    WriteFileBytes(path, "nop\n" + line + "\nnop\n");
    hunk += line + "\n+" + converted + "\n nop\n";
  }
  TChildSetup alone;
  alone.MeasuredAlone = true;
  const auto diffInto = [&](const std::string& output, int input) {
    TChildSetup setup = alone;
    setup.Input = input;
    setup.Output =
        ::open(folder.Path(output).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const TRun run = RunConverter(folder.Path(), {"-d", input < 0 ? "line.asm" : "-"}, setup);
    ::close(setup.Output);
    return run;
  };
  const TRun fromFile = diffInto("file.diff", -1);
  EXPECT_EQ(fromFile.Exit, 1) << fromFile.Errors;
  EXPECT_GT(fromFile.PeakKilobytes, 0) << "no peak said";
  EXPECT_LT(fromFile.PeakKilobytes, MemoryLimitKilobytes) << "a file of one 32 MiB line";

  int pipeEnds[2];
  ASSERT_EQ(::pipe2(pipeEnds, O_CLOEXEC), 0);
  TChildSetup writing;
  writing.Output = pipeEnds[1];
  TChild writer("", {"cat", path}, writing);
  ::close(pipeEnds[1]);
  const TRun fromPipe = diffInto("pipe.diff", pipeEnds[0]);
  ::close(pipeEnds[0]);
  writer.Wait();
  EXPECT_EQ(fromPipe.Exit, 1) << fromPipe.Errors;
  EXPECT_LT(fromPipe.PeakKilobytes, MemoryLimitKilobytes) << "a pipe of one 32 MiB line";

  const std::string fileDiff = ReadFileBytes(folder.Path("file.diff"));
  const std::string header = "--- line.asm\n+++ line.asm\n";
  EXPECT_TRUE(fileDiff.starts_with(header)) << ShowBytes(fileDiff.substr(0, 80));
  EXPECT_TRUE(fileDiff.substr(header.size(), hunk.size()) == hunk) << "the hunk, whole";
  const std::string pipeDiff = ReadFileBytes(folder.Path("pipe.diff"));
  EXPECT_TRUE(pipeDiff.starts_with("--- -\n+++ -\n"));
  EXPECT_TRUE(pipeDiff.substr(std::string_view("--- -\n+++ -\n").size(), hunk.size()) == hunk)
      << "the same hunk from the pipe";
}

TEST(ConvertSafetyTest, SignalsDuringInPlaceLeaveNoTemporaryFile) {
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  const std::string source = BigSource();
  WriteFileBytes(path, source);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    TChild child(folder.Path(), Converter({"-i", "big.asm"}));
    ASSERT_TRUE(WaitFor([&] { return WritesANewFile(child.Pid(), folder.Path()); }))
        << "signal " << signal << ": the new file was never written";
    ::kill(child.Pid(), signal);
    const TRun run = child.Wait();
    EXPECT_EQ(run.Exit, 128 + signal) << "signal " << signal << ": " << run.Errors;
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.asm"})
        << "signal " << signal << ": nothing left beside the file";
    EXPECT_TRUE(ReadFileBytes(path) == source) << "signal " << signal << ": the file is intact";
  }
}

TEST(ConvertSafetyTest, AFullDiskNamesTheFileAndTheReason) {
  TTempFolder folder;
  const std::string mountPoint = folder.Path("small");
  std::filesystem::create_directory(mountPoint);
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=1m") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  struct TUnmount {
    std::string Path;
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};
  const std::string big(600 * 1024, '\n');  // its CR LF form needs twice the room
  WriteFileBytes(mountPoint + "/a.asm", big);
  WriteFileBytes(mountPoint + "/b.asm", "0B\n");
  // One file at a time: in parallel, b.asm's save may meet the disk while a.asm's fills it.
  const TRun run = RunConverter(mountPoint, {"-j", "1", "-i", "a.asm", "b.asm"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Errors, "vostrel-convert: a.asm: Stream write error: No space left on device\n");
  EXPECT_TRUE(ReadFileBytes(mountPoint + "/a.asm") == big) << "a.asm is left as it was";
  EXPECT_EQ(ReadFileBytes(mountPoint + "/b.asm"), "$B\r\n") << "b.asm is still done";
  EXPECT_EQ(Names(mountPoint), (std::vector<std::string>{"a.asm", "b.asm"}));
}

TEST(ConvertSafetyTest, AFolderSwappedDuringTheReadIsNotWrittenThrough) {
  // d/big.asm is read; meanwhile d is moved away and a link to a folder with a file of the same
  // name takes its place. That other file must not be replaced.
  TTempFolder folder;
  std::filesystem::create_directory(folder.Path("d"));
  std::filesystem::create_directory(folder.Path("private"));
  const std::string path = folder.Path("d/big.asm");
  WriteFileBytes(path, BigSource());
  WriteFileBytes(folder.Path("private/big.asm"), "0FFh: the private file\n");
  TChild child(folder.Path(), Converter({"-i", "d/big.asm"}));
  ASSERT_TRUE(
      WaitFor([&] { return ReadPosition(child.Pid(), path) > 0 || HasEnded(child.Pid()); }));
  // The link takes the folder's place in one step: there is no moment without a d.
  std::filesystem::create_directory_symlink("private", folder.Path("d.old"));
  ASSERT_EQ(::renameat2(AT_FDCWD, folder.Path("d").c_str(), AT_FDCWD, folder.Path("d.old").c_str(),
                        RENAME_EXCHANGE),
            0)
      << std::strerror(errno);
  const long long position = ReadPosition(child.Pid(), folder.Path("d.old/big.asm"));
  const TRun run = child.Wait();
  if (position < 0 || position >= static_cast<long long>(BigFileBytes))
    GTEST_SKIP() << "the read was over before the swap; nothing shown";
  EXPECT_TRUE(ReadFileBytes(folder.Path("private/big.asm")) == "0FFh: the private file\n")
      << "the file behind the link is left alone; " << run.Errors;
  EXPECT_EQ(Names(folder.Path("d.old")), std::vector<std::string>{"big.asm"});
  // Which of two safe ends it takes depends on whether the swap came before the save had opened
  // the folder: then nothing is replaced and the error says why; else the save goes on in the
  // folder it opened, and replaces the file it read there.
  if (run.Exit == 0) {
    EXPECT_EQ(run.Errors, "");
    EXPECT_TRUE(ReadFileBytes(folder.Path("d.old/big.asm")) == ConvertedBigSource())
        << "the save that had its folder open replaced the file it read";
  } else {
    EXPECT_EQ(run.Exit, 1);
    EXPECT_EQ(run.Errors,
              "vostrel-convert: Cannot create file d/big.asm: another file has taken its name "
              "since it was read\n");
    EXPECT_TRUE(ReadFileBytes(folder.Path("d.old/big.asm")) == BigSource())
        << "the file read is left as it was";
  }
}

// The time a file was last read; a read moves it forward (relatime) while it is older than the
// modification time.
timespec AccessTime(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_atim;
}

void MakeAccessTimeOld(const std::string& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  const timespec times[2] = {{info.st_mtim.tv_sec - 1000, 0}, info.st_mtim};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

TEST(ConvertSafetyTest, AnotherUsersLinkIsFollowedOnlyToThatUsersOwnFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to give a link to another user)";
  constexpr uid_t OtherUser = 1001;
  TTempFolder folder;
  std::filesystem::create_directory(folder.Path("tree"));
  const std::string rootFile = folder.Path("rootfile");
  const std::string text = "mov ax,0FFh\n";
  const std::string refusal =
      ": Permission denied: a link of another user leads only to that user's own files\n";
  // Whether reading a file shows in its access time here (not with noatime).
  const std::string probe = folder.Path("probe");
  WriteFileBytes(probe, text);
  MakeAccessTimeOld(probe);
  const timespec probeBefore = AccessTime(probe);
  (void)ReadFileBytes(probe);
  const bool readsShow = AccessTime(probe).tv_sec != probeBefore.tv_sec;
  std::filesystem::remove(probe);

  const struct {
    const char* Why;
    uid_t LinkOwner;
    std::vector<std::string> Args;
    int Exit;
    std::string Errors;
  } cases[] = {
      {"-i through another user's link",
       OtherUser,
       {"-i", "LIB.asm"},
       1,
       "vostrel-convert: Cannot open file LIB.asm" + refusal},
      {"-o through another user's link",
       OtherUser,
       {"-o", "LIB.asm", "../input.asm"},
       1,
       "vostrel-convert: Cannot create file LIB.asm" + refusal},
      {"-i through root's own link", 0, {"-i", "LIB.asm"}, 0, ""},
  };
  WriteFileBytes(folder.Path("input.asm"), text);
  for (const auto& row : cases) {
    WriteFileBytes(rootFile, text);
    ASSERT_EQ(::chmod(rootFile.c_str(), 0600), 0);
    MakeAccessTimeOld(rootFile);
    const timespec before = AccessTime(rootFile);
    const std::string link = folder.Path("tree/LIB.asm");
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink("../rootfile", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), row.LinkOwner, row.LinkOwner), 0);
    const TRun run = RunConverter(folder.Path("tree"), row.Args);
    EXPECT_EQ(run.Exit, row.Exit) << row.Why << ": " << run.Errors;
    EXPECT_EQ(run.Errors, row.Errors) << row.Why;
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << row.Why << ": the link stays";
    EXPECT_EQ(Names(folder.Path("tree")), std::vector<std::string>{"LIB.asm"}) << row.Why;
    if (row.Exit == 0) {
      EXPECT_EQ(ReadFileBytes(rootFile), "mov ax,$FFh\r\n") << row.Why;
      continue;
    }
    if (readsShow && row.Args.front() == "-i") {
      EXPECT_EQ(AccessTime(rootFile).tv_sec, before.tv_sec) << row.Why << ": not even read";
    }
    EXPECT_EQ(ReadFileBytes(rootFile), text) << row.Why << ": root's file is untouched";
  }
}

TEST(ConvertSafetyTest, LinesAppendedDuringInPlaceAreNotLost) {
  // Another program appends to big.asm while -i converts it (a log, a build step): an append
  // that comes before the rename must not be lost.
  constexpr int Attempts = 3;
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  const std::string source = BigSource();
  const std::string appended = "\tmov\tbx,0Ah\t; appended meanwhile\n";
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    WriteFileBytes(path, source);
    const int appender = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // not the child's
    ASSERT_GE(appender, 0) << std::strerror(errno);
    struct stat read {};
    ASSERT_EQ(::fstat(appender, &read), 0);
    // Whether the name still leads to the file read: the rename has not come yet.
    const auto stillTheFileRead = [&] {
      struct stat now {};
      return ::stat(path.c_str(), &now) == 0 && now.st_ino == read.st_ino;
    };
    TChild child(folder.Path(), Converter({"-i", "big.asm"}));
    // Caught while it reads the file and held still, every thread of it, so that the append comes
    // in the middle; a save over before it is caught shows nothing, and is tried again.
    ASSERT_TRUE(WaitFor([&] {
      return ReadPosition(child.Pid(), path) > 0 || HasEnded(child.Pid()) || !stillTheFileRead();
    }));
    const bool stopped = StopChild(child.Pid());
    ASSERT_TRUE(WriteAllBytesForTest(appender, appended));
    ::close(appender);
    const bool beforeTheRename = stopped && stillTheFileRead();
    ::kill(child.Pid(), SIGCONT);
    const TRun run = child.Wait();
    if (!beforeTheRename) continue;
    EXPECT_EQ(run.Exit, 1) << run.Errors;
    EXPECT_EQ(run.Errors,
              "vostrel-convert: Cannot create file big.asm: it changed while it was being "
              "converted\n");
    EXPECT_TRUE(ReadFileBytes(path) == source + appended) << "the file with its appended line";
    EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.asm"});
    return;
  }
  GTEST_SKIP() << "each of " << Attempts << " saves was over before the append; nothing shown";
}

// Runs a tool with args, its output thrown away (a daemon it leaves behind holds no pipe of
// ours); its exit status, 128 + n when ended by signal n, or -1 when it could not start.
int RunTool(const std::vector<std::string>& args) {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  TChildSetup setup;
  setup.Output = setup.Errors = null;
  const TRun run = RunChild("", args, setup);
  ::close(null);
  return run.Exit == 127 ? -1 : run.Exit;
}

// Without O_TMPFILE (FUSE here), each new file has a name from its making on: a signal that comes
// while -i -j 8 makes and renames them, on whichever thread it lands, still leaves none behind.
TEST(ConvertSafetyTest, SignalsDuringManySavesWithoutUnnamedFilesLeaveNothing) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here: /dev/fuse";
  TTempFolder folder;
  const std::string source = folder.Path("source"), mountPoint = folder.Path("fuse");
  std::filesystem::create_directory(source);
  std::filesystem::create_directory(mountPoint);
  if (RunTool({"bindfs", source, mountPoint}) != 0)
    GTEST_SKIP() << "bindfs could not mount here (is bindfs installed?)";
  struct TUnmount {
    std::string Path;
    ~TUnmount() { RunTool({"fusermount", "-u", Path}); }
  } unmount{mountPoint};
  constexpr int Files = 300;
  std::string text;
  while (text.size() < 8 * 1024) text += "\tmov\tax,0FFh\n";
  std::vector<std::string> args{"-i", "-j", "8"};
  for (int i = 0; i < Files; ++i) args.push_back("f" + std::to_string(i) + ".asm");
  std::mt19937 random(26);
  std::uniform_int_distribution<int> delay(20, 150);
  int ended = 0;  // the runs the signal ended before they were done
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (int round = 0; round < 5; ++round) {
      for (int i = 0; i < Files; ++i) WriteFileBytes(source + "/" + args[3 + i], text);
      TChild child(mountPoint, Converter(args));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      ::kill(child.Pid(), signal);
      const TRun run = child.Wait();
      std::string left;
      for (const std::string& name : Names(source))
        if (name.starts_with(".vostrel-")) left += " " + name;
      ASSERT_EQ(left, "") << "signal " << signal << ", round " << round << ", exit " << run.Exit;
      ended += run.Exit == 128 + signal;
    }
  }
  EXPECT_GT(ended, 0) << "every run was done before its signal: nothing was tried";
}

// bindfs --chmod-deny: chmod is refused, yet a file keeps the mode it is made with, and there is
// no O_TMPFILE. -i keeps each file's permission bits all the same; what it can't keep, it says.
TEST(ConvertSafetyTest, InPlaceKeepsTheModeWhereChmodIsRefused) {
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here: /dev/fuse";
  TTempFolder folder;
  const std::string source = folder.Path("source"), mountPoint = folder.Path("denying");
  std::filesystem::create_directory(source);
  std::filesystem::create_directory(mountPoint);
  const struct {
    const char* Name;
    mode_t Mode;
  } files[] = {{"run.asm", 0755}, {"group.asm", 0640}, {"others.asm", 0604}};
  for (const auto& file : files) {
    WriteFileBytes(source + "/" + file.Name, "mov ax,0FFh\n");
    ASSERT_EQ(::chmod((source + "/" + file.Name).c_str(), file.Mode), 0);
  }
  WriteFileBytes(source + "/setuid.asm", "0A\n");
  ASSERT_EQ(::chmod((source + "/setuid.asm").c_str(), 04755), 0);
  if (RunTool({"bindfs", "--chmod-deny", source, mountPoint}) != 0)
    GTEST_SKIP() << "bindfs could not mount here (is bindfs installed?)";
  struct TUnmount {
    std::string Path;
    ~TUnmount() { RunTool({"fusermount", "-u", Path}); }
  } unmount{mountPoint};
  ASSERT_NE(::chmod((mountPoint + "/run.asm").c_str(), 0700), 0) << "chmod is refused there";
  std::vector<std::string> args{"-i"};
  for (const auto& file : files) args.push_back(file.Name);
  const TRun run = RunConverter(mountPoint, args);
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Errors, "");
  for (const auto& file : files) {
    const std::string path = mountPoint + "/" + file.Name;
    EXPECT_EQ(ReadFileBytes(path), "mov ax,$FFh\r\n") << file.Name;
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, file.Mode) << file.Name;
  }
  EXPECT_EQ(Names(mountPoint),
            (std::vector<std::string>{"group.asm", "others.asm", "run.asm", "setuid.asm"}));

  // Setuid comes only with a chmod, after the owner: without it, the mode can't be kept.
  const TRun setuid = RunConverter(mountPoint, {"-i", "setuid.asm"});
  EXPECT_EQ(setuid.Exit, 0) << setuid.Errors;
  EXPECT_EQ(setuid.Errors,
            "vostrel-convert: warning: setuid.asm: its mode 4755 could not be kept (Operation not "
            "permitted); it is 0755\n");
  EXPECT_EQ(ReadFileBytes(mountPoint + "/setuid.asm"), "$A\r\n");
}

TEST(ConvertSafetyTest, ReplacesAFileOnAFileSystemThatHoldsNoModeOrOwner) {
  // vfat through FUSE: fchown and fchmod give ENOSYS, there are no attributes and no O_TMPFILE.
  if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "no FUSE here: /dev/fuse";
  TTempFolder folder;
  const std::string image = folder.Path("vfat.img");
  const std::string mountPoint = folder.Path("vfat");
  std::filesystem::create_directory(mountPoint);
  constexpr std::uintmax_t ImageBytes = 8 << 20;
  std::filesystem::resize_file((WriteFileBytes(image, ""), image), ImageBytes);
  if (RunTool({"mkfs.vfat", image}) != 0) GTEST_SKIP() << "no mkfs.vfat (dosfstools) here";
  if (RunTool({"fusefat", "-o", "rw+", image, mountPoint}) != 0)
    GTEST_SKIP() << "fusefat could not mount a vfat image here";
  struct TUnmount {
    std::string Path;
    ~TUnmount() { RunTool({"fusermount", "-u", Path}); }
  } unmount{mountPoint};
  WriteFileBytes(mountPoint + "/a.asm", "mov ax,0FFh\n");
  const TRun replaced = RunConverter(mountPoint, {"-i", "a.asm"});
  EXPECT_EQ(replaced.Exit, 0) << replaced.Errors;
  EXPECT_EQ(replaced.Errors, "");
  EXPECT_EQ(ReadFileBytes(mountPoint + "/a.asm"), "mov ax,$FFh\r\n");
  WriteFileBytes(mountPoint + "/b.asm", "0Ah\n");
  const TRun output = RunConverter(mountPoint, {"-o", "a.asm", "b.asm"});
  EXPECT_EQ(output.Exit, 0) << output.Errors;
  EXPECT_EQ(ReadFileBytes(mountPoint + "/a.asm"), "$Ah\r\n") << "-o over an existing file";
  EXPECT_EQ(Names(mountPoint), (std::vector<std::string>{"a.asm", "b.asm"}));
}

TEST(ConvertSafetyTest, InPlaceInAnAppendOnlyFolderLeavesNothing) {
  TTempFolder folder;
  const std::string appendOnly = folder.Path("adir");
  std::filesystem::create_directory(appendOnly);
  WriteFileBytes(appendOnly + "/x.asm", "mov ax,0FFh\n");
  if (const std::string failure = SetAppendOnly(appendOnly, true); !failure.empty())
    GTEST_SKIP() << "no append-only folder here (needs root and ext4 or the like): " << failure;
  const TAppendOnlyUndo undo{appendOnly};
  const TRun run = RunConverter(folder.Path(), {"-i", "adir/x.asm"});
  EXPECT_EQ(run.Exit, 1);
  EXPECT_EQ(run.Errors,
            "vostrel-convert: Cannot create file adir/x.asm: Operation not permitted: its folder "
            "is append-only, so no file in it can be replaced\n");
  EXPECT_EQ(ReadFileBytes(appendOnly + "/x.asm"), "mov ax,0FFh\n");
  EXPECT_EQ(Names(appendOnly), std::vector<std::string>{"x.asm"}) << "nothing left behind";
}

TEST(ConvertSafetyTest, SavesStreamWithMemoryAtTheBuffers) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "under AddressSanitizer the peak memory is the sanitizer's, not the buffers'";
  // Far less than the file: -o and -i write the new file as the conversion goes.
  constexpr long MemoryLimitKilobytes = 48 * 1024;
  TTempFolder folder;
  const std::size_t size = BigSource().size();
  WriteFileBytes(folder.Path("big.asm"), BigSource());  // and gone from memory before the runs
  // Its peak alone, whatever this process has taken and freed before.
  TChildSetup alone;
  alone.MeasuredAlone = true;
  const TRun saved = RunConverter(folder.Path(), {"-o", "out.asm", "big.asm"}, alone);
  EXPECT_EQ(saved.Exit, 0) << saved.Errors;
  EXPECT_GT(saved.PeakKilobytes, 0) << "-o: no peak said";
  EXPECT_LT(saved.PeakKilobytes, MemoryLimitKilobytes) << "-o of " << size << " bytes";
  const TRun replaced = RunConverter(folder.Path(), {"-i", "big.asm"}, alone);
  EXPECT_EQ(replaced.Exit, 0) << replaced.Errors;
  EXPECT_GT(replaced.PeakKilobytes, 0) << "-i: no peak said";
  EXPECT_LT(replaced.PeakKilobytes, MemoryLimitKilobytes) << "-i of " << size << " bytes";
  EXPECT_TRUE(ReadFileBytes(folder.Path("big.asm")) == ReadFileBytes(folder.Path("out.asm")))
      << "-i gives what -o gave";
  EXPECT_EQ(Names(folder.Path()), (std::vector<std::string>{"big.asm", "out.asm"}));
}

// A reader that goes away in the middle of a large file (its output written behind on a thread of
// its own) is a write failure, told and ending the program at once, when SIGPIPE is ignored.
TEST(ConvertSafetyTest, AReaderThatGoesAwayInTheMiddleIsAWriteFailure) {
  TTempFolder folder;
  std::string text;
  for (int i = 0; text.size() < 8'000'000; ++i)
    text += "\tmov\tax,0" + std::to_string(i % 10) + "Ah\n";
  WriteFileBytes(folder.Path("big.asm"), text);
  TChildSetup setup;
  setup.BrokenPipe = TBrokenPipe::IsAnError;
  TChild child(folder.Path(), Converter({"big.asm", "big.asm"}), setup);
  // More than a piece, so that a later piece's write fails.
  constexpr std::size_t ReadBeforeGoing = std::size_t{3} << 20;
  const TRun run = child.Wait(ReadBeforeGoing);
  ASSERT_FALSE(run.TimedOut) << "the program went on after its reader had gone";
  EXPECT_GE(run.Output.size(), ReadBeforeGoing);
  EXPECT_EQ(run.Exit, 1) << "128 + n: ended by signal n";
  EXPECT_EQ(run.Errors, "vostrel-convert: Stream write error: Broken pipe\n");
}

}  // namespace
