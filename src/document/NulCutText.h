// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// How a text cut at its first NUL byte is told. The words live here once; each place that tells
// of a cut adds only its own part: the converter its "warning: NAME: ", the diff the line and
// what -i does, the window its advice about saving.
#pragma once

#include <cstdint>
#include <string>

#include "document/TextFile.h"  // TNulCut

// For a pipe or a device, read no further than its NUL: it may never end.
inline constexpr const char* NulCutRestNotRead = "the rest was not read";

// "the text ends at the NUL byte at offset N": how a line of the converter or its diff begins.
std::string NulCutText(std::uint64_t offset);

// The converter's warning after the name: NulCutText, then "; N bytes dropped" or, for a pipe or
// a device, "; the rest was not read".
std::string NulCutSummary(const TNulCut& cut);

// The window's sentence, naming the file by path as the window shows it: "The file PATH holds a
// NUL byte at offset N: the text ends there, and ..." what of the file was left out.
std::string NulCutSentence(const std::string& path, const TNulCut& cut);
