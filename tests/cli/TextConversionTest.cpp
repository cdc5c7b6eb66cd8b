// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The streaming file conversion against the window's own path: load the file into a line list,
// run the conversion pass, take the text.
#include "conversion/TextConversion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "EveryScanWay.h"
#include "RandomText.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "conversion/ConversionPass.h"
#include "conversion/LineRewriter.h"
#include "document/TStrings.h"

namespace {

// The expected side of each comparison: the document's text after the pass, and the cut that
// loading reported. A missing Cut has to match a converter without a NUL offset.
struct TWindowResult {
  std::string Text;
  std::optional<TNulCut> Cut;
};

// What opening the file in the window and saving it at once writes.
TWindowResult ConvertAsWindow(const TTempFolder& folder, std::string_view bytes) {
  const std::string path = folder.Path("input.asm");
  WriteFileBytes(path, bytes);
  TTextLines document;
  TTextLines scratch;
  TWindowResult result;
  result.Cut = document.LoadFromFile(path);
  ConvertLines(document, scratch);
  // Read after the pass, which puts its result back into document, and copied because both lists
  // end with this function.
  result.Text = std::string(document.Text());
  return result;
}

// Feeds the converter the way the batch converter does: a buffer of chunk bytes, converted in
// place, the held-back byte moved to the front before the next read.
std::string ConvertInChunks(std::string_view bytes, std::size_t chunk, TTextConverter& converter) {
  // One byte more than a chunk, since from the second round on the held-back byte sits in front of
  // a full read.
  std::vector<char> buffer(chunk + 1);
  std::string out;
  std::size_t held = 0;
  std::size_t at = 0;
  for (;;) {
    // At the end of the input this gives 0, and that empty read triggers the last call. An empty
    // input gets there at once with held still 0.
    const std::size_t got = std::min(chunk, bytes.size() - at);
    std::copy_n(bytes.data() + at, got, buffer.data() + held);
    at += got;
    if (got == 0) {
      out.append(converter.Convert(buffer.data(), held, true));
      return out;
    }
    const std::size_t size = held + got;
    out.append(converter.Convert(buffer.data(), size, false));
    // The last byte of each round is passed again as the first of the next, because what becomes
    // of a 0 or a CR depends on the byte after it. With chunk 2, "0FF\n" reaches Convert as "0F",
    // then "FF\n", then "\n" with the last flag set. The output is appended before this line, as
    // the conversion works in the same buffer.
    buffer[0] = buffer[size - 1];
    held = 1;
  }
}

// Feed in pieces of the given sizes (cycled), then Finish.
std::string ConvertByFeed(std::string_view bytes, const std::vector<std::size_t>& pieces) {
  TTextConverter converter;
  std::string out;
  std::size_t at = 0;
  // The piece list must not be empty, and at least one size in it must be above 0, or the loop
  // would not end. With {3, 1, 64, 129}, 200 bytes go in as 3, 1, 64, 129 and 3. An empty input
  // goes straight to Finish.
  for (std::size_t i = 0; at < bytes.size(); ++i) {
    const std::size_t size = std::min(pieces[i % pieces.size()], bytes.size() - at);
    // The answer of Feed is ignored on purpose of the comparison: bytes after a NUL are still
    // offered and must add nothing to out.
    converter.Feed(bytes.substr(at, size), out);
    at += size;
  }
  converter.Finish(out);
  return out;
}

// Every way of feeding the converter must give the window's bytes.
void ExpectSameAsWindow(const TTempFolder& folder, std::string_view bytes, const char* why) {
  const TWindowResult expected = ConvertAsWindow(folder, bytes);
  EXPECT_EQ(ConvertFileBytes(bytes), expected.Text)
      << "whole input " << ShowBytes(bytes) << " (" << why << ")";
  // Chunk 1 makes every byte the held-back one in its turn. With 64 the first call gets 64 bytes
  // and the later ones 65, so the scan meets the same text at shifting positions.
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{64},
                                  std::size_t{65}, std::size_t{1000}}) {
    // A new converter for each size, because the NUL offset and the changed flag belong to one
    // conversion.
    TTextConverter converter;
    EXPECT_EQ(ConvertInChunks(bytes, chunk, converter), expected.Text)
        << "chunks of " << chunk << " of " << ShowBytes(bytes) << " (" << why << ")";
    const std::optional<std::uint64_t> expectedNul =
        expected.Cut ? std::optional<std::uint64_t>(expected.Cut->Offset) : std::nullopt;
    EXPECT_EQ(converter.NulOffset(), expectedNul)
        << "NUL offset, chunks of " << chunk << " of " << ShowBytes(bytes);
    // Changed covers more than rewritten literals: a converted line break, an added last CR LF or
    // a cut at a NUL also makes the output differ from the input.
    EXPECT_EQ(converter.Changed(), expected.Text != bytes)
        << "changed flag, chunks of " << chunk << " of " << ShowBytes(bytes);
  }
  EXPECT_EQ(ConvertByFeed(bytes, {3, 1, 64, 129}), expected.Text)
      << "fed in pieces: " << ShowBytes(bytes) << " (" << why << ")";
}

struct TFileCase {
  std::string Bytes;
  const char* Why;
};

std::string Repeat(std::string_view part, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += part;
  return text;
}

// Every way of scanning the processor offers, down to one byte at a time, must give the same bytes.
class TextConverterTest : public TEveryScanWay {};

// The list of ways is asked from the running machine, so the number of test instances differs
// between processors.
INSTANTIATE_TEST_SUITE_P(EveryScanWay, TextConverterTest, testing::ValuesIn(ScanWaysOfProcessor()),
                         ScanWayTestName);

TEST_P(TextConverterTest, MatchesTheWindowOnTheTableOfFiles) {
  // The padding places the critical byte against blocks of 64 bytes. Eight times "abcdefgh" puts a
  // 0 at offset 64, and the 62 letters after "0F" put the next one at 128. After 63 blanks the 0
  // is at offset 63 and its look-ahead byte is in the next block; after 63 letters it is inside a
  // token and stays.
  const TFileCase cases[] = {
      {"", "an empty file gives no bytes"},
      {"mov ax,0FFh", "no final line break: one is added"},
      {"mov ax,0FFh\r\n", "CR LF stays"},
      {"a\nb\n", "LF becomes CR LF"},
      {"a\rb\r", "a lone CR becomes CR LF"},
      {"a\n\rb", "LF CR is two breaks"},
      {"a\r\r\nb", "CR CR LF is two breaks"},
      {"\r\n", "one empty line"},
      {"\r", "a lone CR alone"},
      {"0FF\r", "a 0 and a CR as the last bytes"},
      {"a\0b\r\nc", "the text ends at the NUL"},
      {std::string("0\0"
                   "F",
                   3),
       "the 0 before a NUL has no byte after it"},
      {std::string("\0", 1), "a NUL first: nothing is left"},
      {std::string("x\r\0", 3), "a CR right before the NUL stands alone"},
      {"db 'abc\n0FFh", "a quote left open ends with its line"},
      {"db \"abc\r0FFh\r\n", "a double quote ends at a lone CR too"},
      {"x\n0F", "a token does not go on across a break"},
      {"\x8A"
       "0F\n0\x8A"
       "F",
       "0x8A becomes a blank before the look-ahead"},
      {Repeat("\tmov\tax,0FFh\t; load 0A5h\r\n", 50), "many plain blocks, CR LF"},
      {Repeat("\tmov\tax,0FFh\t; load 0A5h\n", 50), "many plain blocks, LF"},
      {Repeat("abcdefgh", 8) + "0F" + Repeat("a", 62) + "0F", "a 0 at a block's first byte"},
      {Repeat("a", 63) + "0F" + Repeat("a", 64), "a 0 at a block's last byte"},
      {Repeat(" ", 63) + "0F" + Repeat(" ", 64), "a 0 at a block's last byte, token closed"},
      {Repeat(" ", 63) + "\r\n" + Repeat(" ", 64), "a CR LF pair split over two blocks"},
      {Repeat(" ", 63) + "\r" + Repeat(" ", 64), "a lone CR at a block's end"},
      {Repeat(" ", 64) + "\n" + Repeat(" ", 64), "a lone LF at a block's start"},
      {Repeat("'", 1) + Repeat("0F ", 100) + "\n0F", "a quote open over several blocks"},
      {"$" + Repeat(" ", 62) + "0F" + Repeat("$0F ", 40), "dollars in a block"},
      {Repeat("x", 5000) + "0FF", "a line much longer than a block"},
      {Repeat("0A\r\n", 40000) + "0B\n0C\n", "the first lone LF beyond the first piece"},
      {Repeat("0A\n", 40000) + std::string("0B\0"
                                           "0C",
                                           5),
       "a NUL beyond the first piece"},
      {Repeat("'0A\r0B\n", 20000), "lone breaks of both kinds in every block"},
  };
  TTempFolder folder;
  for (const TFileCase& c : cases) ExpectSameAsWindow(folder, c.Bytes, c.Why);
}

TEST_P(TextConverterTest, MatchesTheWindowOnRandomFiles) {
  TTempFolder folder;
  // A fixed seed, so that a failing round comes up again on the next run.
  std::mt19937 random(20261220);
  std::uniform_int_distribution<std::size_t> size(0, 400);
  for (int round = 0; round < 1500; ++round) {
    const std::string text = RandomText(random, size(random), round % 4 == 0);
    ExpectSameAsWindow(folder, text, "random");
    if (HasFailure()) return;  // one input named is enough
  }
}

// The rules of the line rewriter as they read, one byte after the other, for comparison.
std::string ConvertLineByTheRules(std::string line) {
  // Replaced over the whole line before anything else, so the look-ahead below meets a blank. This
  // holds inside quotes too.
  for (char& ch : line)
    if (static_cast<unsigned char>(ch) == 0x8A) ch = ' ';
  const auto ident = [](unsigned char ch) {
    return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') ||
           ch == '_';
  };
  // Both quote characters flip the same flag, so either one closes what the other opened. The
  // token flag is left alone by quotes and quoted text: in "x'0F'0F" the token opened by x is
  // still open after the second quote, and the last 0 stays.
  bool inQuote = false, inToken = false;
  std::string out;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto ch = static_cast<unsigned char>(line[i]);
    char put = line[i];
    if (ch == '"' || ch == '\'') {
      inQuote = !inQuote;
    } else if (inQuote) {
    } else if (inToken) {
      // The byte that ends a token is not looked at again as a possible start. In "a$0F" the
      // dollar only closes the token of a, so the 0 after it is rewritten and the line becomes
      // "a$$F".
      inToken = ident(ch);
    } else if (ch == '$') {
      // A dollar outside a token opens one, which keeps the 0 of "$0F" as it is.
      inToken = true;
    } else if (ch == '0') {
      // A 0 that ends the line has no next byte and stays. Otherwise one byte replaces one byte,
      // so the line keeps its length: "0Fh" becomes "$Fh". The token opens in either case, which
      // keeps the second 0 of "0x0F".
      if (i + 1 < line.size() && IsHexChar(static_cast<unsigned char>(line[i + 1]))) put = '$';
      inToken = true;
    } else {
      inToken = ident(ch);
    }
    out += put;
  }
  return out;
}

TEST_P(TextConverterTest, ConvertLineFollowsTheRulesOnRandomLines) {
  std::mt19937 random(4096);
  std::uniform_int_distribution<std::size_t> size(0, 300);
  // Lines of up to 300 bytes span several blocks of 64, so quotes and tokens have to carry over
  // from one block to the next.
  for (int round = 0; round < 3000; ++round) {
    const std::string line = RandomText(random, size(random), true);  // CR, LF, NUL are bytes too
    ASSERT_EQ(ConvertLine(line), ConvertLineByTheRules(line)) << "line " << ShowBytes(line);
  }
}

TEST_P(TextConverterTest, NothingIsTakenAfterTheNul) {
  TTextConverter converter;
  std::string out;
  EXPECT_TRUE(converter.Feed("0FF\n", out));
  EXPECT_FALSE(converter.Feed(std::string_view("0A\0"
                                               "0B\n",
                                               6),
                              out));
  EXPECT_FALSE(converter.Feed("0C\n", out));
  // The NUL cut the second line short after "0A", so its line break is still owed in the output.
  converter.Finish(out);
  EXPECT_EQ(out, "$FF\r\n$A\r\n");
  // Counted in input bytes over all pieces: 4 from the first Feed and 2 before the NUL in the
  // second. The CR added to the output does not count.
  EXPECT_EQ(converter.NulOffset(), std::optional<std::uint64_t>(6));
}

}  // namespace
