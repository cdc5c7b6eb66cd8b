// Names and messages made of the system's bytes, for the user to read. A file name from an old
// DOS archive may hold bytes that are not UTF-8 (0xE9, 0x8A): Qt turns each into the same
// replacement character, so that the name shown no longer tells which file it is.
#pragma once

#include <QString>

#include <string_view>

// The bytes as UTF-8 where they are; every byte that is not part of a valid UTF-8 character
// shown as \xHH (two capital hex digits), so that no two different names look alike.
QString ReadableText(std::string_view bytes);
