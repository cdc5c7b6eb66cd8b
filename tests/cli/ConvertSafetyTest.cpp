// vostrel-convert against what can go wrong around a save: endless devices, signals in the middle
// of -i, a full disk, a folder swapped or a file appended to during the read, devices as -o
// targets, another user's links, an append-only folder and a file system without modes (vfat).
#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "AppendOnly.h"
#include "ShowBytes.h"
#include "TempFolder.h"

namespace {

constexpr const char* ProgramPath = VOSTREL_CONVERT_PATH;
constexpr auto RunDeadline = std::chrono::seconds(60);  // a hang shows as a failure, not forever
constexpr std::size_t BigFileBytes = std::size_t{100} << 20;

struct TRun {
  int Exit = -1;  // 128 + n when ended by signal n without handling it
  bool TimedOut = false;
  std::string Output;
  std::string Errors;
  long PeakKilobytes = 0;  // the child's peak resident memory
};

// Starts the program in folder; standard output into a pipe that is read to its end, or until the
// reader goes away.
class TChild {
 public:
  enum class TBrokenPipe { Kills, IsAnError };  // what SIGPIPE does in the child

  TChild(const std::string& folder, const std::vector<std::string>& args,
         TBrokenPipe brokenPipe = TBrokenPipe::Kills) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) throw std::runtime_error("pipe");
    std::vector<char*> argv{const_cast<char*>(ProgramPath)};
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // Forked, not spawned: a child sharing this process's memory until its exec (vfork) would
    // count this process's peak as its own. A forked one starts from what is in use now.
    FPid = ::fork();
    if (FPid == 0) {
      if (brokenPipe == TBrokenPipe::IsAnError) ::signal(SIGPIPE, SIG_IGN);
      ::dup2(out[1], STDOUT_FILENO);
      ::dup2(err[1], STDERR_FILENO);
      // Only this process's end stays open: the output has no reader once the test's is gone.
      ::close(out[0]);
      ::close(err[0]);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, STDIN_FILENO);
      if (::chdir(folder.c_str()) != 0) ::_exit(127);
      ::execv(ProgramPath, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    FOut = out[0];
    FErr = err[0];
  }
  pid_t Pid() const { return FPid; }

  // With outputLimit, the output's end is closed once that many bytes have come: the reader goes.
  TRun Wait(std::size_t outputLimit = SIZE_MAX) {
    TRun run;
    const auto deadline = std::chrono::steady_clock::now() + RunDeadline;
    pollfd fds[2] = {{FOut, POLLIN, 0}, {FErr, POLLIN, 0}};
    std::string* into[2] = {&run.Output, &run.Errors};
    int open = 2;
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
    int status = 0;
    rusage usage{};
    ::wait4(FPid, &status, 0, &usage);
    run.PeakKilobytes = usage.ru_maxrss;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
  }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  int FErr = -1;
};

TRun RunConverter(const std::string& folder, const std::vector<std::string>& args) {
  return TChild(folder, args).Wait();
}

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

// The read position of pid's descriptor open on path, -1 when it has none.
long long ReadPosition(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code failure;
  for (const auto& entry : std::filesystem::directory_iterator(fds, failure)) {
    std::error_code ignored;
    if (std::filesystem::read_symlink(entry.path(), ignored).string() != path) continue;
    const std::string info = ReadFileBytes("/proc/" + std::to_string(pid) + "/fdinfo/" +
                                           entry.path().filename().string());
    return std::stoll(info.substr(info.find("pos:") + 4));
  }
  return -1;
}

bool WriteAllBytesForTest(int fd, const std::string& bytes) {
  return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
}

template <typename Condition>
bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + RunDeadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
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

TEST(ConvertSafetyTest, WritesIntoStandardOutputAndDevicesGivenToO) {
  TTempFolder folder;
  WriteFileBytes(folder.Path("a.asm"), "mov ax,0FFh\n");
  const TRun run = RunConverter(folder.Path(), {"-o", "/dev/stdout", "a.asm"});
  EXPECT_EQ(run.Exit, 0) << run.Errors;
  EXPECT_EQ(run.Output, "mov ax,$FFh\r\n") << "-o /dev/stdout into the pipe";
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"a.asm"});
}

TEST(ConvertSafetyTest, SignalsDuringInPlaceLeaveNoTemporaryFile) {
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  const std::string source = BigSource();
  WriteFileBytes(path, source);
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    TChild child(folder.Path(), {"-i", "big.asm"});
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
  TChild child(folder.Path(), {"-i", "d/big.asm"});
  ASSERT_TRUE(WaitFor([&] { return ReadPosition(child.Pid(), path) > 0; }));
  std::filesystem::rename(folder.Path("d"), folder.Path("d.old"));
  std::filesystem::create_directory_symlink("private", folder.Path("d"));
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
  // Another program appends to big.asm while -i converts it (a log, a build step).
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  const std::string source = BigSource();
  WriteFileBytes(path, source);
  const std::string appended = "\tmov\tbx,0Ah\t; appended meanwhile\n";
  const int appender = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);  // not the child's
  ASSERT_GE(appender, 0) << std::strerror(errno);
  struct stat read {};
  ASSERT_EQ(::fstat(appender, &read), 0);
  TChild child(folder.Path(), {"-i", "big.asm"});
  // Caught with the file open and held still, so that the append comes in the middle.
  ASSERT_TRUE(WaitFor([&] { return ReadPosition(child.Pid(), path) > 0; }));
  ::kill(child.Pid(), SIGSTOP);
  ASSERT_TRUE(WriteAllBytesForTest(appender, appended));
  ::close(appender);
  // Whether the append came before the rename: then the name still leads to the file read.
  struct stat now {};
  const bool beforeTheRename = ::stat(path.c_str(), &now) == 0 && now.st_ino == read.st_ino;
  ::kill(child.Pid(), SIGCONT);
  const TRun run = child.Wait();
  if (!beforeTheRename) GTEST_SKIP() << "the save was over before the append; nothing shown";
  EXPECT_EQ(run.Exit, 1) << run.Errors;
  EXPECT_EQ(run.Errors,
            "vostrel-convert: Cannot create file big.asm: it changed while it was being "
            "converted\n");
  EXPECT_TRUE(ReadFileBytes(path) == source + appended) << "the file with its appended line";
  EXPECT_EQ(Names(folder.Path()), std::vector<std::string>{"big.asm"});
}

// Runs a tool with args, its output thrown away; its exit status, or -1 when it could not start.
int RunTool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? WEXITSTATUS(status) : -1;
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

TEST(ConvertSafetyTest, SavesStreamWithMemoryAtTheBuffers) {
  if (UnderAddressSanitizer)
    GTEST_SKIP() << "under AddressSanitizer the peak memory is the sanitizer's, not the buffers'";
  // Far less than the file: -o and -i write the new file as the conversion goes.
  constexpr long MemoryLimitKilobytes = 48 * 1024;
  TTempFolder folder;
  const std::size_t size = BigSource().size();
  WriteFileBytes(folder.Path("big.asm"), BigSource());  // and gone from memory before the runs
  const TRun saved = RunConverter(folder.Path(), {"-o", "out.asm", "big.asm"});
  EXPECT_EQ(saved.Exit, 0) << saved.Errors;
  EXPECT_LT(saved.PeakKilobytes, MemoryLimitKilobytes) << "-o of " << size << " bytes";
  const TRun replaced = RunConverter(folder.Path(), {"-i", "big.asm"});
  EXPECT_EQ(replaced.Exit, 0) << replaced.Errors;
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
  TChild child(folder.Path(), {"big.asm", "big.asm"}, TChild::TBrokenPipe::IsAnError);
  // More than a piece, so that a later piece's write fails.
  constexpr std::size_t ReadBeforeGoing = std::size_t{3} << 20;
  const TRun run = child.Wait(ReadBeforeGoing);
  ASSERT_FALSE(run.TimedOut) << "the program went on after its reader had gone";
  EXPECT_GE(run.Output.size(), ReadBeforeGoing);
  EXPECT_EQ(run.Exit, 1) << "128 + n: ended by signal n";
  EXPECT_EQ(run.Errors, "vostrel-convert: Stream write error: Broken pipe\n");
}

}  // namespace
