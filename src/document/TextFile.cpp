// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/TextFile.h"

// The file form, the same on every system: the reading through TFileReader, the save through the
// system's TFileSaver.
#include <algorithm>
#include <string>
#include <vector>

#include "document/Exceptions.h"
#include "document/FileSaver.h"
#include "document/LineIndex.h"

namespace {

constexpr std::size_t ReadChunkSize = std::size_t{1} << 20;
// A save is written in pieces this large, so that its progress can be told and it can be stopped.
constexpr std::size_t SavePieceSize = std::size_t{4} << 20;

}  // namespace

TNulCut NulCutAt(std::uint64_t offset, std::uint64_t fileSize) {
  TNulCut cut{offset, std::nullopt};
  if (fileSize > offset) cut.Dropped = fileSize - offset;
  return cut;
}

TLoadedText LoadText(const std::string& path, std::size_t capacity, TLoadSource source,
                     const TProgress& progress) {
  std::uint64_t expected = 0;
  const TFileDescriptor file = OpenForLoad(path, expected, source);

  TLoadedText result;
  // Room for the whole text at once, so that it is never copied to grow: every byte may become
  // two (a lone LF made CR LF), and a last line may get its break. Room not written to takes no
  // memory.
  const std::uint64_t room =
      std::min<std::uint64_t>(expected, capacity / 2 + 1) * 2 + LineBreak.size();
  if (expected != 0 && room <= result.Text.max_size())
    result.Text.reserve(static_cast<std::size_t>(room));
  TLineBreakNormaliser normaliser;
  std::vector<char> chunk(ReadChunkSize);
  TFileReader reader(file.Get(), expected);
  for (;;) {
    const std::uint64_t offset = reader.BytesRead();
    const std::size_t got = reader.Read(chunk.data(), chunk.size());
    if (got == 0) break;
    std::size_t nulAt = 0;
    const bool goOn = normaliser.Feed({chunk.data(), got}, result.Text, &nulAt);
    if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
    if (!goOn) {
      // Reading stops here: /dev/zero would never end.
      result.Cut = NulCutAt(offset + nulAt, expected);
      return result;
    }
    ReportProgress(progress, reader.BytesRead(), expected);
  }
  normaliser.Finish(result.Text);
  if (result.Text.size() > capacity) throw EInvalidOperation(Messages::TextExceedsCapacity);
  return result;
}

void SaveText(const std::string& path, std::string_view text, const TProgress& progress) {
  // A document's save must never hang on a FIFO that nobody reads.
  TFileSaver saver(path, std::nullopt, TReaderWait::Never);
  std::size_t done = 0;
  do {  // an empty text too is written, once
    const std::size_t piece = std::min(SavePieceSize, text.size() - done);
    saver.Write(text.substr(done, piece));
    done += piece;
    ReportProgress(progress, done, text.size());
  } while (done < text.size());
  saver.Commit();
}
