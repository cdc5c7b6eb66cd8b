// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/NulCutText.h"

std::string NulCutText(std::uint64_t offset) {
  return "the text ends at the NUL byte at offset " + std::to_string(offset);
}

// Dropped is read only when it is set. With Offset 10 and Dropped 1 the result is "the text ends
// at the NUL byte at offset 10; 1 byte dropped".
std::string NulCutSummary(const TNulCut& cut) {
  return NulCutText(cut.Offset) + "; " +
         (cut.Dropped
              ? std::to_string(*cut.Dropped) + (*cut.Dropped == 1 ? " byte" : " bytes") + " dropped"
              : std::string(NulCutRestNotRead));
}

std::string NulCutSentence(const std::string& path, const TNulCut& cut) {
  const std::string start =
      "The file " + path + " holds a NUL byte at offset " + std::to_string(cut.Offset);
  // Has to come before the tests below, which dereference Dropped.
  if (!cut.Dropped) return start + ": the text ends there, and the rest of the file was not read.";
  // A single byte is told without its number.
  if (*cut.Dropped == 1)
    return start + ": the text ends there, and the last byte of the file was not loaded.";
  return start + ": the text ends there, and the last " + std::to_string(*cut.Dropped) +
         " bytes of the file were not loaded.";
}
