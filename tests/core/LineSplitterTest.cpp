// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The line splitter: the lines and breaks of a file however it is cut into pieces, the NUL stop,
// and the piece by piece form that the load's normaliser runs its own loop on.
#include "document/LineSplitter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EveryString.h"
#include "LineRuleCases.h"
#include "ShowBytes.h"

namespace {

using namespace std::literals;

// Tests TLineSplitter against hand-written tables, a byte-by-byte reference and the load cases of
// the shared line rules. SplitPieces runs a fresh splitter through Feed, Finish and NulOffset and
// gathers the outcome in a TSplit; ReferenceSplit builds the same type from the uncut input, so
// the two compare directly. The later tests go below Feed: one calls Take and TakeEnd to see what
// a single piece decides, the other holds LoneBreaksOf, which works on bit masks, against
// IsLoneBreak, which judges one byte.
struct TSplitLine {
  std::string Text;
  TBreak Break;
  bool operator==(const TSplitLine&) const = default;
};

// Gives a readable word both for Show and for the Take test, which compares these names instead of
// the enum values so that a mismatch prints as text.
std::string BreakName(TBreak kind) {
  switch (kind) {
    case TBreak::CrLf:
      return "CR LF";
    case TBreak::Cr:
      return "CR";
    case TBreak::Lf:
      return "LF";
    case TBreak::None:
      return "none";
  }
  // Reached only by a value that none of the cases names.
  return "?";
}

std::string Show(const std::vector<TSplitLine>& lines) {
  std::string shown;
  for (const TSplitLine& line : lines)
    shown += ShowBytes(line.Text) + " " + BreakName(line.Break) + "; ";
  return shown;
}

struct TSplit {
  std::vector<TSplitLine> Lines;
  // Counted from the start of the whole input, not of the piece that holds the NUL; empty when
  // there is none. Pieces "a\nb" and "\0c" give 3.
  std::optional<std::uint64_t> Nul;
};

// Runs one splitter over the pieces in order and stops at the first Feed that returns false, which
// the test takes to mean a NUL was met.
TSplit SplitPieces(const std::vector<std::string>& pieces) {
  TSplit result;
  TLineSplitter splitter;
  const auto keep = [&](const TLine& line) {
    // What Bytes holds past Text must be exactly the break: for "a\r\n", Text is 1 byte and the
    // remaining 2 match BreakSize of CR LF.
    EXPECT_EQ(line.Bytes.substr(line.Text().size()).size(), BreakSize(line.Break));
    result.Lines.push_back({std::string(line.Text()), line.Break});
  };
  for (const std::string& piece : pieces)
    if (!splitter.Feed(piece, keep)) {
      EXPECT_TRUE(splitter.Stopped());
      // The same callback is passed, so a line wrongly given out here would also turn up as an
      // extra entry in Lines.
      EXPECT_FALSE(splitter.Feed("x\r\n", keep)) << "nothing is taken after the NUL";
      break;
    }
  // Called after a stop as well, where it must add nothing: "a\nb\0c\n" yields only "a". Without a
  // stop it delivers what is still open, such as a last line with no break or a CR held back from
  // the last piece.
  splitter.Finish(keep);
  result.Nul = splitter.NulOffset();
  return result;
}

// The rule read plainly, on the whole input.
TSplit ReferenceSplit(std::string_view in) {
  TSplit result;
  std::string line;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\0') {
      result.Nul = i;
      return result;  // the line the NUL is in is no whole line
    }
    // CR LF has to be tried before the lone CR, or the pair would count as two breaks with an
    // empty line between them.
    if (in[i] == '\r' && i + 1 < in.size() && in[i + 1] == '\n') {
      result.Lines.push_back({line, TBreak::CrLf});
      // Steps onto the LF; the loop's own increment then passes it.
      ++i;
    } else if (in[i] == '\r') {
      result.Lines.push_back({line, TBreak::Cr});
    } else if (in[i] == '\n') {
      result.Lines.push_back({line, TBreak::Lf});
    } else {
      line += in[i];
      // Skips the clear below, which is meant for the branches that have just ended a line.
      continue;
    }
    line.clear();
  }
  // An empty rest is no line: "a\r\n" gives one line, and empty input gives none.
  if (!line.empty()) result.Lines.push_back({line, TBreak::None});
  return result;
}

TEST(TLineSplitter, SplitsAtEveryKindOfPieceBoundary) {
  const struct {
    const char* Why;
    std::vector<std::string> Pieces;
    std::vector<TSplitLine> Lines;
    // The offset expected over all pieces joined; empty where the row has no NUL.
    std::optional<std::uint64_t> Nul;
  } cases[] = {
      {"nothing at all", {}, {}, {}},
      {"only empty pieces", {"", "", ""}, {}, {}},
      {"every kind in one piece",
       {"a\r\nb\rc\nd"},
       {{"a", TBreak::CrLf}, {"b", TBreak::Cr}, {"c", TBreak::Lf}, {"d", TBreak::None}},
       {}},
      {"a CR at the end of a piece, no LF after",
       {"a\r", "b"},
       {{"a", TBreak::Cr}, {"b", TBreak::None}},
       {}},
      {"CR LF split across pieces", {"a\r", "\nb"}, {{"a", TBreak::CrLf}, {"b", TBreak::None}}, {}},
      {"CR LF split by empty pieces", {"a\r", "", "", "\n"}, {{"a", TBreak::CrLf}}, {}},
      {"a CR at the end of the last piece", {"a", "\r"}, {{"a", TBreak::Cr}}, {}},
      {"a CR at the end of a piece, a CR after",
       {"a\r", "\rb"},
       {{"a", TBreak::Cr}, {"", TBreak::Cr}, {"b", TBreak::None}},
       {}},
      {"a piece of one CR between LFs",
       {"\n", "\r", "\n"},
       {{"", TBreak::Lf}, {"", TBreak::CrLf}},
       {}},
      {"a line over many pieces", {"ab", "cd", "", "ef\n"}, {{"abcdef", TBreak::Lf}}, {}},
      {"no break at the end", {"a\n", "bc"}, {{"a", TBreak::Lf}, {"bc", TBreak::None}}, {}},
      {"a break at the very end leaves no empty line", {"a\r\n"}, {{"a", TBreak::CrLf}}, {}},
      {"a NUL first", {"\0a\n"s}, {}, 0},
      {"a NUL in the middle of a piece", {"a\nb\0c\n"s}, {{"a", TBreak::Lf}}, 3},
      {"a NUL at the end of a piece", {"a\nb\0"s, "c\n"}, {{"a", TBreak::Lf}}, 3},
      {"a NUL first in a later piece", {"a\nb", "\0c"s}, {{"a", TBreak::Lf}}, 3},
      {"a NUL after a CR held back", {"a\r", "\0"s}, {{"a", TBreak::Cr}}, 2},
      {"a NUL right after a CR", {"a\r\0\n"s}, {{"a", TBreak::Cr}}, 2},
      {"a NUL after a CR LF split", {"a\r", "\n\0"s}, {{"a", TBreak::CrLf}}, 3},
      {"a NUL after empty pieces", {"ab", "", "\0"s}, {}, 2},
      {"pieces after the NUL are not taken", {"a\0"s, "\nb\n"}, {}, 1},
  };
  for (const auto& c : cases) {
    const TSplit got = SplitPieces(c.Pieces);
    std::string pieces;
    for (const std::string& piece : c.Pieces) pieces += ShowBytes(piece) + " ";
    EXPECT_EQ(got.Lines, c.Lines) << c.Why << ": pieces " << pieces << "gave " << Show(got.Lines)
                                  << "expected " << Show(c.Lines);
    EXPECT_EQ(got.Nul, c.Nul) << c.Why << ": NUL offset, pieces " << pieces;
  }
}

TEST(TLineSplitter, GivesTheSameInEveryPiecesAsWhole) {
  // Every input of up to six bytes over the bytes that matter, cut in two places (an empty
  // piece where the cuts meet).
  ForEveryString("a\r\n\0"sv, 6, [](const std::string& input) {
    const TSplit expected = ReferenceSplit(input);
    // Both cuts run from 0 to the size inclusive, so the first, middle or last piece can be empty.
    // A six-byte input is split in 28 ways.
    for (std::size_t i = 0; i <= input.size(); ++i) {
      for (std::size_t j = i; j <= input.size(); ++j) {
        const TSplit got =
            SplitPieces({input.substr(0, i), input.substr(i, j - i), input.substr(j)});
        // ASSERT returns from the lambda only, so a failing input is reported once, at its first
        // bad cut.
        ASSERT_EQ(got.Lines, expected.Lines) << "input " << ShowBytes(input) << " cut at " << i
                                             << " and " << j << ": " << Show(got.Lines);
        ASSERT_EQ(got.Nul, expected.Nul)
            << "input " << ShowBytes(input) << " cut at " << i << " and " << j;
      }
    }
  });
}

// The lines are the document's lines, however the file is cut into pieces.
TEST(TLineSplitter, LinesFollowTheDocumentsLineRules) {
  for (const auto& row : LineRules::LoadCases()) {
    for (const std::size_t pieceSize :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, row.File.size()}) {
      SCOPED_TRACE(std::string(row.Name) + " " + ShowBytes(row.File) + ", pieces of " +
                   std::to_string(pieceSize));
      std::vector<std::string> pieces;
      // An empty file makes the last piece size 0, but then the condition fails at once, so the
      // zero step cannot loop forever.
      for (std::size_t at = 0; at < row.File.size(); at += pieceSize)
        pieces.push_back(row.File.substr(at, pieceSize));
      const TSplit split = SplitPieces(pieces);
      std::vector<std::string> lines;
      for (const TSplitLine& line : split.Lines) lines.push_back(line.Text);
      // The line a NUL byte cuts is not whole in the text, so the splitter leaves it out.
      std::vector<std::string> whole = row.Lines;
      // Drops the line that the NUL cut short. For "a\nb\0c" the text is "a\r\nb", so "b" goes and
      // "a" stays. An empty text has no line to drop, and a text ending in CR LF was cut just
      // after a whole line.
      if (row.Cut && !row.Text.empty() && !row.Text.ends_with("\r\n")) whole.pop_back();
      EXPECT_EQ(lines, whole);
      // Must be an ASSERT: the offset check below dereferences split.Nul whenever the row has a
      // cut.
      ASSERT_EQ(split.Nul.has_value(), row.Cut.has_value());
      if (row.Cut) {
        EXPECT_EQ(*split.Nul, row.Cut->Offset);
      }
    }
  }
}

// The piece by piece form: which bytes a piece decides, and the break of a CR held back.
TEST(TLineSplitter, TakeHoldsBackACROnlyAtAPiecesEnd) {
  const struct {
    const char* Why;
    std::string Before;  // a piece taken first
    std::string Piece;
    // The break that this piece settles for a CR held from Before; None when no CR was waiting or
    // when it still waits.
    TBreak HeldCR;
    // The decided bytes as a half-open range. Begin is 1 where the piece's first LF belongs to the
    // held CR, and End leaves out a final CR: "ab\r" gives 0 to 2.
    std::size_t Begin, End;  // within Piece
    // A CR when the piece ends in one that waits, otherwise NoNextByte, also when a NUL ends the
    // range.
    int Next;
    bool Stops;
  } cases[] = {
      {"a plain piece is decided whole", "", "ab\n", TBreak::None, 0, 3, NoNextByte, false},
      {"a CR at the end waits", "", "ab\r", TBreak::None, 0, 2, '\r', false},
      {"the held CR's LF starts the piece", "a\r", "\nb", TBreak::CrLf, 1, 2, NoNextByte, false},
      {"the held CR is lone", "a\r", "b\r", TBreak::Cr, 0, 1, '\r', false},
      {"a piece of only the held CR's LF", "a\r", "\n", TBreak::CrLf, 1, 1, NoNextByte, false},
      {"the NUL ends what is decided", "", "a\r\0b"s, TBreak::None, 0, 2, NoNextByte, true},
      {"the NUL after the held CR", "a\r", "\0"s, TBreak::Cr, 0, 0, NoNextByte, true},
      {"an empty piece keeps the CR waiting", "a\r", "", TBreak::None, 0, 0, NoNextByte, false},
  };
  for (const auto& c : cases) {
    TLineSplitter splitter;
    // The result is ignored; this call only brings the splitter into the state that Before leaves,
    // with or without a CR waiting.
    splitter.Take(c.Before);
    const TSplitPiece split = splitter.Take(c.Piece);
    const std::string name =
        std::string(c.Why) + ": " + ShowBytes(c.Before) + " then " + ShowBytes(c.Piece);
    EXPECT_EQ(BreakName(split.HeldCR), BreakName(c.HeldCR)) << name;
    // Begin and End point into c.Piece itself, so subtracting its data() turns them into offsets.
    EXPECT_EQ(split.Begin - c.Piece.data(), static_cast<std::ptrdiff_t>(c.Begin)) << name;
    EXPECT_EQ(split.End - c.Piece.data(), static_cast<std::ptrdiff_t>(c.End)) << name;
    EXPECT_EQ(split.Next, c.Next) << name;
    EXPECT_EQ(split.Stops, c.Stops) << name;
    // A stop leaves nothing waiting. An empty piece passes on the CR from Before, while any other
    // piece counts only by its own last byte, so "a\r" then "\n" holds nothing.
    const bool held =
        !c.Stops && (c.Piece.empty() ? c.Before.ends_with('\r') : c.Piece.ends_with('\r'));
    EXPECT_EQ(splitter.TakeEnd(), held) << name << ": a CR held back at the end";
  }
}

// The rule at one byte, and the same over a block's masks, against each other.
TEST(TLineSplitter, TheBlockFormOfTheRuleAgreesWithTheByteForm) {
  // The 64-byte blocks put breaks on the first and last bit of the mask, where the answer depends
  // on a byte outside the block.
  const std::string blocks[] = {
      "a\r\nb\rc\nd",
      "\n\r\r\n\n\r",
      std::string(63, ' ') + "\r",
      "\n" + std::string(62, ' ') + "\r",
      std::string(64, '\n'),
      std::string(64, '\r'),
  };
  for (const std::string& block : blocks) {
    for (const bool afterCR : {false, true}) {
      for (const int next : {int{'\n'}, int{'x'}, NoNextByte}) {
        std::uint64_t cr = 0, lf = 0, loneCR = 0, loneLF = 0;
        for (std::size_t i = 0; i < block.size(); ++i) {
          const auto ch = static_cast<unsigned char>(block[i]);
          // For the first byte the neighbour lies before the block, so afterCR stands in for it.
          const bool before = i == 0 ? afterCR : block[i - 1] == '\r';
          // Only a full block of 64 has a byte after it. A shorter one is treated as the end of
          // the input, so its last byte gets NoNextByte whatever next says.
          const int after = i + 1 < block.size() ? static_cast<unsigned char>(block[i + 1])
                            : block.size() == 64 ? next
                                                 : NoNextByte;
          // Bit i stands for byte i, so the lowest bit is the first byte.
          const std::uint64_t bit = std::uint64_t{1} << i;
          // cr and lf mark every CR and LF, paired or not. In "\n\r\r\n\n\r" cr is 0x26 and lf is
          // 0x19; the CR at bit 2 and the LF at bit 3 form a pair.
          if (ch == '\r') cr |= bit;
          if (ch == '\n') lf |= bit;
          if (IsBreakByte(ch) && IsLoneBreak(ch, before, after))
            (ch == '\r' ? loneCR : loneLF) |= bit;
        }
        // The size test mirrors the choice of after above, so both forms are told the same about
        // the byte past the block.
        const TLoneBreaks lone = LoneBreaksOf(cr, lf, afterCR, block.size() == 64 && next == '\n');
        EXPECT_EQ(lone.CR, loneCR)
            << ShowBytes(block) << " after CR " << afterCR << ", next " << next;
        EXPECT_EQ(lone.LF, loneLF)
            << ShowBytes(block) << " after CR " << afterCR << ", next " << next;
      }
    }
  }
}

}  // namespace
