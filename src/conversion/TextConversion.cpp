#include "conversion/TextConversion.h"

#include <cstring>

#include "document/LineBreaks.h"
#include "document/LineIndex.h"

namespace {

// Converted, then widened while still in the processor's cache.
constexpr std::ptrdiff_t PieceSize = std::ptrdiff_t{64} << 10;

}  // namespace

std::string_view TTextConverter::Convert(char* data, std::size_t size, bool last) {
  if (FDone) return {};
  if (!last && size <= 1) return {};  // the one byte waits for the next
  char* const end = data + (last ? size : size - 1);

  // Piece by piece, so that widening line breaks finds the piece still in the cache. The output
  // stays in data until the first line break that has to be widened.
  char* out = nullptr;
  char* textEnd = end;
  bool textEnds = last;
  for (char* p = data; p != end;) {
    char* const pieceEnd = end - p > PieceSize ? p + PieceSize : end;
    const bool pieceIsLast = last && pieceEnd == end;
    const bool afterCR = FScan.AfterCR;
    FScan.LoneBreak = false;
    char* const stop = ConvertLinesInPlace(p, pieceEnd, pieceIsLast, FScan);
    const bool nul = stop != pieceEnd;
    if (FScan.LoneBreak && out == nullptr) out = StartWide(data, p, size);
    if (out != nullptr) {
      const int next = nul || pieceIsLast ? NoNextByte : static_cast<unsigned char>(*pieceEnd);
      out = WidenLineBreaks(p, stop, afterCR, next, out);
    }
    if (nul) {  // the text ends before its first NUL byte; the rest is dropped
      FNulOffset = FConverted + static_cast<std::uint64_t>(stop - data);
      FScan.Changed = true;
      textEnd = stop;
      textEnds = true;
      break;
    }
    p = pieceEnd;
  }

  FConverted += static_cast<std::uint64_t>(textEnd - data);
  FDone = textEnds;
  if (textEnd != data) FEndsWithBreak = IsBreakByte(static_cast<unsigned char>(textEnd[-1]));
  const bool addFinalBreak = textEnds && !FEndsWithBreak;
  if (out != nullptr || addFinalBreak) FScan.Changed = true;
  if (out == nullptr && !addFinalBreak) return {data, static_cast<std::size_t>(textEnd - data)};
  if (out == nullptr) out = StartWide(data, textEnd, size);
  if (addFinalBreak) {
    std::memcpy(out, LineBreak.data(), LineBreak.size());
    out += LineBreak.size();
  }
  return {FWide.get(), static_cast<std::size_t>(out - FWide.get())};
}

// Makes room for the widened output of size input bytes, and moves the converted bytes before
// upTo there, as they are.
char* TTextConverter::StartWide(const char* data, const char* upTo, std::size_t size) {
  const std::size_t needed = WidenedCapacity(size) + LineBreak.size();
  if (FWideCapacity < needed) {
    FWide.reset(new char[needed]);
    FWideCapacity = needed;
  }
  const auto kept = static_cast<std::size_t>(upTo - data);
  std::memcpy(FWide.get(), data, kept);
  return FWide.get() + kept;
}

bool TTextConverter::Feed(std::string_view piece, std::string& out) {
  if (FDone) return !FNulOffset;
  FPending.append(piece);
  out.append(Convert(FPending.data(), FPending.size(), false));
  if (FDone) {
    FPending.clear();
  } else if (!FPending.empty()) {
    FPending.erase(0, FPending.size() - 1);
  }
  return !FNulOffset;
}

void TTextConverter::Finish(std::string& out) {
  out.append(Convert(FPending.data(), FPending.size(), true));
  FPending.clear();
}

std::string ConvertFileBytes(std::string_view bytes) {
  std::string text(bytes);
  TTextConverter converter;
  const std::string_view result = converter.Convert(text.data(), text.size(), true);
  if (result.data() != text.data()) return std::string(result);
  text.resize(result.size());
  return text;
}
