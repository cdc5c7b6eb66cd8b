// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The words that tell of a text cut at its NUL byte, as the converter, its diff and the window
// show them: a file of known size, and a pipe or device whose rest was not read.
#include "document/NulCutText.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

struct TNulCutCase {
  const char* Why;
  TNulCut Cut;
  std::string Summary;
  std::string Sentence;  // for the file /a/b.asm
};

const TNulCutCase NulCutCases[] = {
    {"a file: what was dropped is counted",
     {3, 4},
     "the text ends at the NUL byte at offset 3; 4 bytes dropped",
     "The file /a/b.asm holds a NUL byte at offset 3: the text ends there, and the last 4 bytes "
     "of the file were not loaded."},
    {"the NUL alone at the end of a file",
     {0, 1},
     "the text ends at the NUL byte at offset 0; 1 byte dropped",
     "The file /a/b.asm holds a NUL byte at offset 0: the text ends there, and the last byte of "
     "the file was not loaded."},
    {"a pipe or device: the rest was not read",
     {12345678901, std::nullopt},
     "the text ends at the NUL byte at offset 12345678901; the rest was not read",
     "The file /a/b.asm holds a NUL byte at offset 12345678901: the text ends there, and the rest "
     "of the file was not read."},
};

TEST(NulCutText, EachFormSaysWhereTheTextEndsAndWhatWasLeftOut) {
  for (const TNulCutCase& c : NulCutCases) {
    EXPECT_EQ(NulCutSummary(c.Cut), c.Summary) << c.Why;
    EXPECT_EQ(NulCutSentence("/a/b.asm", c.Cut), c.Sentence) << c.Why;
  }
  // The diff's note begins so, and goes on with the line the NUL is on.
  EXPECT_EQ(NulCutText(12), "the text ends at the NUL byte at offset 12");
}

}  // namespace
