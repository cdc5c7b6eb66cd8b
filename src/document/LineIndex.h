// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The line rules of a document, written once for every line list (the core's and the text
// area's). A text's line break is CR LF; its segments are what lies between the breaks, and an
// empty last segment (an empty text, or one ending with CR LF) is not a line.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::string_view LineBreak = "\r\n";

class TLineIndex {
 public:
  // Indexes the whole text; the index is then valid until Invalidate().
  void Build(std::string_view text);
  void Invalidate() { FValid = false; }
  bool Valid() const { return FValid; }

  int Count() const;
  // Line i without its break; an empty line at or past the count.
  std::string_view Line(std::string_view text, int index) const;

  // The bytes that appending a line puts at the very end of text: the line and CR LF when the
  // text is empty or ends with CR LF, otherwise CR LF and the line. The index is brought up to
  // date with text first and then records the append, so that a run of appends costs no rescan.
  std::string AppendBytes(std::string_view text, std::string_view line);
  // The index the line appended by AppendBytes now has: the line count from before the append.
  int LastAppendedIndex() const { return FLastAppended; }

 private:
  std::vector<std::size_t> FStarts;  // start of every segment, the last one included
  std::size_t FSize = 0;             // size of the indexed text
  bool FValid = false;
  int FLastAppended = -1;
};
