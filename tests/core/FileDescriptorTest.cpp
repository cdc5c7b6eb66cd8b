// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The descriptor owner closes what it holds, once; the reader takes an input to its end through
// signals, and fails with the system's reason or when the input ends before its expected size;
// the writer puts out every byte through short writes and signals, and tells why when it can't.
#include "document/FileDescriptor.h"

#include <fcntl.h>
#include <unistd.h>
#ifdef _WIN32
#include <io.h>
#else
#include <pthread.h>
#include <sys/resource.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "TempFolder.h"
#include "document/Exceptions.h"
#include "document/SystemReason.h"

namespace {

constexpr std::size_t PieceSize = 4096;
constexpr const char* ShortReadText = "the file ended before its size";

#ifdef _WIN32
// Windows' descriptors are opened for bytes as they are, and not handed to children.
constexpr int OwnFlags = O_BINARY | O_NOINHERIT;

bool IsOpen(int fd) {
  return ::_get_osfhandle(fd) != -1;
}

bool MakePipe(int ends[2]) {
  return ::_pipe(ends, 1 << 16, OwnFlags) == 0;
}

// How the system words a reason: Windows' own words for the error the C library's errno stands
// for.
std::string Reason(int error, const char* /*posixWords*/) {
  return ErrnoReason(error);
}
#else
constexpr int OwnFlags = O_CLOEXEC;

bool IsOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

bool MakePipe(int ends[2]) {
  return ::pipe(ends) == 0;
}

std::string Reason(int /*error*/, const char* posixWords) {
  return posixWords;
}
#endif

int OpenToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | OwnFlags);
  EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
  return fd;
}

// What reading fd to its end with a reader expecting expectedSize gives: the bytes, and the
// failure as "message: reason" ("" when none).
struct TReadOutcome {
  std::string Bytes;
  std::string Failure;
  std::uint64_t BytesRead = 0;
};

TReadOutcome ReadToTheEnd(int fd, std::uint64_t expectedSize) {
  TReadOutcome outcome;
  TFileReader reader(fd, expectedSize);
  std::vector<char> piece(PieceSize);
  try {
    for (std::size_t got; (got = reader.Read(piece.data(), piece.size())) != 0;)
      outcome.Bytes.append(piece.data(), got);
  } catch (const EReadError& failure) {
    outcome.Failure = failure.Message() + ": " + failure.Reason();
  }
  outcome.BytesRead = reader.BytesRead();
  return outcome;
}

std::string Text(std::size_t size) {
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += "mov ax,0" + std::to_string(i) + "h\r\n";
  text.resize(size);
  return text;
}

#ifndef _WIN32
// Sends SIGUSR1, handled without SA_RESTART, to the thread that made it, again and again from a
// thread of its own, so that a call that blocks there is interrupted (EINTR, or a short count);
// then, on that thread, does what lets the blocked call finish.
class TInterrupter {
 public:
  static constexpr int Signals = 20;

  explicit TInterrupter(std::function<void()> then) : FTarget(::pthread_self()) {
    struct sigaction action {};
    action.sa_handler = [](int) { Received.fetch_add(1); };
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read or write returns early
    ::sigaction(SIGUSR1, &action, &FOld);
    Received = 0;
    FThread = std::thread([this, then = std::move(then)] {
      for (int sent = 0; sent < Signals; ++sent) {
        ::pthread_kill(FTarget, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
      then();
    });
  }
  ~TInterrupter() {
    if (FThread.joinable()) FThread.join();
    ::sigaction(SIGUSR1, &FOld, nullptr);
  }
  void Join() { FThread.join(); }

  static inline std::atomic<int> Received{0};

 private:
  pthread_t FTarget;
  struct sigaction FOld {};
  std::thread FThread;
};
#else
constexpr const char* NoSignals = "Windows has no signals that interrupt a read or a write";
#endif

}  // namespace

TEST(FileDescriptor_, ClosesWhatItHoldsOnceAndHandsItOverWhenAsked) {
  int ends[2];
  ASSERT_TRUE(MakePipe(ends)) << std::strerror(errno);
  {
    const TFileDescriptor owner(ends[0]);
    EXPECT_TRUE(owner.IsOpen());
    EXPECT_EQ(owner.Get(), ends[0]);
  }
  EXPECT_FALSE(IsOpen(ends[0])) << "closed at the end of its owner's scope";

  int released = -1;
  {
    TFileDescriptor owner(ends[1]);
    released = owner.Release();
    EXPECT_FALSE(owner.IsOpen()) << "holds nothing once it has handed its descriptor over";
  }
  EXPECT_TRUE(IsOpen(released)) << "a released descriptor is the caller's to close";

  {
    TFileDescriptor first(released);
    TFileDescriptor second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_EQ(second.Get(), released) << "moved, not closed";
    EXPECT_TRUE(IsOpen(released));
    TFileDescriptor third;
    third = std::move(second);
    EXPECT_TRUE(IsOpen(released));
    EXPECT_TRUE(third.Close()) << std::strerror(errno);
    EXPECT_FALSE(third.IsOpen());
    EXPECT_FALSE(IsOpen(released)) << "closed by Close";
  }

  ASSERT_TRUE(MakePipe(ends)) << std::strerror(errno);
  TFileDescriptor owner(ends[0]);
  owner.Reset(ends[1]);
  EXPECT_FALSE(IsOpen(ends[0])) << "Reset closes the descriptor held before";
  EXPECT_EQ(owner.Get(), ends[1]);
  ::close(ends[1]);  // behind the owner's back: its close has nothing left to close
  EXPECT_FALSE(owner.Close()) << "a close that fails is told";
  EXPECT_EQ(errno, EBADF);
}

TEST(FileReader_, ReadsToTheEndOrFailsWhenTheInputEndsBeforeItsSize) {
  TTempFolder folder;
  const std::string path = folder.Path("a.asm");
  const std::string text = Text(3 * PieceSize + 17);
  WriteFileBytes(path, text);
  const struct {
    const char* Why;
    std::uint64_t ExpectedSize;
    std::string Failure;
  } cases[] = {
      {"no size told, as for a pipe", 0, ""},
      {"the size it had when opened", text.size(), ""},
      {"larger since it was opened: more is no loss", text.size() - 100, ""},
      {"cut since it was opened: its end is lost", text.size() + 1,
       std::string("Stream read error: ") + ShortReadText},
  };
  for (const auto& row : cases) {
    const TFileDescriptor file(OpenToRead(path));
    const TReadOutcome outcome = ReadToTheEnd(file.Get(), row.ExpectedSize);
    EXPECT_EQ(outcome.Failure, row.Failure) << row.Why;
    EXPECT_TRUE(outcome.Bytes == text) << row.Why << ": " << outcome.Bytes.size() << " bytes of "
                                       << text.size() << ", all delivered before any failure";
    EXPECT_EQ(outcome.BytesRead, text.size()) << row.Why;
  }
}

TEST(FileReader_, AFailedReadGivesTheSystemsReason) {
  TTempFolder folder;
  const std::string path = folder.Path("a.asm");
  WriteFileBytes(path, "text");
  const struct {
    const char* Why;
    std::function<int()> Open;
    std::string Failure;
  } cases[] = {
#ifndef _WIN32  // Windows opens no folder as a descriptor
      {"a folder", [&] { return ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY); },
       "Stream read error: Is a directory"},
#endif
      {"a file open for writing only", [&] { return ::open(path.c_str(), O_WRONLY | OwnFlags); },
       "Stream read error: " + Reason(EBADF, "Bad file descriptor")},
  };
  for (const auto& row : cases) {
    const TFileDescriptor input(row.Open());
    ASSERT_TRUE(input.IsOpen()) << row.Why << ": " << std::strerror(errno);
    EXPECT_EQ(ReadToTheEnd(input.Get(), 0).Failure, row.Failure) << row.Why;
  }
}

TEST(FileReader_, TakesAReadDoneElsewhereAsItsOwn) {
  const struct {
    const char* Why;
    std::uint64_t ExpectedSize;
    std::vector<std::pair<ssize_t, int>> Reads;  // what each ReadOnce gave, and its errno
    std::uint64_t BytesRead;
    std::string Failure;
  } cases[] = {
      {"pieces, then the end", 0, {{5, 0}, {7, 0}, {0, 0}}, 12, ""},
      {"the end before its size",
       13,
       {{5, 0}, {7, 0}, {0, 0}},
       12,
       std::string("Stream read error: ") + ShortReadText},
      {"the end at its size", 12, {{12, 0}, {0, 0}}, 12, ""},
      {"a failed read",
       0,
       {{5, 0}, {-1, EIO}},
       5,
       "Stream read error: " + Reason(EIO, "Input/output error")},
  };
  for (const auto& row : cases) {
    TFileReader reader(-1, row.ExpectedSize);
    std::string failure;
    try {
      for (const auto& [got, error] : row.Reads)
        EXPECT_EQ(reader.Take(got, error), static_cast<std::size_t>(got)) << row.Why;
    } catch (const EReadError& e) {
      failure = e.Message() + ": " + e.Reason();
    }
    EXPECT_EQ(failure, row.Failure) << row.Why;
    EXPECT_EQ(reader.BytesRead(), row.BytesRead) << row.Why;
  }
}

TEST(FileReader_, GoesOnWhenASignalInterruptsARead) {
#ifdef _WIN32
  GTEST_SKIP() << NoSignals;
#else
  int ends[2];
  ASSERT_TRUE(MakePipe(ends)) << std::strerror(errno);
  const TFileDescriptor readEnd(ends[0]);
  TFileDescriptor writeEnd(ends[1]);
  const std::string text = Text(3 * PieceSize);
  // The reader waits on the empty pipe while the signals come; the text follows them.
  TInterrupter interrupter([&] {
    EXPECT_TRUE(WriteAllBytes(writeEnd.Get(), text)) << std::strerror(errno);
    writeEnd.Reset();
  });
  const TReadOutcome outcome = ReadToTheEnd(readEnd.Get(), 0);
  interrupter.Join();
  EXPECT_EQ(outcome.Failure, "") << "after " << TInterrupter::Received << " signals";
  EXPECT_TRUE(outcome.Bytes == text) << outcome.Bytes.size() << " bytes of " << text.size();
  EXPECT_GT(TInterrupter::Received, 0) << "no signal came: the test proved nothing";
#endif
}

TEST(FileReader_, ReadsAtAnOffsetWithoutMovingTheFiles) {
  TTempFolder folder;
  const std::string path = folder.Path("a.asm");
  WriteFileBytes(path, "0123456789");
  const TFileDescriptor file(OpenToRead(path));
  char got[4] = {};
  EXPECT_EQ(ReadOnceAt(file.Get(), got, sizeof got, 3), 4);
  EXPECT_EQ(std::string(got, sizeof got), "3456");
  EXPECT_EQ(ReadOnceAt(file.Get(), got, sizeof got, 10), 0) << "at the end";
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), 0) << "the file's own offset stays";
  EXPECT_EQ(ReadOnce(file.Get(), got, sizeof got), 4);
  EXPECT_EQ(std::string(got, sizeof got), "0123");
}

TEST(WriteAllBytes_, WritesEveryByteThroughSignalsAndShortWrites) {
#ifdef _WIN32
  GTEST_SKIP() << NoSignals;
#else
  int ends[2];
  ASSERT_TRUE(MakePipe(ends)) << std::strerror(errno);
  const TFileDescriptor readEnd(ends[0]);
  TFileDescriptor writeEnd(ends[1]);
  // Far more than a pipe holds: the write waits for a reader, and the signals break into it.
  const std::string text = Text(std::size_t{4} << 20);
  std::string received;
  TInterrupter interrupter([&] {
    std::vector<char> piece(PieceSize);
    for (ssize_t got; (got = ReadOnce(readEnd.Get(), piece.data(), piece.size())) > 0;)
      received.append(piece.data(), static_cast<std::size_t>(got));
  });
  EXPECT_TRUE(WriteAllBytes(writeEnd.Get(), text)) << std::strerror(errno);
  writeEnd.Reset();
  interrupter.Join();
  EXPECT_TRUE(received == text) << received.size() << " bytes of " << text.size();
  EXPECT_GT(TInterrupter::Received, 0) << "no signal came: the test proved nothing";
#endif
}

TEST(WriteAllBytes_, TellsWhyItCouldNotWriteEverything) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has neither a limit on a file's size nor a device that is always full";
#else
  TTempFolder folder;
  const std::string path = folder.Path("out");
  // A limit on a file's size makes the first write short and the next one fail.
  constexpr rlim_t Limit = 1000;
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  if (before.rlim_max != RLIM_INFINITY && before.rlim_max < Limit)
    GTEST_SKIP() << "the file size limit is below " << Limit;
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit limited{Limit, before.rlim_max};
  {
    const TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(file.IsOpen()) << std::strerror(errno);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    const bool written = WriteAllBytes(file.Get(), Text(3 * Limit));
    const int error = errno;
    ::setrlimit(RLIMIT_FSIZE, &before);
    EXPECT_FALSE(written);
    EXPECT_EQ(error, EFBIG) << std::strerror(error);
  }
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(ReadFileBytes(path), Text(Limit)) << "the short write's bytes, in order";

  const TFileDescriptor full(::open("/dev/full", O_WRONLY));
  if (!full.IsOpen()) GTEST_SKIP() << "no /dev/full here";
  EXPECT_FALSE(WriteAllBytes(full.Get(), "text"));
  EXPECT_EQ(errno, ENOSPC) << std::strerror(errno);
#endif
}

TEST(WriteAllBytes_, WritesAtAnOffsetWithoutMovingTheFiles) {
  TTempFolder folder;
  const std::string path = folder.Path("out");
  WriteFileBytes(path, "0123456789");
  const TFileDescriptor file(::open(path.c_str(), O_WRONLY | OwnFlags));
  ASSERT_TRUE(file.IsOpen()) << std::strerror(errno);
  EXPECT_TRUE(WriteAllBytesAt(file.Get(), "abc", 4)) << std::strerror(errno);
  EXPECT_TRUE(WriteAllBytesAt(file.Get(), "XY", 12)) << std::strerror(errno);
  EXPECT_EQ(::lseek(file.Get(), 0, SEEK_CUR), 0) << "the file's own offset stays";
  EXPECT_EQ(ReadFileBytes(path), std::string("0123abc789\0\0XY", 14));
}
