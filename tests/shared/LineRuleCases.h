// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// One table of line-rule cases for every line list: the core's TTextLines and the text area's
// TMemoStrings must give exactly the same results, so both run these.
//
//   CheckLineRules([] { return std::make_unique<TTextLines>(); });
//
// make() returns a std::unique_ptr<TStrings> (or a pointer to a subclass) holding an empty text;
// it is called several times per case group. Failures are gtest EXPECTs naming the case.
// Include it as "LineRuleCases.h" with ${PROJECT_SOURCE_DIR}/tests/shared on the include path.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ShowBytes.h"
#include "TempFolder.h"
#include "document/TStrings.h"

namespace LineRules {

// Checks a line list against tables of byte-exact cases: loading, appending, reading past the end,
// clearing, assigning and saving. CheckLineRules writes each case's bytes into a temporary folder,
// loads or fills a fresh list from make(), and compares its text, count and lines with the row.
// Breaks of any kind become CR LF on loading, an unterminated last line stays so, and the text
// ends at the first NUL. The load table and the helpers sit in LineRules; the append, assign and
// save tables are local to the check that loops over them.
struct TLoadCase {
  const char* Name;
  std::string File;  // bytes of the file
  std::string Text;  // text after loading
  // The lines without their breaks. A final break ends the last line and does not start another:
  // "a\r\n" is one line, "a\r\n\r\n" is two.
  std::vector<std::string> Lines;
  // Empty when the file holds no NUL. Dropped counts from the NUL itself to the end of the file:
  // "a\0b\r\nc" is 6 bytes with its NUL at offset 1, so 5 are dropped.
  std::optional<TNulCut> Cut;
};

inline const std::vector<TLoadCase>& LoadCases() {
  using namespace std::string_literals;
  // A literal with a NUL inside needs the s suffix, or the string would be built only up to that
  // NUL. The byte-order mark is split from the "a" after it because a hex escape takes every hex
  // digit that follows, and "a" is one. In the last row "\n\r\r\n\n" reads as LF, CR, CR LF, LF:
  // four breaks, so four empty lines.
  static const std::vector<TLoadCase> cases = {
      {"an empty file has no lines", "", "", {}, {}},
      {"one unterminated line", "a", "a", {"a"}, {}},
      {"one terminated line", "a\r\n", "a\r\n", {"a"}, {}},
      {"an empty last line before the final break", "a\r\n\r\n", "a\r\n\r\n", {"a", ""}, {}},
      {"a single break is one empty line", "\r\n", "\r\n", {""}, {}},
      {"a lone LF becomes CR LF", "a\nb", "a\r\nb", {"a", "b"}, {}},
      {"a lone CR becomes CR LF", "a\rb", "a\r\nb", {"a", "b"}, {}},
      {"LF CR is two breaks", "a\n\rb", "a\r\n\r\nb", {"a", "", "b"}, {}},
      {"CR CR LF is two breaks", "a\r\r\nb", "a\r\n\r\nb", {"a", "", "b"}, {}},
      {"the text ends at the first NUL", "a\0b\r\nc"s, "a", {"a"}, TNulCut{1, 5}},
      {"a NUL first gives an empty text", "\0a\r\n"s, "", {}, TNulCut{0, 4}},
      {"a final lone CR is a break", "a\r", "a\r\n", {"a"}, {}},
      {"a final lone LF is a break", "a\n", "a\r\n", {"a"}, {}},
      {"a byte-order mark stays as characters of line 0",
       "\xEF\xBB\xBF"
       "a\r\nb",
       "\xEF\xBB\xBF"
       "a\r\nb",
       {"\xEF\xBB\xBF"
        "a",
        "b"},
       {}},
      {"only breaks of every kind", "\n\r\r\n\n", "\r\n\r\n\r\n\r\n", {"", "", "", ""}, {}},
  };
  return cases;
}

// The count comes first because Get gives an empty line past the end: a list that lost a final
// empty line would otherwise pass. The ASSERT leaves only this helper, so the caller goes on with
// its next check.
template <typename List>
void ExpectLines(const List& list, const std::vector<std::string>& lines, const std::string& name) {
  ASSERT_EQ(list.Count(), static_cast<int>(lines.size())) << name;
  for (std::size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(list.Get(static_cast<int>(i)), lines[i]) << name << ", line " << i;
}

// Every byte but NUL, CR and LF, each on a line of its own: a list that converts between code
// pages or character sets anywhere loses some of them.
inline std::string EveryByteFile() {
  std::string file;
  // An int, since an unsigned char would wrap from 0xFF to 0 and the loop would never end.
  for (int ch = 1; ch <= 0xFF; ++ch) {
    if (ch == '\r' || ch == '\n') continue;
    file += static_cast<char>(ch);
    file += "\r\n";
  }
  return file;
}

}  // namespace LineRules

// Groups share only the folder and its files; each case takes a new list, so nothing carries over
// from one to the next. An ASSERT failing directly in this body ends the whole check, while the
// EXPECTs let the later cases run.
template <typename MakeList>
void CheckLineRules(MakeList make) {
  using namespace LineRules;
  TTempFolder folder;
  const std::string path = folder.Path("file.asm");

  // Loading: text, line count, lines and where a NUL cut the text.
  for (const auto& row : LoadCases()) {
    const std::string name = std::string("load ") + ShowBytes(row.File) + ": " + row.Name;
    // The same path serves every load; writing replaces the whole file, so no bytes of the
    // previous case remain.
    WriteFileBytes(path, row.File);
    auto list = make();
    const std::optional<TNulCut> cut = list->LoadFromFile(path);
    EXPECT_EQ(std::string(list->Text()), row.Text) << name;
    ExpectLines(*list, row.Lines, name);
    // An ASSERT, because the offsets below read row.Cut, which must not be done when the row
    // expects no cut.
    ASSERT_EQ(cut.has_value(), row.Cut.has_value()) << name << ": NUL cut reported";
    if (cut) {
      EXPECT_EQ(cut->Offset, row.Cut->Offset) << name << ": offset of the NUL";
      EXPECT_EQ(cut->Dropped, row.Cut->Dropped) << name << ": bytes dropped";
    }
  }

  {
    const std::string name = "every byte 0x01-0xFF but CR and LF, loaded and saved";
    WriteFileBytes(path, EveryByteFile());
    auto list = make();
    list->LoadFromFile(path);
    // 255 byte values less CR and LF.
    EXPECT_EQ(list->Count(), 253) << name;
    EXPECT_EQ(std::string(list->Text()), EveryByteFile()) << name;
    EXPECT_EQ(list->Get(0x8A - 3), "\x8A") << name << ": line of byte 0x8A";
    const std::string saved = folder.Path("saved.txt");
    list->SaveToFile(saved);
    EXPECT_EQ(ReadFileBytes(saved), EveryByteFile()) << name;
  }

  {
    const std::string name = "an empty file loaded into a list that holds text";
    auto list = make();
    list->Add("old line");
    list->Add("another");
    WriteFileBytes(path, "");
    list->LoadFromFile(path);
    EXPECT_EQ(list->Count(), 0) << name;
    EXPECT_EQ(std::string(list->Text()), "") << name;
  }

  {
    const std::string name = "a file loaded into a list that holds text replaces it";
    auto list = make();
    list->Add("old line");
    WriteFileBytes(path, "new\nlines");
    list->LoadFromFile(path);
    EXPECT_EQ(std::string(list->Text()), "new\r\nlines") << name;
  }

  // Appending: each case starts from a text, appends one line and checks index, text and count.
  struct TAppendCase {
    const char* Name;
    std::string Start;  // loaded from a file, so that an unterminated last line can be had
    std::string Line;
    // The count before the append, in each row, even where the append adds no line to the count.
    int Index;
    std::string Text;
    int Count;
  };
  // After an empty text or a final break, the line goes in followed by CR LF. After an
  // unterminated line, CR LF goes in first and the new line stays unterminated: "a" and "b" give
  // "a\r\nb". With an empty line that leaves "a\r\n", so Add returns 1 while the count stays 1.
  const TAppendCase appendCases[] = {
      {"a line to an empty text", "", "x", 0, "x\r\n", 1},
      {"an empty line to an empty text", "", "", 0, "\r\n", 1},
      {"a line after a final break", "a\r\n", "b", 1, "a\r\nb\r\n", 2},
      {"an empty line after a final break", "a\r\n", "", 1, "a\r\n\r\n", 2},
      {"a line after an unterminated line: break first, still unterminated", "a", "b", 1, "a\r\nb",
       2},
      {"an empty line after an unterminated line only terminates it", "a", "", 1, "a\r\n", 1},
      {"a line after an empty line", "\r\n", "b", 1, "\r\nb\r\n", 2},
      {"a line after two unterminated lines", "a\r\nb", "c", 2, "a\r\nb\r\nc", 3},
  };
  for (const auto& row : appendCases) {
    const std::string name = std::string("append ") + ShowBytes(row.Line) + " to " +
                             ShowBytes(row.Start) + ": " + row.Name;
    WriteFileBytes(path, row.Start);
    auto list = make();
    list->LoadFromFile(path);
    EXPECT_EQ(list->Add(row.Line), row.Index) << name << ": returned index";
    EXPECT_EQ(std::string(list->Text()), row.Text) << name;
    EXPECT_EQ(list->Count(), row.Count) << name;
  }

  {
    const std::string name = "lines appended one by one";
    auto list = make();
    const std::vector<std::string> lines = {"mov ax,0FFh", "", "\tdb 'x'", ""};
    for (std::size_t i = 0; i < lines.size(); ++i)
      EXPECT_EQ(list->Add(lines[i]), static_cast<int>(i)) << name << ": index of line " << i;
    EXPECT_EQ(std::string(list->Text()), "mov ax,0FFh\r\n\r\n\tdb 'x'\r\n\r\n") << name;
    ExpectLines(*list, lines, name);
  }

  {
    const std::string name = "reading at or past the count gives an empty line";
    auto list = make();
    // An index past the end is no error, but its result looks like a real empty line; only Count
    // tells the two apart.
    EXPECT_EQ(list->Get(0), "") << name << ": empty list, index 0";
    list->Add("a");
    list->Add("b");
    EXPECT_EQ(list->Get(2), "") << name << ": index == count";
    EXPECT_EQ(list->Get(3), "") << name << ": index == count + 1";
    EXPECT_EQ(list->Get(1000000), "") << name << ": far past the count";
    EXPECT_EQ(list->Get(1), "b") << name << ": the last line is still there";
    WriteFileBytes(path, "a\r\nb");
    list->LoadFromFile(path);
    EXPECT_EQ(list->Get(2), "") << name << ": index == count, last line unterminated";
    EXPECT_EQ(list->Get(3), "") << name << ": index == count + 1, last line unterminated";
    EXPECT_EQ(list->Get(1), "b") << name << ": the unterminated last line";
  }

  // Long lines come back whole, however they got in.
  for (const std::size_t length :
       {std::size_t{4095}, std::size_t{4096}, std::size_t{4097}, std::size_t{100000}}) {
    std::string line;
    // The letters repeat every 26 characters, and 4096 is 157 * 26 + 14, so a 4096-character piece
    // read twice or left out shows as a jump in the alphabet, not only as a wrong length.
    for (std::size_t i = 0; i < length; ++i) line += static_cast<char>('A' + i % 26);
    const std::string name = "a line of " + std::to_string(length) + " characters read whole";
    {
      auto list = make();
      list->Add("before");
      list->Add(line);
      list->Add("after");
      EXPECT_EQ(list->Get(1), line) << name << " (appended)";
      EXPECT_EQ(list->Get(2), "after") << name << " (appended): the next line";
    }
    {
      // Lone LFs here, so loading also has to insert a CR on either side of the long line.
      WriteFileBytes(path, "before\n" + line + "\nafter");
      auto list = make();
      list->LoadFromFile(path);
      EXPECT_EQ(list->Count(), 3) << name << " (loaded)";
      EXPECT_EQ(list->Get(1), line) << name << " (loaded)";
    }
  }

  {
    const std::string name = "clear";
    auto list = make();
    list->Clear();
    EXPECT_EQ(list->Count(), 0) << name << " of an empty list";
    list->Add("a");
    list->Add("");
    list->Clear();
    EXPECT_EQ(list->Count(), 0) << name;
    EXPECT_EQ(std::string(list->Text()), "") << name;
    EXPECT_EQ(list->Get(0), "") << name << ": line 0 afterwards";
    // Clearing must also forget the old line positions, or this append would get a later index.
    EXPECT_EQ(list->Add("b"), 0) << name << ": the next append is line 0";
    EXPECT_EQ(std::string(list->Text()), "b\r\n") << name << ": the next append";
  }

  // Assigning: the text becomes the source's lines, each followed by CR LF.
  struct TAssignCase {
    const char* Name;
    std::string Source;  // the source's text
    std::string Text;
  };
  // Sources use CR LF alone, so loading one from a file leaves its text unchanged. Assigning
  // differs from loading in the third row: "a\r\nb" gains a final break, yet the count stays 2.
  const TAssignCase assignCases[] = {
      {"an empty source", "", ""},
      {"terminated lines", "a\r\nb\r\n", "a\r\nb\r\n"},
      {"an unterminated last line gets its break", "a\r\nb", "a\r\nb\r\n"},
      {"an empty last line survives", "a\r\n\r\n", "a\r\n\r\n"},
      {"a single empty line", "\r\n", "\r\n"},
      {"empty lines in between", "\r\n\r\nx\r\n", "\r\n\r\nx\r\n"},
  };
  for (const auto& row : assignCases) {
    const std::string name = std::string("assign from ") + ShowBytes(row.Source) + ": " + row.Name;
    WriteFileBytes(path, row.Source);
    auto sameKind = make();
    sameKind->LoadFromFile(path);
    const TTextLines core(row.Source);
    // Each row is assigned from a list of the kind under test and from a TTextLines, as Assign
    // takes any TStrings. The casts give both pointers one type, which the braced list needs.
    for (const TStrings* source :
         {static_cast<const TStrings*>(sameKind.get()), static_cast<const TStrings*>(&core)}) {
      const char* const from = source == &core ? " (core list)" : " (same kind of list)";
      auto list = make();
      // Two lines that would show up in the text if Assign added to the list instead of replacing
      // it.
      list->Add("earlier text");
      list->Add("to be replaced");
      list->Assign(*source);
      EXPECT_EQ(std::string(list->Text()), row.Text) << name << from;
      EXPECT_EQ(list->Count(), source->Count()) << name << from;
      for (int i = 0; i < source->Count(); ++i)
        EXPECT_EQ(list->Get(i), source->Get(i)) << name << from << ", line " << i;
    }
  }

  // Saving: the file gets exactly the text, nothing added.
  struct TSaveCase {
    const char* Name;
    std::string Start;  // loaded from a file
    std::vector<std::string> Added;
    // One value serves for both comparisons because saving neither converts nor adds a final
    // break.
    std::string File;  // bytes of the saved file, which is also the text
  };
  const TSaveCase saveCases[] = {
      {"an empty text gives a 0-byte file", "", {}, ""},
      {"an unterminated last line stays unterminated", "a\nb", {}, "a\r\nb"},
      {"appended lines each end with CR LF", "", {"a", "", "b"}, "a\r\n\r\nb\r\n"},
      {"a line appended to an unterminated one", "a", {"b"}, "a\r\nb"},
      {"an empty last line", "a\r\n\r\n", {}, "a\r\n\r\n"},
  };
  for (const auto& row : saveCases) {
    const std::string name =
        std::string("save after loading ") + ShowBytes(row.Start) + ": " + row.Name;
    WriteFileBytes(path, row.Start);
    auto list = make();
    list->LoadFromFile(path);
    for (const auto& line : row.Added) list->Add(line);
    EXPECT_EQ(std::string(list->Text()), row.File) << name << ": the text";
    const std::string saved = folder.Path("saved.txt");
    // Longer than any file in the table: a save that wrote over it without truncating would leave
    // its tail behind.
    WriteFileBytes(saved, "an older and longer content that must not survive the save");
    list->SaveToFile(saved);
    EXPECT_EQ(ReadFileBytes(saved), row.File) << name;
  }
}
