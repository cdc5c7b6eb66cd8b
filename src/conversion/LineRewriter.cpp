// The scan applies its rules to every byte in order, but a run of bytes that are neither a quote,
// a $ nor a 0 is skipped in one step: such bytes are copied unchanged, and afterwards the scan is
// inside a token exactly when the run's last byte is an identifier character. Only quotes, $ and 0
// need the rules one at a time, which is what keeps the rewrite near the speed of a copy.
#include "conversion/LineRewriter.h"

#include "document/ByteSearch.h"

namespace {

constexpr char Dollar = '$';
constexpr char Zero = '0';
constexpr unsigned char NonBreakingByte = 0x8A;  // becomes a blank before the scan

bool IsQuote(unsigned char ch) { return ch == '"' || ch == '\''; }

bool IsIdentChar(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') || ch == '_' ||
         (ch >= 'a' && ch <= 'z');
}

}  // namespace

bool IsHexChar(unsigned char ch) {
  return (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'F') || (ch >= 'a' && ch <= 'f');
}

void ConvertLineInPlace(char* line, std::size_t size) {
  char* const end = line + size;

  // Pre-pass, everywhere, quotes included: the look-ahead after a 0 must see the blank.
  for (char* p = line; (p = ByteSearch::FindAny<NonBreakingByte>(p, end)) != end; ++p) *p = ' ';

  bool inQuote = false;
  bool inToken = false;
  char* p = line;
  while (p != end) {
    if (inQuote) {
      // Inside quotes every byte is copied; only the next quote matters.
      p = ByteSearch::FindAny<'"', '\''>(p, end);
      if (p == end) break;
    } else {
      char* next = ByteSearch::FindAny<'"', '\'', Dollar, Zero>(p, end);
      if (next != p) inToken = IsIdentChar(static_cast<unsigned char>(next[-1]));
      p = next;
      if (p == end) break;
    }

    const auto ch = static_cast<unsigned char>(*p);
    if (IsQuote(ch)) {
      inQuote = !inQuote;  // a token open before the quote stays open
    } else if (inToken) {  // outside quotes from here on: inside, the search stops only at quotes
      inToken = IsIdentChar(ch);  // a $ ends the token and opens none
    } else if (ch == Dollar) {
      inToken = true;
    } else {  // the 0 opens a token; it becomes $ when a hexadecimal digit follows
      if (p + 1 != end && IsHexChar(static_cast<unsigned char>(p[1]))) *p = Dollar;
      inToken = true;
    }
    ++p;
  }
}

std::string ConvertLine(std::string line) {
  ConvertLineInPlace(line.data(), line.size());
  return line;
}
