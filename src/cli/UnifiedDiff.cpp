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

#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/FileDescriptor.h"
#include "document/FileInfo.h"
#include "document/LineIndex.h"
#include "document/LineSplitter.h"
#include "document/NulCutText.h"
#include "document/SystemReason.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// The file diffed is read in pieces of this size: the converter keeps a copy of about a piece and
// its output besides, and a larger piece would save no time.
constexpr std::size_t DiffPieceSize = std::size_t{256} << 10;
// Output is handed on in pieces of about this size, so that a diff of many small hunks costs few
// writes.
constexpr std::size_t OutputFlushSize = std::size_t{64} << 10;
// A hunk is held in memory up to this size, beyond it in temporary files: half for its lines as
// printed, half for the new side of the run of changes at its end, which is printed after it.
constexpr std::size_t HunkMemoryLimit = std::size_t{4} << 20;
constexpr std::size_t StoreMemoryLimit = HunkMemoryLimit / 2;

constexpr char ContextMark = ' ';
constexpr char OldMark = '-';
constexpr char NewMark = '+';

constexpr std::string_view NoFinalBreakMarker = "\\ No newline at end of file\n";

// A name as the headers and notes give it. patch and git apply take a header's name to its first
// tab and drop blanks at its ends, and a line break in it would start a line of the diff's own
// (a header or a hunk for another file): such a name is given in C-style quotes, as git and diff
// quote it, which both tools read back byte for byte. A leading ./ (as find . passes names) is
// left out, since git apply refuses a path that holds one. Folders are parted by '/' whatever the
// system's separator (on Windows '\\' too), as git writes them there, so that a diff applies on
// every system.
std::string DiffName(const std::string& name) {
  std::string portable = name;
  std::replace_if(portable.begin(), portable.end(), IsFolderSeparator, '/');
  std::string_view shown = portable;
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

// Diff text being gathered: in memory while it is short, in an unnamed temporary file of its own
// beyond that. Read back in pieces, once it is complete.
class THunkStore {
 public:
  THunkStore() = default;
  THunkStore(const THunkStore&) = delete;
  THunkStore& operator=(const THunkStore&) = delete;

  void Clear() {
    FMemory.clear();
    if (FFileSize != 0) {
      [[maybe_unused]] const int ignored = ::ftruncate(FFile.Get(), 0);  // gives the disk back
      FFileSize = 0;
    }
  }
  void Append(std::string_view bytes) {
    FMemory.append(bytes);
    if (FMemory.size() >= StoreMemoryLimit) Spill();
  }
  std::uint64_t Size() const { return FFileSize + FMemory.size(); }

  // Calls onPiece with the stored bytes [from, to), in order.
  template <class F>
  void Read(std::uint64_t from, std::uint64_t to, F&& onPiece) {
    if (from < FFileSize) {
      const std::unique_ptr<char[]> buffer(new char[ReadChunkSize]);
      const std::uint64_t fileTo = to < FFileSize ? to : FFileSize;
      while (from < fileTo) {
        const std::size_t want =
            fileTo - from < ReadChunkSize ? static_cast<std::size_t>(fileTo - from) : ReadChunkSize;
        const ssize_t got = ReadOnceAt(FFile.Get(), buffer.get(), want, from);
        if (got <= 0)
          throw ETemporaryFileError(
              "Cannot read temporary file in " + FFolder,
              got == 0 ? "it holds less than was written" : ErrnoReason(errno));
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
    if (!FFile.IsOpen()) FFile = OpenTemporary();
    if (!WriteAllBytesAt(FFile.Get(), FMemory, FFileSize))
      throw ETemporaryFileError("Cannot write temporary file in " + FFolder, ErrnoReason(errno));
    FFileSize += FMemory.size();
    FMemory.clear();
  }

  TFileDescriptor OpenTemporary() {
    std::string named;
    const int fd = OpenNamelessTemporary(FFolder, named);
    if (fd < 0) throw ETemporaryFileError(Messages::CannotCreateFile(named), ErrnoReason(errno));
    return TFileDescriptor(fd);
  }

  std::string FFolder;  // where the temporary file is
  std::string FMemory;  // the bytes after the file's
  TFileDescriptor FFile;
  std::uint64_t FFileSize = 0;
};

// Output gathered into pieces of a useful size for the sink.
class TDiffOutput {
 public:
  explicit TDiffOutput(const TDiffSink& sink) : FSink(sink) {}
  void Add(std::string_view bytes) {
    if (bytes.size() >= OutputFlushSize) {  // a stored hunk's piece goes as it is
      Flush();
      FSink(bytes);
      return;
    }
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

// The file's lines and their conversion, paired. The converter's output is taken line by line:
// it keeps every line's length and ends each with CR LF, so a line's converted text is the next
// bytes of the output, as long as its text, and its CR LF follows. The output holds a line's text
// once the splitter has found the line's break in the same input.
class TConvertedLines {
 public:
  // Converts piece, which the splitter then gets.
  void Feed(std::string_view piece) {
    Compact();
    FConverter.Feed(piece, FText);
  }
  void Finish() {
    Compact();
    FConverter.Finish(FText);
  }
  // The converted text of the next line, of size bytes; valid until the next Feed or Finish.
  std::string_view TakeText(std::size_t size) {
    const std::string_view text = std::string_view(FText).substr(FAt, size);
    FAt += size + LineBreak.size();  // past the CR LF, which may come with the next piece
    return text;
  }

 private:
  void Compact() {
    const std::size_t taken = std::min(FAt, FText.size());
    FText.erase(0, taken);
    FAt -= taken;  // a CR LF still to come
  }

  TTextConverter FConverter;
  std::string FText;  // output not yet taken, from FAt on
  std::size_t FAt = 0;
};

// Gathers hunks from the paired lines, one line at a time, and prints each once it is complete:
// a hunk ends when more than twice the context of unchanged lines follows its last change. The
// lines are kept as the diff prints them; a run of changed lines is printed as diff does, all the
// old lines and then all the new ones, so the new ones wait in a store of their own until the run
// ends.
class THunkMachine {
 public:
  // name as the header gives it. With showHunks false the lines are only counted.
  THunkMachine(const std::string& name, TDiffOutput& out, bool showHunks)
      : FName(name), FOut(out), FShowHunks(showHunks) {}

  // converted is the line's text after the conversion, of the same length.
  void AddLine(const TLine& line, std::string_view converted);
  void Finish() {
    if (FHunkOpen) PrintHunk();
  }
  // Prints the file's header, once, before its first hunk or note.
  void PrintHeader();
  std::int64_t LineCount() const { return FNextLine - 1; }

 private:
  void PushContext(const TLine& line);
  void MoveContextToHunk();
  void EndRun();
  void PrintHunk();

  const std::string& FName;
  TDiffOutput& FOut;
  const bool FShowHunks;
  bool FHeaderPrinted = false;
  std::int64_t FNextLine = 1;

  // The last unchanged lines outside a hunk, as printed, oldest first from FContextStart.
  std::array<std::string, DiffContextLines> FContext;
  int FContextStart = 0;
  int FContextCount = 0;

  bool FHunkOpen = false;
  std::int64_t FHunkFirstLine = 0;
  std::int64_t FHunkLines = 0;
  int FUnchangedSinceChange = 0;
  THunkStore FHunk;
  THunkStore FRun;  // the new side of the run of changed lines at the hunk's end
};

// A line as the diff prints it, behind its mark. The line keeps its own break, so that the diff
// applies to the file as it is. A lone CR can't end a diff line: those lines end with LF here, and
// their notes say so.
template <class F>
void PrintLine(char mark, TBreak lineBreak, std::string_view text, F&& add) {
  add(std::string_view(&mark, 1));
  add(text);
  switch (lineBreak) {
    case TBreak::CrLf:
      add(LineBreak);
      break;
    case TBreak::Lf:
    case TBreak::Cr:
      add("\n");
      break;
    case TBreak::None:
      add("\n");
      add(NoFinalBreakMarker);
      break;
  }
}

void THunkMachine::PushContext(const TLine& line) {
  std::string& slot = FContext[(FContextStart + FContextCount) % DiffContextLines];
  if (FContextCount == DiffContextLines) {
    FContextStart = (FContextStart + 1) % DiffContextLines;
  } else {
    ++FContextCount;
  }
  slot.clear();
  PrintLine(ContextMark, line.Break, line.Text(), [&](std::string_view bytes) { slot += bytes; });
}

void THunkMachine::MoveContextToHunk() {
  if (FContextCount == 0) return;
  EndRun();
  for (int i = 0; i < FContextCount; ++i)
    FHunk.Append(FContext[(FContextStart + i) % DiffContextLines]);
  FHunkLines += FContextCount;
  FContextStart = 0;
  FContextCount = 0;
}

void THunkMachine::EndRun() {
  FRun.Read(0, FRun.Size(), [&](std::string_view bytes) { FHunk.Append(bytes); });
  FRun.Clear();
}

void THunkMachine::AddLine(const TLine& line, std::string_view converted) {
  if (!FShowHunks) {
    ++FNextLine;
    return;
  }
  const auto toHunk = [&](std::string_view bytes) { FHunk.Append(bytes); };
  const std::string_view text = line.Text();
  if (converted != text) {
    if (!FHunkOpen) {
      FHunkOpen = true;
      FHunk.Clear();
      FHunkFirstLine = FNextLine - FContextCount;
      FHunkLines = 0;
    }
    MoveContextToHunk();  // before a new hunk, or the gap that joins this change to the hunk
    PrintLine(OldMark, line.Break, text, toHunk);
    PrintLine(NewMark, line.Break, converted, [&](std::string_view bytes) { FRun.Append(bytes); });
    ++FHunkLines;
    FUnchangedSinceChange = 0;
  } else if (FHunkOpen && FUnchangedSinceChange < DiffContextLines) {
    EndRun();
    PrintLine(ContextMark, line.Break, text, toHunk);
    ++FHunkLines;
    ++FUnchangedSinceChange;
  } else {
    if (FHunkOpen && FContextCount == DiffContextLines) {
      // A change after this line would be more than twice the context away: the hunk is done.
      PrintHunk();
      FHunkOpen = false;
    }
    PushContext(line);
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

void THunkMachine::PrintHunk() {
  EndRun();
  PrintHeader();
  // The old and the new side have the same lines; diff leaves out a count of one.
  std::string range = std::to_string(FHunkFirstLine);
  if (FHunkLines != 1) range += "," + std::to_string(FHunkLines);
  FOut.Add("@@ -" + range + " +" + range + " @@\n");
  FHunk.Read(0, FHunk.Size(), [&](std::string_view bytes) { FOut.Add(bytes); });
  FHunk.Clear();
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
    const ssize_t got = ReadOnceAt(fd, buffer.get(), ReadChunkSize, static_cast<std::uint64_t>(at));
    if (got < 0) throw EReadError(Messages::StreamReadError, ErrnoReason(errno));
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
  return WriteConversionDiff(name, fd, expectedSize, sink, DiffPieceSize);
}

bool WriteConversionDiff(const std::string& name, int fd, std::uint64_t expectedSize,
                         const TDiffSink& sink, std::size_t pieceSize) {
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
  TConvertedLines converted;
  bool textChanged = false;
  std::uint64_t breaksChanged = 0;
  std::uint64_t loneCRs = 0;
  bool lastLineUnended = false;
  const auto pair = [&](const TLine& line) {
    const std::string_view text = line.Text();
    const std::string_view convertedText = converted.TakeText(text.size());
    textChanged = textChanged || convertedText != text;
    if (line.Break == TBreak::Lf || line.Break == TBreak::Cr) ++breaksChanged;
    if (line.Break == TBreak::Cr) ++loneCRs;
    lastLineUnended = line.Break == TBreak::None;
    hunks.AddLine(line, convertedText);
  };

  const std::unique_ptr<char[]> buffer(new char[pieceSize]);
  // Its size is checked only once the lines read are paired: a file cut short still shows them.
  TFileReader reader(fd);
  bool textGoesOn = true;
  for (;;) {
    const std::size_t got = reader.Read(buffer.get(), pieceSize);
    if (got == 0) break;
    if (!textGoesOn) continue;  // after the NUL the file is still read: the note gives its size
    const std::string_view piece(buffer.get(), got);
    converted.Feed(piece);  // first: a line's converted text is there once the splitter finds it
    textGoesOn = lines.Feed(piece, pair);
    if (!textGoesOn && !readToTheEnd) break;
  }
  const std::uint64_t total = reader.BytesRead();
  if (total < expectedSize) throw EReadError(Messages::StreamReadError, ShortRead);
  if (textGoesOn) {
    converted.Finish();
    lines.Finish(pair);
  }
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
    notes += prefix + NulCutText(*nul) + ", on line " + std::to_string(hunks.LineCount() + 1) +
             "; the conversion drops " +
             (readToTheEnd ? Plural(total - *nul, "byte", "bytes") + " from there on"
                           : "everything from there on (" + std::string(NulCutRestNotRead) + ")") +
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
