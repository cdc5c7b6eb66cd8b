// Converting a whole file's bytes the way opening it in the window and saving it at once would:
// line breaks made CR LF, the text ended at the first NUL byte, every line rewritten and followed
// by CR LF. Fed in pieces, so that the batch converter can stream files of any size.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class TTextConverter {
 public:
  // Appends to out the converted form of every line that piece completes. Returns false once the
  // first NUL byte has been reached; the rest of the input is then dropped.
  bool Feed(std::string_view piece, std::string& out);
  // Appends the converted last line, if the input did not end with a line break.
  void Finish(std::string& out);
  // Offset of the first NUL byte in the input fed so far, if there was one.
  std::optional<std::uint64_t> NulOffset() const;
};

// The whole conversion at once.
std::string ConvertFileBytes(std::string_view bytes);
