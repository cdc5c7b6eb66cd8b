// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The conversion keeps every line's length and the number of lines (the text cut at a NUL byte
// aside), so the file's lines and the conversion's pair up one to one: the diff is a hunk machine
// over paired lines, each line either the same or changed, with no search for a best match. No
// line is held: a line is known by where it lies, and its text is read again, as it is and
// converted, when its hunk is printed.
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
#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/FileDescriptor.h"
#include "document/FileInfo.h"
#include "document/LineIndex.h"
#include "document/LineSplitter.h"
#include "document/NulCutText.h"
#include "document/SystemReason.h"
#include "vector/ByteSearch.h"
#include "vector/ScanBlocks.h"  // NoNextByte

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// The file diffed is read in pieces of this size: the converter keeps a copy of about a piece and
// its output besides, and a larger piece would save no time.
constexpr std::size_t DiffPieceSize = std::size_t{256} << 10;
// Output is handed on in pieces of about this size, so that a diff of many small hunks costs few
// writes.
constexpr std::size_t OutputFlushSize = std::size_t{64} << 10;
// A pipe's bytes that a hunk may still print are kept in memory up to this size, beyond it in a
// temporary file.
constexpr std::size_t KeptMemoryLimit = std::size_t{4} << 20;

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

// The input's bytes by their offset from where the diff began. A regular file is read again where
// it lies, so a hunk costs no memory however long its lines; a pipe or a device, which gives its
// bytes once, has them kept from the oldest a hunk may still print on: in memory while they are
// few, beyond that in an unnamed temporary file, given up once they are few again.
class TDiffInput {
 public:
  TDiffInput(int fd, bool regular, std::uint64_t start)
      : FFd(fd), FRegular(regular), FStart(start) {}
  TDiffInput(const TDiffInput&) = delete;
  TDiffInput& operator=(const TDiffInput&) = delete;

  // Up to size bytes from offset on: how many, 0 at the end. A pipe's offset lies between what
  // was released and the end of what was read.
  std::size_t ReadAt(std::uint64_t offset, char* into, std::size_t size) {
    if (FRegular) return Got(ReadOnceAt(FFd, into, size, FStart + offset));
    if (offset < FEnd) return ReadKept(offset, into, size);
    const std::size_t got = Got(ReadOnce(FFd, into, size));
    Keep(std::string_view(into, got));
    return got;
  }

  // No byte before offset will be asked for again.
  void Release(std::uint64_t offset) {
    if (FRegular || offset <= FReleased) return;
    FReleased = offset;
    if (!FFile.IsOpen()) {
      // Erased in large steps, so that the bytes left are moved seldom.
      if (FReleased - FMemoryStart >= KeptMemoryLimit / 2) {
        FMemory.erase(0, static_cast<std::size_t>(FReleased - FMemoryStart));
        FMemoryStart = FReleased;
      }
      return;
    }
    // Few enough again: the file goes. Until then it keeps what was released too, which costs
    // room in the temporary folder but no memory.
    if (FEnd - FReleased <= KeptMemoryLimit / 2) {
      std::string kept(static_cast<std::size_t>(FEnd - FReleased), '\0');
      for (std::size_t at = 0; at < kept.size();)
        at += ReadKept(FReleased + at, kept.data() + at, kept.size() - at);
      FMemory = std::move(kept);
      FMemoryStart = FReleased;
      FFile.Reset();
    }
  }

 private:
  static std::size_t Got(ssize_t got) {
    if (got < 0) throw EReadError(Messages::StreamReadError, ErrnoReason(errno));
    return static_cast<std::size_t>(got);
  }

  std::size_t ReadKept(std::uint64_t offset, char* into, std::size_t size) {
    const std::uint64_t left = FEnd - offset;
    const std::size_t want = left < size ? static_cast<std::size_t>(left) : size;
    if (!FFile.IsOpen()) {
      std::memcpy(into, FMemory.data() + (offset - FMemoryStart), want);
      return want;
    }
    const ssize_t got = ReadOnceAt(FFile.Get(), into, want, offset - FFileStart);
    if (got <= 0)
      throw ETemporaryFileError("Cannot read temporary file in " + FFolder,
                                got == 0 ? "it holds less than was written" : ErrnoReason(errno));
    return static_cast<std::size_t>(got);
  }

  void Keep(std::string_view bytes) {
    if (!FFile.IsOpen() && FMemory.size() + bytes.size() > KeptMemoryLimit) {
      FFile = OpenTemporary();
      FFileStart = FMemoryStart;
      Append(FMemoryStart, FMemory);
      FMemory = std::string();
    }
    if (FFile.IsOpen())
      Append(FEnd, bytes);
    else
      FMemory.append(bytes);
    FEnd += bytes.size();
  }

  void Append(std::uint64_t offset, std::string_view bytes) {
    if (!WriteAllBytesAt(FFile.Get(), bytes, offset - FFileStart))
      throw ETemporaryFileError("Cannot write temporary file in " + FFolder, ErrnoReason(errno));
  }

  TFileDescriptor OpenTemporary() {
    std::string named, reason;
    const int fd = OpenNamelessTemporary(FFolder, named, reason);
    if (fd < 0) throw ETemporaryFileError(Messages::CannotCreateFile(named), reason);
    return TFileDescriptor(fd);
  }

  const int FFd;
  const bool FRegular;
  const std::uint64_t FStart;  // a regular file's offset where the diff began
  // A pipe's: the bytes read so far end at FEnd; those from FMemoryStart on are in FMemory, or
  // those from FFileStart on in FFile, each at its offset from there.
  std::uint64_t FEnd = 0;
  std::uint64_t FFileStart = 0;
  std::uint64_t FReleased = 0;
  std::uint64_t FMemoryStart = 0;
  std::string FMemory;
  TFileDescriptor FFile;
  std::string FFolder;  // where the temporary file is
};

// A window of the input, read in pieces: what the scans look at.
class TWindow {
 public:
  TWindow(TDiffInput& input, std::size_t size)
      : FInput(input), FSize(std::max<std::size_t>(size, 2)), FBuffer(new char[FSize]) {}

  // The bytes from offset on that the window holds: at least two of them, unless the input ends
  // sooner (none at its end). Loaded from offset on when the window holds fewer.
  std::string_view At(std::uint64_t offset) {
    constexpr std::size_t Want = 2;  // a CR and the byte that tells whether it is half of CR LF
    const bool held = offset >= FOffset && offset <= FOffset + FLength &&
                      (FOffset + FLength - offset >= Want || FAtEnd);
    if (!held) Load(offset, Want);
    const auto from = static_cast<std::size_t>(offset - FOffset);
    return std::string_view(FBuffer.get() + from, FLength - from);
  }

 private:
  void Load(std::uint64_t offset, std::size_t want) {
    FOffset = offset;
    FLength = 0;
    FAtEnd = false;
    while (FLength < want) {
      const std::size_t got =
          FInput.ReadAt(offset + FLength, FBuffer.get() + FLength, FSize - FLength);
      if (got == 0) {
        FAtEnd = true;
        break;
      }
      FLength += got;
    }
  }

  TDiffInput& FInput;
  const std::size_t FSize;
  const std::unique_ptr<char[]> FBuffer;
  std::uint64_t FOffset = 0;
  std::size_t FLength = 0;
  bool FAtEnd = false;  // the input ends where the bytes held do
};

// A line of the input, by where it lies: its text is read again when it is printed.
struct TLineSpan {
  std::uint64_t Offset = 0;
  std::uint64_t TextSize = 0;
  TBreak Break = TBreak::None;
  bool Changed = false;  // the conversion rewrites a byte of its text

  std::uint64_t End() const { return Offset + TextSize + BreakSize(Break); }
};

// A line's text converted piece by piece, on a copy. Each line starts afresh, as the conversion
// takes it: a line's conversion does not depend on the lines before it.
class TLineConversion {
 public:
  explicit TLineConversion(std::size_t pieceSize)
      : FCapacity(pieceSize + 1), FScratch(new char[FCapacity]) {}

  void StartLine() { FScan = TLinesScan{}; }
  // Whether the conversion may change a byte of text: it rewrites only a 0 (to $) and 0x8A (to a
  // blank). A whole line's text without either needs no conversion.
  static bool MayChange(std::string_view text) {
    const char* const end = text.data() + text.size();
    return ByteSearch::FindAny<'0', 0x8A>(text.data(), end) != end;
  }
  // The conversion of text, the next piece of the line's text; next is the byte after it (the
  // line's break, or more of its text), NoNextByte when the input ends there.
  std::string_view Convert(std::string_view text, int next) {
    std::memcpy(FScratch.get(), text.data(), text.size());
    if (next != NoNextByte) FScratch[text.size()] = static_cast<char>(next);
    ConvertLinesInPlace(FScratch.get(), FScratch.get() + text.size(), next == NoNextByte, FScan);
    return std::string_view(FScratch.get(), text.size());
  }

 private:
  const std::size_t FCapacity;
  const std::unique_ptr<char[]> FScratch;
  TLinesScan FScan;
};

// The byte after a line's text, for its conversion.
int ByteAfterText(TBreak lineBreak) {
  return lineBreak == TBreak::Lf ? '\n' : lineBreak == TBreak::None ? NoNextByte : '\r';
}

// What a read of a hunk again finds when the file changed since its scan.
[[noreturn]] void ThrowChangedWhileRead() {
  throw EReadError(Messages::StreamReadError, "the file changed while it was read");
}

// Finds the line that starts at offset, and (with classify) whether the conversion changes it,
// reading its text piece by piece. False when no line starts there: at the end of the input, or
// when the text ends at a NUL byte before the line's end (nulAt then says where).
bool ScanLine(TWindow& window, TLineConversion& conversion, std::uint64_t offset, TLineSpan& line,
              std::optional<std::uint64_t>& nulAt, bool classify = true) {
  line = TLineSpan{};
  line.Offset = offset;
  conversion.StartLine();
  std::uint64_t at = offset;
  const auto textPiece = [&](std::string_view text, int next) {
    if (classify && !line.Changed) line.Changed = conversion.Convert(text, next) != text;
    at += text.size();
  };
  const auto wholeText = [&](std::string_view text, int next) {
    if (classify && TLineConversion::MayChange(text))
      line.Changed = conversion.Convert(text, next) != text;
    at += text.size();
  };
  for (;;) {
    const std::string_view view = window.At(at);
    if (view.empty()) {
      line.TextSize = at - offset;
      return at != offset;  // a last line without break, or none
    }
    const char* const hit =
        ByteSearch::FindAny<'\r', '\n', '\0'>(view.data(), view.data() + view.size());
    const auto before = static_cast<std::size_t>(hit - view.data());
    if (before == view.size()) {  // the text goes on past the window, or the input ends
      if (view.size() == 1)
        textPiece(view, NoNextByte);  // the window holds two bytes wherever more follow
      else
        textPiece(view.substr(0, view.size() - 1), static_cast<unsigned char>(view.back()));
      continue;
    }
    if (*hit == '\0') {
      nulAt = at + before;
      return false;
    }
    if (before != 0 && at == offset)
      wholeText(view.substr(0, before), static_cast<unsigned char>(*hit));
    else if (before != 0)
      textPiece(view.substr(0, before), static_cast<unsigned char>(*hit));
    line.TextSize = at - offset;
    if (*hit == '\n') {
      line.Break = TBreak::Lf;
      return true;
    }
    const std::string_view fromCR = before + 1 < view.size() ? view.substr(before) : window.At(at);
    line.Break = fromCR.size() > 1 && fromCR[1] == '\n' ? TBreak::CrLf : TBreak::Cr;
    return true;
  }
}

// Hands on the text of line, as it is or converted, piece by piece.
template <class F>
void ReadText(TWindow& window, TLineConversion& conversion, const TLineSpan& line, bool converted,
              F&& add) {
  conversion.StartLine();
  std::uint64_t at = line.Offset;
  const std::uint64_t end = line.Offset + line.TextSize;
  while (at < end) {
    std::string_view view = window.At(at);
    if (view.size() > end - at) view = view.substr(0, static_cast<std::size_t>(end - at));
    const bool last = at + view.size() == end;
    if (view.empty() || (view.size() == 1 && !last)) ThrowChangedWhileRead();
    if (!converted || (last && at == line.Offset && !TLineConversion::MayChange(view))) {
      add(view);
    } else if (last) {
      add(conversion.Convert(view, ByteAfterText(line.Break)));
    } else {  // its last byte is the look-ahead, and comes again with the next piece
      view.remove_suffix(1);
      add(conversion.Convert(view, static_cast<unsigned char>(view.data()[view.size()])));
    }
    at += view.size();
  }
}

// Output gathered into pieces of a useful size for the sink.
class TDiffOutput {
 public:
  explicit TDiffOutput(const TDiffSink& sink) : FSink(sink) {}
  void Add(std::string_view bytes) {
    if (bytes.size() >= OutputFlushSize) {  // a long line's piece goes as it is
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

// Gathers hunks from the scanned lines, one line at a time, and prints each once it is complete:
// a hunk ends when more than twice the context of unchanged lines follows its last change. A hunk
// is held as the range of lines it covers, whose text is read again to print it; a run of changed
// lines is printed as diff does, all the old lines and then all the new ones, so the run is read
// twice.
class THunkMachine {
 public:
  // name as the header gives it. With showHunks false the lines are only counted.
  THunkMachine(const std::string& name, TDiffOutput& out, bool showHunks, TWindow& window,
               TLineConversion& conversion)
      : FName(name), FOut(out), FShowHunks(showHunks), FWindow(window), FConversion(conversion) {}

  void AddLine(const TLineSpan& line);
  void Finish() {
    if (FHunkOpen) PrintHunk();
    FHunkOpen = false;
  }
  // Prints the file's header, once, before its first hunk or note.
  void PrintHeader();
  std::int64_t LineCount() const { return FNextLine - 1; }
  // The first byte a hunk may still print, the line at next aside.
  std::uint64_t FirstNeeded(std::uint64_t next) const {
    if (FHunkOpen) return FHunkStart;
    return FContextCount != 0 ? FContext[FContextStart].Offset : next;
  }

 private:
  void PrintHunk();
  void PrintLine(char mark, const TLineSpan& line, bool converted);
  // Prints the new side of the changed lines in [from, to).
  void PrintRun(std::uint64_t from, std::uint64_t to);

  const std::string& FName;
  TDiffOutput& FOut;
  const bool FShowHunks;
  TWindow& FWindow;
  TLineConversion& FConversion;
  bool FHeaderPrinted = false;
  std::int64_t FNextLine = 1;

  // The last unchanged lines outside a hunk, oldest first from FContextStart.
  std::array<TLineSpan, DiffContextLines> FContext;
  int FContextStart = 0;
  int FContextCount = 0;

  bool FHunkOpen = false;
  std::int64_t FHunkFirstLine = 0;
  std::int64_t FHunkLines = 0;
  std::uint64_t FHunkStart = 0;  // the offset of its first line
  std::uint64_t FHunkEnd = 0;    // the end of its last line
  int FUnchangedSinceChange = 0;
};

void THunkMachine::AddLine(const TLineSpan& line) {
  if (!FShowHunks) {
    ++FNextLine;
    return;
  }
  if (line.Changed) {
    if (!FHunkOpen) {
      FHunkOpen = true;
      FHunkFirstLine = FNextLine - FContextCount;
      FHunkStart = FContextCount != 0 ? FContext[FContextStart].Offset : line.Offset;
      FHunkLines = 0;
    }
    // The context before a new hunk, or the gap that joins this change to the hunk.
    FHunkLines += FContextCount + 1;
    FContextStart = 0;
    FContextCount = 0;
    FHunkEnd = line.End();
    FUnchangedSinceChange = 0;
  } else if (FHunkOpen && FUnchangedSinceChange < DiffContextLines) {
    ++FHunkLines;
    ++FUnchangedSinceChange;
    FHunkEnd = line.End();
  } else {
    if (FHunkOpen && FContextCount == DiffContextLines) {
      // A change after this line would be more than twice the context away: the hunk is done.
      PrintHunk();
      FHunkOpen = false;
    }
    if (FContextCount == DiffContextLines) {
      FContext[FContextStart] = line;
      FContextStart = (FContextStart + 1) % DiffContextLines;
    } else {
      FContext[(FContextStart + FContextCount++) % DiffContextLines] = line;
    }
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

// A line as the diff prints it, behind its mark. The line keeps its own break, so that the diff
// applies to the file as it is. A lone CR can't end a diff line: those lines end with LF here, and
// their notes say so.
void THunkMachine::PrintLine(char mark, const TLineSpan& line, bool converted) {
  FOut.Add(std::string_view(&mark, 1));
  ReadText(FWindow, FConversion, line, converted, [&](std::string_view text) { FOut.Add(text); });
  switch (line.Break) {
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

void THunkMachine::PrintRun(std::uint64_t from, std::uint64_t to) {
  std::optional<std::uint64_t> nul;
  for (std::uint64_t at = from; at < to;) {
    TLineSpan line;
    // Known to be changed: only where it ends is wanted.
    if (!ScanLine(FWindow, FConversion, at, line, nul, false)) ThrowChangedWhileRead();
    PrintLine(NewMark, line, true);
    at = line.End();
  }
}

void THunkMachine::PrintHunk() {
  PrintHeader();
  // The old and the new side have the same lines; diff leaves out a count of one.
  std::string range = std::to_string(FHunkFirstLine);
  if (FHunkLines != 1) range += "," + std::to_string(FHunkLines);
  FOut.Add("@@ -" + range + " +" + range + " @@\n");
  std::optional<std::uint64_t> run;  // where the run of changed lines being printed began
  std::optional<std::uint64_t> nul;
  std::int64_t lines = 0;
  std::uint64_t at = FHunkStart;
  while (at < FHunkEnd) {
    TLineSpan line;
    if (!ScanLine(FWindow, FConversion, at, line, nul)) ThrowChangedWhileRead();
    ++lines;
    if (line.Changed) {
      if (!run) run = at;
      PrintLine(OldMark, line, false);
    } else {
      if (run) PrintRun(*run, at);
      run.reset();
      PrintLine(ContextMark, line, false);
    }
    at = line.End();
  }
  if (run) PrintRun(*run, at);
  if (at != FHunkEnd || lines != FHunkLines) ThrowChangedWhileRead();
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
  // A pipe or a device is read up to its NUL byte and no further: it may never end (/dev/zero).
  struct stat info {};
  const bool readToTheEnd = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  // From where the reads start: standard input may come part read.
  const off_t start = readToTheEnd ? ::lseek(fd, 0, SEEK_CUR) : 0;
  if (start < 0) throw EReadError(Messages::StreamReadError, ErrnoReason(errno));
  TDiffInput input(fd, readToTheEnd, static_cast<std::uint64_t>(start));
  TWindow window(input, pieceSize);
  TLineConversion conversion(std::max<std::size_t>(pieceSize, 2));
  THunkMachine hunks(shownName, out, showHunks, window, conversion);
  bool textChanged = false;
  std::uint64_t breaksChanged = 0;
  std::uint64_t loneCRs = 0;
  bool lastLineUnended = false;
  std::optional<std::uint64_t> nul;
  std::uint64_t at = 0;
  for (TLineSpan line; ScanLine(window, conversion, at, line, nul);) {
    textChanged = textChanged || line.Changed;
    if (line.Break == TBreak::Lf || line.Break == TBreak::Cr) ++breaksChanged;
    if (line.Break == TBreak::Cr) ++loneCRs;
    lastLineUnended = line.Break == TBreak::None;
    hunks.AddLine(line);
    at = line.End();
    input.Release(hunks.FirstNeeded(at));
  }
  // After the NUL a file is still read: the note gives its size.
  std::uint64_t total = at;
  if (nul) {
    total = *nul;
    if (readToTheEnd)
      for (std::string_view rest; !(rest = window.At(total)).empty();) total += rest.size();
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
  if (nul) {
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
