#include "conversion/LineRewriter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct TRewriteCase {
  std::string Input;
  std::string Output;  // empty string in the table means unchanged
  const char* Why;
};

std::string Unchanged() { return "\x01"; }

// Every row: input, expected output, and what the row shows.
const TRewriteCase RewriteCases[] = {
    {"mov ax,0FFh", "mov ax,$FFh", "literal with the h suffix: the suffix stays"},
    {"mov ax,0A5", "mov ax,$A5", "literal without suffix"},
    {"and al,0fh", "and al,$fh", "lower-case digits count too"},
    {"0FFh", "$FFh", "literal at the start of the line"},
    {"mov ax,-0FFh", "mov ax,-$FFh", "a sign is a separator"},
    {"mov ax,[bx+0Ah]", "mov ax,[bx+$Ah]", "brackets and plus are separators"},
    {"mov ax,0x1F", Unchanged(), "x is no hexadecimal digit"},
    {"mov ax,0x0F", Unchanged(), "the second 0 is inside the first 0's token"},
    {"mov cx,010", "mov cx,$10", "a decimal with a leading zero is rewritten too"},
    {"00", "$0", "a 0 before a 0; the second is inside the token"},
    {"mov ax,0", Unchanged(), "0 as the last character stays"},
    {"0", Unchanged(), "a single 0"},
    {"push 0 ;none", Unchanged(), "a 0 followed by a blank stays"},
    {"0 0", Unchanged(), "two lone zeros"},
    {"mov al,0h", Unchanged(), "a 0 followed by a non-hex letter stays"},
    {"mov ax,var01", Unchanged(), "a 0 inside an identifier stays"},
    {"mov ax,buf0FF", Unchanged(), "identifier followed by digits"},
    {"mov ax,10FFh", Unchanged(), "a literal beginning with another digit"},
    {"1.05", "1.$5", "a full stop ends the token"},
    {"mov ax,$0FF", Unchanged(), "a 0 right after $ is inside the $ token"},
    {"mov ax,$+0Ah", "mov ax,$+$Ah", "the $ token ends at the plus"},
    {"$$0F", "$$$F", "the second $ ends the first token and opens none"},
    {"a$0F", "a$$F", "a $ ending an identifier opens no token"},
    {"mov _0F,0Bh", "mov _0F,$Bh", "underscore is an identifier character"},
    {"0_0", Unchanged(), "underscore and 0 after a lone 0 stay in its token"},
    {"db 'A0FF',0FFh", "db 'A0FF',$FFh", "single-quoted text is copied"},
    {"db \"0FF\",0Ah", "db \"0FF\",$Ah", "double-quoted text is copied"},
    {"db 'abc\",0FFh", "db 'abc\",$FFh", "a double quote closes a single quote"},
    {"db \"it's\",0FFh", Unchanged(), "the apostrophe closes, the last quote reopens"},
    {"db 'abc,0FFh", Unchanged(), "an open quote protects the rest of the line"},
    {"mov al,0FFh ;don't 0FFh", "mov al,$FFh ;don't 0FFh", "an apostrophe in a comment"},
    {";set to 0FFh", ";set to $FFh", "a comment without quotes is rewritten"},
    {"'abc'0FF", "'abc'$FF", "after a closing quote a 0 can open a literal"},
    {"x'abc'0FF", Unchanged(), "the token open before the quote is open after it"},
    {"0'0F'", Unchanged(), "a 0 before a quote stays"},
    {"#0Fh", "#$Fh", "the number sign is no identifier character"},
    {"\tmov\tal,0Fh", "\tmov\tal,$Fh", "tabs are copied and separate tokens"},
    {"mov\x8A" "al,0Ah", "mov al,$Ah", "0x8A becomes a blank before the scan"},
    {"db '\x8A'", "db ' '", "0x8A becomes a blank between quotes too"},
    {"0\x8A" "F", "0 F", "the look-ahead sees the blank that replaced 0x8A"},
    {"\xE9" "0F", "\xE9$F", "a byte at or above 0x80 is no identifier character"},
    {"ab\xE9" "0F", "ab\xE9$F", "a byte at or above 0x80 ends a token"},
    {"", "", "the empty line stays empty"},
};

TEST(ConvertLine, RewritesEveryTableRow) {
  for (const auto& row : RewriteCases) {
    const std::string expected = row.Output == Unchanged() ? row.Input : row.Output;
    EXPECT_EQ(ConvertLine(row.Input), expected) << "input: " << row.Input << " (" << row.Why << ")";
  }
}

}  // namespace
