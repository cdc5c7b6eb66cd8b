// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The one line-break rule, as the load and the batch converter use it: every way of scanning the
// processor offers must give what the rule one byte at a time gives, at every place of a block.
#include "document/LineBreaks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "EveryScanWay.h"
#include "ShowBytes.h"
#include "vector/ScanWays.h"

namespace {

// The rule read plainly: CR LF, a lone CR and a lone LF each become CR LF; the text ends at a NUL.
std::string ReferenceNormalise(std::string_view in) {
  std::string out;
  for (std::size_t i = 0; i < in.size() && in[i] != '\0'; ++i) {
    if (in[i] == '\r') {
      out += "\r\n";
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else if (in[i] == '\n') {
      out += "\r\n";
    } else {
      out += in[i];
    }
  }
  return out;
}

// Mostly breaks of every kind, in runs and alone, so that pairs split across blocks and pieces.
std::string RandomBreaks(std::mt19937& random, std::size_t size, bool withNul) {
  static constexpr std::string_view Bytes = "\r\n\r\n\r\nab \x8A";
  std::uniform_int_distribution<std::size_t> pick(0, Bytes.size() - 1);
  std::uniform_int_distribution<int> nul(0, 999);
  std::string text(size, ' ');
  for (char& ch : text) ch = withNul && nul(random) == 0 ? '\0' : Bytes[pick(random)];
  return text;
}

class WideningEveryWay : public TEveryScanWay {};

INSTANTIATE_TEST_SUITE_P(LineBreaks, WideningEveryWay, testing::ValuesIn(ScanWaysOfProcessor()),
                         ScanWayTestName);

TEST_P(WideningEveryWay, WidensLikeTheRuleOnRandomText) {
  std::mt19937 random(7310);
  std::uniform_int_distribution<std::size_t> size(0, 600);
  for (int round = 0; round < 2000; ++round) {
    const std::string text = RandomBreaks(random, size(random), false);
    std::vector<char> out(WidenedCapacity(text.size()));
    char* const end =
        WidenLineBreaks(text.data(), text.data() + text.size(), false, NoNextByte, out.data());
    ASSERT_EQ(std::string(out.data(), end), ReferenceNormalise(text)) << ShowBytes(text);
  }
}

TEST_P(WideningEveryWay, WidensAPairSplitAtEveryPlaceOfABlock) {
  // A CR that ends a range pairs with the LF after it (next); an LF that starts one pairs with
  // the CR before it (afterCR).
  for (std::size_t at = 0; at <= 200; ++at) {
    const std::string text = std::string(at, 'a') + "\r\n" + std::string(200 - at, 'b');
    for (const std::size_t cut : {at, at + 1, at + 2}) {
      std::vector<char> out(WidenedCapacity(text.size()));
      const char* const first = text.data();
      const char* const split = first + cut;
      char* middle = WidenLineBreaks(
          first, split, false, split != first + text.size() ? *split : NoNextByte, out.data());
      char* const end = WidenLineBreaks(split, first + text.size(),
                                        cut != 0 && text[cut - 1] == '\r', NoNextByte, middle);
      ASSERT_EQ(std::string(out.data(), end), text) << "pair at " << at << ", cut at " << cut;
    }
  }
}

TEST_P(WideningEveryWay, NormalisesInEveryPiecesLikeTheRule) {
  std::mt19937 random(7311);
  std::uniform_int_distribution<std::size_t> size(0, 900);
  std::uniform_int_distribution<std::size_t> piece(1, 150);
  for (int round = 0; round < 1000; ++round) {
    const std::string text = RandomBreaks(random, size(random), round % 3 == 0);
    TLineBreakNormaliser normaliser;
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
      const std::size_t length = std::min(piece(random), text.size() - at);
      std::size_t nulAt = 0;
      if (!normaliser.Feed(std::string_view(text).substr(at, length), out, &nulAt)) {
        ASSERT_EQ(at + nulAt, text.find('\0')) << ShowBytes(text);
        break;
      }
      at += length;
    }
    normaliser.Finish(out);
    ASSERT_EQ(out, ReferenceNormalise(text)) << ShowBytes(text);
  }
}

}  // namespace
