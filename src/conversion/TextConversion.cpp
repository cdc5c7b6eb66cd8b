// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "conversion/TextConversion.h"

#include <chrono>
#include <cstring>
#include <system_error>

#include "document/LineBreaks.h"
#include "document/LineIndex.h"
#include "vector/ByteSearch.h"

namespace {

// Converted, then widened while still in the processor's cache.
constexpr std::ptrdiff_t PieceSize = std::ptrdiff_t{64} << 10;

// A helper that finishes its part later than the caller's part took in all has saved nothing: on
// a machine too busy to run it at once, this many calls are converted whole before the next try.
constexpr int WholeCallsAfterALateHelper = 16;
using TClock = std::chrono::steady_clock;

}  // namespace

std::string_view TTextConverter::Convert(char* data, std::size_t size, bool last) {
  return Convert(data, size, last, nullptr, 0).First;
}

TConvertedParts TTextConverter::Convert(char* data, std::size_t size, bool last,
                                        TConversionHelper* helper, std::size_t splitFrom) {
  if (FDone) return {};
  if (!last && size <= 1) return {};  // the one byte waits for the next
  char* const end = data + (last ? size : size - 1);

  TStretch first{data, end, last, FScan};
  TStretch second;
  // After an LF the scan starts afresh whatever came before, so the part after one converts on
  // its own; the part before ends at that LF, which never changes, and reads nothing past it.
  char* split = nullptr;
  if (FWholeCalls > 0) {
    --FWholeCalls;
  } else if (helper != nullptr && splitFrom != 0 &&
             static_cast<std::size_t>(end - data) >= splitFrom) {
    char* const middle = data + (end - data) / 2;
    char* const lf = ByteSearch::FindAny<'\n'>(middle, end);
    if (lf != end && lf + 1 != end) split = lf + 1;
  }
  bool aside = false;
  if (split != nullptr) {
    const std::size_t firstRoom = WidenedCapacity(static_cast<std::size_t>(split - data));
    char* const wide = EnsureWide(
        firstRoom + WidenedCapacity(static_cast<std::size_t>(end - split)) + LineBreak.size());
    first.End = split;
    first.NothingAfter = true;
    first.Wide = wide;
    second = TStretch{split, end, last, TLinesScan{}, wide + firstRoom};
    aside = helper->Start([&second, this] { ConvertStretch(second); });
  }
  const auto started = aside ? TClock::now() : TClock::time_point{};
  ConvertStretch(first);
  if (aside) {
    const auto done = TClock::now();
    helper->Wait();
    if (TClock::now() - done > done - started) FWholeCalls = WholeCallsAfterALateHelper;
  }
  const bool firstNul = first.Stop != first.End;
  if (split != nullptr && !firstNul && !aside) ConvertStretch(second);
  const bool both = split != nullptr && !firstNul;

  TStretch& tail = both ? second : first;
  const bool nul = tail.Stop != tail.End;
  if (both) {
    const bool changed = first.Scan.Changed;
    FScan = second.Scan;
    FScan.Changed |= changed;
  } else {
    FScan = first.Scan;
  }
  char* const textEnd = tail.Stop;
  if (nul) {  // the text ends before its first NUL byte; the rest is dropped
    FNulOffset = FConverted + static_cast<std::uint64_t>(textEnd - data);
    FScan.Changed = true;
  }
  const bool textEnds = last || nul;
  FConverted += static_cast<std::uint64_t>(textEnd - data);
  FDone = textEnds;
  if (textEnd != data) FEndsWithBreak = IsBreakByte(static_cast<unsigned char>(textEnd[-1]));
  const bool addFinalBreak = textEnds && !FEndsWithBreak;
  if (first.Out != nullptr || (both && second.Out != nullptr) || addFinalBreak)
    FScan.Changed = true;

  TConvertedParts parts;
  if (!both) {
    parts.First = OutputOf(first, addFinalBreak);
  } else if (first.Out == nullptr && second.Out == nullptr && !addFinalBreak) {
    parts.First = {data, static_cast<std::size_t>(textEnd - data)};  // both in place: one run
  } else {
    parts.First = OutputOf(first, false);
    parts.Second = OutputOf(second, addFinalBreak);
  }
  return parts;
}

// Piece by piece, so that widening line breaks finds the piece still in the cache. The output
// stays in place until the first line break that has to be widened.
void TTextConverter::ConvertStretch(TStretch& stretch) {
  TLinesScan& scan = stretch.Scan;
  for (char* p = stretch.Begin; p != stretch.End;) {
    char* const pieceEnd = stretch.End - p > PieceSize ? p + PieceSize : stretch.End;
    const bool nothingAfter = stretch.NothingAfter && pieceEnd == stretch.End;
    const bool afterCR = scan.AfterCR;
    scan.LoneBreak = false;
    char* const stop = ConvertLinesInPlace(p, pieceEnd, nothingAfter, scan);
    const bool nul = stop != pieceEnd;
    if (scan.LoneBreak && stretch.Out == nullptr) {
      if (stretch.Wide == nullptr)
        stretch.Wide =
            EnsureWide(WidenedCapacity(static_cast<std::size_t>(stretch.End - stretch.Begin) + 1) +
                       LineBreak.size());
      const auto kept = static_cast<std::size_t>(p - stretch.Begin);
      std::memcpy(stretch.Wide, stretch.Begin, kept);
      stretch.Out = stretch.Wide + kept;
    }
    if (stretch.Out != nullptr) {
      const int next = nul || nothingAfter ? NoNextByte : static_cast<unsigned char>(*pieceEnd);
      stretch.Out = WidenLineBreaks(p, stop, afterCR, next, stretch.Out);
    }
    if (nul) {
      stretch.Stop = stop;
      return;
    }
    p = pieceEnd;
  }
  stretch.Stop = stretch.End;
}

// The stretch's output up to where its text stopped, with a final line break when one is added.
std::string_view TTextConverter::OutputOf(TStretch& stretch, bool addFinalBreak) {
  if (stretch.Out == nullptr) {
    const auto kept = static_cast<std::size_t>(stretch.Stop - stretch.Begin);
    if (!addFinalBreak) return {stretch.Begin, kept};
    if (stretch.Wide == nullptr) stretch.Wide = EnsureWide(kept + LineBreak.size());
    std::memcpy(stretch.Wide, stretch.Begin, kept);
    stretch.Out = stretch.Wide + kept;
  }
  if (addFinalBreak) {
    std::memcpy(stretch.Out, LineBreak.data(), LineBreak.size());
    stretch.Out += LineBreak.size();
  }
  return {stretch.Wide, static_cast<std::size_t>(stretch.Out - stretch.Wide)};
}

// At least needed bytes of room for widened output; what it held is not kept.
char* TTextConverter::EnsureWide(std::size_t needed) {
  if (FWideCapacity < needed) {
    FWide.reset(new char[needed]);
    FWideCapacity = needed;
  }
  return FWide.get();
}

TConversionThread::~TConversionThread() {
  {
    const std::lock_guard lock(FLock);
    FStop = true;
  }
  FChanged.notify_all();
  if (FThread.joinable()) FThread.join();
}

bool TConversionThread::Start(std::function<void()> work) {
  if (FCannotStart) return false;
  if (!FThread.joinable()) {
    try {
      FThread = std::thread([this] { Serve(); });
    } catch (const std::system_error&) {
      FCannotStart = true;
      return false;
    }
  }
  {
    const std::lock_guard lock(FLock);
    FWork = std::move(work);
    FBusy = true;
  }
  FChanged.notify_all();
  return true;
}

void TConversionThread::Wait() {
  std::unique_lock lock(FLock);
  FChanged.wait(lock, [&] { return !FBusy; });
  FWork = nullptr;
}

// The work is a conversion of bytes in memory, which throws nothing.
void TConversionThread::Serve() {
  std::unique_lock lock(FLock);
  for (;;) {
    FChanged.wait(lock, [&] { return FBusy || FStop; });
    if (!FBusy) return;
    lock.unlock();
    FWork();
    lock.lock();
    FBusy = false;
    FChanged.notify_all();
  }
}

bool TTextConverter::Feed(std::string_view piece, std::string& out) {
  if (FDone) return !FNulOffset;
  FPending.append(piece);
  out.append(Convert(FPending.data(), FPending.size(), false));
  if (FDone) {
    FPending.clear();
  } else if (!FPending.empty()) {
    FPending.erase(0, FPending.size() - 1);
  }
  return !FNulOffset;
}

void TTextConverter::Finish(std::string& out) {
  out.append(Convert(FPending.data(), FPending.size(), true));
  FPending.clear();
}

std::string ConvertFileBytes(std::string_view bytes) {
  std::string text(bytes);
  TTextConverter converter;
  const std::string_view result = converter.Convert(text.data(), text.size(), true);
  if (result.data() != text.data()) return std::string(result);
  text.resize(result.size());
  return text;
}
