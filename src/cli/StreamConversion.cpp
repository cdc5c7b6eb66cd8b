// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "cli/StreamConversion.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/FileDescriptor.h"

namespace {

// Reads go to an address of this alignment: the kernel copies at the cache's speed then.
constexpr std::size_t ReadAlignment = 64;

// A buffer goes round: read into, converted in place, written out, free again.
enum class TPieceState { Free, Read, Converted };

struct TPiece {
  // Reads go to At, at least a byte into Data: the byte before is for the one the converter held
  // back from the piece before, which only the converting thread knows.
  std::unique_ptr<char[]> Data;
  char* At = nullptr;            // where reads go, in Data
  std::unique_ptr<char[]> Wide;  // where the converter widened this piece's line breaks
  std::size_t WideCapacity = 0;
  TPieceState State = TPieceState::Free;
  ssize_t Got = 0;  // what the read gave: bytes, 0 at the end, -1 with Error
  int Error = 0;
  TConvertedParts Output;  // the converted bytes, in Data or in Wide
};

class TStreamPipeline {
 public:
  TStreamPipeline(int fd, const TSink& sink, const TStreamOptions& options);
  // Stops the reading, lets the writer write what was converted unless a write failed, and
  // joins both: the destructor runs early only when something has failed already.
  ~TStreamPipeline();
  TStreamPipeline(const TStreamPipeline&) = delete;
  TStreamPipeline& operator=(const TStreamPipeline&) = delete;

  TStreamed Run();

 private:
  template <typename Work>
  static std::thread StartThread(Work work);
  void ReadInto(TPiece& piece);
  void Hand(TPiece& piece, const TConvertedParts& output, bool last);
  void Write(const TConvertedParts& output);
  bool StartWriter();
  void WaitUntil(std::unique_lock<std::mutex>& lock, const TPiece& piece, TPieceState state);
  void FinishWriting();
  void ReadAhead();
  void WriteBehind();

  TFileReader FInput;  // read on the reading thread, taken on the converting thread
  const TSink& FSink;
  const TStreamOptions& FOptions;
  TTextConverter FConverter;
  TConversionThread FAside;
  TConversionHelper* FHelper = nullptr;  // for an input of more than one piece
  std::vector<TPiece> FPieces;
  bool FFirstWritten = false;  // an output has been written on this thread
  bool FNoWriter = false;      // the writing thread could not start: all is written here

  std::mutex FLock;
  std::condition_variable FChanged;
  std::deque<TPiece*> FToWrite;
  bool FStopReading = false;
  bool FEnded = false;  // no more output comes
  std::exception_ptr FWriteFailure;
  std::thread FReader;
  std::thread FWriter;
};

// Reading ahead pays for a regular file of more than one piece; a pipe's or a device's read can
// wait for ever, which a thread the stream can't stop must not do.
bool WorthReadingAhead(int fd, std::size_t pieceSize) {
  struct stat info {};
  return ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
         static_cast<std::uint64_t>(info.st_size) > pieceSize;
}

TStreamPipeline::TStreamPipeline(int fd, const TSink& sink, const TStreamOptions& options)
    : FInput(fd, options.ExpectedSize), FSink(sink), FOptions(options) {
  const bool readAhead = WorthReadingAhead(fd, options.PieceSize);
  // With neither thread, a piece is done with before the next is read: one buffer serves.
  FPieces.resize(readAhead || sink ? std::max<std::size_t>(options.Depth, 2) : 1);
  if (readAhead) FReader = StartThread([this] { ReadAhead(); });
  if (readAhead) FHelper = &FAside;
}

// A thread that can't start (a limit on processes or on address space for its stack) only costs
// speed: its work is done on the converting thread instead. Not joinable then.
template <typename Work>
std::thread TStreamPipeline::StartThread(Work work) {
  try {
    return std::thread(std::move(work));
  } catch (const std::system_error&) {
    return {};
  }
}

TStreamPipeline::~TStreamPipeline() {
  {
    const std::lock_guard lock(FLock);
    FStopReading = true;
    FEnded = true;
  }
  FChanged.notify_all();
  if (FReader.joinable()) FReader.join();
  if (FWriter.joinable()) FWriter.join();
}

TStreamed TStreamPipeline::Run() {
  TStreamed result;
  std::optional<char> heldBack;  // the last byte read, which the converter leaves for the next call
  for (std::size_t next = 0;; next = (next + 1) % FPieces.size()) {
    TPiece& piece = FPieces[next];
    {
      std::unique_lock lock(FLock);
      WaitUntil(lock, piece, FReader.joinable() ? TPieceState::Read : TPieceState::Free);
    }
    if (!FReader.joinable()) ReadInto(piece);
    if (piece.Got < 0 && piece.Error == ENOMEM) throw std::bad_alloc();  // no buffer to read into
    const std::size_t got = FInput.Take(piece.Got, piece.Error);

    const std::size_t held = heldBack ? 1 : 0;
    char* const data = piece.At - held;
    if (heldBack) data[0] = *heldBack;
    const bool last = got == 0;
    const std::size_t size = held + got;

    FConverter.SwapOutputBuffer(piece.Wide, piece.WideCapacity);
    const TConvertedParts output =
        FConverter.Convert(data, size, last, FHelper, FOptions.SplitFrom);
    FConverter.SwapOutputBuffer(piece.Wide, piece.WideCapacity);
    if (!last) heldBack = data[size - 1];
    Hand(piece, output, last);
    if (last || FConverter.NulOffset()) break;  // at a NUL the text has ended: /dev/zero never ends
    if (FOptions.UntilChanged && FConverter.Changed()) break;
  }
  FinishWriting();
  result.BytesRead = FInput.BytesRead();
  result.Changed = FConverter.Changed();
  if (const auto nul = FConverter.NulOffset()) result.Cut = NulCutAt(*nul, FOptions.ExpectedSize);
  return result;
}

// On the reading thread, whichever it is; the piece is not shared meanwhile.
void TStreamPipeline::ReadInto(TPiece& piece) {
  if (!piece.Data) {
    try {
      piece.Data.reset(new char[FOptions.PieceSize + ReadAlignment]);
      // Past the byte held back, where a copy from the page cache runs fastest.
      auto* const start = piece.Data.get();
      piece.At = start + ReadAlignment - reinterpret_cast<std::uintptr_t>(start) % ReadAlignment;
    } catch (const std::bad_alloc&) {
      // Told as a failed read, which the converting thread turns back into bad_alloc: the reading
      // thread has nobody to throw to.
      piece.Got = -1;
      piece.Error = ENOMEM;
      return;
    }
  }
  piece.Got = ReadOnce(FInput.Fd(), piece.At, FOptions.PieceSize);
  piece.Error = piece.Got < 0 ? errno : 0;
}

// The output goes to the writer, or is written here while there is no writer: for the first
// piece, and for the last when it is also the second (most inputs are one piece and its end).
void TStreamPipeline::Hand(TPiece& piece, const TConvertedParts& output, bool last) {
  if ((output.First.empty() && output.Second.empty()) || !FSink) {
    const std::lock_guard lock(FLock);
    piece.State = TPieceState::Free;
  } else if (!FWriter.joinable() && (!FFirstWritten || last || FNoWriter || !StartWriter())) {
    FFirstWritten = true;
    Write(output);
    const std::lock_guard lock(FLock);
    piece.State = TPieceState::Free;
  } else {
    {
      const std::lock_guard lock(FLock);
      if (FWriteFailure) std::rethrow_exception(FWriteFailure);
      piece.Output = output;
      piece.State = TPieceState::Converted;
      FToWrite.push_back(&piece);
    }
  }
  FChanged.notify_all();
}

void TStreamPipeline::Write(const TConvertedParts& output) {
  if (!output.First.empty()) FSink(output.First);
  if (!output.Second.empty()) FSink(output.Second);
}

// Before any piece is queued: when it can't start, nothing is waiting for it.
bool TStreamPipeline::StartWriter() {
  FWriter = StartThread([this] { WriteBehind(); });
  FNoWriter = !FWriter.joinable();
  return !FNoWriter;
}

void TStreamPipeline::WaitUntil(std::unique_lock<std::mutex>& lock, const TPiece& piece,
                                TPieceState state) {
  FChanged.wait(lock, [&] { return piece.State == state || FWriteFailure; });
  if (FWriteFailure) std::rethrow_exception(FWriteFailure);
}

// Waits for the writer's last piece; throws what a write threw.
void TStreamPipeline::FinishWriting() {
  {
    std::unique_lock lock(FLock);
    FStopReading = true;
    FEnded = true;
    FChanged.notify_all();
    FChanged.wait(lock, [&] { return FToWrite.empty() || FWriteFailure; });
    if (FWriteFailure) std::rethrow_exception(FWriteFailure);
  }
}

void TStreamPipeline::ReadAhead() {
  for (std::size_t next = 0;; next = (next + 1) % FPieces.size()) {
    TPiece& piece = FPieces[next];
    {
      std::unique_lock lock(FLock);
      FChanged.wait(lock, [&] { return piece.State == TPieceState::Free || FStopReading; });
      if (FStopReading) return;
    }
    ReadInto(piece);
    {
      const std::lock_guard lock(FLock);
      piece.State = TPieceState::Read;
    }
    FChanged.notify_all();
    if (piece.Got <= 0) return;
  }
}

// Writes in the order handed over, until the output has ended and all is written or a write fails.
void TStreamPipeline::WriteBehind() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [&] { return !FToWrite.empty() || FEnded; });
    if (FToWrite.empty()) return;
    TPiece& piece = *FToWrite.front();
    lock.unlock();
    try {
      Write(piece.Output);
    } catch (...) {
      lock.lock();
      FWriteFailure = std::current_exception();
      FToWrite.clear();
      FStopReading = true;
      FChanged.notify_all();
      return;
    }
    lock.lock();
    FToWrite.pop_front();
    piece.State = TPieceState::Free;
    FChanged.notify_all();
  }
}

}  // namespace

TStreamed ConvertStream(int fd, const TSink& sink, const TStreamOptions& options) {
  TStreamPipeline pipeline(fd, sink, options);
  return pipeline.Run();
}
