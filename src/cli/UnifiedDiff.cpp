// The conversion keeps every line's length and the number of lines (the text cut at a NUL byte
// aside), so the file's lines and the conversion's pair up one to one: the diff is a hunk machine
// over paired lines, each line either the same or changed, with no search for a best match.
#include "cli/UnifiedDiff.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "conversion/LineRewriter.h"
#include "vector/ByteSearch.h"
#include "document/Exceptions.h"
#include "document/LineIndex.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// Output is handed on in pieces of about this size, so that a diff of many small hunks costs few
// writes.
constexpr std::size_t OutputFlushSize = std::size_t{64} << 10;
// A hunk's lines are held in memory up to this size, beyond it in a temporary file.
constexpr std::size_t HunkMemoryLimit = std::size_t{4} << 20;

constexpr char UnchangedMark = '.';
constexpr char ChangedMark = '!';

constexpr std::string_view NoFinalBreakMarker = "\\ No newline at end of file\n";

constexpr const char* ShortRead = "the file ended before its size";
constexpr const char* TemporaryName = "vostrel-diff-XXXXXX";

// The reason errno gives, for a failure's message.
std::string SystemReason() {
  return std::strerror(errno);
}

// A name as the headers and notes give it. patch and git apply take a header's name to its first
// tab and drop blanks at its ends, and a line break in it would start a line of the diff's own
// (a header or a hunk for another file): such a name is given in C-style quotes, as git and diff
// quote it, which both tools read back byte for byte. A leading ./ (as find . passes names) is
// left out, since git apply refuses a path that holds one.
std::string DiffName(const std::string& name) {
  std::string_view shown = name;
  while (shown.starts_with("./") && shown.find_first_not_of('/', 2) != std::string_view::npos) {
    shown.remove_prefix(2);
    while (shown.starts_with('/')) shown.remove_prefix(1);
  }
  const auto needsEscape = [](unsigned char ch) {
    return ch < 0x20 || ch >= 0x7F || ch == '"' || ch == '\\';
  };
  const bool quoted = !shown.empty() && (shown.front() == ' ' || shown.back() == ' ' ||
                                         std::any_of(shown.begin(), shown.end(), [&](char ch) {
                                           return needsEscape(static_cast<unsigned char>(ch));
                                         }));
  if (!quoted) return std::string(shown);
  std::string text = "\"";
  for (const char ch : shown) {
    const auto byte = static_cast<unsigned char>(ch);
    if (!needsEscape(byte)) {
      text += ch;
      continue;
    }
    text += '\\';
    switch (ch) {
      case '\a':
        text += 'a';
        break;
      case '\b':
        text += 'b';
        break;
      case '\t':
        text += 't';
        break;
      case '\n':
        text += 'n';
        break;
      case '\v':
        text += 'v';
        break;
      case '\f':
        text += 'f';
        break;
      case '\r':
        text += 'r';
        break;
      case '"':
        text += '"';
        break;
      case '\\':
        text += '\\';
        break;
      default:  // three octal digits, as both tools read them
        text += static_cast<char>('0' + (byte >> 6));
        text += static_cast<char>('0' + ((byte >> 3) & 7));
        text += static_cast<char>('0' + (byte & 7));
    }
  }
  return text + "\"";
}

// How a line of the file ends. A document counts CR LF, a lone CR and a lone LF as line breaks,
// and its last line may have none.
enum class TBreak { CrLf, Lf, Cr, None };

struct TSourceLine {
  std::string_view Bytes;  // the line as the file holds it, its break included
  TBreak Break = TBreak::None;

  std::string_view Text() const {
    const std::size_t breakSize = Break == TBreak::CrLf ? 2 : Break == TBreak::None ? 0 : 1;
    return Bytes.substr(0, Bytes.size() - breakSize);
  }
};

// Splits a file's bytes, fed in pieces of any size, into its lines as the document's load reads
// them: CR LF, CR and LF end a line, and the text ends at the first NUL byte.
class TLineSplitter {
 public:
  // Calls onLine for each line completed in piece; false once the NUL has been reached, after
  // which nothing more is taken (the line the NUL is in is not a whole line of the text).
  // wholeLines: piece ends where a line ends, so a CR at its end is alone, not half of a CR LF.
  template <class F>
  bool Feed(std::string_view piece, F&& onLine, bool wholeLines = false);
  // Ends the last line, which may have no line break.
  template <class F>
  void Finish(F&& onLine);

  std::optional<std::uint64_t> NulOffset() const { return FNulOffset; }

 private:
  template <class F>
  void Emit(const char* begin, const char* end, TBreak kind, F& onLine);

  std::string FCarry;  // the start of a line that goes on in the next piece
  bool FPendingCR = false;
  bool FStopped = false;
  std::uint64_t FOffset = 0;  // of the piece at hand in the file
  std::optional<std::uint64_t> FNulOffset;
};

template <class F>
void TLineSplitter::Emit(const char* begin, const char* end, TBreak kind, F& onLine) {
  if (FCarry.empty()) {
    onLine(TSourceLine{{begin, static_cast<std::size_t>(end - begin)}, kind});
    return;
  }
  FCarry.append(begin, end);
  onLine(TSourceLine{FCarry, kind});
  FCarry.clear();
}

template <class F>
bool TLineSplitter::Feed(std::string_view piece, F&& onLine, bool wholeLines) {
  if (FStopped) return false;
  if (piece.empty()) return true;
  const char* p = piece.data();
  const char* const end = p + piece.size();
  if (FPendingCR) {  // the CR that ended the last piece: an LF now makes it CR LF
    FPendingCR = false;
    if (*p == '\n') {
      Emit(p, p + 1, TBreak::CrLf, onLine);
      ++p;
    } else {
      Emit(p, p, TBreak::Cr, onLine);
    }
  }
  while (p != end) {
    const char* const hit = ByteSearch::FindAny<'\r', '\n', '\0'>(p, end);
    if (hit == end) {
      FCarry.append(p, end);
      break;
    }
    if (*hit == '\0') {
      FNulOffset = FOffset + static_cast<std::uint64_t>(hit - piece.data());
      FStopped = true;
      FCarry.clear();
      return false;
    }
    if (*hit == '\n') {
      Emit(p, hit + 1, TBreak::Lf, onLine);
      p = hit + 1;
    } else if (hit + 1 == end && !wholeLines) {
      FCarry.append(p, end);  // whether an LF follows shows in the next piece
      FPendingCR = true;
      p = end;
    } else if (hit + 1 != end && hit[1] == '\n') {
      Emit(p, hit + 2, TBreak::CrLf, onLine);
      p = hit + 2;
    } else {
      Emit(p, hit + 1, TBreak::Cr, onLine);
      p = hit + 1;
    }
  }
  FOffset += piece.size();
  return true;
}

template <class F>
void TLineSplitter::Finish(F&& onLine) {
  if (FStopped) return;
  if (FPendingCR) {
    FPendingCR = false;
    onLine(TSourceLine{FCarry, TBreak::Cr});
  } else if (!FCarry.empty()) {
    onLine(TSourceLine{FCarry, TBreak::None});
  }
  FCarry.clear();
}

// The bytes of the hunk being gathered: in memory while they are few, in an unnamed temporary
// file beyond that. Read back in pieces, once the hunk is complete. Each line is stored as the file
// has it, behind a mark: UnchangedMark, or ChangedMark and the line's converted text (as long as
// its text). The marks are no line breaks, so the stored lines split as the file's lines do.
class THunkStore {
 public:
  THunkStore() = default;
  ~THunkStore() {
    if (FFileFd >= 0) ::close(FFileFd);
  }
  THunkStore(const THunkStore&) = delete;
  THunkStore& operator=(const THunkStore&) = delete;

  void Clear() {
    FMemory.clear();
    if (FFileSize != 0) {
      [[maybe_unused]] const int ignored = ::ftruncate(FFileFd, 0);  // gives the disk back
      FFileSize = 0;
    }
  }
  void Append(std::string_view bytes) {
    FMemory.append(bytes);
    if (FMemory.size() >= HunkMemoryLimit) Spill();
  }
  std::uint64_t Size() const { return FFileSize + FMemory.size(); }

  // Calls onPiece with the stored bytes [from, to), in order.
  template <class F>
  void Read(std::uint64_t from, std::uint64_t to, F&& onPiece) {
    if (from < FFileSize) {
      // A buffer of its own: a run is read while the hunk around it is being read.
      const std::unique_ptr<char[]> buffer(new char[ReadChunkSize]);
      const std::uint64_t fileTo = to < FFileSize ? to : FFileSize;
      while (from < fileTo) {
        const std::size_t want =
            fileTo - from < ReadChunkSize ? static_cast<std::size_t>(fileTo - from) : ReadChunkSize;
        const ssize_t got = ::pread(FFileFd, buffer.get(), want, static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0)
          throw ETemporaryFileError("Cannot read temporary file in " + FFolder,
                                    got == 0 ? "it holds less than was written" : SystemReason());
        onPiece(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
        from += static_cast<std::uint64_t>(got);
      }
    }
    if (to > from) {
      const auto begin = static_cast<std::size_t>(from - FFileSize);
      onPiece(std::string_view(FMemory).substr(begin, static_cast<std::size_t>(to - from)));
    }
  }

 private:
  void Spill() {
    if (FFileFd < 0) FFileFd = OpenTemporary();
    std::string_view rest = FMemory;
    while (!rest.empty()) {
      const ssize_t put =
          ::pwrite(FFileFd, rest.data(), rest.size(), static_cast<off_t>(FFileSize));
      if (put < 0 && errno == EINTR) continue;
      if (put == 0) errno = ENOSPC;  // the disk is full but the system did not say so
      if (put <= 0)
        throw ETemporaryFileError("Cannot write temporary file in " + FFolder, SystemReason());
      rest.remove_prefix(static_cast<std::size_t>(put));
      FFileSize += static_cast<std::uint64_t>(put);
    }
    FMemory.clear();
  }

  int OpenTemporary() {
    const char* base = std::getenv("TMPDIR");
    FFolder = base && *base ? base : "/tmp";
    const std::string pattern = FFolder + "/" + TemporaryName;
    std::string path = pattern;
    const int fd = ::mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) throw ETemporaryFileError(Messages::CannotCreateFile(pattern), SystemReason());
    ::unlink(path.c_str());  // nameless from now on: gone with the descriptor, whatever happens
    return fd;
  }

  std::string FFolder;  // where the temporary file is
  std::string FMemory;  // the bytes after the file's
  int FFileFd = -1;
  std::uint64_t FFileSize = 0;
};

// Output gathered into pieces of a useful size for the sink.
class TDiffOutput {
 public:
  explicit TDiffOutput(const TDiffSink& sink) : FSink(sink) {}
  void Add(std::string_view bytes) {
    FBuffer.append(bytes);
    if (FBuffer.size() >= OutputFlushSize) Flush();
  }
  void Flush() {
    if (!FBuffer.empty()) FSink(FBuffer);
    FBuffer.clear();
  }

 private:
  const TDiffSink& FSink;
  std::string FBuffer;
};

// Gathers hunks from the paired lines, one line at a time, and prints each once it is complete:
// a hunk ends when more than twice the context of unchanged lines follows its last change.
class THunkMachine {
 public:
  // name as the header gives it. With showHunks false the lines are only counted.
  THunkMachine(const std::string& name, TDiffOutput& out, bool showHunks)
      : FName(name), FOut(out), FShowHunks(showHunks) {}

  // converted is the line's text after the conversion, of the same length.
  void AddLine(const TSourceLine& line, std::string_view converted);
  void Finish() {
    if (FHunkOpen) PrintHunk();
  }
  // Prints the file's header, once, before its first hunk or note.
  void PrintHeader();
  std::int64_t LineCount() const { return FNextLine - 1; }

 private:
  void PushContext(std::string_view bytes);
  void MoveContextToHunk();
  void PrintHunk();
  void PrintLine(char mark, TBreak lineBreak, std::string_view text);
  void PrintRun(std::uint64_t from, std::uint64_t to);

  const std::string& FName;
  TDiffOutput& FOut;
  const bool FShowHunks;
  bool FHeaderPrinted = false;
  std::int64_t FNextLine = 1;

  // The last unchanged lines outside a hunk, oldest first from FContextStart.
  std::array<std::string, DiffContextLines> FContext;
  int FContextStart = 0;
  int FContextCount = 0;

  bool FHunkOpen = false;
  std::int64_t FHunkFirstLine = 0;
  std::int64_t FHunkLines = 0;
  int FUnchangedSinceChange = 0;
  THunkStore FHunk;
};

void THunkMachine::PushContext(std::string_view bytes) {
  if (FContextCount == DiffContextLines) {
    FContext[FContextStart].assign(bytes);
    FContextStart = (FContextStart + 1) % DiffContextLines;
  } else {
    FContext[(FContextStart + FContextCount) % DiffContextLines].assign(bytes);
    ++FContextCount;
  }
}

void THunkMachine::MoveContextToHunk() {
  for (int i = 0; i < FContextCount; ++i) {
    FHunk.Append(std::string_view(&UnchangedMark, 1));
    FHunk.Append(FContext[(FContextStart + i) % DiffContextLines]);
  }
  FHunkLines += FContextCount;
  FContextStart = 0;
  FContextCount = 0;
}

void THunkMachine::AddLine(const TSourceLine& line, std::string_view converted) {
  if (!FShowHunks) {
    ++FNextLine;
    return;
  }
  if (converted != line.Text()) {
    if (!FHunkOpen) {
      FHunkOpen = true;
      FHunk.Clear();
      FHunkFirstLine = FNextLine - FContextCount;
      FHunkLines = 0;
    }
    MoveContextToHunk();  // before a new hunk, or the gap that joins this change to the hunk
    FHunk.Append(std::string_view(&ChangedMark, 1));
    FHunk.Append(converted);
    FHunk.Append(line.Bytes);
    ++FHunkLines;
    FUnchangedSinceChange = 0;
  } else if (FHunkOpen && FUnchangedSinceChange < DiffContextLines) {
    FHunk.Append(std::string_view(&UnchangedMark, 1));
    FHunk.Append(line.Bytes);
    ++FHunkLines;
    ++FUnchangedSinceChange;
  } else {
    if (FHunkOpen && FContextCount == DiffContextLines) {
      // A change after this line would be more than twice the context away: the hunk is done.
      PrintHunk();
      FHunkOpen = false;
    }
    PushContext(line.Bytes);
  }
  ++FNextLine;
}

void THunkMachine::PrintHeader() {
  if (FHeaderPrinted) return;
  FHeaderPrinted = true;
  // A tab ends a name that holds a blank, as diff's timestamp would: patch reads the name so.
  const std::string name = FName.find(' ') != std::string::npos ? FName + "\t" : FName;
  FOut.Add("--- " + name + "\n+++ " + name + "\n");
}

void THunkMachine::PrintLine(char mark, TBreak lineBreak, std::string_view text) {
  FOut.Add(std::string_view(&mark, 1));
  FOut.Add(text);
  // The line keeps its own break, so that the diff applies to the file as it is. A lone CR can't
  // end a diff line: those lines end with LF here, and their notes say so.
  switch (lineBreak) {
    case TBreak::CrLf:
      FOut.Add(LineBreak);
      break;
    case TBreak::Lf:
    case TBreak::Cr:
      FOut.Add("\n");
      break;
    case TBreak::None:
      FOut.Add("\n");
      FOut.Add(NoFinalBreakMarker);
      break;
  }
}

// A stored line: its mark, its text as the file has it and, when changed, as converted.
struct TStoredLine {
  bool Changed = false;
  std::string_view Text;
  std::string_view Converted;
};

TStoredLine Unpack(const TSourceLine& line) {
  const std::string_view stored = line.Text();
  TStoredLine unpacked;
  unpacked.Changed = stored.front() == ChangedMark;
  if (!unpacked.Changed) {
    unpacked.Text = stored.substr(1);
  } else {
    const std::size_t size = (stored.size() - 1) / 2;
    unpacked.Converted = stored.substr(1, size);
    unpacked.Text = stored.substr(1 + size);
  }
  return unpacked;
}

// A run of changed lines, as diff prints it: all the old lines, then all the new ones.
void THunkMachine::PrintRun(std::uint64_t from, std::uint64_t to) {
  for (const char mark : {'-', '+'}) {
    TLineSplitter lines;
    const auto print = [&](const TSourceLine& line) {
      const TStoredLine stored = Unpack(line);
      PrintLine(mark, line.Break, mark == '-' ? stored.Text : stored.Converted);
    };
    FHunk.Read(from, to, [&](std::string_view piece) { lines.Feed(piece, print); });
    lines.Finish(print);
  }
}

void THunkMachine::PrintHunk() {
  PrintHeader();
  // The old and the new side have the same lines; diff leaves out a count of one.
  std::string range = std::to_string(FHunkFirstLine);
  if (FHunkLines != 1) range += "," + std::to_string(FHunkLines);
  FOut.Add("@@ -" + range + " +" + range + " @@\n");

  std::optional<std::uint64_t> runStart;
  std::uint64_t offset = 0;
  std::uint64_t runEnd = 0;
  TLineSplitter lines;
  const auto walk = [&](const TSourceLine& line) {
    const TStoredLine stored = Unpack(line);
    if (stored.Changed) {
      if (!runStart) runStart = offset;
      runEnd = offset + line.Bytes.size();
    } else {
      if (runStart) PrintRun(*runStart, runEnd);
      runStart.reset();
      PrintLine(' ', line.Break, stored.Text);
    }
    offset += line.Bytes.size();
  };
  FHunk.Read(0, FHunk.Size(), [&](std::string_view piece) { lines.Feed(piece, walk); });
  lines.Finish(walk);
  if (runStart) PrintRun(*runStart, runEnd);
  FHunk.Clear();
}

// Where the buffer's whole lines end: after its last line break, unless that is a CR at the very
// end, which an LF in the next read may complete. 0 when no line ends in it.
std::size_t WholeLinesEnd(const char* data, std::size_t size) {
  if (size == 0) return 0;
  const void* lf = ::memrchr(data, '\n', size);
  const void* cr = size > 1 ? ::memrchr(data, '\r', size - 1) : nullptr;
  const std::size_t afterLF =
      lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : 0;
  const std::size_t afterCR =
      cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - data) + 1 : 0;
  return afterLF > afterCR ? afterLF : afterCR;
}

// Whether a regular file holds a NUL byte, searched for without moving fd's offset. A pipe or a
// device can't be read twice: false.
bool RegularFileHasNul(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const std::unique_ptr<char[]> buffer(new char[ReadChunkSize]);
  // From where the reads will start: standard input may come part read.
  off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return false;
  for (;;) {
    const ssize_t got = ::pread(fd, buffer.get(), ReadChunkSize, at);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(Messages::StreamReadError, SystemReason());
    if (got == 0) return false;
    if (std::memchr(buffer.get(), '\0', static_cast<std::size_t>(got)) != nullptr) return true;
    at += got;
  }
}

std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

}  // namespace

bool WriteConversionDiff(const std::string& name, int fd, std::uint64_t expectedSize,
                         const TDiffSink& sink) {
  TDiffOutput out(sink);
  // -i leaves a file cut at a NUL byte as it is, so its hunks would apply changes -i never makes
  // (and git apply refuses a whole patch when one hunk lacks its trailing context, as the last
  // one before the NUL may): such a file gets its note alone.
  const bool showHunks = !RegularFileHasNul(fd);
  const std::string shownName = DiffName(name);
  THunkMachine hunks(shownName, out, showHunks);
  // A pipe or a device is read up to its NUL byte and no further: it may never end (/dev/zero).
  struct stat info {};
  const bool readToTheEnd = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  TLineSplitter lines;
  bool textChanged = false;
  std::uint64_t breaksChanged = 0;
  std::uint64_t loneCRs = 0;
  bool lastLineUnended = false;

  // The file is read into a buffer and handed on in blocks of whole lines, each converted at once
  // into a copy: a line's converted text is then at the line's own place in the copy. A line
  // longer than the buffer makes it grow.
  std::size_t capacity = ReadChunkSize;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::unique_ptr<char[]> converted(new char[capacity]);
  const char* block = nullptr;
  std::size_t blockSize = 0;
  bool finishing = false;
  const auto pair = [&](const TSourceLine& line) {
    // A line from Feed lies in the block; the one Finish completes is the block's last bytes.
    const std::size_t at = finishing ? blockSize - line.Bytes.size()
                                     : static_cast<std::size_t>(line.Bytes.data() - block);
    const std::string_view text = line.Text();
    const std::string_view convertedText(converted.get() + at, text.size());
    textChanged = textChanged || convertedText != text;
    if (line.Break == TBreak::Lf || line.Break == TBreak::Cr) ++breaksChanged;
    if (line.Break == TBreak::Cr) ++loneCRs;
    lastLineUnended = line.Break == TBreak::None;
    hunks.AddLine(line, convertedText);
  };

  std::uint64_t total = 0;
  std::size_t held = 0;  // the start of a line that goes on in the next read
  bool textGoesOn = true;
  for (bool atEnd = false; !atEnd;) {
    if (held == capacity) {
      const std::size_t larger = 2 * capacity;
      std::unique_ptr<char[]> grown(new char[larger]);
      std::memcpy(grown.get(), buffer.get(), held);
      buffer = std::move(grown);
      converted.reset(new char[larger]);
      capacity = larger;
    }
    const ssize_t got = ::read(fd, buffer.get() + held, capacity - held);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw EReadError(Messages::StreamReadError, SystemReason());
    atEnd = got == 0;
    total += static_cast<std::uint64_t>(got);
    if (!textGoesOn) continue;  // after the NUL the file is still read: the note gives its size
    const std::size_t size = held + static_cast<std::size_t>(got);
    std::size_t whole = atEnd ? size : WholeLinesEnd(buffer.get(), size);
    // The text ends at a NUL byte, where a block may end though no line does: /dev/zero has none.
    if (const void* nul = std::memchr(buffer.get() + held, '\0', static_cast<std::size_t>(got)))
      whole = std::max(whole,
                       static_cast<std::size_t>(static_cast<const char*>(nul) - buffer.get()) + 1);
    if (whole == 0) {
      held = size;
      continue;
    }
    block = buffer.get();
    blockSize = whole;
    std::memcpy(converted.get(), block, whole);
    TLinesScan scan;  // a block starts a line: the scan starts afresh
    ConvertLinesInPlace(converted.get(), converted.get() + whole, true, scan);
    textGoesOn = lines.Feed({block, whole}, pair, !atEnd);
    if (!textGoesOn && !readToTheEnd) break;
    if (atEnd && textGoesOn) {
      finishing = true;
      lines.Finish(pair);
    }
    held = size - whole;
    std::memmove(buffer.get(), buffer.get() + whole, held);
  }
  if (total < expectedSize) throw EReadError(Messages::StreamReadError, ShortRead);
  hunks.Finish();

  // What is not a line's text, after the file's hunks: only at the end is it all known.
  std::string notes;
  const std::string prefix = "# " + shownName + ": ";
  if (showHunks) {
    if (breaksChanged != 0)
      notes += prefix + Plural(breaksChanged, "line ends", "lines end") +
               " with LF or CR alone; the conversion ends every line with CR LF\n";
    if (loneCRs != 0 && textChanged)
      notes += prefix + Plural(loneCRs, "line ends", "lines end") +
               " with a lone CR, shown with LF: the hunks do not apply to the file as it is\n";
    if (lastLineUnended) notes += prefix + "no line break at the end; the conversion adds CR LF\n";
  }
  if (const auto nul = lines.NulOffset()) {
    notes += prefix + "the text ends at the NUL byte at offset " + std::to_string(*nul) +
             ", on line " + std::to_string(hunks.LineCount() + 1) + "; the conversion drops " +
             (readToTheEnd ? Plural(total - *nul, "byte", "bytes") + " from there on"
                           : std::string("everything from there on (the rest was not read)")) +
             (showHunks ? ", and -i leaves such a file as it is\n"
                        : "; -i leaves the file as it is, so its changes are not shown\n");
  }
  if (!notes.empty()) {
    hunks.PrintHeader();
    out.Add(notes);
  }
  out.Flush();
  return textChanged || !notes.empty();
}

TDiffLines SplitLinesForTesting(std::string_view bytes, std::size_t pieceSize) {
  TDiffLines result;
  TLineSplitter lines;
  const auto keep = [&](const TSourceLine& line) { result.Lines.emplace_back(line.Text()); };
  for (std::size_t at = 0; at < bytes.size(); at += pieceSize)
    if (!lines.Feed(bytes.substr(at, pieceSize), keep)) break;
  lines.Finish(keep);
  result.NulOffset = lines.NulOffset();
  return result;
}
