// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The line rewriter on any bytes: the length stays, only a 0 becoming $ or 0x8A becoming a blank
// differs, a second rewrite changes nothing, the caller's string is untouched, and the in-place
// form gives the same bytes. Every way of scanning the processor offers gives the bytes and the
// scan state that the rules one byte at a time give, for a line and for many lines alike.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>

#include "FuzzCheck.h"
#include "conversion/LineRewriter.h"

namespace {

struct TScanned {
  std::string Line;   // by ConvertLine
  std::string Lines;  // by ConvertLinesInPlace, up to where it stopped
  TLinesScan Scan;
  bool operator==(const TScanned& other) const {
    const auto state = [](const TLinesScan& s) {
      return std::tie(s.InQuote, s.InToken, s.AfterCR, s.Changed, s.LoneBreak);
    };
    return Line == other.Line && Lines == other.Lines && state(Scan) == state(other.Scan);
  }
};

TScanned ScanEveryWay(const std::string& input, TScanWay way) {
  UseScanWayForTesting(way);
  TScanned result;
  result.Line = ConvertLine(input);
  std::string lines = input + ' ';  // the byte after the range, which the scan may read
  char* const stop =
      ConvertLinesInPlace(lines.data(), lines.data() + input.size(), false, result.Scan);
  result.Lines.assign(lines.data(), stop);
  UseBestScanWay();
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string copy = input;
  const std::string once = ConvertLine(input);

  FUZZ_CHECK(input == copy);
  FUZZ_CHECK(once.size() == input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (once[i] == input[i]) continue;
    const bool blank = static_cast<unsigned char>(input[i]) == 0x8A && once[i] == ' ';
    const bool dollar = input[i] == '0' && once[i] == '$';
    FUZZ_CHECK(blank || dollar);
  }
  FUZZ_CHECK(ConvertLine(once) == once);

  // In a buffer of exactly the line's size, so that ASan sees any look-ahead past its end.
  char* const buffer = new char[size];
  if (size != 0) std::copy(input.begin(), input.end(), buffer);
  ConvertLineInPlace(buffer, size);
  FUZZ_CHECK(std::string(buffer, size) == once);
  delete[] buffer;

  const TScanned reference = ScanEveryWay(input, ByteAtATime);
  FUZZ_CHECK(reference.Line == once);
  for (const TScanWay way : ScanWaysOfProcessor())
    FUZZ_CHECK(ScanEveryWay(input, way) == reference);
  return 0;
}
