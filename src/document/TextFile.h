// The file form of a document: how a file's bytes become a text, and a text becomes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

// Where a loaded file's text ended early: at its first NUL byte.
struct TNulCut {
  std::uint64_t Offset = 0;   // of the NUL byte in the file
  std::uint64_t Dropped = 0;  // bytes of the file from the NUL to its end
};

struct TLoadedText {
  std::string Text;  // line breaks made CR LF, ended before the first NUL
  std::optional<TNulCut> Cut;
};

inline constexpr std::size_t UnlimitedText = std::numeric_limits<std::size_t>::max();

// Turns every CR LF, lone CR and lone LF into CR LF, and stops at the first NUL byte. Fed in
// pieces of any size: a CR at the end of one piece waits to see whether an LF follows.
class TLineBreakNormaliser {
 public:
  // Appends the normalised form of piece to out; returns false once the NUL has been reached,
  // after which nothing more is taken. nulAt receives the NUL's position within piece.
  bool Feed(std::string_view piece, std::string& out, std::size_t* nulAt = nullptr);
  // Completes a pending CR at the very end of the input.
  void Finish(std::string& out);

 private:
  bool FPendingCR = false;
  bool FStopped = false;
};

// Which files a load reads. The window takes regular files only: opening a FIFO waits for a
// writer, and a device may never end, either of which would freeze it. The converter reads pipes
// and devices too, as a filter does.
enum class TLoadSource { AnyReadable, RegularFileOnly };

// Opens a file to be read as a document's text and returns its descriptor, which the caller
// closes. EFOpenError when it can't be opened, is a folder, or is not a regular file where source
// asks for one. expectedSize: the size a regular file must deliver, 0 for pipes and devices, which
// tell none.
int OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                TLoadSource source = TLoadSource::AnyReadable);

// Reads the whole file. EFOpenError when it can't be opened (a folder can't), EReadError when it
// delivers fewer bytes than its size or a read fails, EInvalidOperation when the text would hold
// more than capacity bytes.
TLoadedText LoadText(const std::string& path, std::size_t capacity = UnlimitedText,
                     TLoadSource source = TLoadSource::AnyReadable);

// Replaces the file with exactly text's bytes, atomically: a new file is written beside the target,
// checked, synced and renamed over it, so a failure leaves the old file as it was. An existing
// target keeps its permission bits; a symbolic link keeps pointing at the replaced file.
// EFCreateError when the file can't be created, EWriteError when writing, syncing or renaming
// fails.
void SaveText(const std::string& path, std::string_view text);

// Writes every byte to fd, going on after short writes; false when a write fails or writes
// nothing (a full disk shows as a short write first, then an error).
bool WriteAllBytes(int fd, std::string_view bytes);

// Steps of SaveText at which a test can make it fail, as a full disk or a failing disk would.
enum class TSaveStep { None, Write, Sync, Rename };
void InjectSaveFaultForTesting(TSaveStep step);
