#include "document/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "document/ByteSearch.h"
#include "document/Exceptions.h"
#include "document/LineIndex.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
constexpr int MaxSymlinkHops = 40;  // as the kernel's own limit

TSaveStep InjectedFault = TSaveStep::None;

// Closes a descriptor on every path.
class TFileHandle {
 public:
  explicit TFileHandle(int fd) : FFd(fd) {}
  ~TFileHandle() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileHandle(const TFileHandle&) = delete;
  TFileHandle& operator=(const TFileHandle&) = delete;
  int Get() const { return FFd; }
  int Release() { return std::exchange(FFd, -1); }
  // Closes now, reporting whether the close succeeded (a deferred write error shows here).
  bool Close() {
    const int fd = FFd;
    FFd = -1;
    return ::close(fd) == 0;
  }

 private:
  int FFd;
};

std::string ParentFolder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// The file a save really replaces: symbolic links are followed, even to a file not there yet.
std::string ResolveSaveTarget(const std::string& path) {
  std::string target = path;
  for (int hop = 0; hop < MaxSymlinkHops; ++hop) {
    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return target;
    std::vector<char> buffer(PATH_MAX + 1);
    const ssize_t length = ::readlink(target.c_str(), buffer.data(), buffer.size() - 1);
    if (length < 0) return target;
    std::string link(buffer.data(), static_cast<std::size_t>(length));
    target = link.starts_with('/') ? link : ParentFolder(target) + "/" + link;
  }
  return target;
}

mode_t NewFileMode() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

}  // namespace

bool WriteAllBytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;  // a full disk shows as a short write first, then ENOSPC
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

bool TLineBreakNormaliser::Feed(std::string_view piece, std::string& out, std::size_t* nulAt) {
  if (FStopped) return false;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (FPendingCR && p != end) {
    out += LineBreak;
    FPendingCR = false;
    if (*p == '\n') ++p;
  }
  while (p != end) {
    const char* hit = ByteSearch::FindAny<'\r', '\n', '\0'>(p, end);
    out.append(p, static_cast<std::size_t>(hit - p));
    if (hit == end) break;
    if (*hit == '\0') {
      if (nulAt) *nulAt = static_cast<std::size_t>(hit - piece.data());
      FStopped = true;
      return false;
    }
    if (*hit == '\n') {
      out += LineBreak;
      p = hit + 1;
    } else if (hit + 1 == end) {
      FPendingCR = true;  // the LF that may complete it is in the next piece
      p = end;
    } else {
      out += LineBreak;
      p = hit[1] == '\n' ? hit + 2 : hit + 1;
    }
  }
  return true;
}

void TLineBreakNormaliser::Finish(std::string& out) {
  if (FPendingCR) out += LineBreak;
  FPendingCR = false;
}

int OpenForLoad(const std::string& path, std::uint64_t& expectedSize, TLoadSource source) {
  const bool regularOnly = source == TLoadSource::RegularFileOnly;
  struct stat info {};
  // Looked at before the open, since opening a device can have effects of its own; checked again
  // on the open file, which may have been swapped in between. O_NONBLOCK keeps a FIFO's open from
  // waiting for a writer.
  if (regularOnly && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw EFOpenError(Messages::CannotOpenFile(path));
  TFileHandle file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0)));
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode) ||
      (regularOnly && !S_ISREG(info.st_mode)))
    throw EFOpenError(Messages::CannotOpenFile(path));
  if (regularOnly && ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw EFOpenError(Messages::CannotOpenFile(path));
  // A regular file must deliver the size it had when opened; pipes and devices tell no size.
  expectedSize = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return file.Release();
}

TLoadedText LoadText(const std::string& path, std::size_t capacity, TLoadSource source) {
  std::uint64_t expected = 0;
  TFileHandle file(OpenForLoad(path, expected, source));

  TLoadedText result;
  TLineBreakNormaliser normaliser;
  std::vector<char> chunk(ReadChunkSize);
  std::uint64_t offset = 0;
  for (;;) {
    const ssize_t got = ::read(file.Get(), chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(Messages::StreamReadError);
    if (got == 0) break;
    std::size_t nulAt = 0;
    const bool goOn =
        normaliser.Feed({chunk.data(), static_cast<std::size_t>(got)}, result.Text, &nulAt);
    if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
    if (!goOn) {
      const std::uint64_t nulOffset = offset + nulAt;
      const std::uint64_t size = std::max(expected, offset + static_cast<std::uint64_t>(got));
      result.Cut = TNulCut{nulOffset, size - nulOffset};
      return result;
    }
    offset += static_cast<std::uint64_t>(got);
  }
  if (offset < expected) throw EReadError(Messages::StreamReadError);
  normaliser.Finish(result.Text);
  if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
  return result;
}

void InjectSaveFaultForTesting(TSaveStep step) {
  InjectedFault = step;
}

void SaveText(const std::string& path, std::string_view text) {
  if (path.empty()) throw EFCreateError(Messages::CannotCreateFile(path));
  const std::string target = ResolveSaveTarget(path);

  struct stat existing {};
  const bool exists = ::stat(target.c_str(), &existing) == 0;
  // A folder, or a file we may not write, can't be created anew: the old file is left alone.
  if (exists && (S_ISDIR(existing.st_mode) || ::access(target.c_str(), W_OK) != 0))
    throw EFCreateError(Messages::CannotCreateFile(path));

  const std::string folder = ParentFolder(target);
  const std::string name = target.substr(target.find_last_of('/') + 1);
  std::string temporary = folder + "/." + name + ".vostrel-XXXXXX";
  TFileHandle file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.Get() < 0) throw EFCreateError(Messages::CannotCreateFile(path));

  const auto fail = [&]() {
    ::unlink(temporary.c_str());
    throw EWriteError(Messages::StreamWriteError);
  };
  const mode_t mode = exists ? (existing.st_mode & 07777) : NewFileMode();
  if (::fchmod(file.Get(), mode) != 0) fail();
  if (exists) {
    // Keeps the owner where we may (as root); otherwise the file becomes ours, as any save would.
    [[maybe_unused]] const int ignored = ::fchown(file.Get(), existing.st_uid, existing.st_gid);
  }
  if (InjectedFault == TSaveStep::Write || !WriteAllBytes(file.Get(), text)) fail();
  if (InjectedFault == TSaveStep::Sync || ::fsync(file.Get()) != 0) fail();
  if (!file.Close()) fail();
  if (InjectedFault == TSaveStep::Rename || ::rename(temporary.c_str(), target.c_str()) != 0)
    fail();

  // Makes the rename itself durable; the new file is complete whether or not this succeeds.
  TFileHandle dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.Get() >= 0) ::fsync(dir.Get());
}
