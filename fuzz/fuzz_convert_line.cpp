// The line rewriter on any bytes: the length stays, only a 0 becoming $ or 0x8A becoming a blank
// differs, a second rewrite changes nothing, the caller's string is untouched, and the in-place
// form gives the same bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "conversion/LineRewriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const std::string copy = input;
  const std::string once = ConvertLine(input);

  FUZZ_CHECK(input == copy);
  FUZZ_CHECK(once.size() == input.size());
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (once[i] == input[i]) continue;
    const bool blank = static_cast<unsigned char>(input[i]) == 0x8A && once[i] == ' ';
    const bool dollar = input[i] == '0' && once[i] == '$';
    FUZZ_CHECK(blank || dollar);
  }
  FUZZ_CHECK(ConvertLine(once) == once);

  // In a buffer of exactly the line's size, so that ASan sees any look-ahead past its end.
  char* const buffer = new char[size];
  if (size != 0) std::copy(input.begin(), input.end(), buffer);
  ConvertLineInPlace(buffer, size);
  FUZZ_CHECK(std::string(buffer, size) == once);
  delete[] buffer;
  return 0;
}
