// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The review form of a conversion: a unified diff of a file against what the converter would make
// of it, with three lines of context, as `diff -u` prints them. Lines are compared as text; what is
// not a line's text (line breaks that become CR LF, a missing last line break, the text cut at a
// NUL byte) is told in note lines after the file's hunks, so that an LF file does not show every
// line. Each diff line keeps the line break the file has, so that `patch -p0` or `git apply -p0`
// of the output changes the text the way -i would, line breaks aside; a file cut at a NUL byte,
// which -i leaves alone, gets its note and no hunks.
//
// The file is streamed: memory holds a few pieces of it however long its lines or hunks are. A
// hunk's lines are read twice, once to find the hunk and its length (which its header gives
// first), once to print it; a pipe's bytes, which can be read only once, are kept for that from
// the oldest line a hunk may still print on, in memory while they are few, beyond that in an
// unnamed temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "document/Exceptions.h"

inline constexpr int DiffContextLines = 3;

// The temporary file that holds a pipe's long hunk failed: neither the file diffed nor the output
// did.
class ETemporaryFileError : public EStreamError {
 public:
  using EStreamError::EStreamError;
  const char* ClassName() const noexcept override { return "ETemporaryFileError"; }
};

// Receives the diff text piece by piece.
using TDiffSink = std::function<void(std::string_view)>;

// Reads fd to its end (a pipe or device, which may never end, up to its first NUL byte) and writes
// to sink the diff of the file called name against its conversion: nothing when the conversion
// would leave the file as it is. Returns whether it would change it. expectedSize is the size a
// regular file must deliver (as OpenForLoad gives it), else 0. Names that patch or git apply
// would misread are quoted in the headers and notes. EReadError when a read fails or the file
// delivers less than expected; ETemporaryFileError when the temporary file fails.
bool WriteConversionDiff(const std::string& name, int fd, std::uint64_t expectedSize,
                         const TDiffSink& sink);
// The same, the file read in pieces of at most pieceSize bytes: for tests of what the end of a
// piece may split.
bool WriteConversionDiff(const std::string& name, int fd, std::uint64_t expectedSize,
                         const TDiffSink& sink, std::size_t pieceSize);
