// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Exhaustive inputs: every string of up to maxLength characters over a small alphabet, shortest
// first, so that each rule meets each other rule in every order.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Calls visit(input) for each string; stops at the first fatal failure (an ASSERT in visit).
template <typename Visit>
void ForEveryString(std::string_view alphabet, std::size_t maxLength, Visit visit) {
  std::vector<std::size_t> digits;
  for (std::size_t length = 0; length <= maxLength; ++length) {
    digits.assign(length, 0);
    for (;;) {
      std::string input;
      for (const std::size_t d : digits) input += alphabet[d];
      visit(input);
      if (::testing::Test::HasFatalFailure()) return;
      std::size_t i = 0;
      while (i < length && ++digits[i] == alphabet.size()) digits[i++] = 0;
      if (i == length) break;
    }
  }
}
