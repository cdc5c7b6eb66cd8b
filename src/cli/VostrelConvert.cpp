// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// vostrel-convert: the batch converter. Each file comes out exactly as opening it in the window and
// saving it at once would write it. Files are streamed through TTextConverter (ConvertStream), so
// memory stays at a few read buffers however large a file or long a line is, with -o and -i too.
#include <fcntl.h>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "cli/Process.h"
#include "cli/StreamConversion.h"
#include "cli/UnifiedDiff.h"
#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/FileInfo.h"
#include "document/FileSaver.h"
#include "document/NulCutText.h"
#include "document/SystemReason.h"
#include "document/TextFile.h"

namespace {

constexpr const char* ProgramName = "vostrel-convert";
constexpr const char* StandardInputName = "-";

constexpr int ExitSuccess = 0;
constexpr int ExitFailure = 1;  // a file failed, or --check found a file that would change
constexpr int ExitUsage = 2;
// --diff's status, as diff's: 0 no change, 1 a change, 2 a file failed.
constexpr int ExitDiffChanges = 1;
constexpr int ExitDiffTrouble = 2;

// Files worked on at once, at most: beyond this the file system, not the threads, is the limit.
constexpr unsigned MaxJobs = 256;

constexpr const char* InputIsOutput = "it is the input file";
constexpr const char* InputFileIsOutput = "input file is output file";
constexpr const char* NotReplacedUnreadable =
    "not replaced, since it can be read only once (a pipe or device); convert it with -o instead";
constexpr const char* NotReplacedSocket = "not replaced, since it is a socket, which holds no text";
constexpr const char* NotReplacedAfterNul =
    "not replaced, since the bytes after its NUL byte would be lost; convert it with -o instead";

constexpr std::string_view UsageText =
    "Usage: vostrel-convert [OPTION]... [FILE]...\n"
    "Rewrite the hexadecimal literals of assembler source from the leading-zero notation to the\n"
    "dollar notation (0FFh becomes $FFh), byte for byte as opening the file in Vostrel and saving\n"
    "it would: line breaks become CR LF, every line ends with CR LF, the text ends before the\n"
    "first NUL byte. Results go to standard output, in the order of the FILEs.\n"
    "\n"
    "With no FILE, or when FILE is -, read standard input.\n"
    "\n"
    "  -o, --output=FILE  save the result in FILE (one input only); FILE is replaced atomically;\n"
    "                     -o - writes to standard output\n"
    "  -i, --in-place     replace each FILE by its conversion, keeping its owner and mode\n"
    "                     (on Windows its attributes);\n"
    "                     a file the conversion leaves as it is is not rewritten, nor is a\n"
    "                     file whose text ends at a NUL byte (the rest would be lost)\n"
    "  -c, --check        write nothing; list each FILE whose conversion differs from it\n"
    "  -d, --diff         write nothing; print a unified diff of each FILE against its\n"
    "                     conversion (line breaks, a missing last line break and a NUL\n"
    "                     byte are told in '#' notes); apply it with git apply -p0 or\n"
    "                     patch -p0\n"
    "  -j, --jobs=N       with -i or -c, work on N files at once (default: one per\n"
    "                     processor); messages and the list keep the order of the FILEs;\n"
    "                     refused with the other modes, which take one file at a time\n"
    "  -h, --help         show this help and exit (on Windows /? too)\n"
    "      --version      show the version and exit\n"
    "\n"
    "Exit status: 0 when every file was done, 1 when a file failed or --check found a file\n"
    "that would change, 2 on bad usage. With --diff as diff: 0 when nothing would change,\n"
    "1 when something would, 2 on bad usage or when a file failed.\n";

class EUsageError : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "EUsageError"; }
};

// -i leaves a file as it is, for the reason its message gives.
class ENotReplaced : public Exception {
 public:
  using Exception::Exception;
  const char* ClassName() const noexcept override { return "ENotReplaced"; }
};

enum class TMode { ToStandardOutput, ToFile, InPlace, Check, Diff };

struct TOptions {
  TMode Mode = TMode::ToStandardOutput;
  std::string OutputPath;
  std::vector<std::string> Files;  // "-" is standard input; none means standard input
  unsigned Jobs = 0;               // files worked on at once by -i and -c; 0: one per processor
  bool Help = false;
  bool Version = false;
};

// Which of standard input, output and error the program was started without; each stands open on
// the null device, but reads and writes fail as on the closed descriptor. Set before any thread
// starts.
TStandardClosed StandardClosed{};

bool WasClosed(int fd) {
  return fd >= 0 && fd < static_cast<int>(StandardClosed.size()) && StandardClosed[fd];
}

// ---- messages ----------------------------------------------------------------------------------

void WriteToStandardError(const std::string& text) {
  if (WriteToConsole(STDERR_FILENO, text)) return;
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

// A control byte in a name would reach the terminal raw inside a message: ESC sequences can
// retitle or clear it, a line break can forge a message of its own. C1 controls count, both in the
// UTF-8 form a terminal takes them in and as lone bytes 0x80-0x9F, which a terminal that takes
// 8-bit controls reads as such (0x9B begins a sequence as ESC [ does); the same bytes inside a
// whole UTF-8 character are no controls. The piece of text at text[at]: one byte, or a whole UTF-8
// character, and whether it is a control.
struct TNamePiece {
  std::size_t Length = 1;
  bool Control = false;
};

TNamePiece NamePieceAt(std::string_view text, std::size_t at) {
  constexpr unsigned char Delete = 0x7F, Utf8C1Lead = 0xC2, C1Last = 0x9F;
  const auto byteAt = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char byte = byteAt(at);
  if (byte < 0x20 || byte == Delete) return {1, true};
  if (byte < 0x80) return {1, false};
  const std::size_t length = byte >= 0xC2 && byte <= 0xDF   ? 2
                             : byte >= 0xE0 && byte <= 0xEF ? 3
                             : byte >= 0xF0 && byte <= 0xF4 ? 4
                                                            : 0;
  bool whole = length != 0 && at + length <= text.size();
  for (std::size_t k = 1; whole && k < length; ++k) whole = (byteAt(at + k) & 0xC0) == 0x80;
  if (whole) return {length, byte == Utf8C1Lead && byteAt(at + 1) <= C1Last};
  return {1, byte <= C1Last};  // a byte of no whole character
}

// As C writes the byte in a string: \t and its kind by letter, the rest in octal.
void AppendEscaped(std::string& text, unsigned char byte) {
  constexpr std::string_view Letters = "abtnvfr";  // for bytes 7 to 13
  constexpr unsigned char FirstLettered = '\a', LastLettered = '\r';
  text += '\\';
  if (byte >= FirstLettered && byte <= LastLettered) {
    text += Letters[byte - FirstLettered];
  } else {
    text += static_cast<char>('0' + (byte >> 6));
    text += static_cast<char>('0' + ((byte >> 3) & 7));
    text += static_cast<char>('0' + (byte & 7));
  }
}

// The name as every message gives it: as it is when all of it prints, else quoted as git quotes
// names, "t\tx\033.asm". A quote is quoted too, and a backslash where it is no folder separator,
// so that no plain name reads as an escaped one; on Windows a name shows as it was typed.
std::string PrintableName(std::string_view name) {
  if (name.empty()) return "''";  // else "Cannot open file : ..." hides where the name is
  bool plain = true;
  for (std::size_t i = 0; i < name.size() && plain;) {
    const TNamePiece piece = NamePieceAt(name, i);
    plain = !piece.Control && name[i] != '"' && (name[i] != '\\' || IsFolderSeparator('\\'));
    i += piece.Length;
  }
  if (plain) return std::string(name);
  std::string shown = "\"";
  for (std::size_t i = 0; i < name.size();) {
    const TNamePiece piece = NamePieceAt(name, i);
    for (std::size_t k = 0; k < piece.Length; ++k) {
      const char ch = name[i + k];
      if (piece.Control) {
        AppendEscaped(shown, static_cast<unsigned char>(ch));
        continue;
      }
      if (ch == '"' || ch == '\\') shown += '\\';
      shown += ch;
    }
    i += piece.Length;
  }
  return shown + "\"";
}

// A whole line for standard error. Names come in as PrintableName made them; a control byte that
// reached the text another way (a message of the core naming a path) is escaped all the same.
std::string MessageLine(std::string_view text) {
  std::string line = std::string(ProgramName) + ": ";
  for (std::size_t i = 0; i < text.size();) {
    const TNamePiece piece = NamePieceAt(text, i);
    for (std::size_t k = 0; k < piece.Length; ++k) {
      if (piece.Control)
        AppendEscaped(line, static_cast<unsigned char>(text[i + k]));
      else
        line += text[i + k];
    }
    i += piece.Length;
  }
  return line + "\n";
}

void ReportError(const std::string& message) {
  WriteToStandardError(MessageLine(message));
}

// "name: message: reason". A message that names its file already ("Cannot open file a.asm") needs
// no name before it, and gets the name in its printable form; subject empty: standard output,
// which has none.
std::string FailureText(const std::string& subject, const Exception& failure) {
  std::string message = failure.Message();
  bool named = false;
  if (dynamic_cast<const EFOpenError*>(&failure) != nullptr) {
    named = true;
    if (message == Messages::CannotOpenFile(subject))
      message = Messages::CannotOpenFile(PrintableName(subject));
  } else if (dynamic_cast<const EFCreateError*>(&failure) != nullptr) {
    named = true;
    if (message == Messages::CannotCreateFile(subject))
      message = Messages::CannotCreateFile(PrintableName(subject));
  }
  std::string text = named || subject.empty() ? message : PrintableName(subject) + ": " + message;
  if (!failure.Reason().empty()) text += ": " + failure.Reason();
  return text;
}

// A buffer or a thread's state that could not be had.
std::string NoMemoryText(const std::string& name) {
  return PrintableName(name) + ": " + ErrnoReason(ENOMEM);
}

ENotReplaced NotReplaced(const std::string& name, std::string_view why) {
  return ENotReplaced(PrintableName(name) + ": " + std::string(why));
}

std::string NulCutLine(const std::string& name, const TNulCut& cut) {
  return MessageLine("warning: " + PrintableName(name) + ": " + NulCutSummary(cut));
}

// The file is replaced, but the file system refused its mode: a warning, as cp gives none.
std::string ModeNotKeptLine(const std::string& name, const std::string& notKept) {
  return MessageLine("warning: " + PrintableName(name) + ": " + notKept);
}

void ReportNulCut(const std::string& name, const TNulCut& cut) {
  WriteToStandardError(NulCutLine(name, cut));
}

// Every byte or EWriteError: a full disk or a closed pipe must never pass for success, nor
// /dev/null standing for a closed standard output.
void WriteAll(int fd, std::string_view bytes) {
  if (!bytes.empty() && WasClosed(fd))
    throw EWriteError(Messages::StreamWriteError, ErrnoReason(EBADF));
  if (WriteToConsole(fd, bytes)) return;
  if (!WriteAllBytes(fd, bytes)) throw EWriteError(Messages::StreamWriteError, ErrnoReason(errno));
}

// ---- options -----------------------------------------------------------------------------------

unsigned ParseJobs(std::string_view value, std::string_view option) {
  unsigned jobs = 0;
  const auto [end, failure] = std::from_chars(value.data(), value.data() + value.size(), jobs);
  if (value.empty() || failure != std::errc() || end != value.data() + value.size() || jobs < 1 ||
      jobs > MaxJobs)
    throw EUsageError("option '" + std::string(option) + "' needs a number from 1 to " +
                      std::to_string(MaxJobs));
  return jobs;
}

// An option without a short form, as getopt_long tells it: beyond every byte value.
constexpr int VersionOption = 256;

constexpr option LongOptions[] = {{"output", required_argument, nullptr, 'o'},
                                  {"in-place", no_argument, nullptr, 'i'},
                                  {"check", no_argument, nullptr, 'c'},
                                  {"diff", no_argument, nullptr, 'd'},
                                  {"jobs", required_argument, nullptr, 'j'},
                                  {"help", no_argument, nullptr, 'h'},
                                  {"version", no_argument, nullptr, VersionOption},
                                  {nullptr, 0, nullptr, 0}};

// '-' first: each FILE comes back in its place (as option 1), so that options may follow the
// FILEs whatever POSIXLY_CORRECT says; ':' next: a missing value is told from an unknown option.
constexpr const char* ShortOptions = "-:o:icdj:h";

// A long option is taken by its whole name only, though getopt_long takes any unambiguous
// abbreviation: "--in" would mean another option once one more began so.
bool IsWholeLongOption(std::string_view arg) {
  const std::string_view name = arg.substr(2, arg.find('=') - 2);
  for (const option& known : LongOptions)
    if (known.name != nullptr && name == known.name) return true;
  return false;
}

// A '-' inside a bundle of short options ("-c-") is an unknown option, as glibc's getopt_long
// tells it; others (MinGW's) would take it as the option before it again. Told here where it comes
// before any other unknown letter, which getopt_long tells itself.
void RefuseDashInBundle(std::string_view arg) {
  if (!arg.starts_with('-') || arg == "--") return;
  for (const char letter : arg.substr(1)) {
    if (letter == '-') throw EUsageError("unknown option '--'");
    const char* known = std::strchr(ShortOptions + 2, letter);
    if (known == nullptr || letter == ':' || known[1] == ':') return;  // unknown, or takes a value
  }
}

// Options may come anywhere before "--"; "-" alone names standard input.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  bool inPlace = false;
  bool check = false;
  bool diff = false;
  bool output = false;
  const auto outputPath = [&](std::string_view value, std::string_view option) {
    if (value.empty()) throw EUsageError("option '" + std::string(option) + "' needs a file name");
    options.OutputPath = std::string(value);
    output = true;
  };
  opterr = 0;  // the messages are ours
  for (;;) {
    // The argument getopt_long reads next: a FILE, an option, or the rest of a bundle (-ic).
    const std::string_view arg = optind < argc ? argv[optind] : "";
    const bool isLong = arg.starts_with("--") && arg != "--";
    if (!isLong) RefuseDashInBundle(arg);
    const int code = ::getopt_long(argc, argv, ShortOptions, LongOptions, nullptr);
    if (code == -1) break;
    if (isLong && !IsWholeLongOption(arg))
      throw EUsageError("unknown option '" + std::string(arg) + "'");
    // The option as it was written, for its messages: --jobs or -j.
    const auto written = [&](int shortName) {
      return isLong ? std::string(arg.substr(0, arg.find('=')))
                    : "-" + std::string(1, static_cast<char>(shortName));
    };
    switch (code) {
      case 1:
        options.Files.emplace_back(optarg);
        break;
      case 'h':
        options.Help = true;
        break;
      case VersionOption:
        options.Version = true;
        break;
      case 'i':
        inPlace = true;
        break;
      case 'c':
        check = true;
        break;
      case 'd':
        diff = true;
        break;
      case 'o':
        outputPath(optarg, written(code));
        break;
      case 'j':
        options.Jobs = ParseJobs(optarg, written(code));
        break;
      case ':':  // the last argument, its value missing: told as an empty value is
        if (optopt == 'o') {
          outputPath("", written(optopt));
          break;
        }
        if (optopt == 'j') {
          options.Jobs = ParseJobs("", written(optopt));
          break;
        }
        // Some getopt_longs (MinGW's) say ':' of a value given to an option that takes none too.
        [[fallthrough]];
      default: {  // unknown, or a long option given a value it does not take (--check=yes)
        // A '-' inside a bundle comes back as itself where '-' leads the short options (MinGW).
        const int unknown = code == '?' || code == ':' ? optopt : code;
        throw EUsageError("unknown option '" + (isLong ? std::string(arg) : written(unknown)) +
                          "'");
      }
    }
  }
  for (; optind < argc; ++optind) options.Files.emplace_back(argv[optind]);  // after "--"
  if (options.Help || options.Version) return options;

  if (diff && (check || output || inPlace))
    throw EUsageError("-d writes nothing: it takes neither -c, -o nor -i");
  if (check && (output || inPlace))
    throw EUsageError("-c writes nothing: it takes neither -o nor -i");
  if (inPlace && output) throw EUsageError("-i and -o cannot be used together");
  // Taken silently, it would let a user believe the other modes had been made faster.
  if (options.Jobs != 0 && !inPlace && !check)
    throw EUsageError("-j works on several files at once only with -i or -c");
  // As - names standard input; a file called - is ./-.
  if (output && options.OutputPath == StandardInputName) {
    output = false;
    options.OutputPath.clear();
  }
  if (output && options.Files.size() > 1) throw EUsageError("-o takes one input file");
  if (inPlace) {
    if (options.Files.empty())
      throw EUsageError("-i needs FILEs: it cannot replace standard input");
    for (const std::string& file : options.Files)
      if (file == StandardInputName) throw EUsageError("-i cannot replace standard input");
  }
  options.Mode = diff      ? TMode::Diff
                 : check   ? TMode::Check
                 : inPlace ? TMode::InPlace
                 : output  ? TMode::ToFile
                           : TMode::ToStandardOutput;
  if (options.Files.empty()) options.Files.emplace_back(StandardInputName);
  return options;
}

// ---- converting one input ----------------------------------------------------------------------

class TInputFile {
 public:
  explicit TInputFile(const std::string& name, TLoadSource source = TLoadSource::AnyReadable) {
    if (name == StandardInputName) {
      if (WasClosed(STDIN_FILENO)) throw EReadError(Messages::StreamReadError, ErrnoReason(EBADF));
      return;
    }
    FOpened = OpenForLoad(name, FExpectedSize, source);
    if (!FileReadState(FOpened.Get(), FAsOpened))
      throw EReadError(Messages::StreamReadError, ErrnoReason(errno));
    ReadsWillBeSequential(FOpened.Get());
  }
  // The file as it was before any of it was read: what -i must find again at the rename.
  const TFileStamp& AsOpened() const { return FAsOpened; }

  int Fd() const { return FOpened.IsOpen() ? FOpened.Get() : STDIN_FILENO; }
  // A regular file must deliver the size it had when opened; pipes and devices tell none.
  std::uint64_t ExpectedSize() const { return FExpectedSize; }
  // Back to the first byte, for a second pass; false where the input can't go back (a pipe).
  bool Rewind() const { return ::lseek(Fd(), 0, SEEK_SET) == 0; }

 private:
  TFileDescriptor FOpened;  // none for standard input, which stays open
  std::uint64_t FExpectedSize = 0;
  TFileStamp FAsOpened;
};

// With untilChanged, reading stops at the first difference: Changed is then all that counts. An
// empty sink writes nothing.
TStreamed ConvertInput(const TInputFile& input, const TSink& sink, bool untilChanged = false) {
  TStreamOptions options;
  options.ExpectedSize = input.ExpectedSize();
  options.UntilChanged = untilChanged;
  return ConvertStream(input.Fd(), sink, options);
}

// ---- the modes ---------------------------------------------------------------------------------

// An input that is the regular file standard output writes into would be read back as it grows:
// "vostrel-convert *.asm >> all.asm" would convert all.asm's own new end again and again. Refused
// as cat refuses it, unless the file holds nothing to read (a "> all.asm" emptied it first).
void RefuseStandardOutputAsInput(const TInputFile& input) {
  if (!WasClosed(STDOUT_FILENO) && InputIsStandardOutput(input.Fd()))
    throw EReadError(InputFileIsOutput);
}

int RunToStandardOutput(const TOptions& options) {
  const TSink toStandardOutput = [](std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); };
  int status = ExitSuccess;
  for (const std::string& name : options.Files) {
    try {
      const TInputFile input(name);
      RefuseStandardOutputAsInput(input);
      const TStreamed converted = ConvertInput(input, toStandardOutput);
      if (converted.Cut) ReportNulCut(name, *converted.Cut);
    } catch (const EWriteError& e) {
      ReportError(FailureText("", e));  // standard output is gone: the files left could go nowhere
      return ExitFailure;
    } catch (const Exception& e) {
      ReportError(FailureText(name, e));
      status = ExitFailure;
    } catch (const std::bad_alloc&) {
      ReportError(NoMemoryText(name));
      status = ExitFailure;
    }
  }
  // A deferred write error shows only at the close.
  if (::close(STDOUT_FILENO) != 0) {
    ReportError(std::string(Messages::StreamWriteError) + ": " + ErrnoReason(errno));
    return ExitFailure;
  }
  return status;
}

// Straight into the descriptor, in the mode it was opened in: appending where it appends, at its
// offset where it does not, so that what the shell writes after follows.
void ConvertIntoDescriptor(const TInputFile& input, const std::string& name,
                           const TOwnDescriptor& own, const std::string& target) {
  if (!own.Writable || WasClosed(own.Fd))
    throw EFCreateError(Messages::CannotCreateFile(target), ErrnoReason(EBADF));
  const int fd = own.Fd;
  // "-o /dev/stdout a.asm >> a.asm" would read its own conversion back in.
  struct stat out {};
  struct stat in {};
  if (::fstat(fd, &out) == 0 && ::fstat(input.Fd(), &in) == 0 && S_ISREG(out.st_mode) &&
      out.st_dev == in.st_dev && out.st_ino == in.st_ino)
    throw EFCreateError(Messages::CannotCreateFile(target), InputIsOutput);
  const TStreamed converted =
      ConvertInput(input, [&](std::string_view bytes) { WriteAll(fd, bytes); });
  if (converted.Cut) ReportNulCut(name, *converted.Cut);
  // A deferred write error shows only at the close; standard error stays for the message.
  if (fd != STDERR_FILENO && ::close(fd) != 0)
    throw EWriteError(Messages::StreamWriteError, ErrnoReason(errno));
}

int RunToFile(const TOptions& options) {
  const std::string& name = options.Files.front();
  try {
    const TInputFile input(name);
    std::optional<TFileSaver> saver;
    try {
      if (const std::optional<TOwnDescriptor> own = OwnDescriptorNamed(options.OutputPath)) {
        ConvertIntoDescriptor(input, name, *own, options.OutputPath);
        return ExitSuccess;
      }
      saver.emplace(options.OutputPath);
      const TStreamed converted =
          ConvertInput(input, [&](std::string_view bytes) { saver->Write(bytes); });
      if (converted.Cut) ReportNulCut(name, *converted.Cut);
      saver->Commit();
      if (!saver->NotKept().empty())
        WriteToStandardError(ModeNotKeptLine(options.OutputPath, saver->NotKept()));
    } catch (const EReadError&) {
      throw;
    } catch (const Exception& e) {
      ReportError(FailureText(options.OutputPath, e));
      return ExitFailure;
    }
  } catch (const Exception& e) {
    ReportError(FailureText(name, e));
    return ExitFailure;
  } catch (const std::bad_alloc&) {  // the new file, if begun, is gone with its saver
    ReportError(NoMemoryText(name));
    return ExitFailure;
  }
  return ExitSuccess;
}

// What working on one file of -i or -c has to say, held so that it comes out in the order of the
// FILEs however the files were shared among the threads.
struct TFileOutcome {
  std::string Errors;  // whole lines for standard error
  std::string Listed;  // for standard output
  bool Failed = false;
  // It failed for want of descriptors or memory, which fewer files at once may leave it.
  bool ShortOfResources = false;
};

// The reasons a file fails for want of what the whole run shares: with fewer files worked on at
// once, it may well succeed.
bool IsShortOfResources(const Exception& failure) {
  for (const int error : {EMFILE, ENFILE, ENOMEM})
    if (failure.Reason() == ErrnoReason(error)) return true;
  return false;
}

// The outcome of work that failed with failure, told as a line for standard error.
void Fail(TFileOutcome& outcome, const std::string& line, bool shortOfResources) {
  outcome.Errors += line;
  outcome.Failed = true;
  outcome.ShortOfResources = shortOfResources;
}

// Looked at before the open: opening a FIFO waits for a writer (for ever, as likely as not), and
// a device's open can have effects of its own. A missing file is left for the open to tell.
void RefuseWhatCannotBeReplaced(const std::string& name) {
  switch (KindOfNode(name)) {
    case TNodeKind::Folder:
      throw EFOpenError(Messages::CannotOpenFile(name), ErrnoReason(EISDIR));
    case TNodeKind::ReadOnce:
      throw NotReplaced(name, NotReplacedUnreadable);
    case TNodeKind::Socket:
      throw NotReplaced(name, NotReplacedSocket);
    case TNodeKind::None:
    case TNodeKind::Regular:
      break;
  }
}

// Replaces one file by its conversion, streaming it into the new file. A first pass only checks,
// so that a file the conversion leaves as it is keeps its inode and time (and costs no write).
void ConvertInPlace(const std::string& name, TFolderSyncs& folders, TFileOutcome& outcome) {
  CheckLinksMayBeFollowed(name);  // a link the save would refuse is not even read
  RefuseWhatCannotBeReplaced(name);
  // Regular files only, should another kind have taken the name since: a FIFO's open would wait.
  const TInputFile input(name, TLoadSource::RegularFileOnly);
  const auto notReplaced = [&](const TNulCut& cut) {
    // Replacing the file would lose the bytes after the NUL for good, and nobody is there to
    // decide as in the window: the file stays as it is.
    outcome.Errors += NulCutLine(name, cut);
    throw NotReplaced(name, NotReplacedAfterNul);
  };
  const TStreamed check = ConvertInput(input, {}, true);
  if (check.Cut) notReplaced(*check.Cut);
  if (!check.Changed) return;
  // The second pass needs the bytes again, which a pipe or device does not give.
  if (!input.Rewind()) throw NotReplaced(name, NotReplacedUnreadable);
  TFileSaver saver(name, input.AsOpened());
  const TStreamed converted =
      ConvertInput(input, [&](std::string_view bytes) { saver.Write(bytes); });
  if (converted.Cut) notReplaced(*converted.Cut);  // the file changed between the passes
  saver.Commit(&folders);
  if (!saver.NotKept().empty()) outcome.Errors += ModeNotKeptLine(name, saver.NotKept());
}

bool IsShortOfDescriptors(const Exception& failure) {
  return failure.Reason() == ErrnoReason(EMFILE) || failure.Reason() == ErrnoReason(ENFILE);
}

TFileOutcome InPlaceOutcome(const std::string& name, TFolderSyncs& folders) {
  for (bool again = true;; again = false) {
    TFileOutcome outcome;
    try {
      ConvertInPlace(name, folders, outcome);
    } catch (const ENotReplaced& e) {
      Fail(outcome, MessageLine(e.Message()), false);
    } catch (const Exception& e) {
      // No file fails for the descriptors of the folders that wait for their sync: once these
      // are synced and closed, it is done again.
      if (again && IsShortOfDescriptors(e) && folders.SyncAll()) continue;
      Fail(outcome, MessageLine(FailureText(name, e)), IsShortOfResources(e));
    } catch (const std::bad_alloc&) {
      Fail(outcome, MessageLine(NoMemoryText(name)), true);
    }
    return outcome;
  }
}

TFileOutcome CheckOutcome(const std::string& name) {
  TFileOutcome outcome;
  try {
    const TStreamed converted = ConvertInput(TInputFile(name), {});
    if (converted.Cut) outcome.Errors += NulCutLine(name, *converted.Cut);
    if (converted.Changed) {
      outcome.Listed = PrintableName(name) + "\n";
      outcome.Failed = true;
    }
  } catch (const Exception& e) {
    Fail(outcome, MessageLine(FailureText(name, e)), IsShortOfResources(e));
  } catch (const std::bad_alloc&) {
    Fail(outcome, MessageLine(NoMemoryText(name)), true);
  }
  return outcome;
}

// Works on every file with up to jobs threads and hands each outcome to emit on this thread, in
// the order of the files. emit returning false ends the run: no further file is begun. Threads
// that can't start, and workers whose file fails for want of descriptors or memory, leave the work
// to fewer: such a worker stops and gives its file back to the others; once none is left, this
// thread does what remains itself, one file at a time, and those outcomes count.
void ForEachFileInOrder(const std::vector<std::string>& files, unsigned jobs,
                        const std::function<TFileOutcome(const std::string&)>& work,
                        const std::function<bool(const TFileOutcome&)>& emit) {
  const std::size_t wanted = std::min<std::size_t>(jobs, files.size());
  std::mutex lock;  // guards all below
  std::condition_variable done;
  std::vector<std::optional<TFileOutcome>> outcomes(files.size());
  std::vector<std::size_t> givenBack;  // files of workers that stopped, for the others
  std::size_t next = 0;
  std::size_t working = 0;
  bool stop = false;
  const auto take = [&](std::size_t& i) {
    if (stop) return false;
    if (!givenBack.empty()) {
      i = givenBack.back();
      givenBack.pop_back();
      return true;
    }
    if (next == files.size()) return false;
    i = next++;
    return true;
  };
  const auto worker = [&] {
    std::unique_lock guard(lock);
    for (std::size_t i = 0; take(i);) {
      guard.unlock();
      TFileOutcome outcome;
      try {
        outcome = work(files[i]);
      } catch (const std::bad_alloc&) {  // even its message could not be had
        outcome.Failed = outcome.ShortOfResources = true;
      }
      guard.lock();
      // Taking a file and stopping are both under the lock: a file given back is taken by a
      // worker still there, or else by this thread once none is.
      if (outcome.ShortOfResources) {
        givenBack.push_back(i);
        break;
      }
      outcomes[i] = std::move(outcome);
      done.notify_all();
    }
    --working;
    done.notify_all();
  };
  std::vector<std::thread> threads;
  if (wanted > 1) {  // no thread to start for one at a time
    threads.reserve(wanted);
    givenBack.reserve(wanted);  // one file a worker at most: no allocation under the lock
    for (std::size_t t = 0; t < wanted; ++t) {
      std::unique_lock guard(lock);
      ++working;
      guard.unlock();
      try {
        threads.emplace_back(worker);
      } catch (const std::exception&) {  // a limit on processes or on memory for the stacks
        guard.lock();
        --working;
        break;
      }
    }
  }
  std::size_t i = 0;
  for (; i < files.size(); ++i) {
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return outcomes[i].has_value() || working == 0; });
    if (!outcomes[i]) break;  // no worker is left to do it
    const TFileOutcome outcome = std::move(*outcomes[i]);
    outcomes[i].reset();
    guard.unlock();
    if (!emit(outcome)) {
      guard.lock();
      stop = true;
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();  // their stacks and descriptors freed
  if (stop) return;
  for (; i < files.size(); ++i)
    if (!emit(outcomes[i] ? std::move(*outcomes[i]) : work(files[i]))) return;
}

unsigned JobsFor(const TOptions& options) {
  if (options.Jobs != 0) return options.Jobs;
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxJobs);
}

// The files in their order, each named once: a file given again, by the same name or another
// (a link, ./name), is left out, since its first name converts it. Two workers on one file would
// each find the other's new file in its place. A name that can't be looked at stays, for its
// work to tell why.
std::vector<std::string> EachFileOnce(const std::vector<std::string>& files) {
  std::vector<std::string> once;
  std::set<std::pair<std::uint64_t, std::uint64_t>> seen;
  once.reserve(files.size());
  for (const std::string& name : files) {
    const std::optional<TFileStamp> stamp = FileStampOf(name);
    if (stamp && stamp->Identity != TFileIdentity{} &&
        !seen.emplace(stamp->Identity.Device, stamp->Identity.Index).second)
      continue;
    once.push_back(name);
  }
  return once;
}

int RunInPlace(const TOptions& options) {
  int status = ExitSuccess;
  // Each file is synced before its rename; the folders' syncs, which make the renames durable,
  // come once per folder at the end.
  TFolderSyncs folders;
  ForEachFileInOrder(
      EachFileOnce(options.Files), JobsFor(options),
      [&](const std::string& name) { return InPlaceOutcome(name, folders); },
      [&](const TFileOutcome& outcome) {
        WriteToStandardError(outcome.Errors);
        if (outcome.Failed) status = ExitFailure;
        return true;
      });
  folders.SyncAll();
  return status;
}

int RunCheck(const TOptions& options) {
  int status = ExitSuccess;
  ForEachFileInOrder(options.Files, JobsFor(options), CheckOutcome,
                     [&](const TFileOutcome& outcome) {
                       WriteToStandardError(outcome.Errors);
                       if (outcome.Failed) status = ExitFailure;
                       try {
                         WriteAll(STDOUT_FILENO, outcome.Listed);
                       } catch (const EWriteError& e) {
                         ReportError(FailureText("", e));  // the list can go nowhere
                         status = ExitFailure;
                         return false;
                       }
                       return true;
                     });
  return status;
}

int RunDiff(const TOptions& options) {
  const TDiffSink toStandardOutput = [](std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); };
  int status = ExitSuccess;
  for (const std::string& name : options.Files) {
    try {
      const TInputFile input(name);
      RefuseStandardOutputAsInput(input);
      if (WriteConversionDiff(name, input.Fd(), input.ExpectedSize(), toStandardOutput) &&
          status == ExitSuccess)
        status = ExitDiffChanges;
    } catch (const EWriteError& e) {
      ReportError(FailureText("", e));  // standard output is gone: the files left could go nowhere
      return ExitDiffTrouble;
    } catch (const Exception& e) {
      ReportError(FailureText(name, e));
      status = ExitDiffTrouble;
    } catch (const std::bad_alloc&) {  // a line without end on a pipe, say: named like the rest
      ReportError(NoMemoryText(name));
      status = ExitDiffTrouble;
    }
  }
  // A deferred write error shows only at the close.
  if (::close(STDOUT_FILENO) != 0) {
    ReportError(std::string(Messages::StreamWriteError) + ": " + ErrnoReason(errno));
    return ExitDiffTrouble;
  }
  return status;
}

int PrintAndExit(std::string_view text) {
  try {
    WriteAll(STDOUT_FILENO, text);
  } catch (const Exception& e) {
    ReportError(FailureText("", e));
    return ExitFailure;
  }
  return ExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
  // Without them nothing can be said safely, not even why.
  if (!OpenStandardDescriptors(StandardClosed)) return ExitFailure;
  std::vector<std::string> arguments = ProgramArguments(argc, argv);
  std::vector<char*> pointers;
  for (std::string& argument : arguments) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  argc = static_cast<int>(arguments.size());
  argv = pointers.data();
  PrepareStandardStreams();
  RemoveTemporaryFilesOnSignals();
  WritesFailPastFileSizeLimit();
  RaiseDescriptorLimit();
  TOptions options;
  try {
    options = ParseOptions(argc, argv);
  } catch (const EUsageError& e) {
    ReportError(e.Message());
    WriteToStandardError(std::string("Try '") + ProgramName + " --help'.\n");
    return ExitUsage;
  }
  if (options.Help) return PrintAndExit(UsageText);
  if (options.Version) return PrintAndExit(std::string(ProgramName) + " " VOSTREL_VERSION "\n");

  // Each file's own failures are told with its name; what is left (memory for the run itself, a
  // thread of its own) ends the run with the reason rather than an abort.
  const int failed = options.Mode == TMode::Diff ? ExitDiffTrouble : ExitFailure;
  try {
    switch (options.Mode) {
      case TMode::ToStandardOutput:
        return RunToStandardOutput(options);
      case TMode::ToFile:
        return RunToFile(options);
      case TMode::InPlace:
        return RunInPlace(options);
      case TMode::Check:
        return RunCheck(options);
      case TMode::Diff:
        return RunDiff(options);
    }
  } catch (const std::bad_alloc&) {
    ReportError(ErrnoReason(ENOMEM));
  } catch (const std::system_error& e) {
    ReportError(e.code().message());
  }
  return failed;
}
