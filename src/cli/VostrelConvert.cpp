// vostrel-convert: the batch converter. Each file comes out exactly as opening it in the window and
// saving it at once would write it. Files are streamed through TTextConverter (ConvertStream), so
// memory stays at a few read buffers however large a file or long a line is, with -o and -i too.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/StreamConversion.h"
#include "cli/UnifiedDiff.h"
#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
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

constexpr const char* NotReplacedUnreadable =
    "not replaced, since it can be read only once (a pipe or device); convert it with -o instead";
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
    "  -o, --output=FILE  save the result in FILE (one input only); FILE is replaced atomically\n"
    "  -i, --in-place     replace each FILE by its conversion, keeping its permissions;\n"
    "                     a file the conversion leaves as it is is not rewritten, nor is a\n"
    "                     file whose text ends at a NUL byte (the rest would be lost)\n"
    "  -c, --check        write nothing; list each FILE whose conversion differs from it\n"
    "  -d, --diff         write nothing; print a unified diff of each FILE against its\n"
    "                     conversion (line breaks, a missing last line break and a NUL\n"
    "                     byte are told in '#' notes); apply it with patch -p0\n"
    "  -j, --jobs=N       with -i or -c, work on N files at once (default: one per\n"
    "                     processor); messages and the list keep the order of the FILEs\n"
    "  -h, --help         show this help and exit\n"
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

// ---- messages ----------------------------------------------------------------------------------

void WriteToStandardError(const std::string& text) {
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, text.data(), text.size());
}

void ReportError(const std::string& message) {
  WriteToStandardError(std::string(ProgramName) + ": " + message + "\n");
}

// "name: message: reason". A message that names its file already ("Cannot open file a.asm") needs
// no name before it; subject empty: standard output, which has none.
std::string FailureText(const std::string& subject, const Exception& failure) {
  const bool named = dynamic_cast<const EFOpenError*>(&failure) != nullptr ||
                     dynamic_cast<const EFCreateError*>(&failure) != nullptr;
  std::string text =
      named || subject.empty() ? failure.Message() : subject + ": " + failure.Message();
  if (!failure.Reason().empty()) text += ": " + failure.Reason();
  return text;
}

std::string NulCutText(const std::string& name, const TNulCut& cut) {
  return std::string(ProgramName) + ": warning: " + name +
         ": the text ends at the NUL byte at offset " + std::to_string(cut.Offset) + "; " +
         (cut.Dropped ? std::to_string(*cut.Dropped) + " bytes dropped\n"
                      : "the rest was not read\n");
}

void ReportNulCut(const std::string& name, const TNulCut& cut) {
  WriteToStandardError(NulCutText(name, cut));
}

// Every byte or EWriteError: a full disk or a closed pipe must never pass for success.
void WriteAll(int fd, std::string_view bytes) {
  if (!WriteAllBytes(fd, bytes))
    throw EWriteError(Messages::StreamWriteError, std::strerror(errno));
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

// Options may come anywhere before "--"; "-" alone names standard input.
TOptions ParseOptions(int argc, char** argv) {
  TOptions options;
  bool inPlace = false;
  bool check = false;
  bool diff = false;
  bool output = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const auto outputPath = [&](std::string_view value, std::string_view option) {
      if (value.empty())
        throw EUsageError("option '" + std::string(option) + "' needs a file name");
      options.OutputPath = std::string(value);
      output = true;
    };
    const auto jobs = [&](std::string_view value, std::string_view option) {
      options.Jobs = ParseJobs(value, option);
    };
    if (optionsEnded || arg == StandardInputName || !arg.starts_with('-')) {
      options.Files.emplace_back(arg);
    } else if (arg == "--") {
      optionsEnded = true;
    } else if (arg.starts_with("--")) {
      if (arg == "--help") {
        options.Help = true;
      } else if (arg == "--version") {
        options.Version = true;
      } else if (arg == "--in-place") {
        inPlace = true;
      } else if (arg == "--check") {
        check = true;
      } else if (arg == "--diff") {
        diff = true;
      } else if (arg.starts_with("--output=")) {
        outputPath(arg.substr(std::string_view("--output=").size()), "--output");
      } else if (arg == "--output") {
        outputPath(i + 1 < argc ? argv[++i] : "", "--output");
      } else if (arg.starts_with("--jobs=")) {
        jobs(arg.substr(std::string_view("--jobs=").size()), "--jobs");
      } else if (arg == "--jobs") {
        jobs(i + 1 < argc ? argv[++i] : "", "--jobs");
      } else {
        throw EUsageError("unknown option '" + std::string(arg) + "'");
      }
    } else {
      for (std::size_t k = 1; k < arg.size(); ++k) {  // bundled short options: -ic, -oFILE
        const char option = arg[k];
        if (option == 'h') {
          options.Help = true;
        } else if (option == 'i') {
          inPlace = true;
        } else if (option == 'c') {
          check = true;
        } else if (option == 'd') {
          diff = true;
        } else if (option == 'o') {
          const std::string_view rest = arg.substr(k + 1);
          outputPath(!rest.empty() ? rest : i + 1 < argc ? argv[++i] : "", "-o");
          break;
        } else if (option == 'j') {
          const std::string_view rest = arg.substr(k + 1);
          jobs(!rest.empty() ? rest : i + 1 < argc ? argv[++i] : "", "-j");
          break;
        } else {
          throw EUsageError("unknown option '-" + std::string(1, option) + "'");
        }
      }
    }
  }
  if (options.Help || options.Version) return options;

  if (diff && (check || output || inPlace))
    throw EUsageError("-d writes nothing: it takes neither -c, -o nor -i");
  if (check && (output || inPlace))
    throw EUsageError("-c writes nothing: it takes neither -o nor -i");
  if (inPlace && output) throw EUsageError("-i and -o cannot be used together");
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

struct TConverted {
  bool Changed = false;  // the conversion differs from the input's bytes
  std::optional<TNulCut> Cut;
};

class TInputFile {
 public:
  explicit TInputFile(const std::string& name) {
    if (name == StandardInputName) {
      FFd = STDIN_FILENO;
      return;
    }
    FFd = OpenForLoad(name, FExpectedSize);
    FOwned = true;
    if (!FileReadState(FFd, FAsOpened)) {
      const int error = errno;
      ::close(FFd);
      throw EReadError(Messages::StreamReadError, std::strerror(error));
    }
    ::posix_fadvise(FFd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  // The file as it was before any of it was read: what -i must find again at the rename.
  const TFileRead& AsOpened() const { return FAsOpened; }
  ~TInputFile() {
    if (FOwned && FFd >= 0) ::close(FFd);
  }
  TInputFile(const TInputFile&) = delete;
  TInputFile& operator=(const TInputFile&) = delete;

  int Fd() const { return FFd; }
  // A regular file must deliver the size it had when opened; pipes and devices tell none.
  std::uint64_t ExpectedSize() const { return FExpectedSize; }
  // Back to the first byte, for a second pass; false where the input can't go back (a pipe).
  bool Rewind() const { return ::lseek(FFd, 0, SEEK_SET) == 0; }

 private:
  int FFd = -1;
  bool FOwned = false;
  std::uint64_t FExpectedSize = 0;
  TFileRead FAsOpened;
};

// With untilChanged, reading stops at the first difference: Changed is then all that counts. An
// empty sink writes nothing.
TConverted ConvertInput(const TInputFile& input, const TSink& sink, bool untilChanged = false) {
  TStreamOptions options;
  options.ExpectedSize = input.ExpectedSize();
  options.UntilChanged = untilChanged;
  const TStreamed streamed = ConvertStream(input.Fd(), sink, options);
  TConverted result;
  result.Changed = streamed.Changed;
  if (streamed.NulOffset) result.Cut = NulCutAt(*streamed.NulOffset, input.ExpectedSize());
  return result;
}

// ---- the modes ---------------------------------------------------------------------------------

int RunToStandardOutput(const TOptions& options) {
  const TSink toStandardOutput = [](std::string_view bytes) { WriteAll(STDOUT_FILENO, bytes); };
  int status = ExitSuccess;
  for (const std::string& name : options.Files) {
    try {
      const TConverted converted = ConvertInput(TInputFile(name), toStandardOutput);
      if (converted.Cut) ReportNulCut(name, *converted.Cut);
    } catch (const EWriteError& e) {
      ReportError(FailureText("", e));  // standard output is gone: the files left could go nowhere
      return ExitFailure;
    } catch (const Exception& e) {
      ReportError(FailureText(name, e));
      status = ExitFailure;
    }
  }
  // A deferred write error shows only at the close.
  if (::close(STDOUT_FILENO) != 0) {
    ReportError(std::string(Messages::StreamWriteError) + ": " + std::strerror(errno));
    return ExitFailure;
  }
  return status;
}

int RunToFile(const TOptions& options) {
  const std::string& name = options.Files.front();
  try {
    const TInputFile input(name);
    std::optional<TFileSaver> saver;
    try {
      saver.emplace(options.OutputPath);
      const TConverted converted =
          ConvertInput(input, [&](std::string_view bytes) { saver->Write(bytes); });
      if (converted.Cut) ReportNulCut(name, *converted.Cut);
      saver->Commit();
    } catch (const EReadError&) {
      throw;
    } catch (const Exception& e) {
      ReportError(FailureText(options.OutputPath, e));
      return ExitFailure;
    }
  } catch (const Exception& e) {
    ReportError(FailureText(name, e));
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
};

// Replaces one file by its conversion, streaming it into the new file. A first pass only checks,
// so that a file the conversion leaves as it is keeps its inode and time (and costs no write).
void ConvertInPlace(const std::string& name, TFolderSyncs& folders, TFileOutcome& outcome) {
  CheckLinksMayBeFollowed(name);  // a link the save would refuse is not even read
  const TInputFile input(name);
  const auto notReplaced = [&](const TNulCut& cut) {
    // Replacing the file would lose the bytes after the NUL for good, and nobody is there to
    // decide as in the window: the file stays as it is.
    outcome.Errors += NulCutText(name, cut);
    throw ENotReplaced(name + ": " + NotReplacedAfterNul);
  };
  const TConverted check = ConvertInput(input, {}, true);
  if (check.Cut) notReplaced(*check.Cut);
  if (!check.Changed) return;
  // The second pass needs the bytes again, which a pipe or device does not give.
  if (!input.Rewind()) throw ENotReplaced(name + ": " + NotReplacedUnreadable);
  TFileSaver saver(name, input.AsOpened());
  const TConverted converted =
      ConvertInput(input, [&](std::string_view bytes) { saver.Write(bytes); });
  if (converted.Cut) notReplaced(*converted.Cut);  // the file changed between the passes
  saver.Commit(&folders);
}

TFileOutcome InPlaceOutcome(const std::string& name, TFolderSyncs& folders) {
  TFileOutcome outcome;
  try {
    ConvertInPlace(name, folders, outcome);
  } catch (const ENotReplaced& e) {
    outcome.Errors += std::string(ProgramName) + ": " + e.Message() + "\n";
    outcome.Failed = true;
  } catch (const Exception& e) {
    outcome.Errors += std::string(ProgramName) + ": " + FailureText(name, e) + "\n";
    outcome.Failed = true;
  }
  return outcome;
}

TFileOutcome CheckOutcome(const std::string& name) {
  TFileOutcome outcome;
  try {
    const TConverted converted = ConvertInput(TInputFile(name), {});
    if (converted.Cut) outcome.Errors += NulCutText(name, *converted.Cut);
    if (converted.Changed) {
      outcome.Listed = name + "\n";
      outcome.Failed = true;
    }
  } catch (const Exception& e) {
    outcome.Errors += std::string(ProgramName) + ": " + FailureText(name, e) + "\n";
    outcome.Failed = true;
  }
  return outcome;
}

// Works on every file with up to jobs threads and hands each outcome to emit on this thread, in
// the order of the files. emit returning false ends the run: no further file is begun.
void ForEachFileInOrder(const std::vector<std::string>& files, unsigned jobs,
                        const std::function<TFileOutcome(const std::string&)>& work,
                        const std::function<bool(const TFileOutcome&)>& emit) {
  if (std::min<std::size_t>(jobs, files.size()) <= 1) {  // no thread to start for one at a time
    for (const std::string& file : files)
      if (!emit(work(file))) return;
    return;
  }
  std::mutex lock;
  std::condition_variable done;
  std::vector<std::optional<TFileOutcome>> outcomes(files.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto worker = [&] {
    for (std::size_t i; !stop && (i = next++) < files.size();) {
      TFileOutcome outcome = work(files[i]);
      const std::lock_guard guard(lock);
      outcomes[i] = std::move(outcome);
      done.notify_all();
    }
  };
  std::vector<std::thread> threads;
  const std::size_t count = std::min<std::size_t>(jobs, files.size());
  for (std::size_t t = 0; t < count; ++t) threads.emplace_back(worker);
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::unique_lock guard(lock);
    done.wait(guard, [&] { return outcomes[i].has_value(); });
    const TFileOutcome outcome = std::move(*outcomes[i]);
    outcomes[i].reset();
    guard.unlock();
    if (!emit(outcome)) {
      stop = true;
      break;
    }
  }
  for (std::thread& thread : threads) thread.join();
}

unsigned JobsFor(const TOptions& options) {
  if (options.Jobs != 0) return options.Jobs;
  return std::clamp(std::thread::hardware_concurrency(), 1u, MaxJobs);
}

int RunInPlace(const TOptions& options) {
  int status = ExitSuccess;
  // Each file is synced before its rename; the folders' syncs, which make the renames durable,
  // come once per folder at the end.
  TFolderSyncs folders;
  ForEachFileInOrder(
      options.Files, JobsFor(options),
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
      if (WriteConversionDiff(name, input.Fd(), input.ExpectedSize(), toStandardOutput) &&
          status == ExitSuccess)
        status = ExitDiffChanges;
    } catch (const EWriteError& e) {
      ReportError(e.Message());
      return ExitDiffTrouble;
    } catch (const Exception& e) {
      ReportError(e.Message());
      status = ExitDiffTrouble;
    }
  }
  if (::close(STDOUT_FILENO) != 0) {
    ReportError(Messages::StreamWriteError);
    return ExitDiffTrouble;
  }
  return status;
}

int PrintAndExit(std::string_view text) {
  try {
    WriteAll(STDOUT_FILENO, text);
  } catch (const Exception& e) {
    ReportError(e.Message());
    return ExitFailure;
  }
  return ExitSuccess;
}

// Each file in work holds a few descriptors (the input, its folder, the old and the new file), and
// the folders wait open for their sync: -j 256 needs more than the usual soft limit of 1024.
void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace

int main(int argc, char** argv) {
  RemoveTemporaryFilesOnSignals();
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
  return ExitFailure;
}
