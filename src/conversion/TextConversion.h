// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Converting a whole file's bytes the way opening it in the window and saving it at once would:
// line breaks made CR LF, the text ended at the first NUL byte, every line rewritten and followed
// by CR LF. Fed in pieces, so that the batch converter can stream files of any size: memory stays
// at the size of a piece, however long the lines are.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "conversion/LineRewriter.h"

// Runs part of a conversion on another thread while the calling thread converts the rest.
class TConversionHelper {
 public:
  virtual ~TConversionHelper() = default;
  // Starts work elsewhere; false when it can't, and the caller does the work itself then.
  virtual bool Start(std::function<void()> work) = 0;
  // Returns once the work started last is done.
  virtual void Wait() = 0;
};

// A thread of its own that does the work it is given, one at a time: the converter's helper for a
// stream. Started with the first work; one that can't start (a limit on processes or memory)
// refuses every work, which the caller then does itself.
class TConversionThread final : public TConversionHelper {
 public:
  TConversionThread() = default;
  ~TConversionThread() override;
  TConversionThread(const TConversionThread&) = delete;
  TConversionThread& operator=(const TConversionThread&) = delete;

  bool Start(std::function<void()> work) override;
  void Wait() override;

 private:
  void Serve();

  std::mutex FLock;
  std::condition_variable FChanged;
  std::function<void()> FWork;
  bool FBusy = false;  // FWork waits or runs
  bool FStop = false;
  bool FCannotStart = false;
  std::thread FThread;
};

// The converted bytes of one call, in order. Second is empty unless the call was split.
struct TConvertedParts {
  std::string_view First, Second;
};

class TTextConverter {
 public:
  // Converts data in place, except its last byte while more input follows: whether a 0 becomes $
  // and whether a CR stands alone depend on the byte after it, so the caller passes that byte
  // again as the first byte of the next call. With last set, everything is converted and the text
  // completed. Returns the converted bytes: a view of data when no line break had to change, else
  // of the converter's own buffer; valid until the next call.
  std::string_view Convert(char* data, std::size_t size, bool last);
  // The same with the part after a line break near the middle converted by helper, when data
  // holds at least splitFrom bytes: the two parts take about half the time. Their outputs may lie
  // apart; each is valid until the next call.
  TConvertedParts Convert(char* data, std::size_t size, bool last, TConversionHelper* helper,
                          std::size_t splitFrom);

  // The same on borrowed pieces, appending to out. Returns false once the first NUL byte has been
  // reached; the rest of the input is then dropped.
  bool Feed(std::string_view piece, std::string& out);
  // Appends what is left, the converted last line and its line break included.
  void Finish(std::string& out);

  // Exchanges the buffer that widened output goes to for the caller's (empty or from an earlier
  // exchange), so that a caller can keep one call's output while converting the next piece.
  void SwapOutputBuffer(std::unique_ptr<char[]>& buffer, std::size_t& capacity) {
    FWide.swap(buffer);
    std::swap(FWideCapacity, capacity);
  }

  // Offset of the first NUL byte in the input fed so far, if there was one.
  std::optional<std::uint64_t> NulOffset() const { return FNulOffset; }
  // Whether the output so far differs from the input so far.
  bool Changed() const { return FScan.Changed; }

 private:
  // One stretch of a call's bytes, converted in place and widened when a line break has to be.
  struct TStretch {
    char* Begin = nullptr;
    char* End = nullptr;
    bool NothingAfter = false;  // *End is not read: the text ends there, or an LF ends the stretch
    TLinesScan Scan;            // the scan at Begin, and after the stretch at End
    char* Wide = nullptr;       // room for the widened stretch; allocated on demand when null
    char* Out = nullptr;        // the end of the widened output, or null while it stays in place
    char* Stop = nullptr;       // End, or the NUL byte where the text ended
  };
  void ConvertStretch(TStretch& stretch);
  std::string_view OutputOf(TStretch& stretch, bool addFinalBreak);
  char* EnsureWide(std::size_t needed);

  TLinesScan FScan;
  bool FDone = false;            // the text has ended: at the last input or at a NUL byte
  bool FEndsWithBreak = true;    // the text so far is empty or ends with a line break
  std::uint64_t FConverted = 0;  // input bytes converted so far
  int FWholeCalls = 0;           // calls to convert whole before a split is tried again
  std::optional<std::uint64_t> FNulOffset;
  std::unique_ptr<char[]> FWide;  // output when line breaks had to be widened to CR LF
  std::size_t FWideCapacity = 0;
  std::string FPending;  // for Feed: the byte held back and the piece behind it
};

// The whole conversion at once.
std::string ConvertFileBytes(std::string_view bytes);
