// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A save replaces exactly the file meant and keeps what it was: devices and FIFOs are written
// into, another user's links are followed only to that user's files, loops fail, long names work,
// owner (or at least group), mode and attributes survive where the file system holds them, the
// file replaced is the file read and unchanged since, and no temporary name is left or unnamed.
#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <latch>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "AppendOnly.h"
#include "ChildProcess.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "document/Exceptions.h"
#include "document/FileDescriptor.h"
#include "document/FileSaver.h"
#include "document/TextFile.h"

namespace {

constexpr const char* NobodyName = "nobody";

struct stat Lstat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path << ": " << std::strerror(errno);
  return info;
}

// The failure run() raises, as "Class: message: reason"; "" when nothing was raised.
std::string FailureOf(const std::function<void()>& run) {
  try {
    run();
  } catch (const Exception& failure) {
    return std::string(failure.ClassName()) + ": " + failure.Message() + ": " + failure.Reason();
  }
  return "";
}

uid_t NobodyUid() {
  const passwd* entry = ::getpwnam(NobodyName);
  return entry ? entry->pw_uid : static_cast<uid_t>(-1);
}

#define SKIP_UNLESS_ROOT()                                               \
  if (::geteuid() != 0)                                                  \
    GTEST_SKIP() << "needs root (to make device nodes and own files as " \
                    "another user)";                                     \
  if (NobodyUid() == static_cast<uid_t>(-1)) GTEST_SKIP() << "no user " << NobodyName

// What a reader of the FIFO at path gets, until its writer closes or a deadline passes (a save
// that replaced the FIFO never writes into it).
std::string ReadFifo(const std::string& path) {
  constexpr auto Deadline = std::chrono::seconds(20);
  const auto end = std::chrono::steady_clock::now() + Deadline;
  const TFileDescriptor fifo(::open(path.c_str(), O_RDONLY | O_NONBLOCK));
  std::string got;
  while (fifo.IsOpen() && std::chrono::steady_clock::now() < end) {
    pollfd ready{fifo.Get(), POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t size = ::read(fifo.Get(), buffer, sizeof buffer);
    if (size > 0) got.append(buffer, static_cast<std::size_t>(size));
    if (size == 0 && (ready.revents & POLLHUP)) break;  // the writer has closed
  }
  return got;
}

class FileSaver_ : public ::testing::Test {
 protected:
  TTempFolder FFolder;
};

TEST_F(FileSaver_, WritesStraightIntoADeviceOrAFifo) {
  SKIP_UNLESS_ROOT();
  // A private node with /dev/null's numbers: it must stay that node, not become a file.
  const std::string device = FFolder.Path("null");
  ASSERT_EQ(::mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0) << std::strerror(errno);
  const std::string linkToDevice = FFolder.Path("to-null");
  ASSERT_EQ(::symlink("null", linkToDevice.c_str()), 0);
  for (const std::string& path : {device, linkToDevice}) {
    SaveText(path, "into the device");
    const struct stat after = Lstat(device);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << path << ": the node stays a device";
    EXPECT_EQ(after.st_rdev, makedev(1, 3)) << path;
  }
  EXPECT_TRUE(S_ISLNK(Lstat(linkToDevice).st_mode));

  // A FIFO with a reader waiting gets the bytes.
  const std::string fifo = FFolder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = "mov ax,$FFh\r\n" + std::string(200000, 'x');
  std::string received;
  // A document's save does not wait for a reader: this one is there before it starts.
  TFileDescriptor present(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
  ASSERT_TRUE(present.IsOpen());
  std::thread reader([&] { received = ReadFifo(fifo); });
  SaveText(fifo, text);
  reader.join();
  present.Reset();
  EXPECT_TRUE(received == text) << "the reader got " << received.size() << " bytes of "
                                << text.size();
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode)) << "the FIFO stays a FIFO";
  EXPECT_EQ(Names(FFolder.Path()), (std::vector<std::string>{"fifo", "null", "to-null"}))
      << "no temporary file beside a node";
}

TEST_F(FileSaver_, ADocumentsSaveIntoAFifoWithNoReaderFailsAtOnce) {
  const std::string fifo = FFolder.Path("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Should the save wait for a reader after all, one comes after a bound and the save goes on.
  std::atomic<bool> saveEnded{false};
  std::thread unblock([&] {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!saveEnded && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!saveEnded) (void)ReadFifo(fifo);
  });
  std::string error;
  try {
    SaveText(fifo, "mov ax,$FFh\r\n");
  } catch (const EFCreateError& failure) {
    error = failure.Message() + ": " + failure.Reason();
  }
  saveEnded = true;
  unblock.join();
  EXPECT_EQ(error, "Cannot create file " + fifo + ": no program is reading from it");
  EXPECT_TRUE(S_ISFIFO(Lstat(fifo).st_mode)) << "the FIFO stays a FIFO";
}

TEST_F(FileSaver_, FollowsALinkInAStickyFolderOnlyWhereTheKernelWould) {
  SKIP_UNLESS_ROOT();
  const uid_t nobody = NobodyUid();
  // A root-only file in a root-only folder, and a shared sticky folder like /tmp.
  const std::string secret = FFolder.Path("private/secret.txt");
  std::filesystem::create_directory(FFolder.Path("private"));
  ASSERT_EQ(::chmod(FFolder.Path("private").c_str(), 0700), 0);
  WriteFileBytes(secret, "root's own text");
  ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
  const std::string shared = FFolder.Path("shared");
  std::filesystem::create_directory(shared);
  ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);

  const struct {
    const char* Why;
    uid_t FolderOwner;
    uid_t LinkOwner;
    bool Followed;
  } cases[] = {
      {"another user's link in root's sticky folder", 0, nobody, false},
      {"root's own link in the sticky folder", 0, 0, true},
      {"the folder owner's link in their own sticky folder, to root's file", nobody, nobody, false},
  };
  for (const auto& row : cases) {
    WriteFileBytes(secret, "root's own text");
    ASSERT_EQ(::chown(shared.c_str(), row.FolderOwner, row.FolderOwner), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const std::string link = shared + "/report.txt";
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(secret.c_str(), link.c_str()), 0);
    ASSERT_EQ(::fchownat(AT_FDCWD, link.c_str(), row.LinkOwner, row.LinkOwner, AT_SYMLINK_NOFOLLOW),
              0);
    const std::string failure = FailureOf([&] { SaveText(link, "the report"); });
    if (row.Followed) {
      EXPECT_EQ(failure, "") << row.Why;
      EXPECT_EQ(ReadFileBytes(secret), "the report") << row.Why;
    } else {
      EXPECT_TRUE(
          failure.starts_with("EFCreateError: Cannot create file " + link + ": Permission denied"))
          << row.Why << ": " << failure;
      EXPECT_EQ(ReadFileBytes(secret), "root's own text") << row.Why << ": the file is left";
    }
    EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode)) << row.Why << ": the link stays";
    EXPECT_EQ(Names(shared), std::vector<std::string>{"report.txt"}) << row.Why;
  }
}

std::string FailureAs(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                      const std::function<void()>& save);

// A uid with no name on most systems: links and files of another user.
constexpr uid_t OtherUser = 1001;

// Why a save refuses another user's link to a file that is not theirs.
const std::string LinkRefused =
    ": Permission denied: a link of another user leads only to that user's own files";

TEST_F(FileSaver_, FollowsAnotherUsersLinkOnlyToThatUsersOwnFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to give links and files to another user)";
  const std::string rootFile = FFolder.Path("rootfile");
  const std::string theirFile = FFolder.Path("theirfile");
  const std::string theirLink = FFolder.Path("theirlink");  // to rootfile, for the chain
  const struct {
    const char* Why;
    uid_t LinkOwner;
    const char* Target;
    bool Followed;
  } cases[] = {
      {"root's own link to root's file", 0, "rootfile", true},
      {"another user's link to root's 0600 file", OtherUser, "rootfile", false},
      {"another user's link to that user's own file", OtherUser, "theirfile", true},
      {"another user's link to no file at all", OtherUser, "missing.asm", false},
      {"root's link to another user's link to root's file", 0, "theirlink", false},
  };
  for (const auto& row : cases) {
    WriteFileBytes(rootFile, "root's own text");
    ASSERT_EQ(::chmod(rootFile.c_str(), 0600), 0);
    WriteFileBytes(theirFile, "their text");
    ASSERT_EQ(::chown(theirFile.c_str(), OtherUser, OtherUser), 0);
    std::filesystem::remove(FFolder.Path("missing.asm"));
    std::filesystem::remove(theirLink);
    ASSERT_EQ(::symlink("rootfile", theirLink.c_str()), 0);
    ASSERT_EQ(::lchown(theirLink.c_str(), OtherUser, OtherUser), 0);
    const std::string link = FFolder.Path("LIB.asm");
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(row.Target, link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), row.LinkOwner, row.LinkOwner), 0);
    const std::string target = FFolder.Path(row.Target);

    const std::string failure = FailureOf([&] { SaveText(link, "converted"); });
    if (row.Followed) {
      EXPECT_EQ(failure, "") << row.Why;
      EXPECT_EQ(ReadFileBytes(target), "converted") << row.Why;
    } else {
      EXPECT_EQ(failure, "EFCreateError: Cannot create file " + link + LinkRefused) << row.Why;
      EXPECT_EQ(ReadFileBytes(rootFile), "root's own text") << row.Why << ": untouched";
      EXPECT_EQ(ReadFileBytes(theirFile), "their text") << row.Why << ": untouched";
      EXPECT_FALSE(std::filesystem::exists(FFolder.Path("missing.asm"))) << row.Why;
    }
    EXPECT_TRUE(S_ISLNK(Lstat(link).st_mode)) << row.Why << ": the link stays";
    EXPECT_EQ(Names(FFolder.Path()),
              (std::vector<std::string>{"LIB.asm", "rootfile", "theirfile", "theirlink"}))
        << row.Why << ": nothing left behind";
  }
}

TEST_F(FileSaver_, FollowsALinkToAFolderOnlyAsALinkToAFile) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to give links and folders to another user)";
  // Each folder holds an x.asm; the link "via" leads to one of them from the name via/x.asm.
  for (const char* folder : {"rootdir", "theirdir"}) {
    std::filesystem::create_directory(FFolder.Path(folder));
    WriteFileBytes(FFolder.Path(folder) + "/x.asm", "old");
  }
  ASSERT_EQ(::chown(FFolder.Path("theirdir").c_str(), OtherUser, OtherUser), 0);
  ASSERT_EQ(::chmod(FFolder.Path("rootdir").c_str(), 0700), 0);
  const struct {
    const char* Why;
    uid_t LinkOwner;
    const char* Target;
    bool Followed;
  } cases[] = {
      {"root's own link to root's folder", 0, "rootdir", true},
      {"another user's link to root's folder", OtherUser, "rootdir", false},
      {"another user's link to that user's folder", OtherUser, "theirdir", true},
      {"another user's link, by way of a folder, to root's folder", OtherUser,
       "theirdir/../rootdir", false},
  };
  const std::string link = FFolder.Path("via");
  for (const auto& row : cases) {
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink(row.Target, link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), row.LinkOwner, row.LinkOwner), 0);
    const std::string target = FFolder.Path(row.Target) + "/x.asm";
    WriteFileBytes(target, "old");
    const std::string path = link + "/x.asm";
    const std::string failure = FailureOf([&] { SaveText(path, "converted"); });
    if (row.Followed) {
      EXPECT_EQ(failure, "") << row.Why;
      EXPECT_EQ(ReadFileBytes(target), "converted") << row.Why;
    } else {
      EXPECT_EQ(failure, "EFCreateError: Cannot create file " + path + LinkRefused) << row.Why;
      EXPECT_EQ(ReadFileBytes(target), "old") << row.Why << ": untouched";
    }
    const std::string read = FailureOf([&] { CheckLinksMayBeFollowed(path); });
    EXPECT_EQ(read.empty(), row.Followed) << row.Why << ": before the read: " << read;
  }

  // Saved by the other user: root's link leads anywhere that user may write, a third user's
  // link does not.
  ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0711), 0);
  constexpr uid_t ThirdUser = 1002;
  const std::string theirs = FFolder.Path("theirdir/x.asm");
  for (const uid_t owner : {uid_t{0}, ThirdUser}) {
    WriteFileBytes(theirs, "old");
    ASSERT_EQ(::chown(theirs.c_str(), OtherUser, OtherUser), 0);
    std::filesystem::remove(link);
    ASSERT_EQ(::symlink("theirdir/x.asm", link.c_str()), 0);
    ASSERT_EQ(::lchown(link.c_str(), owner, owner), 0);
    const std::string failure =
        FailureAs(OtherUser, OtherUser, {}, [&] { SaveText(link, "converted"); });
    EXPECT_EQ(failure.empty(), owner == 0) << "the link of " << owner << ": " << failure;
    EXPECT_EQ(ReadFileBytes(theirs), owner == 0 ? "converted" : "old") << "the link of " << owner;
  }
}

TEST_F(FileSaver_, RefusesLinkLoopsAndOverlongChains) {
  const std::string a = FFolder.Path("loopA"), b = FFolder.Path("loopB");
  ASSERT_EQ(::symlink("loopB", a.c_str()), 0);
  ASSERT_EQ(::symlink("loopA", b.c_str()), 0);
  // 41 links in a row, one more than the kernel follows, ending at a real file.
  constexpr int ChainLength = 41;
  WriteFileBytes(FFolder.Path("end.txt"), "the end");
  for (int i = 0; i < ChainLength; ++i) {
    const std::string target = i == 0 ? "end.txt" : "chain" + std::to_string(i - 1);
    ASSERT_EQ(::symlink(target.c_str(), FFolder.Path("chain" + std::to_string(i)).c_str()), 0);
  }
  const std::string longChain = FFolder.Path("chain" + std::to_string(ChainLength - 1));
  for (const std::string& path : {a, longChain}) {
    EXPECT_EQ(FailureOf([&] { SaveText(path, "x"); }),
              "EFCreateError: Cannot create file " + path + ": Too many levels of symbolic links")
        << path;
    EXPECT_TRUE(S_ISLNK(Lstat(path).st_mode)) << path << ": the link stays a link";
  }
  EXPECT_EQ(ReadFileBytes(FFolder.Path("end.txt")), "the end");
  EXPECT_EQ(Names(FFolder.Path()).size(), std::size_t{ChainLength + 3}) << "nothing left behind";
  // One link short of the limit is still followed.
  SaveText(FFolder.Path("chain" + std::to_string(ChainLength - 2)), "through 40 links");
  EXPECT_EQ(ReadFileBytes(FFolder.Path("end.txt")), "through 40 links");
}

TEST_F(FileSaver_, SavesUnderTheLongestNames) {
  for (const std::size_t length : {std::size_t{240}, std::size_t{250}, std::size_t{255}}) {
    const std::string path = FFolder.Path(std::string(length - 4, 'n') + ".asm");
    std::filesystem::remove(path);
    EXPECT_EQ(FailureOf([&] { SaveText(path, "new file"); }), "") << length << " bytes";
    EXPECT_EQ(FailureOf([&] { SaveText(path, "replaced"); }), "") << length << " bytes, again";
    EXPECT_EQ(ReadFileBytes(path), "replaced") << length << " bytes";
    EXPECT_EQ(Names(FFolder.Path()).size(), std::size_t{1}) << "nothing left behind";
    std::filesystem::remove(path);
  }
}

// A POSIX access ACL in the kernel's attribute form: owner rwx, user nobody rw-, group r--,
// mask rw-, others r--.
std::string AccessAcl(uid_t user) {
  std::string acl;
  const auto u32 = [&](std::uint32_t v) { acl.append(reinterpret_cast<const char*>(&v), 4); };
  const auto entry = [&](std::uint16_t tag, std::uint16_t perm, std::uint32_t id) {
    acl.append(reinterpret_cast<const char*>(&tag), 2);
    acl.append(reinterpret_cast<const char*>(&perm), 2);
    u32(id);
  };
  constexpr std::uint32_t NoId = 0xFFFFFFFF;
  u32(2);                // the attribute's version
  entry(0x01, 7, NoId);  // user owner
  entry(0x02, 6, user);  // named user
  entry(0x04, 4, NoId);  // group owner
  entry(0x10, 6, NoId);  // mask
  entry(0x20, 4, NoId);  // others
  return acl;
}

std::string Attribute(const std::string& path, const char* name) {
  std::vector<char> value(4096);
  const ssize_t size = ::getxattr(path.c_str(), name, value.data(), value.size());
  return size < 0 ? "(none: " + std::string(std::strerror(errno)) + ")"
                  : std::string(value.data(), static_cast<std::size_t>(size));
}

TEST_F(FileSaver_, KeepsOwnerModeBitsAndAttributes) {
  SKIP_UNLESS_ROOT();
  const uid_t nobody = NobodyUid();
  const std::string path = FFolder.Path("tool");
  for (const mode_t mode : {mode_t{04755}, mode_t{02755}, mode_t{06755}, mode_t{01755}}) {
    WriteFileBytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    SaveText(path, "new");
    const struct stat after = Lstat(path);
    EXPECT_EQ(after.st_mode & 07777, mode) << "mode 0" << std::oct << mode;
    EXPECT_EQ(after.st_uid, nobody) << "mode 0" << std::oct << mode << ": the owner";
    EXPECT_EQ(after.st_gid, nobody) << "mode 0" << std::oct << mode << ": the group";
  }

  WriteFileBytes(path, "old");
  ASSERT_EQ(::chmod(path.c_str(), 0664), 0);
  const std::string acl = AccessAcl(nobody);
  if (::setxattr(path.c_str(), "user.origin", "ported", 6, 0) != 0)
    GTEST_SKIP() << "no user attributes on this file system: " << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0), 0)
      << std::strerror(errno);
  ASSERT_EQ(::setxattr(path.c_str(), "security.vostrel-test", "kept", 4, 0), 0)
      << std::strerror(errno);
  const mode_t modeWithAcl = Lstat(path).st_mode & 07777;
  SaveText(path, "new");
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Attribute(path, "user.origin"), "ported");
  EXPECT_EQ(ShowBytes(Attribute(path, "system.posix_acl_access")), ShowBytes(acl))
      << "the ACL, with its named user's write";
  EXPECT_EQ(Attribute(path, "security.vostrel-test"), "kept");
  EXPECT_EQ(Lstat(path).st_mode & 07777, modeWithAcl) << "the group bits show the ACL's mask";
}

// The file at path as a reader finds it when it opens it.
TFileStamp AsRead(const std::string& path) {
  TFileStamp state;
  const TFileDescriptor file(::open(path.c_str(), O_RDONLY));
  EXPECT_TRUE(file.IsOpen() && FileReadState(file.Get(), state))
      << path << ": " << std::strerror(errno);
  return state;
}

TEST_F(FileSaver_, AFileChangedSinceItWasReadIsNotReplaced) {
  const std::string path = FFolder.Path("a.asm");
  const struct {
    const char* Why;
    std::function<void()> Change;
    std::string After;
  } cases[] = {
      {"a line appended",
       [&] {
         const TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND));
         ASSERT_EQ(::write(file.Get(), "appended\n", 9), 9);
       },
       "the file read\nappended\n"},
      {"rewritten in place, same size, later",
       [&] {
         const TFileDescriptor file(::open(path.c_str(), O_WRONLY));
         ASSERT_EQ(::write(file.Get(), "THE", 3), 3);
         struct stat info {};
         ::fstat(file.Get(), &info);
         const timespec later[2] = {info.st_atim, {info.st_mtim.tv_sec + 10, 0}};
         ::futimens(file.Get(),
                    later);  // a clock coarser than the two writes may give them one time
       },
       "THE file read\n"},
  };
  for (const auto& row : cases) {
    WriteFileBytes(path, "the file read\n");
    const TFileStamp read = AsRead(path);
    TFileSaver saver(path, read);
    saver.Write("converted");
    row.Change();
    EXPECT_EQ(FailureOf([&] { saver.Commit(); }), "EFCreateError: Cannot create file " + path +
                                                      ": it changed while it was being converted")
        << row.Why;
    EXPECT_EQ(ReadFileBytes(path), row.After) << row.Why << ": nothing is replaced";
    EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"}) << row.Why;
  }
  // Unchanged, it is replaced.
  WriteFileBytes(path, "the file read\n");
  TFileSaver saver(path, AsRead(path));
  saver.Write("converted");
  EXPECT_EQ(FailureOf([&] { saver.Commit(); }), "");
  EXPECT_EQ(ReadFileBytes(path), "converted");
}

TEST_F(FileSaver_, ALineAppendedWhileTheNewFileIsNamedIsNotLost) {
  // The append comes after the new file was written and synced, just before the rename.
  const std::string path = FFolder.Path("a.asm");
  WriteFileBytes(path, "the file read\n");
  RunBeforeRenameForTesting([&] {
    const TFileDescriptor file(::open(path.c_str(), O_WRONLY | O_APPEND));
    ASSERT_EQ(::write(file.Get(), "appended\n", 9), 9);
  });
  TFileSaver saver(path, AsRead(path));
  saver.Write("converted");
  const std::string failure = FailureOf([&] { saver.Commit(); });
  RunBeforeRenameForTesting({});
  EXPECT_EQ(failure, "EFCreateError: Cannot create file " + path +
                         ": it changed while it was being converted");
  EXPECT_EQ(ReadFileBytes(path), "the file read\nappended\n") << "nothing is replaced";
  EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"}) << "nothing left behind";
}

// Where chmod is refused but a file keeps the mode it is made with (bindfs --chmod-deny), the new
// file is made with the old one's permission bits, so that a refused chmod keeps them; what can
// only come with the chmod (setuid, here) is said to be lost.
TEST_F(FileSaver_, ARefusedModeKeepsThePermissionBitsOrSaysSo) {
  const mode_t mask = ::umask(022);
  const struct {
    mode_t Old;
    mode_t After;
    bool Said;
  } cases[] = {{0755, 0755, false}, {0640, 0640, false}, {0604, 0604, false}, {04755, 0755, true}};
  for (const auto& c : cases) {
    const std::string path = FFolder.Path("a.asm");
    WriteFileBytes(path, "old");
    ASSERT_EQ(::chmod(path.c_str(), c.Old), 0);
    InjectSaveFaultForTesting(TSaveStep::Mode);
    std::string notKept;
    const std::string failure = FailureOf([&] {
      TFileSaver saver(path);
      saver.Write("new");
      saver.Commit();
      notKept = saver.NotKept();
    });
    InjectSaveFaultForTesting(TSaveStep::None);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ReadFileBytes(path), "new");
    EXPECT_EQ(Lstat(path).st_mode & 07777, c.After) << std::oct << c.Old;
    if (c.Said) {
      EXPECT_EQ(notKept, "its mode 4755 could not be kept (Function not implemented); it is 0755")
          << std::oct << c.Old;
    } else {
      EXPECT_EQ(notKept, "") << std::oct << c.Old;
    }
    std::filesystem::remove(path);
  }
  ::umask(mask);
}

TEST_F(FileSaver_, AModeTheFileSystemCannotHoldDoesNotStopTheSave) {
  // As on vfat: fchmod gives ENOSYS. Only the content's safety may stop a save, as with cp.
  const std::string path = FFolder.Path("a.asm");
  WriteFileBytes(path, "old");
  InjectSaveFaultForTesting(TSaveStep::Mode);
  const std::string failure = FailureOf([&] { SaveText(path, "new"); });
  InjectSaveFaultForTesting(TSaveStep::None);
  EXPECT_EQ(failure, "");
  EXPECT_EQ(ReadFileBytes(path), "new");
  EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"});
}

// A large new file goes to the disk while it is written; its bytes arrive whole and in order
// whether its temporary file has a name or none, and an error on the way fails the save, since
// the final sync no longer reports it. A small file never starts that writeback.
TEST_F(FileSaver_, ALargeFileWrittenBackAsItGoesArrivesWholeOrFails) {
  constexpr std::size_t Piece = (std::size_t{1} << 20) + 4093;  // steps fall inside pieces
  std::string large;
  // Past the first steps, where the writer begins to wait for the writes it started.
  constexpr std::size_t Large = std::size_t{80} << 20;
  for (std::size_t at = 0; large.size() < Large; ++at)
    large += "\tmov\tax,$" + std::to_string(at) + "h\n";
  const struct {
    bool Named;
    TSaveStep Fault;
    std::size_t Size;
    bool Fails;
  } cases[] = {
      {false, TSaveStep::None, large.size(), false},
      {true, TSaveStep::None, large.size(), false},
      {false, TSaveStep::Writeback, large.size(), true},
      {true, TSaveStep::Writeback, large.size(), true},
      {false, TSaveStep::Writeback, 3 * Piece, false},
      {true, TSaveStep::Writeback, 3 * Piece, false},
  };
  for (const auto& row : cases) {
    const std::string name = std::string(row.Named ? "named" : "unnamed") + ", " +
                             std::to_string(row.Size) + " bytes" +
                             (row.Fault == TSaveStep::None ? "" : ", writeback failing");
    const std::string path = FFolder.Path("a.asm");
    WriteFileBytes(path, "old");
    const std::string_view text = std::string_view(large).substr(0, row.Size);
    UseNamedTemporaryForTesting(row.Named);
    InjectSaveFaultForTesting(row.Fault);
    const std::string failure = FailureOf([&] {
      TFileSaver saver(path);
      for (std::size_t at = 0; at < text.size(); at += Piece) saver.Write(text.substr(at, Piece));
      saver.Commit();
    });
    InjectSaveFaultForTesting(TSaveStep::None);
    UseNamedTemporaryForTesting(false);
    if (row.Fails) {
      EXPECT_NE(failure.find("Stream write error"), std::string::npos) << name << ": " << failure;
      EXPECT_TRUE(ReadFileBytes(path) == "old") << name << ": the old file is replaced";
    } else {
      EXPECT_EQ(failure, "") << name;
      EXPECT_TRUE(ReadFileBytes(path) == text) << name << ": the bytes differ";
    }
    EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"}) << name;
  }
}

// Whether thread tid of this process is asleep (waiting on a lock, say) rather than running.
bool ThreadSleeps(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const std::size_t state = line.rfind(") ");  // after the name, which may hold blanks
  return state != std::string::npos && state + 2 < line.size() && line[state + 2] == 'S';
}

TEST_F(FileSaver_, OneSaveAtATimeHasATemporaryName) {
  // A kill leaves what has a name: of the saves a process makes at once (-i -j), one at most is
  // between naming its new file and renaming it. The first there waits until the other has come
  // to its own naming, and then until it either waits its turn (asleep) or names its file too.
  constexpr int Saves = 2;
  constexpr auto Deadline = std::chrono::seconds(60);
  std::mutex lock;
  std::condition_variable arrived;
  std::vector<pid_t> atNaming;  // the threads that have come to their naming
  std::atomic<int> named = 0, most = 0;
  std::atomic<bool> first = true, otherSeenWaiting = false;
  RunBeforeNamingForTesting([&] {
    const std::lock_guard guard(lock);
    atNaming.push_back(::gettid());
    arrived.notify_all();
  });
  RunBeforeRenameForTesting([&] {
    const int now = ++named;
    for (int seen = most; seen < now && !most.compare_exchange_weak(seen, now);) {
    }
    if (first.exchange(false)) {
      std::unique_lock guard(lock);
      ASSERT_TRUE(arrived.wait_for(guard, Deadline, [&] { return atNaming.size() == Saves; }))
          << "the other save never came to its naming";
      const pid_t other = atNaming.front() == ::gettid() ? atNaming.back() : atNaming.front();
      guard.unlock();
      const auto end = std::chrono::steady_clock::now() + Deadline;
      while (most < 2 && std::chrono::steady_clock::now() < end) {
        if (ThreadSleeps(other)) {
          otherSeenWaiting = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    --named;
  });
  std::latch ready(Saves);
  std::vector<std::thread> threads;
  for (int i = 0; i < Saves; ++i) {
    const std::string path = FFolder.Path("f" + std::to_string(i) + ".asm");
    WriteFileBytes(path, "old");
    threads.emplace_back([&ready, path] {
      TFileSaver saver(path);
      saver.Write("new");
      ready.arrive_and_wait();
      saver.Commit();
    });
  }
  for (std::thread& thread : threads) thread.join();
  RunBeforeRenameForTesting({});
  RunBeforeNamingForTesting({});
  EXPECT_EQ(most, 1) << "temporary names at once";
  EXPECT_TRUE(otherSeenWaiting || most > 1) << "the other save neither waited nor named its file";
  for (int i = 0; i < Saves; ++i)
    EXPECT_EQ(ReadFileBytes(FFolder.Path("f" + std::to_string(i) + ".asm")), "new") << i;
}

TEST_F(FileSaver_, ReplacesOnlyTheFileThatWasRead) {
  // -i reads d/a.asm; meanwhile d is moved away and a link to another folder takes its name.
  std::filesystem::create_directory(FFolder.Path("d"));
  std::filesystem::create_directory(FFolder.Path("other"));
  const std::string path = FFolder.Path("d/a.asm");
  WriteFileBytes(path, "the file read");
  WriteFileBytes(FFolder.Path("other/a.asm"), "someone else's file");
  const TFileStamp identity = AsRead(path);
  const auto swap = [&] {
    std::filesystem::rename(FFolder.Path("d"), FFolder.Path("d.old"));
    std::filesystem::create_directory_symlink(FFolder.Path("other"), FFolder.Path("d"));
  };
  const auto restore = [&] {
    std::filesystem::remove(FFolder.Path("d"));
    std::filesystem::rename(FFolder.Path("d.old"), FFolder.Path("d"));
  };
  const std::string refused = "EFCreateError: Cannot create file " + path +
                              ": another file has taken its name since it was read";

  // Swapped before the save opens the folder: the name leads to another file.
  swap();
  EXPECT_EQ(FailureOf([&] { TFileSaver saver(path, identity); }), refused);
  restore();

  // Swapped while the new text is written: the folder opened first is the one written in.
  {
    TFileSaver saver(path, identity);
    saver.Write("converted");
    swap();
    saver.Commit();
  }
  EXPECT_EQ(ReadFileBytes(FFolder.Path("d.old/a.asm")), "converted");
  EXPECT_EQ(ReadFileBytes(FFolder.Path("other/a.asm")), "someone else's file");
  restore();

  // The file itself replaced by another one meanwhile: nothing is replaced.
  {
    TFileSaver saver(path, AsRead(path));
    saver.Write("converted again");
    std::filesystem::rename(path, FFolder.Path("d/a.asm.moved"));
    WriteFileBytes(path, "a newer file");
    EXPECT_EQ(FailureOf([&] { saver.Commit(); }), refused);
  }
  EXPECT_EQ(ReadFileBytes(path), "a newer file");
  EXPECT_EQ(Names(FFolder.Path("d")), (std::vector<std::string>{"a.asm", "a.asm.moved"}));
}

// Runs save as user (group group, and members of groups too) in a child process and returns the
// failure it saw.
std::string FailureAs(uid_t user, gid_t group, const std::vector<gid_t>& groups,
                      const std::function<void()>& save) {
  TChildSetup setup;
  setup.User = user;
  setup.Group = group;
  setup.Groups = groups;
  const TRun run = RunInChild(
      "",
      [&] {
        const std::string failure = FailureOf(save);
        return WriteAllBytes(STDOUT_FILENO, failure) ? 0 : 1;
      },
      setup);
  if (run.Exit != 0)
    return "the child could not become the user: status " + std::to_string(run.Exit);
  return run.Output;
}

std::string FailureAsNobody(const std::function<void()>& save) {
  return FailureAs(NobodyUid(), NobodyUid(), {}, save);
}

TEST_F(FileSaver_, AGroupMembersSaveKeepsTheGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root (to save as a member of another's group)";
  constexpr uid_t Member = 1001, Owner = 1002;
  constexpr gid_t SharedGroup = 2000, MembersOwnGroup = 1001, OtherGroup = 2001;
  ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0711), 0);  // for the saver to get through
  const std::string folder = FFolder.Path("shared");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(::chown(folder.c_str(), Member, Member), 0);
  const std::string path = folder + "/x.asm";
  const struct {
    const char* Why;
    gid_t FileGroup;
    mode_t Mode;
    gid_t GroupAfter;
  } cases[] = {
      {"a group the saver belongs to stays", SharedGroup, 0664, SharedGroup},
      {"the setgid bit goes with a kept group too", SharedGroup, 02664, SharedGroup},
      {"a group the saver is not in becomes the saver's", OtherGroup, 0666, MembersOwnGroup},
  };
  for (const auto& row : cases) {
    WriteFileBytes(path, "old");
    ASSERT_EQ(::chown(path.c_str(), Owner, row.FileGroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), row.Mode), 0);
    EXPECT_EQ(FailureAs(Member, MembersOwnGroup, {SharedGroup}, [&] { SaveText(path, "new"); }), "")
        << row.Why;
    EXPECT_EQ(ReadFileBytes(path), "new") << row.Why;
    const struct stat after = Lstat(path);
    EXPECT_EQ(after.st_uid, Member) << row.Why << ": the owner can't be kept";
    EXPECT_EQ(after.st_gid, row.GroupAfter) << row.Why;
    EXPECT_EQ(after.st_mode & 07777, row.Mode) << row.Why << ": the mode";
  }
}

TEST_F(FileSaver_, SaysWhyAFileCannotBeCreated) {
  SKIP_UNLESS_ROOT();
  // A writable file in a folder its user may not write: the reason says it is the folder.
  const std::string folder = FFolder.Path("readonly");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/x.asm";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chown(folder.c_str(), NobodyUid(), NobodyUid()), 0);
  ASSERT_EQ(::chown(path.c_str(), NobodyUid(), NobodyUid()), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0555), 0);
  EXPECT_EQ(FailureAsNobody([&] { SaveText(path, "new"); }),
            "EFCreateError: Cannot create file " + path + ": Permission denied");
  EXPECT_EQ(ReadFileBytes(path), "old");
  EXPECT_EQ(FailureOf([&] { SaveText(FFolder.Path("missing/x.asm"), "new"); }),
            "EFCreateError: Cannot create file " + FFolder.Path("missing/x.asm") +
                ": No such file or directory");
}

TEST_F(FileSaver_, ARenameTheFolderRefusesIsNotAWriteError) {
  SKIP_UNLESS_ROOT();
  // In a sticky folder another user's file may be writable to all, yet only its owner may
  // replace it.
  ASSERT_EQ(::chmod(FFolder.Path().c_str(), 0711), 0);
  const std::string sticky = FFolder.Path("sticky");
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(::chmod(sticky.c_str(), 01777), 0);
  const std::string path = sticky + "/theirs.asm";
  WriteFileBytes(path, "old");
  ASSERT_EQ(::chown(path.c_str(), OtherUser, OtherUser), 0);
  ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
  EXPECT_EQ(FailureAsNobody([&] { SaveText(path, "new"); }),
            "EFCreateError: Cannot create file " + path +
                ": Operation not permitted: in this sticky folder only the file's owner or the "
                "folder's may replace it");
  EXPECT_EQ(ReadFileBytes(path), "old");
  EXPECT_EQ(Names(sticky), std::vector<std::string>{"theirs.asm"}) << "nothing left behind";
}

TEST_F(FileSaver_, ATemporaryNameThatCannotBeRemovedIsNamed) {
  // The folder turns append-only once the new file has its temporary name, just before the
  // rename: neither the rename nor the removal can be done.
  const std::string folder = FFolder.Path("adir");
  std::filesystem::create_directory(folder);
  const std::string path = folder + "/x.asm";
  WriteFileBytes(path, "old");
  if (const std::string failure = SetAppendOnly(folder, false); !failure.empty())
    GTEST_SKIP() << "no append-only folder here (needs ext4 or the like): " << failure;
  const TAppendOnlyUndo undo{folder};
  std::string attribute;
  RunBeforeRenameForTesting([&] { attribute = SetAppendOnly(folder, true); });
  const std::string failure = FailureOf([&] { SaveText(path, "new"); });
  RunBeforeRenameForTesting({});
  if (!attribute.empty()) GTEST_SKIP() << "cannot make a folder append-only: " << attribute;
  const std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), std::size_t{2}) << "the temporary name stays beside x.asm";
  const std::string left = names[0] == "x.asm" ? names[1] : names[0];
  EXPECT_EQ(failure, "EFCreateError: Cannot create file " + path +
                         ": Operation not permitted; the new text is left in " + folder + "/" +
                         left + ", which could not be removed: Operation not permitted");
  EXPECT_EQ(ReadFileBytes(path), "old");
  SetAppendOnly(folder, false);
  EXPECT_EQ(ReadFileBytes(folder + "/" + left), "new");
}

// The same saves with a named temporary file, as on a file system without O_TMPFILE.
class NamedTemporary_ : public FileSaver_ {
 protected:
  void SetUp() override { UseNamedTemporaryForTesting(true); }
  void TearDown() override { UseNamedTemporaryForTesting(false); }
};

TEST_F(NamedTemporary_, SavesUnderTheLongestNamesAndLeavesNothing) {
  const std::string path = FFolder.Path(std::string(251, 'n') + ".asm");  // 255 bytes
  EXPECT_EQ(FailureOf([&] { SaveText(path, "new file"); }), "");
  EXPECT_EQ(FailureOf([&] { SaveText(path, "replaced"); }), "");
  EXPECT_EQ(ReadFileBytes(path), "replaced");
  InjectSaveFaultForTesting(TSaveStep::Sync);
  EXPECT_NE(FailureOf([&] { SaveText(path, "fails"); }), "");
  InjectSaveFaultForTesting(TSaveStep::None);
  EXPECT_EQ(ReadFileBytes(path), "replaced");
  EXPECT_EQ(Names(FFolder.Path()).size(), std::size_t{1}) << "no temporary file left";
}

TEST_F(NamedTemporary_, TheNameComesOnlyWhenTheTextIsWhole) {
  // What a kill can leave is what has a name: a text that fits the hold gets its name only at the
  // commit, and a larger one once the hold is full.
  const std::string path = FFolder.Path("a.asm");
  WriteFileBytes(path, "old");
  {
    TFileSaver saver(path);
    saver.Write("mov ax,$FFh\r\n");
    saver.Write(std::string(HeldBeforeNaming - 100, 'x'));
    EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"}) << "no name yet";
    saver.Commit();
  }
  EXPECT_EQ(ReadFileBytes(path), "mov ax,$FFh\r\n" + std::string(HeldBeforeNaming - 100, 'x'));
  const std::string large(HeldBeforeNaming + 1, 'y');
  {
    TFileSaver saver(path);
    saver.Write(large);
    EXPECT_EQ(Names(FFolder.Path()).size(), std::size_t{2}) << "named once the hold is full";
    saver.Commit();
  }
  EXPECT_TRUE(ReadFileBytes(path) == large);
  EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"});
}

TEST_F(NamedTemporary_, NothingIsLeftInAnAppendOnlyFolder) {
  const std::string folder = FFolder.Path("adir");
  std::filesystem::create_directory(folder);
  WriteFileBytes(folder + "/x.asm", "old");
  if (const std::string failure = SetAppendOnly(folder, true); !failure.empty())
    GTEST_SKIP() << "no append-only folder here (needs root and ext4 or the like): " << failure;
  const TAppendOnlyUndo undo{folder};
  for (const std::string name : {"x.asm", "new.asm"}) {
    const std::string path = folder + "/" + name;
    EXPECT_EQ(FailureOf([&] { SaveText(path, "new"); }),
              "EFCreateError: Cannot create file " + path +
                  ": Operation not permitted: its folder is append-only, so no file in it can be "
                  "replaced")
        << name;
    EXPECT_EQ(Names(folder), std::vector<std::string>{"x.asm"}) << name << ": nothing left";
  }
  EXPECT_EQ(ReadFileBytes(folder + "/x.asm"), "old");
}

TEST_F(NamedTemporary_, ASignalDuringTheWriteRemovesTheTemporaryFile) {
  const std::string path = FFolder.Path("a.asm");
  WriteFileBytes(path, "old");
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    const TRun run = RunInChild("", [&] {
      RemoveTemporaryFilesOnSignals();
      TFileSaver saver(path);
      saver.Write(std::string(HeldBeforeNaming + 1, 'x'));  // more than is held before naming
      ::raise(signal);                                      // in the middle of the save
      return 0;
    });
    EXPECT_EQ(run.Exit, 128 + signal) << "signal " << signal << ": " << run.Errors;
    EXPECT_EQ(Names(FFolder.Path()), std::vector<std::string>{"a.asm"}) << "signal " << signal;
    EXPECT_EQ(ReadFileBytes(path), "old") << "signal " << signal;
  }
}

}  // namespace

namespace {

// Where a file system has no unnamed files (FUSE, say), a save's new file has a name from its
// creation on: a signal that comes while saves are being named, on whichever thread it lands,
// still removes every one of them.
TEST_F(NamedTemporary_, ASignalWhileSavesAreNamedLeavesNothing) {
  constexpr int Saves = 8;
  constexpr int Rounds = 15;
  std::mt19937 random(26);
  std::uniform_int_distribution<int> delay(2, 40);
  const std::string text(HeldBeforeNaming + 1, 'x');  // more than is held before naming
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    for (int round = 0; round < Rounds; ++round) {
      TChild child("", [&] {
        RemoveTemporaryFilesOnSignals();
        std::vector<std::thread> threads;
        for (int t = 0; t < Saves; ++t)
          threads.emplace_back([&, t] {
            const std::string path = FFolder.Path("f" + std::to_string(t) + ".asm");
            for (;;) {
              try {
                TFileSaver saver(path);
                saver.Write(text);
                saver.Commit();
              } catch (const Exception&) {
              }
            }
          });
        for (std::thread& thread : threads) thread.join();
        return 0;
      });
      std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
      ::kill(child.Pid(), signal);
      const TRun run = child.Wait();
      ASSERT_EQ(run.Exit, 128 + signal) << "signal " << signal << ": " << run.Errors;
      for (const std::string& name : Names(FFolder.Path()))
        ASSERT_TRUE(name.size() == 6 && name.starts_with("f") && name.ends_with(".asm"))
            << "signal " << signal << ", round " << round << ": " << name << " left";
    }
  }
}

}  // namespace
