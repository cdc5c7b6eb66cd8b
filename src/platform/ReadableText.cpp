// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/ReadableText.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char32_t LastCodePoint = 0x10FFFF;
constexpr char32_t FirstSurrogate = 0xD800;
constexpr char32_t LastSurrogate = 0xDFFF;

// The length of the valid UTF-8 character at the start of bytes, and the character; 0 when
// none starts there (a stray continuation byte, an overlong form, a surrogate, a cut sequence).
std::size_t ValidCharacter(std::string_view bytes, char32_t& character) {
  const auto lead = static_cast<std::uint8_t>(bytes[0]);
  std::size_t length = 0;
  char32_t smallest = 0;
  if (lead < 0x80) {
    character = lead;
    return 1;
  }
  if ((lead & 0xE0) == 0xC0) {
    length = 2;
    smallest = 0x80;
    character = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3;
    smallest = 0x800;
    character = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4;
    smallest = 0x10000;
    character = lead & 0x07;
  } else {
    return 0;
  }
  if (bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const auto next = static_cast<std::uint8_t>(bytes[i]);
    if ((next & 0xC0) != 0x80) return 0;
    character = (character << 6) | (next & 0x3F);
  }
  if (character < smallest || character > LastCodePoint ||
      (character >= FirstSurrogate && character <= LastSurrogate))
    return 0;
  return length;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Whether bytes start with \x and two hex digits.
bool StartsWithEscape(std::string_view bytes) {
  constexpr std::size_t EscapeLength = 4;  // \xHH
  return bytes.size() >= EscapeLength && bytes[0] == '\\' && bytes[1] == 'x' &&
         IsHexDigit(bytes[2]) && IsHexDigit(bytes[3]);
}

bool IsControl(char32_t character) {
  constexpr char32_t FirstPrintable = 0x20;
  constexpr char32_t Delete = 0x7F;
  return character < FirstPrintable || character == Delete;
}

QString Readable(std::string_view bytes, bool controlsEscaped) {
  static constexpr char HexDigits[] = "0123456789ABCDEF";
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  while (!bytes.empty()) {
    char32_t character = 0;
    const std::size_t length = ValidCharacter(bytes, character);
    if (length == 0 || StartsWithEscape(bytes) || (controlsEscaped && IsControl(character))) {
      const auto byte = static_cast<std::uint8_t>(bytes[0]);
      text += u"\\x";
      text += QLatin1Char(HexDigits[byte >> 4]);
      text += QLatin1Char(HexDigits[byte & 0x0F]);
      bytes.remove_prefix(1);
      continue;
    }
    const char32_t one[] = {character};
    text += QString::fromUcs4(one, 1);
    bytes.remove_prefix(length);
  }
  return text;
}

}  // namespace

QString ReadableText(std::string_view bytes) {
  return Readable(bytes, false);
}

QString ReadableName(std::string_view bytes) {
  return Readable(bytes, true);
}

std::optional<std::string> BytesOfReadableText(const QString& text) {
  constexpr int HexBase = 16;
  constexpr qsizetype EscapeLength = 4;  // \xHH
  const QByteArray utf8 = text.toUtf8();
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(utf8.size()));
  // The text with its escapes' digits made capitals, as ReadableText writes them.
  QByteArray shown;
  shown.reserve(utf8.size());
  for (qsizetype i = 0; i < utf8.size(); ++i) {
    const std::string_view rest(utf8.constData() + i, static_cast<std::size_t>(utf8.size() - i));
    if (StartsWithEscape(rest)) {
      bytes += static_cast<char>(utf8.mid(i + 2, 2).toInt(nullptr, HexBase));
      shown += utf8.mid(i, 2) + utf8.mid(i + 2, 2).toUpper();
      i += EscapeLength - 1;
    } else {
      bytes += utf8[i];
      shown += utf8[i];
    }
  }
  // Any other form (a valid character written as \xHH, say) is not how such a name is shown.
  const QString expected = QString::fromUtf8(shown);
  if (ReadableText(bytes) != expected && ReadableName(bytes) != expected) return std::nullopt;
  return bytes;
}
