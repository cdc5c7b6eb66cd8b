// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "conversion/LineRewriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "EveryScanWay.h"
#include "EveryString.h"
#include "ShowBytes.h"

namespace {

struct TRewriteCase {
  std::string Input;
  std::string Output;  // empty string in the table means unchanged
  const char* Why;
};

std::string Unchanged() {
  return "\x01";
}

// Every row: input, expected output, and what the row shows.
const TRewriteCase RewriteCases[] = {
    {"mov ax,0FFh", "mov ax,$FFh", "literal with the h suffix: the suffix stays"},
    {"mov ax,0A5", "mov ax,$A5", "literal without suffix"},
    {"and al,0fh", "and al,$fh", "lower-case digits count too"},
    {"0FFh", "$FFh", "literal at the start of the line"},
    {"mov ax,-0FFh", "mov ax,-$FFh", "a sign is a separator"},
    {"mov ax,[bx+0Ah]", "mov ax,[bx+$Ah]", "brackets and plus are separators"},
    {"mov ax,0x1F", Unchanged(), "x is no hexadecimal digit"},
    {"mov ax,0x0F", Unchanged(), "the second 0 is inside the first 0's token"},
    {"mov cx,010", "mov cx,$10", "a decimal with a leading zero is rewritten too"},
    {"00", "$0", "a 0 before a 0; the second is inside the token"},
    {"mov ax,0", Unchanged(), "0 as the last character stays"},
    {"0", Unchanged(), "a single 0"},
    {"push 0 ;none", Unchanged(), "a 0 followed by a blank stays"},
    {"0 0", Unchanged(), "two lone zeros"},
    {"mov al,0h", Unchanged(), "a 0 followed by a non-hex letter stays"},
    {"mov ax,var01", Unchanged(), "a 0 inside an identifier stays"},
    {"mov ax,buf0FF", Unchanged(), "identifier followed by digits"},
    {"mov ax,10FFh", Unchanged(), "a literal beginning with another digit"},
    {"1.05", "1.$5", "a full stop ends the token"},
    {"mov ax,$0FF", Unchanged(), "a 0 right after $ is inside the $ token"},
    {"mov ax,$+0Ah", "mov ax,$+$Ah", "the $ token ends at the plus"},
    {"$$0F", "$$$F", "the second $ ends the first token and opens none"},
    {"a$0F", "a$$F", "a $ ending an identifier opens no token"},
    {"mov _0F,0Bh", "mov _0F,$Bh", "underscore is an identifier character"},
    {"0_0", Unchanged(), "underscore and 0 after a lone 0 stay in its token"},
    {"db 'A0FF',0FFh", "db 'A0FF',$FFh", "single-quoted text is copied"},
    {"db \"0FF\",0Ah", "db \"0FF\",$Ah", "double-quoted text is copied"},
    {"db 'abc\",0FFh", "db 'abc\",$FFh", "a double quote closes a single quote"},
    {"db \"it's\",0FFh", Unchanged(), "the apostrophe closes, the last quote reopens"},
    {"db 'abc,0FFh", Unchanged(), "an open quote protects the rest of the line"},
    {"mov al,0FFh ;don't 0FFh", "mov al,$FFh ;don't 0FFh", "an apostrophe in a comment"},
    {";set to 0FFh", ";set to $FFh", "a comment without quotes is rewritten"},
    {"'abc'0FF", "'abc'$FF", "after a closing quote a 0 can open a literal"},
    {"x'abc'0FF", Unchanged(), "the token open before the quote is open after it"},
    {"0'0F'", Unchanged(), "a 0 before a quote stays"},
    {"#0Fh", "#$Fh", "the number sign is no identifier character"},
    {"\tmov\tal,0Fh", "\tmov\tal,$Fh", "tabs are copied and separate tokens"},
    {"mov\x8A"
     "al,0Ah",
     "mov al,$Ah", "0x8A becomes a blank before the scan"},
    {"db '\x8A'", "db ' '", "0x8A becomes a blank between quotes too"},
    {"0\x8A"
     "F",
     "0 F", "the look-ahead sees the blank that replaced 0x8A"},
    {"\xE9"
     "0F",
     "\xE9$F", "a byte at or above 0x80 is no identifier character"},
    {"ab\xE9"
     "0F",
     "ab\xE9$F", "a byte at or above 0x80 ends a token"},
    {"", "", "the empty line stays empty"},
};

// The rules written out plainly, one byte at a time, as the oracle for the fast scan.
std::string ReferenceConvert(std::string line) {
  const auto isQuote = [](unsigned char ch) { return ch == '"' || ch == '\''; };
  const auto isHex = [](unsigned char ch) {
    return std::string_view("0123456789ABCDEFabcdef").find(static_cast<char>(ch)) !=
               std::string_view::npos &&
           ch != 0;
  };
  const auto isIdent = [&](unsigned char ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
           ch == '_';
  };
  for (char& ch : line)
    if (static_cast<unsigned char>(ch) == 0x8A) ch = ' ';
  std::string out;
  bool inQuote = false;
  bool inToken = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto ch = static_cast<unsigned char>(line[i]);
    if (isQuote(ch)) {
      out += static_cast<char>(ch);
      inQuote = !inQuote;
    } else if (inQuote) {
      out += static_cast<char>(ch);
    } else if (inToken) {
      inToken = isIdent(ch);
      out += static_cast<char>(ch);
    } else if (ch == '$') {
      out += '$';
      inToken = true;
    } else if (ch == '0') {
      const bool hexFollows = i + 1 < line.size() && isHex(static_cast<unsigned char>(line[i + 1]));
      out += hexFollows ? '$' : '0';
      inToken = true;
    } else {
      out += static_cast<char>(ch);
      inToken = isIdent(ch);
    }
  }
  return out;
}

TEST(ConvertLine, ReferenceAgreesWithTheTable) {
  // The oracle must itself be right before it judges the fast scan.
  for (const auto& row : RewriteCases) {
    const std::string expected = row.Output == Unchanged() ? row.Input : row.Output;
    EXPECT_EQ(ReferenceConvert(row.Input), expected)
        << "input: " << row.Input << " (" << row.Why << ")";
  }
}

TEST(IsHexChar, HoldsExactlyTheHexadecimalDigits) {
  const std::string_view digits = "0123456789ABCDEFabcdef";
  int count = 0;
  for (int byte = 0; byte <= 0xFF; ++byte) {
    const bool expected =
        byte != 0 && digits.find(static_cast<char>(byte)) != std::string_view::npos;
    EXPECT_EQ(IsHexChar(static_cast<unsigned char>(byte)), expected) << "byte " << byte;
    count += IsHexChar(static_cast<unsigned char>(byte)) ? 1 : 0;
  }
  EXPECT_EQ(count, 22);
}

// Random lines drawn mostly from the bytes the rules care about, so that quotes, tokens, zeros
// before digits and the 0x8A pre-pass meet in every order; now and then any byte at all.
class TLineSource {
 public:
  explicit TLineSource(unsigned seed) : FRandom(seed) {}

  std::string Next() {
    static constexpr std::string_view Interesting = "00000$$\"\"''AFaf09x_Zz \t,+.;#h\x8A\x8A\xE9";
    std::uniform_int_distribution<int> lengthKind(0, 9);
    // Mostly short lines; some long enough to cross several 16-byte blocks of the fast search.
    const int kind = lengthKind(FRandom);
    const std::size_t maxLength = kind < 6 ? 12 : kind < 9 ? 70 : 400;
    const std::size_t length = std::uniform_int_distribution<std::size_t>(0, maxLength)(FRandom);
    std::uniform_int_distribution<int> pick(0, static_cast<int>(Interesting.size()) + 3);
    std::uniform_int_distribution<int> anyByte(0, 0xFF);
    std::string line;
    for (std::size_t i = 0; i < length; ++i) {
      const int choice = pick(FRandom);
      line += choice < static_cast<int>(Interesting.size()) ? Interesting[choice]
                                                            : static_cast<char>(anyByte(FRandom));
    }
    return line;
  }

 private:
  std::mt19937 FRandom;
};

constexpr unsigned PropertySeed = 20241;
constexpr int PropertyLines = 200000;

TEST(ConvertLine, KeepsItsPropertiesOnRandomLines) {
  TLineSource source(PropertySeed);
  for (int n = 0; n < PropertyLines; ++n) {
    const std::string input = source.Next();
    const std::string copy = input;
    const std::string once = ConvertLine(input);
    const std::string where = "line " + std::to_string(n) + " of seed " +
                              std::to_string(PropertySeed) + ": " + ShowBytes(input);
    ASSERT_EQ(input, copy) << "the caller's string changed, " << where;
    ASSERT_EQ(once.size(), input.size()) << "length changed, " << where;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (once[i] == input[i]) continue;
      const bool blank = static_cast<unsigned char>(input[i]) == 0x8A && once[i] == ' ';
      const bool dollar = input[i] == '0' && once[i] == '$';
      ASSERT_TRUE(blank || dollar)
          << "byte " << i << " became " << ShowBytes({&once[i], 1}) << ", " << where;
    }
    ASSERT_EQ(ConvertLine(once), once) << "a second rewrite changed more, " << where;
  }
}

TEST(ConvertLine, MatchesTheByteByByteRulesOnRandomLines) {
  TLineSource source(PropertySeed + 1);
  for (int n = 0; n < PropertyLines; ++n) {
    const std::string input = source.Next();
    ASSERT_EQ(ConvertLine(input), ReferenceConvert(input))
        << "line " << n << " of seed " << PropertySeed + 1 << ": " << ShowBytes(input);
  }
}

TEST(ConvertLine, MatchesTheByteByByteRulesOnEveryShortLine) {
  // Every line of up to five bytes over the bytes that steer the scan: each pair and triple of
  // rules meets in every order.
  constexpr std::string_view Alphabet = "0$'\"Ax_ \x8A\xE9";
  constexpr std::size_t MaxLength = 5;
  ForEveryString(Alphabet, MaxLength, [](const std::string& input) {
    ASSERT_EQ(ConvertLine(input), ReferenceConvert(input)) << "input: " << ShowBytes(input);
  });
}

TEST(ConvertLine, MatchesTheByteByByteRulesAcrossSearchBlocks) {
  // The fast scan skips plain bytes in blocks; what decides a 0 is the byte before it, which may
  // lie at any place in a block, or in the block before.
  const struct {
    char Filler;
    const char* Why;
  } fillers[] = {{'a', "an identifier runs up to the 0"},
                 {' ', "a blank stands before the 0"},
                 {'\xE9', "a high byte stands before the 0"}};
  for (const auto& filler : fillers) {
    for (std::size_t before = 0; before <= 40; ++before) {
      for (const std::string_view tail : {"0F", "0", "$0F", "'0F'0F",
                                          "0\x8A"
                                          "F",
                                          "x0F"}) {
        const std::string input = std::string(before, filler.Filler) + std::string(tail) +
                                  std::string(before % 7, filler.Filler);
        ASSERT_EQ(ConvertLine(input), ReferenceConvert(input))
            << "input: " << ShowBytes(input) << " (" << filler.Why << ")";
      }
    }
  }
}

TEST(ConvertLineInPlace, RewritesLikeConvertLine) {
  TLineSource source(PropertySeed + 2);
  for (int n = 0; n < PropertyLines / 4; ++n) {
    const std::string input = source.Next();
    std::string buffer = input;
    ConvertLineInPlace(buffer.data(), buffer.size());
    ASSERT_EQ(buffer, ConvertLine(input)) << "input: " << ShowBytes(input);
  }
}

TEST(ConvertLineInPlace, TouchesNothingPastTheGivenSize) {
  // The line ends at size even when the buffer goes on: no look-ahead past it, no pre-pass
  // past it. Each row: buffer, size, buffer afterwards.
  const struct {
    std::string Buffer;
    std::size_t Size;
    std::string After;
    const char* Why;
  } cases[] = {
      {"0F", 1, "0F", "a 0 that ends the line stays, whatever follows in the buffer"},
      {"x 0F", 3, "x 0F", "the same after a blank"},
      {"0F\x8A", 2, "$F\x8A", "0x8A past the end is not the line's"},
      {"\x8A\x8A", 1, " \x8A", "only the line's 0x8A becomes a blank"},
      {"0F0F", 0, "0F0F", "an empty line changes nothing"},
  };
  for (const auto& row : cases) {
    std::string buffer = row.Buffer;
    ConvertLineInPlace(buffer.data(), row.Size);
    EXPECT_EQ(buffer, row.After) << "buffer " << ShowBytes(row.Buffer) << ", size " << row.Size
                                 << " (" << row.Why << ")";
  }
}

TEST(ConvertLineInPlace, TakesTheEmptyLineOfAnEmptyView) {
  // An empty string_view may carry no buffer at all; the sanitizers watch this call.
  const std::string_view empty;
  ConvertLineInPlace(const_cast<char*>(empty.data()), empty.size());
  EXPECT_EQ(ConvertLine(std::string(empty)), "");
}

// Every way of scanning the processor offers, down to one byte at a time: the block scan must
// give the bytes of the rules one byte at a time, wherever in a block the rules meet.
class EveryScanWay : public TEveryScanWay {};

INSTANTIATE_TEST_SUITE_P(ScanWays, EveryScanWay, testing::ValuesIn(ScanWaysOfProcessor()),
                         ScanWayTestName);

TEST_P(EveryScanWay, RewritesEveryTableRow) {
  for (const auto& row : RewriteCases) {
    const std::string expected = row.Output == Unchanged() ? row.Input : row.Output;
    EXPECT_EQ(ConvertLine(row.Input), expected) << "input: " << row.Input << " (" << row.Why << ")";
  }
}

TEST_P(EveryScanWay, MatchesTheByteByByteRulesOnRandomLines) {
  TLineSource source(PropertySeed + 3);
  for (int n = 0; n < PropertyLines / 4; ++n) {
    const std::string input = source.Next();
    ASSERT_EQ(ConvertLine(input), ReferenceConvert(input)) << "input: " << ShowBytes(input);
  }
}

TEST_P(EveryScanWay, SettlesEveryDollarAtEveryPlaceOfABlock) {
  // A $ flips the token state: a run of them, quoted bytes between them, or an identifier before
  // them decide whether the 0 after them opens a literal. Each tail starts at every place of a
  // block and of the block after, so that the run crosses from one block into the next.
  const std::string_view tails[] = {"$0F",
                                    "$$0F",
                                    "$$$0F",
                                    "a$0F",
                                    "a$$0F",
                                    "$'x'0F",
                                    "$'x'$0F",
                                    "'$'0F",
                                    "$a0F",
                                    "$ 0F",
                                    "0$0F",
                                    "$0$0F",
                                    "$\x8A"
                                    "0F",
                                    "_$$$$$0F",
                                    "$\"$\"$0F",
                                    "$'\x8A'0F"};
  for (const char filler : {' ', 'a', '$'}) {
    for (std::size_t before = 0; before <= 130; ++before) {
      for (const std::string_view tail : tails) {
        const std::string input =
            std::string(before, filler) + std::string(tail) + std::string(before % 5, ' ') + "0F";
        ASSERT_EQ(ConvertLine(input), ReferenceConvert(input)) << "input: " << ShowBytes(input);
      }
    }
  }
}

TEST_P(EveryScanWay, ConvertsManyLinesAsEachLineAlone) {
  // Lines joined by CR LF, LF and CR, rewritten in one buffer: each line as ConvertLine would.
  TLineSource source(PropertySeed + 4);
  const std::string_view breaks[] = {"\r\n", "\n", "\r"};
  for (int round = 0; round < 300; ++round) {
    std::string text, expected;
    for (int n = 0; n < 20; ++n) {
      std::string line = source.Next();
      std::replace_if(
          line.begin(), line.end(), [](char ch) { return ch == '\r' || ch == '\n' || ch == 0; },
          'x');
      const std::string_view lineBreak = breaks[static_cast<std::size_t>(n + round) % 3];
      text += line + std::string(lineBreak);
      expected += ReferenceConvert(line) + std::string(lineBreak);
    }
    TLinesScan scan;
    ASSERT_EQ(ConvertLinesInPlace(text.data(), text.data() + text.size(), true, scan),
              text.data() + text.size());
    ASSERT_EQ(text, expected) << "round " << round;
  }
}

}  // namespace
