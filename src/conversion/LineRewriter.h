// The line rewriter: hexadecimal literals written with a leading zero become the dollar notation
// (0FFh -> $FFh), and every byte 0x8A becomes a blank. Nothing else changes, and the length stays.
#pragma once

#include <cstddef>
#include <string>

// 0-9, A-F, a-f: the byte after a 0 must be one of these for the 0 to become $.
bool IsHexChar(unsigned char ch);

// Takes the line by value: the rewrite happens on this private copy, never on the caller's string.
std::string ConvertLine(std::string line);

// The same rewrite on a line held in the caller's buffer (no CR LF in it), for the batch
// converter, which rewrites a file's lines where they were read.
void ConvertLineInPlace(char* line, std::size_t size);
