// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A file's bytes through the load and the conversion pass: the line-break normaliser fed in two
// pieces gives what it gives fed whole; the converted text holds no NUL, ends every line with
// CR LF, keeps the line count and the length of every line; the streaming converter of the batch
// tool gives the same bytes, whole or fed in two pieces, and with each piece converted in two
// parts.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "conversion/ConversionPass.h"
#include "conversion/LineRewriter.h"
#include "conversion/TextConversion.h"
#include "document/TStrings.h"
#include "document/TextFile.h"

namespace {

std::string Normalise(std::string_view bytes, std::size_t split) {
  TLineBreakNormaliser normaliser;
  std::string text;
  if (normaliser.Feed(bytes.substr(0, split), text)) normaliser.Feed(bytes.substr(split), text);
  normaliser.Finish(text);
  return text;
}

// Does the part it is given at once, on the calling thread: the parts' order is then the same
// every run, as a fuzzer needs.
class TInlineHelper final : public TConversionHelper {
 public:
  bool Start(std::function<void()> work) override {
    work();
    return true;
  }
  void Wait() override {}
};

// In two calls (the first of split bytes and the byte held back), each split in two parts.
std::string ConvertInParts(std::string_view bytes, std::size_t split, TTextConverter& converter) {
  std::string copy(bytes);
  std::string out;
  TInlineHelper helper;
  const auto append = [&](const TConvertedParts& parts) {
    out.append(parts.First);
    out.append(parts.Second);
  };
  const bool twoCalls = split > 0 && split < copy.size();
  if (twoCalls) append(converter.Convert(copy.data(), split + 1, false, &helper, 1));
  const std::size_t rest = twoCalls ? split : 0;
  append(converter.Convert(copy.data() + rest, copy.size() - rest, true, &helper, 1));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The split point comes from the data, so that every place gets its turn.
  std::size_t split = 0;
  for (const char ch : bytes) split = split * 31 + static_cast<unsigned char>(ch);
  split = size == 0 ? 0 : split % (size + 1);

  const std::string whole = Normalise(bytes, size);
  FUZZ_CHECK(Normalise(bytes, split) == whole);
  FUZZ_CHECK(whole.find('\0') == std::string::npos);

  TTextLines document(whole);
  const int count = document.Count();
  const TTextLines loaded(whole);
  TTextLines scratch("Memo2\r\n");
  ConvertLines(document, scratch);

  const std::string_view text = document.Text();
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);
  FUZZ_CHECK(document.Count() == count);
  FUZZ_CHECK(text.empty() == (count == 0));
  FUZZ_CHECK(text.empty() || text.ends_with("\r\n"));
  std::size_t breaks = 0;
  for (std::size_t at = text.find("\r\n"); at != std::string_view::npos;
       at = text.find("\r\n", at + 2))
    ++breaks;
  FUZZ_CHECK(breaks == static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const std::string before = loaded.Get(i);
    const std::string after = document.Get(i);
    FUZZ_CHECK(after.size() == before.size());
    FUZZ_CHECK(after == ConvertLine(before));
  }

  FUZZ_CHECK(ConvertFileBytes(bytes) == text);
  TTextConverter converter;
  std::string streamed;
  if (converter.Feed(bytes.substr(0, split), streamed))
    converter.Feed(bytes.substr(split), streamed);
  converter.Finish(streamed);
  FUZZ_CHECK(streamed == text);
  const std::size_t nul = bytes.find('\0');
  FUZZ_CHECK(converter.NulOffset().has_value() == (nul != std::string_view::npos));
  FUZZ_CHECK(!converter.NulOffset() || *converter.NulOffset() == nul);

  TTextConverter inParts;
  FUZZ_CHECK(ConvertInParts(bytes, split, inParts) == text);
  FUZZ_CHECK(inParts.NulOffset() == converter.NulOffset());
  FUZZ_CHECK(inParts.Changed() == (text != bytes));
  return 0;
}
