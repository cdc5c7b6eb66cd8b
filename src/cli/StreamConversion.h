// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Streaming one input through the converter: read in pieces, each converted in place and handed to
// a sink. Reading a piece, converting it and writing it into the page cache cost about the same, so
// for a large input the three overlap: a regular file larger than a piece is read ahead on a thread
// of its own, from the second piece on another thread writes each piece while the next ones are
// read and converted, and a helper converts the second half of each large piece beside the first.
// An input of one piece starts no thread, and a thread that can't start (a limit on processes or
// memory) leaves its work to the converting thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "document/TextFile.h"  // TNulCut

// Takes converted bytes, in order; may throw, which ends the stream with that exception.
using TSink = std::function<void(std::string_view)>;

struct TStreamed {
  bool Changed = false;  // the conversion differs from the input's bytes
  // Where the text ended, at its first NUL byte, and how much of the input it left out (as
  // ExpectedSize tells it: unknown without one).
  std::optional<TNulCut> Cut;
  std::uint64_t BytesRead = 0;
};

struct TStreamOptions {
  std::size_t PieceSize = std::size_t{1} << 20;
  // Pieces in flight at most, between the reading and the writing: enough to keep all busy.
  std::size_t Depth = 4;
  // A regular file's size when opened: an input that ends before it has failed. 0: none told.
  std::uint64_t ExpectedSize = 0;
  // A piece of at least this many bytes, of an input of more than one, is converted in two parts
  // at once, on the converting thread and on a helper of its own. 0: never.
  std::size_t SplitFrom = std::size_t{256} << 10;
  // Stop reading at the first difference: Changed is then all that counts.
  bool UntilChanged = false;
};

// Reads fd to its end (or its first NUL byte) and hands the conversion to sink, which may be
// empty: then nothing is written, as for a check. Throws EReadError when a read fails or the input
// ends short, or what the sink threw; the bytes converted before a failed read are still written.
TStreamed ConvertStream(int fd, const TSink& sink, const TStreamOptions& options = {});
