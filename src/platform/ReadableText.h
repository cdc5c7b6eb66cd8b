// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Names and messages made of the system's bytes, for the user to read. A file name from an old
// DOS archive may hold bytes that are not UTF-8 (0xE9, 0x8A): Qt turns each into the same
// replacement character, so that the name shown no longer tells which file it is.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

// The bytes as UTF-8 where they are; every byte that is not part of a valid UTF-8 character
// shown as \xHH (two capital hex digits), so that no two different names look alike. A backslash
// that would read as the start of such an escape (followed by x and two hex digits) is shown as
// \x5C.
QString ReadableText(std::string_view bytes);

// ReadableText for a name shown on one line (a caption): control bytes too (a line break, a tab,
// DEL) are shown as \xHH.
QString ReadableName(std::string_view bytes);

// The bytes a text shown by ReadableText or ReadableName stands for: each \xHH (hex digits of
// either case) becomes its byte, the rest its UTF-8. Nothing when the text is not how either
// shows those bytes (a name typed with a literal "\x41" in it, say), so that such a text is
// taken as written.
std::optional<std::string> BytesOfReadableText(const QString& text);
