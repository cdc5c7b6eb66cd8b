#include "document/TextFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "document/Exceptions.h"
#include "document/LineIndex.h"
#include "vector/ByteSearch.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// A save is written in pieces this large, so that its progress can be told and it can be stopped.
constexpr std::size_t SavePieceSize = std::size_t{4} << 20;

// Why a load that takes regular files only refuses what is at a path.
const char* NotRegularFileReason(mode_t mode) {
  return S_ISDIR(mode) ? "Is a folder" : "Is not a regular file";
}

}  // namespace

TNulCut NulCutAt(std::uint64_t offset, std::uint64_t fileSize) {
  TNulCut cut{offset, std::nullopt};
  if (fileSize > offset) cut.Dropped = fileSize - offset;
  return cut;
}

TFileDescriptor OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                            TLoadSource source) {
  const bool regularOnly = source == TLoadSource::RegularFileOnly;
  struct stat info {};
  // Looked at before the open, since opening a device can have effects of its own; checked again
  // on the open file, which may have been swapped in between. O_NONBLOCK keeps a FIFO's open from
  // waiting for a writer.
  if (regularOnly && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
    throw EFOpenError(Messages::CannotOpenFile(path), NotRegularFileReason(info.st_mode));
  TFileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0)));
  if (file.Get() < 0 || ::fstat(file.Get(), &info) != 0 || S_ISDIR(info.st_mode) ||
      (regularOnly && !S_ISREG(info.st_mode)))
    throw EFOpenError(Messages::CannotOpenFile(path),
                      file.Get() < 0          ? std::strerror(errno)
                      : regularOnly           ? NotRegularFileReason(info.st_mode)
                      : S_ISDIR(info.st_mode) ? std::strerror(EISDIR)
                                              : "");
  if (regularOnly && ::fcntl(file.Get(), F_SETFL, ::fcntl(file.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
    throw EFOpenError(Messages::CannotOpenFile(path));
  // A regular file must deliver the size it had when opened; pipes and devices tell no size.
  expectedSize = S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) : 0;
  return file;
}

TLoadedText LoadText(const std::string& path, std::size_t capacity, TLoadSource source,
                     const TProgress& progress) {
  std::uint64_t expected = 0;
  const TFileDescriptor file = OpenForLoad(path, expected, source);

  TLoadedText result;
  TLineBreakNormaliser normaliser;
  std::vector<char> chunk(ReadChunkSize);
  TFileReader reader(file.Get(), expected);
  for (;;) {
    const std::uint64_t offset = reader.BytesRead();
    const std::size_t got = reader.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    std::size_t nulAt = 0;
    const bool goOn = normaliser.Feed({chunk.data(), got}, result.Text, &nulAt);
    if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
    if (!goOn) {
      // Reading stops here: /dev/zero would never end.
      result.Cut = NulCutAt(offset + nulAt, expected);
      return result;
    }
    ReportProgress(progress, reader.BytesRead(), expected);
  }
  normaliser.Finish(result.Text);
  if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
  return result;
}

void SaveText(const std::string& path, std::string_view text, const TProgress& progress) {
  // A document's save must never hang on a FIFO that nobody reads.
  TFileSaver saver(path, std::nullopt, TReaderWait::Never);
  std::size_t done = 0;
  do {  // an empty text too is written, once
    const std::size_t piece = std::min(SavePieceSize, text.size() - done);
    saver.Write(text.substr(done, piece));
    done += piece;
    ReportProgress(progress, done, text.size());
  } while (done < text.size());
  saver.Commit();
}

std::optional<TFileStamp> FileStampOf(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return TFileStamp{{info.st_dev, info.st_ino},
                    static_cast<std::uint64_t>(info.st_size),
                    static_cast<std::int64_t>(info.st_mtim.tv_sec),
                    info.st_mtim.tv_nsec};
}
