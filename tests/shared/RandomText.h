// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Random text for the conversion's tests: bytes drawn mostly from those the rules give a meaning
// to, so that quotes, tokens, breaks and NULs meet at every place of a block or a piece.
#pragma once

#include <random>
#include <string>
#include <string_view>

inline std::string RandomText(std::mt19937& random, std::size_t size, bool withNul) {
  static constexpr std::string_view Meaningful = "0000FFfa9x_$$'\"\r\n\r\n  ;,.+\x8A\xE9zZ";
  std::string text(size, ' ');
  std::uniform_int_distribution<int> pick(0, static_cast<int>(Meaningful.size()) - 1);
  std::uniform_int_distribution<int> any(0, 255);
  std::uniform_int_distribution<int> kind(0, 99);
  for (char& ch : text) {
    const int k = kind(random);
    ch = k < 70   ? Meaningful[static_cast<std::size_t>(pick(random))]
         : k < 97 ? 'a'
                  : static_cast<char>(any(random));
    if (!withNul && ch == '\0') ch = '0';
  }
  return text;
}
