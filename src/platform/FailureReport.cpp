// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/FailureReport.h"

#include <algorithm>

std::string TitleFromProgramPath(std::string_view path) {
  // Only "/" separates folders here: on Linux a backslash is an ordinary character of a name.
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  name = name.substr(0, name.find('.'));
  std::string title(name);
  // Byte-wise and locale-free, so that the title does not depend on the user's settings.
  std::transform(title.begin() + std::min<std::size_t>(1, title.size()), title.end(),
                 title.begin() + std::min<std::size_t>(1, title.size()), [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                 });
  return title;
}

std::string ErrorBoxText(std::string_view message) {
  std::string text(message);
  if (!text.empty() && static_cast<unsigned char>(text.back()) > static_cast<unsigned char>('.'))
    text += '.';
  return text;
}

std::string StartupFailureText(std::string_view className, std::string_view message) {
  return std::string(className) + ": " + ErrorBoxText(message);
}
