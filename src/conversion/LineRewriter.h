// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The line rewriter: hexadecimal literals written with a leading zero become the dollar notation
// (0FFh -> $FFh), and every byte 0x8A becomes a blank. Nothing else changes, and the length stays.
#pragma once

#include <cstddef>
#include <string>

#include "vector/ScanWays.h"

// 0-9, A-F, a-f: the byte after a 0 must be one of these for the 0 to become $.
constexpr bool IsHexChar(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

// Takes the line by value: the rewrite happens on this private copy, never on the caller's string.
std::string ConvertLine(std::string line);

// The same rewrite on a line held in the caller's buffer (no CR LF in it), for the batch
// converter, which rewrites a file's lines where they were read.
void ConvertLineInPlace(char* line, std::size_t size);

// The same rewrite over many lines held in one buffer, for the file conversion: a CR or an LF ends
// a line, and the next line starts afresh. The scan carries over from one call to the next, so a
// file can be fed in pieces of any size.
struct TLinesScan {
  bool InQuote = false;
  bool InToken = false;
  bool AfterCR = false;    // the last byte scanned was a CR: an LF now completes its pair
  bool Changed = false;    // a byte was rewritten
  bool LoneBreak = false;  // a CR or an LF was seen that is not half of a CR LF pair
};

// Rewrites [begin, end) in place and stops at the first NUL byte, returning where it stopped (end
// when there is none). When more text follows, *end is the next byte and must be readable: it
// decides whether a 0 just before it becomes $ and whether a CR just before it is alone.
char* ConvertLinesInPlace(char* begin, char* end, bool textEnds, TLinesScan& scan);

// The way the many-line scan runs now (see vector/ScanWays.h): a test checks with it that
// narrowing the ways took effect.
TScanWay LinesScanWay();
