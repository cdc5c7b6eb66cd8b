// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "conversion/ConversionPass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ShowBytes.h"
#include "conversion/LineRewriter.h"
#include "document/Exceptions.h"
#include "document/TStrings.h"

namespace {

// The scratch list as the window's design leaves it before the first pass.
TTextLines DesignScratch() {
  return TTextLines("Memo2\r\n");
}

// No lines and one empty line are different documents: this one must stay without any bytes, while
// "\r\n" in the table below keeps its break.
TEST(ConvertLines, LeavesAnEmptyDocumentAndScratchEmpty) {
  TTextLines document;
  TTextLines scratch = DesignScratch();
  ConvertLines(document, scratch);
  EXPECT_EQ(document.Count(), 0);
  EXPECT_EQ(std::string(document.Text()), "");
  EXPECT_EQ(scratch.Count(), 0) << "the design line \"Memo2\" must be cleared";
  EXPECT_EQ(std::string(scratch.Text()), "");
}

TEST(ConvertLines, RewritesEveryLineInOrder) {
  const struct {
    // The rows mix texts with and without a last line break, because the pass gives every line a
    // CR LF, the last one too.
    std::string Text;  // the document's text before the pass
    std::string After;
    const char* Why;
  } cases[] = {
      {"mov ax,0FFh\r\n", "mov ax,$FFh\r\n", "one line"},
      {"mov ax,0FFh", "mov ax,$FFh\r\n", "an unterminated last line gets CR LF"},
      {"a 0Fh\r\n\r\nb 0Ah\r\n\r\n", "a $Fh\r\n\r\nb $Ah\r\n\r\n", "empty lines, the last too"},
      {"\r\n", "\r\n", "a single empty line"},
      {"db '0F'\r\n0F\x8A"
       "0F",
       "db '0F'\r\n$F $F\r\n", "each line starts outside quotes"},
      {"x 'open\r\n0FFh\r\n", "x 'open\r\n$FFh\r\n", "a quote left open ends with its line"},
      {"push 0\r\nno zero here", "push 0\r\nno zero here\r\n", "unchanged lines stay"},
  };
  for (const auto& row : cases) {
    const std::string name = ShowBytes(row.Text) + " (" + row.Why + ")";
    TTextLines document(row.Text);
    // Saved before the pass, which replaces the document's lines. Each one is later rewritten
    // alone to get the expected line.
    std::vector<std::string> before;
    for (int i = 0; i < document.Count(); ++i) before.push_back(document.Get(i));
    TTextLines scratch = DesignScratch();
    ConvertLines(document, scratch);
    EXPECT_EQ(std::string(document.Text()), row.After) << name;
    ASSERT_EQ(document.Count(), static_cast<int>(before.size())) << name << ": line count";
    // Comparing by index shows that no line was dropped, doubled or moved, and that each result
    // depends on its own line only.
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(document.Get(static_cast<int>(i)), ConvertLine(before[i]))
          << name << ": line " << i << " is the rewrite of line " << i;
    EXPECT_EQ(std::string(scratch.Text()), row.After) << name << ": the scratch keeps the result";
  }
}

TEST(ConvertLines, NeverLetsTheScratchContentReachTheDocument) {
  TTextLines scratch = DesignScratch();
  // Two lines here against one in the second document, so a line left over in the scratch would
  // show up as an extra one.
  TTextLines first("0Ah\r\nfirst file");
  ConvertLines(first, scratch);
  EXPECT_EQ(std::string(first.Text()), "$Ah\r\nfirst file\r\n");

  // A second file converted with the same scratch: the previous result is gone.
  TTextLines second("0Bh");
  ConvertLines(second, scratch);
  EXPECT_EQ(std::string(second.Text()), "$Bh\r\n");
  EXPECT_EQ(std::string(scratch.Text()), "$Bh\r\n");

  TTextLines empty;
  ConvertLines(empty, scratch);
  EXPECT_EQ(std::string(empty.Text()), "") << "an empty document after a previous pass";
  EXPECT_EQ(scratch.Count(), 0);
}

TEST(ConvertLines, ChangesNothingOnASecondPass) {
  // A second pass finds nothing to do here because the dollar put in by the first opens a token,
  // and the digits after it belong to that token. The 0 in "0x0F" and the one after "x'0F'" stay
  // in both passes, as they are inside tokens too.
  TTextLines document(
      "mov ax,0FFh\r\nx'0F'0F\r\n0x0F\r\n\x8A"
      "0A\r\n\r\n");
  TTextLines scratch = DesignScratch();
  ConvertLines(document, scratch);
  const std::string once(document.Text());
  ConvertLines(document, scratch);
  EXPECT_EQ(std::string(document.Text()), once);
}

TEST(ConvertLines, KeepsManyAndLongLines) {
  constexpr int Lines = 5000;
  std::string text;
  std::string expected;
  for (int i = 0; i < Lines; ++i) {
    const std::string line = "l" + std::to_string(i) + " 0" + std::string(i % 9000, 'F');
    text += line + "\r\n";
    expected += ConvertLine(line) + "\r\n";
  }
  TTextLines document(text);
  TTextLines scratch = DesignScratch();
  ConvertLines(document, scratch);
  EXPECT_EQ(document.Count(), Lines);
  // Compared as a bool, so that a failure prints the short message instead of two texts of some 12
  // million bytes.
  EXPECT_TRUE(std::string(document.Text()) == expected) << "lines up to 9000 bytes, kept whole";
}

// The changed bytes as the offsets of their runs: "offset+length" each.
std::string ShowRuns(const TChangedBytes& changes) {
  std::string shown;
  // The runs come joined already: neighbouring offsets are one call with a length above 1. Without
  // changes there is no call, and the result is "".
  changes.ForEachRun([&](TChangedBytes::TRun run) {
    if (!shown.empty()) shown += ' ';
    shown += std::to_string(run.Offset) + "+" + std::to_string(run.Length);
  });
  return shown;
}

TEST(ConvertLines, RecordsTheBytesItChangedAsOffsetsIntoTheNewText) {
  const struct {
    std::string Text;
    // Offsets count the CR LF of the lines before. In "a 0Fh\r\nb 0Ah" the second line begins at
    // 7, so its 0 is at 9. The CR LF added after an unterminated last line is not recorded, as the
    // same row shows.
    std::string Runs;
    const char* Why;
  } cases[] = {
      {"mov ax,0FFh\r\n", "7+1", "one literal"},
      {"a 0Fh\r\nb 0Ah", "2+1 9+1", "offsets run on through the line breaks"},
      {"db '0FFh',0Ah\r\n", "10+1", "quoted text is not changed"},
      {"x\x8A\x8A"
       "0Bh\r\n",
       "1+3", "adjacent changed bytes are one run"},
      {"0F 0F 0F 0F 0F 0F\r\n", "0+1 3+1 6+1 9+1 12+1 15+1", "more than a word's worth of changes"},
      {"abcdefg 0Fh\r\n", "8+1", "a change just past the first word"},
      {"push 0\r\n\r\nno zero here\r\n", "", "nothing changed"},
      {"", "", "an empty document"},
  };
  for (const auto& row : cases) {
    const std::string name = ShowBytes(row.Text) + " (" + row.Why + ")";
    TTextLines document(row.Text);
    TTextLines scratch = DesignScratch();
    TChangedBytes changes;
    changes.Add(3);  // left from an earlier pass: must go
    ConvertLines(document, scratch, &changes);
    EXPECT_EQ(ShowRuns(changes), row.Runs) << name;
    // Checked apart from the runs, so that Empty is also right after the offset left from before
    // was dropped.
    EXPECT_EQ(changes.Empty(), row.Runs.empty()) << name;
  }
}

TEST(TChangedBytes, KeepsOffsetsFarApart) {
  // Steps are kept in 4 bytes: offsets further apart than that must come back as they went in.
  const std::vector<std::size_t> offsets = {0,           1,           4294967294u,  4294967295u,
                                            4294967296u, 4294967297u, 12884901888u, 12884901890u};
  // From 4294967297 to 12884901888 the step is 8589934591, more than 4 bytes can hold. The step
  // from 1 to 4294967294 just fits. The offsets go in ascending order and need a std::size_t of 64
  // bits.
  TChangedBytes changes;
  for (const std::size_t offset : offsets) changes.Add(offset);
  // Count tells changed bytes, not runs: eight offsets here, which make four runs.
  EXPECT_EQ(changes.Count(), offsets.size());
  // The run of four goes across the 32-bit limit and must not be split there.
  EXPECT_EQ(ShowRuns(changes), "0+2 4294967294+4 12884901888+1 12884901890+1");
}

TEST(ConvertLines, TellsItsProgressAndAStopLeavesTheDocument) {
  // Enough lines for a pass to report more than once, which both the stop at the second report and
  // the check for several reports need.
  constexpr int Lines = 200000;
  std::string file;
  for (int i = 0; i < Lines; ++i) file += "mov ax,0FFh\r\n";
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped at the second report" : "not stopped");
    TTextLines document(file);
    TTextLines scratch = DesignScratch();
    std::vector<std::uint64_t> reports;
    // This pass measures its progress in lines, so whole is the line count and not the size of the
    // text.
    const TProgress progress = [&](std::uint64_t done, std::uint64_t whole) {
      EXPECT_EQ(whole, static_cast<std::uint64_t>(Lines));
      reports.push_back(done);
      // The report is stored before the test, so the first one sees a size of 1 and goes on, and
      // the second sees 2 and returns false, which asks the pass to stop.
      return !stop || reports.size() < 2;
    };
    if (stop) {
      EXPECT_THROW(ConvertLines(document, scratch, nullptr, progress), EAbort);
      // The document has to keep its old lines until the whole pass is done, or a stop would leave
      // it half converted.
      EXPECT_TRUE(std::string(document.Text()) == file) << "a stopped pass changed the document";
      EXPECT_EQ(reports.size(), 2u) << "the pass went on after the stop";
    } else {
      ConvertLines(document, scratch, nullptr, progress);
      EXPECT_EQ(document.Count(), Lines);
      EXPECT_EQ(document.Get(Lines - 1), "mov ax,$FFh");
      EXPECT_GT(reports.size(), 1u) << "a long pass was not told in pieces";
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      // The last report may come before the end, so it is only held to not exceed the whole.
      EXPECT_LE(reports.back(), static_cast<std::uint64_t>(Lines));
    }
  }
}

// ---- The pass where the text is

TEST(ConvertTextInPlace, GivesWhatThePassGathersAndTheSameChanges) {
  std::string many;
  for (int i = 0; i < 3000; ++i)
    many +=
        "l" + std::to_string(i) + " 0" + std::string(i % 700, 'F') + (i % 3 ? "\r\n" : "'0A\r\n");
  const struct {
    std::string Text;  // as a load leaves it: CR LF breaks only
    const char* Why;
  } cases[] = {
      {"mov ax,0FFh\r\n", "one line"},
      {"mov ax,0FFh", "an unterminated last line gets CR LF"},
      {"a 0Fh\r\n\r\nb 0Ah\r\n\r\n", "empty lines, the last too"},
      {"\r\n", "a single empty line"},
      {"\r\n\r\n0", "empty lines and a last line of one byte"},
      {"db '0F'\r\n0F\x8A"
       "0F",
       "each line starts outside quotes"},
      {"x 'open\r\n0FFh\r\n", "a quote left open ends with its line"},
      {"0F 0F 0F 0F 0F 0F\r\n", "more than a word's worth of changes"},
      {"push 0\r\n\r\nno zero here\r\n", "nothing changed"},
      {"", "an empty text"},
      {many, "many lines, some long"},
  };
  for (const auto& row : cases) {
    const std::string name = ShowBytes(row.Text.substr(0, 40)) + " (" + row.Why + ")";
    const TTextLines document(row.Text);
    TTextLines scratch = DesignScratch();
    TChangedBytes gathered;
    // The gathering pass is the reference: it only reads the document, which is const here, and
    // leaves its result in the scratch.
    RewriteLines(document, scratch, &gathered);

    // A copy, since the conversion overwrites its argument and the row is needed again below. The
    // string may also grow: "mov ax,0FFh" goes from 11 to 13 bytes with its added CR LF.
    std::string text = row.Text;
    TChangedBytes changes;
    changes.Add(3);  // left from an earlier pass: must go
    ConvertTextInPlace(text, &changes);
    EXPECT_TRUE(text == scratch.Text()) << name << ": " << ShowBytes(text.substr(0, 60));
    // Both record offsets into the finished text, so the runs must agree even though one pass
    // builds a new text and the other changes the old one.
    EXPECT_EQ(ShowRuns(changes), ShowRuns(gathered)) << name;
    EXPECT_EQ(changes.Count(), gathered.Count()) << name;

    std::string unrecorded = row.Text;
    ConvertTextInPlace(unrecorded);
    EXPECT_TRUE(unrecorded == text) << name << ": the same without the changes recorded";
  }
}

TEST(ConvertTextInPlace, TellsItsProgressInBytesAndStops) {
  constexpr int Lines = 200000;
  std::string file;
  for (int i = 0; i < Lines; ++i) file += "mov ax,0FFh\r\n";
  for (const bool stop : {false, true}) {
    SCOPED_TRACE(stop ? "stopped at the second report" : "not stopped");
    // Each round starts from its own copy, as the pass changes the string it is given.
    std::string text = file;
    std::vector<std::uint64_t> reports;
    const TProgress progress = [&](std::uint64_t done, std::uint64_t whole) {
      // Here the whole is in bytes, 200000 lines of 13 bytes or 2600000, where the pass over a
      // line list counts lines.
      EXPECT_EQ(whole, file.size());
      reports.push_back(done);
      return !stop || reports.size() < 2;
    };
    if (stop) {
      // Only the exception and the number of reports are checked after a stop. Unlike the line
      // list above, the string is not compared with its old text, as it is rewritten where it
      // stands.
      EXPECT_THROW(ConvertTextInPlace(text, nullptr, progress), EAbort);
      EXPECT_EQ(reports.size(), 2u) << "the pass went on after the stop";
    } else {
      ConvertTextInPlace(text, nullptr, progress);
      EXPECT_TRUE(text.ends_with("mov ax,$FFh\r\n"));
      EXPECT_GT(reports.size(), 1u) << "a long pass was not told in pieces";
      EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
      EXPECT_LE(reports.back(), file.size());
    }
  }
}

}  // namespace
