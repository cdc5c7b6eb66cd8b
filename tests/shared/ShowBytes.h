// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Bytes as a failing test prints them: printable ASCII as itself, every other byte as <hh>.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

inline std::string ShowBytes(std::string_view bytes) {
  constexpr std::size_t MaxShown = 200;  // a long input is named by its start and its size
  std::string shown;
  for (std::size_t i = 0; i < bytes.size() && i < MaxShown; ++i) {
    const auto ch = static_cast<unsigned char>(bytes[i]);
    if (ch >= 0x20 && ch < 0x7F && ch != '<') {
      shown += static_cast<char>(ch);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "<%02X>", ch);
      shown += hex;
    }
  }
  if (bytes.size() > MaxShown) shown += "... (" + std::to_string(bytes.size()) + " bytes)";
  return "\"" + shown + "\"";
}
