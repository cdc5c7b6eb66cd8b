// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The text area on the real widget: its line list against the shared line rules, bytes through
// load, conversion and save, the keys that edit it, its font and its modified flag.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "GuiTestMain.h"
#include "LineRuleCases.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "conversion/ConversionPass.h"
#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/TStrings.h"
#include "platform/ScintillaCall.h"
#include "platform/TMemo.h"

namespace {

using namespace std::string_literals;

// The shared table wants a list it owns: this one owns the text area behind it.
struct TDeleteMemo {
  // The area that owns the list. The list comes only as a reference out of Lines(), so the deleter
  // ignores the pointer it is given and deletes the area instead; deleting the list itself would
  // free part of a living widget.
  TMemo* Memo;
  void operator()(TMemoStrings*) const { delete Memo; }
};
using TOwnedMemoLines = std::unique_ptr<TMemoStrings, TDeleteMemo>;

// The smart pointer's address is the list, its deleter carries the area, so the two travel as one.
// A caller may use the list only while it holds this pointer.
TOwnedMemoLines MakeMemoLines() {
  auto* memo = new TMemo;
  return TOwnedMemoLines(&memo->Lines(), TDeleteMemo{memo});
}

// Returns a copy of the bytes, so a result kept from before an edit can still be compared with the
// text after it.
std::string TextOf(const TMemo& memo) {
  return std::string(memo.Lines().Text());
}

// Goes through a real file, so a load sees the raw bytes, breaks and all. The name is fixed: a
// second call with the same folder overwrites the first file, which is fine because the load has
// finished by then.
void LoadBytes(TMemo& memo, const TTempFolder& folder, const std::string& bytes) {
  const std::string path = folder.Path("loaded.asm");
  WriteFileBytes(path, bytes);
  memo.Lines().LoadFromFile(path);
}

// Types text as a keyboard with those characters would; QTest's own typing knows only ASCII.
void TypeText(QWidget& widget, const QString& text) {
  // Takes one UTF-16 unit at a time. A character beyond U+FFFF would arrive as two halves, so the
  // inputs must stay below that; the euro sign and the Latin-1 letter used here do.
  for (const QChar ch : text) {
    // The key code says nothing, the character travels only in the event's text. That is how a key
    // outside ASCII reaches a widget, and the widget has to take the text rather than the code.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QApplication::sendEvent(&widget, &press);
    QApplication::sendEvent(&widget, &release);
  }
}

// Asks the widget's own undo history, which is what the Ctrl+Z key acts on. It stays apart from
// the Modified flag, and the tests check the two separately.
bool CanUndo(TMemo& memo) {
  return memo.SendScintilla(QsciScintillaBase::SCI_CANUNDO) != 0;
}

// A shown window holding the text area and one more focusable widget, so that a focus move has
// somewhere to go.
class TShownMemo {
 public:
  // Adding the widgets to the window's layout makes them children of FWindow, so nothing here
  // deletes them. The checks use EXPECT, because a constructor cannot return early the way ASSERT
  // needs.
  TShownMemo() {
    auto* layout = new QVBoxLayout(&FWindow);
    FMemo = new TMemo;
    FOther = new QLineEdit;
    layout->addWidget(FMemo);
    layout->addWidget(FOther);
    FWindow.resize(400, 300);
    FWindow.show();
    // A widget gets the keyboard focus only in the active window. Without this wait, the setFocus
    // below could come too early, and the hasFocus checks would depend on the window system's
    // timing.
    QApplication::setActiveWindow(&FWindow);
    EXPECT_TRUE(QTest::qWaitForWindowActive(&FWindow));
    FMemo->setFocus();
    QApplication::processEvents();
  }
  TMemo& Memo() { return *FMemo; }
  QWidget& Other() { return *FOther; }

 private:
  // Held by value and the owner of both widgets: its destructor deletes them, so the two pointers
  // below must not be deleted or used after it.
  QWidget FWindow;
  TMemo* FMemo;
  QLineEdit* FOther;
};

// ---- line rules and bytes

TEST(TMemoStrings, FollowsTheLineRules) {
  // The factory itself is passed, not a list, so the shared table can make lists as it needs them,
  // each with its own text area.
  CheckLineRules(MakeMemoLines);
}

TEST(TMemoStrings, EveryByteThroughLoadConversionAndSaveAsTheCoreDoes) {
  // Every byte 0x01-0xFF, CR and LF in all their forms included, with hexadecimal literals,
  // quotes and 0x8A among them, and no final break.
  std::string file = "mov ax,0FFh\n\tdb '0A5',0x1F\r\r\n";
  // A break follows every sixteenth byte, from 0x10 to 0xF0. The last group, 0xF1 to 0xFF, is only
  // 15 bytes long and so gets none, which leaves the file without a final break. Zero is left out
  // of the range.
  for (int ch = 1; ch <= 0xFF; ++ch) {
    file += static_cast<char>(ch);
    if (ch % 16 == 0) file += " 0A5h\r\n";
  }
  TTempFolder folder;
  const std::string path = folder.Path("every.asm");
  WriteFileBytes(path, file);

  TMemo memo1;
  TMemo memo2;
  // Gives the scratch list a line of its own first. The core's second list starts empty, so the
  // two can agree at the end only if the pass leaves nothing of this line behind.
  memo2.setProperty("lines", QStringList{"Memo2"});
  memo1.Lines().LoadFromFile(path);
  ConvertLines(memo1.Lines(), memo2.Lines());
  const std::string saved = folder.Path("saved.txt");
  // The pass writes its result back into its first list, so it is memo1 that is saved, after the
  // conversion.
  memo1.Lines().SaveToFile(saved);

  // The same load and pass on lists without a widget. Any difference from memo1 and memo2 then
  // comes from the text area and not from the conversion.
  TTextLines core1;
  TTextLines core2;
  core1.LoadFromFile(path);
  ConvertLines(core1, core2);

  // A third way to the same result, straight from the file's bytes. The saved file is held against
  // this one and the lists against the core's, so a failure tells whether the file or the lists
  // went astray.
  const std::string expected = ConvertFileBytes(file);
  EXPECT_EQ(ShowBytes(ReadFileBytes(saved)), ShowBytes(expected)) << "against ConvertFileBytes";
  EXPECT_EQ(ShowBytes(TextOf(memo1)), ShowBytes(std::string(core1.Text())))
      << "against the core's line lists";
  EXPECT_EQ(ShowBytes(std::string(memo2.Lines().Text())), ShowBytes(std::string(core2.Text())))
      << "the scratch list against the core's";
}

TEST(TMemoStrings, UserEditsBetweenAppendsAreCounted) {
  // The program's appends keep the line index; the user's edits must drop it, also an edit that
  // keeps the text's size.
  struct TCase {
    // Positions count bytes in "ab\r\ncd\r\n": 0 to 2 is "ab", 2 to 4 the first break, 8 the end.
    // Return over 0 to 2 gives "\r\n\r\ncd\r\n", still 8 bytes but three lines; two letters over 2
    // to 4 leave 8 bytes and one line.
    const char* Name;
    int SelectFrom;  // selection in "ab\r\ncd\r\n" before the keys, as byte positions
    int SelectTo;
    std::vector<Qt::Key> Keys;
  };
  const TCase cases[] = {
      {"a break typed at the end", 8, 8, {Qt::Key_Return}},
      {"a character typed at the end", 8, 8, {Qt::Key_X}},
      {"the last break deleted", 8, 8, {Qt::Key_Backspace}},
      {"a break typed over two characters: same size, one line more", 0, 2, {Qt::Key_Return}},
      {"two characters typed over a break: same size, one line less", 2, 4, {Qt::Key_X, Qt::Key_Y}},
  };
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    memo.Lines().Add("ab");
    memo.Lines().Add("cd");
    // Reading the count here makes the list know its lines before the keys arrive. An index
    // wrongly kept over the edit then shows up as a wrong count or line below.
    ASSERT_EQ(memo.Lines().Count(), 2) << row.Name << ": before the edit";
    memo.SendScintilla(QsciScintillaBase::SCI_SETSEL, static_cast<unsigned long>(row.SelectFrom),
                       static_cast<long>(row.SelectTo));
    for (Qt::Key key : row.Keys) QTest::keyClick(&memo, key);
    // Built afresh from the bytes after the keys, so its lines are found from scratch while the
    // area's come from whatever index it kept. The text comparison of the first round is therefore
    // trivial; the counts and lines are the real check.
    TTextLines expected{TextOf(memo)};
    // The second round appends to both lists, because an index dropped by the edit must also be
    // right again once the program goes on adding to it.
    for (const bool appended : {false, true}) {
      const std::string name = std::string(row.Name) + (appended ? ", then an append" : "");
      if (appended) {
        memo.Lines().Add("e");
        expected.Add("e");
      }
      EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes(std::string(expected.Text()))) << name;
      // Stops here on a mismatch, since the loop below would otherwise ask the area for lines it
      // may not have.
      ASSERT_EQ(memo.Lines().Count(), expected.Count()) << name;
      for (int i = 0; i < expected.Count(); ++i)
        EXPECT_EQ(memo.Lines().Get(i), expected.Get(i)) << name << ", line " << i;
    }
  }
}

TEST(TMemoStrings, AppendsIntoAHiddenAreaReachTheWidgetBeforeTheUserDoes) {
  // A hidden, empty text area in bulk mode gathers appends and hands them over at its next event
  // once shown.
  struct TCase {
    // The rows with an empty line matter because their text is nothing but breaks at that place:
    // {""} must come out as "\r\n", not as an empty text.
    const char* Name;
    std::vector<std::string> Lines;
  };
  const TCase cases[] = {
      {"two lines", {"ab", "cd"}},
      {"one empty line", {""}},
      {"an empty last line", {"x", ""}},
  };
  for (const auto& row : cases) {
    QWidget window;
    auto* memo = new TMemo(&window);
    // Hidden before the window is shown, so showing the window later would not bring the area up
    // by itself; the explicit show() below does.
    memo->hide();
    memo->Lines().SetBulkAppends(true);
    TTextLines expected;
    for (const auto& line : row.Lines) {
      // Add returns the index of the new line, which must count gathered lines too, although the
      // widget does not hold them yet.
      EXPECT_EQ(memo->Lines().Add(line), expected.Add(line)) << row.Name << ": index";
    }
    // Reading the text while hidden must give the gathered lines in full, so a reader need not
    // know where the bytes are kept.
    EXPECT_EQ(ShowBytes(TextOf(*memo)), ShowBytes(std::string(expected.Text())))
        << row.Name << ": while hidden";
    window.resize(300, 200);
    memo->resize(300, 200);
    memo->show();
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << row.Name;
    memo->setFocus();
    // The wait for the window has let events through by now, so the gathered lines must already be
    // in the widget. The length is asked of Scintilla directly, because the list would give the
    // right text in either state.
    const auto length = memo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    EXPECT_EQ(static_cast<std::size_t>(length), expected.Text().size())
        << row.Name << ": bytes in the widget once shown";
    EXPECT_FALSE(CanUndo(*memo)) << row.Name << ": the appends are not undoable";
    // A key typed now lands behind the last appended byte. Had the widget still been empty, the
    // "z" would come first or the appended lines would be lost.
    memo->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    QTest::keyClicks(memo, "z");
    EXPECT_EQ(ShowBytes(TextOf(*memo)), ShowBytes(std::string(expected.Text()) + "z"))
        << row.Name << ": typed at the end";
    // The "z" makes an unterminated last line. The expected count comes from a fresh list over the
    // same bytes, so the shared line rules decide whether it counts and not a number written here.
    EXPECT_EQ(memo->Lines().Count(), TTextLines(std::string(expected.Text()) + "z").Count())
        << row.Name << ": line count after typing";
  }
}

// Each row sends the area events it can get without being shown. The handing over is tied to being
// shown, so none of these may trigger it.
TEST(TMemoStrings, AHiddenAreaKeepsItsGatheredTextOnceWhateverEventsItGets) {
  // The scratch area of a large Open would otherwise hold the text twice over (its own bytes and
  // the widget's, with a style byte each): 0.4 GB more for a file of 300 MB.
  const std::vector<std::pair<const char*, std::function<void(TMemo&)>>> events = {
      {"a modal dialog shown and gone over its window",
       [](TMemo& memo) {
         // A modal dialog blocks the window it covers and unblocks it again when it goes, and both
         // changes reach the children of that window, the hidden area among them.
         QDialog dialog(memo.window());
         dialog.setWindowModality(Qt::ApplicationModal);
         dialog.show();
         QCoreApplication::processEvents();
         dialog.hide();
         QCoreApplication::processEvents();
       }},
      {"a change of the enabled state",
       [](TMemo& memo) {
         memo.window()->setEnabled(false);
         memo.window()->setEnabled(true);
         QCoreApplication::processEvents();
       }},
      {"its viewport asked to paint",
       [](TMemo& memo) {
         // Sent straight to the viewport, since a hidden widget would not be given such a request
         // by the window system.
         QEvent paint(QEvent::UpdateRequest);
         QCoreApplication::sendEvent(memo.viewport(), &paint);
       }},
  };
  for (const auto& [name, happen] : events) {
    QWidget window;
    window.resize(300, 200);
    auto* memo = new TMemo(&window);
    // An explicitly hidden child stays hidden when its window is shown, so the area gets the
    // events of a visible window without being visible itself.
    memo->hide();
    memo->Lines().SetBulkAppends(true);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window)) << name;
    TTextLines expected;
    for (const char* line : {"mov ax,$FFh", "", "db 1"}) {
      memo->Lines().Add(line);
      expected.Add(line);
    }
    happen(*memo);
    // Zero bytes in the widget while the list still gives the whole text: the text exists once, in
    // the list. The checks that follow make sure it was not simply dropped.
    EXPECT_EQ(memo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0)
        << name << ": the hidden area's widget took a copy of the text";
    EXPECT_EQ(ShowBytes(std::string(memo->Lines().Text())), ShowBytes(std::string(expected.Text())))
        << name;
    EXPECT_EQ(memo->Lines().Count(), expected.Count()) << name;
  }
}

// After Assign the scratch list only reads bytes that belong to the shown area. Each row then
// changes one side and states what both must hold, so the end of the loan is checked from either
// side.
TEST(TMemoStrings, AShownAreaTakesAGatheredTextWithoutASecondCopy) {
  // The conversion pass gathers a large text in its scratch list, and the shown area takes it:
  // a copy left in the scratch list would hold the whole text twice for as long as it is open.
  const std::string lines = "mov ax,$FFh\r\n\r\ndb 1\r\n";
  // Who acts after the hand-over. A change on the shown side empties the scratch list; an append
  // on the scratch side must first give it lines of its own, since the shown text may not change
  // with it.
  enum class TThen { Nothing, UserTypes, ScratchAppends, ScratchCleared, ShownReplaced };
  const struct {
    const char* Why;
    TThen Then;
    std::string Scratch;  // its text afterwards
    std::string Shown;
  } cases[] = {
      {"just taken", TThen::Nothing, lines, lines},
      {"a key typed in the shown area: the scratch list's lines go", TThen::UserTypes, "",
       "z" + lines},
      {"the scratch list appends: its lines are its own again", TThen::ScratchAppends,
       lines + "x\r\n", lines},
      {"the scratch list cleared", TThen::ScratchCleared, "", lines},
      {"the shown area replaced by the program", TThen::ShownReplaced, "", "new\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    // Never shown and without a window, as a scratch area would be. In bulk mode its lines stay
    // out of its widget, which the length check after Assign relies on.
    TMemo scratch;
    scratch.Lines().SetBulkAppends(true);
    for (const char* line : {"mov ax,$FFh", "", "db 1"}) scratch.Lines().Add(line);
    memo.Lines().Assign(scratch.Lines());
    EXPECT_EQ(TextOf(memo), lines);
    EXPECT_TRUE(memo.Modified());
    EXPECT_FALSE(CanUndo(memo));
    // Equal addresses prove that there is one copy; equal contents would not. The pointer
    // Scintilla gives holds only until the next change of the text, so it is compared at once and
    // not kept.
    EXPECT_EQ(static_cast<const void*>(scratch.Lines().Text().data()),
              memo.SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER))
        << "the scratch list reads the shown area's bytes";
    // The scratch area's own widget must be empty as well, or the second copy would merely sit in
    // another place.
    EXPECT_EQ(scratch.SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0);
    switch (c.Then) {
      case TThen::Nothing:
        break;
      case TThen::UserTypes:
        memo.SendScintilla(QsciScintillaBase::SCI_DOCUMENTSTART);
        QTest::keyClicks(&memo, "z");
        break;
      case TThen::ScratchAppends:
        // Here the borrowed lines have to be copied before the new one is added: the scratch list
        // ends with the old lines and "x", the shown area without it.
        scratch.Lines().Add("x");
        break;
      case TThen::ScratchCleared:
        scratch.Lines().Clear();
        break;
      case TThen::ShownReplaced:
        // Setting the property replaces the whole text by program, without any key, and must end
        // the loan just as typing does.
        memo.setProperty("lines", QStringList{"new"});
        break;
    }
    EXPECT_EQ(ShowBytes(TextOf(scratch)), ShowBytes(c.Scratch));
    // The count is checked apart from the text, because a list that has lost its lines could still
    // answer from an old line index.
    EXPECT_EQ(scratch.Lines().Count(), TTextLines(c.Scratch).Count());
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes(c.Shown));
  }
}

// Covers the hand-over with and without a list named as reader, with an empty text, and with one
// long enough to go over in several pieces.
TEST(TMemoStrings, AShownAreaTakesOverATextAndLendsItToItsReader) {
  // Open hands its converted text over whole: the shown area takes it (the memory of each piece
  // handed back as it goes in) and the scratch list reads its lines from there.
  std::string large;
  while (large.size() < (std::size_t{40} << 20)) large += "mov ax,$FFh\r\n\tdb 1,2,3\r\n";
  large += "last\r\n";
  const struct {
    const char* Why;
    std::string Text;
    bool WithReader;
  } cases[] = {
      {"a few lines", "mov ax,$FFh\r\n\r\ndb 1\r\n", true},
      {"more than two pieces of the hand-over", large, true},
      {"an empty text", "", true},
      {"no reader", "a\r\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    // Leaves both a text and an undo history behind, so the checks below show that the hand-over
    // replaces the one and ends the other.
    QTest::keyClicks(&memo, "typed before");
    TMemo scratch;
    scratch.setProperty("lines", QStringList{"Memo2"});
    scratch.Lines().SetBulkAppends(true);
    // Typing has set the flag. It is cleared so that a flag set by the hand-over itself would be
    // seen afterwards.
    memo.SetModified(false);
    // Without a reader the call gets a null pointer, and no other list may change: the scratch
    // area then keeps its "Memo2" line.
    memo.Lines().ReplaceAllTaking(c.Text, c.WithReader ? &scratch.Lines() : nullptr);
    // Compared with == inside EXPECT_TRUE, since EXPECT_EQ would print both texts on a failure,
    // and one row holds 40 MiB.
    EXPECT_TRUE(TextOf(memo) == c.Text) << "the shown text";
    EXPECT_EQ(memo.Lines().Count(), TTextLines(c.Text).Count());
    EXPECT_FALSE(memo.Modified()) << "the flag is the caller's";
    EXPECT_FALSE(CanUndo(memo));
    if (!c.WithReader) {
      EXPECT_EQ(TextOf(scratch), "Memo2\r\n") << "a list not named is left alone";
      continue;
    }
    EXPECT_TRUE(TextOf(scratch) == c.Text) << "the reader's lines";
    EXPECT_EQ(scratch.SendScintilla(QsciScintillaBase::SCI_GETLENGTH), 0)
        << "the reader's widget holds a copy";
    // An empty text has no bytes whose address could be compared, so this row relies on the text
    // and length checks alone.
    if (!c.Text.empty()) {
      EXPECT_EQ(static_cast<const void*>(scratch.Lines().Text().data()),
                memo.SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER))
          << "the reader reads the shown area's bytes";
    }
    // A key typed ends the loan, as after a pass.
    memo.SendScintilla(QsciScintillaBase::SCI_DOCUMENTSTART);
    QTest::keyClicks(&memo, "z");
    EXPECT_EQ(TextOf(scratch), "");
    EXPECT_TRUE(TextOf(memo) == "z" + c.Text);
  }
}

TEST(TMemoStrings, OnlyBulkModeKeepsAppendsOutOfTheWidget) {
  // Whether appends gather is the list's own mode, not the widget's being hidden; leaving the
  // mode hands the gathered text over as the program's own change.
  struct TCase {
    // Bulk turns the mode on before the appends, LeaveBulk turns it off after them, and InWidget
    // says whether Scintilla must hold the bytes at the end.
    const char* Name;
    bool Bulk;
    bool LeaveBulk;
    bool InWidget;
  };
  const TCase cases[] = {
      {"a hidden area not in bulk mode", false, false, true},
      {"a hidden area in bulk mode", true, false, false},
      {"a hidden area that left bulk mode", true, true, true},
  };
  for (const auto& row : cases) {
    QWidget window;
    auto* memo = new TMemo(&window);
    memo->hide();
    memo->Lines().SetBulkAppends(row.Bulk);
    TTextLines expected;
    for (const char* line : {"mov ax,0FFh", "", "db 1"}) {
      memo->Lines().Add(line);
      expected.Add(line);
    }
    // Leaving the mode has to move the gathered lines at once: no event is let through before the
    // length is read below.
    if (row.LeaveBulk) memo->Lines().SetBulkAppends(false);
    EXPECT_EQ(memo->Lines().BulkAppends(), row.Bulk && !row.LeaveBulk) << row.Name;
    const auto inWidget =
        static_cast<std::size_t>(memo->SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
    // All or nothing: the three lines make 13 + 2 + 6 = 21 bytes with their breaks, and the widget
    // must hold either all 21 or none.
    EXPECT_EQ(inWidget, row.InWidget ? expected.Text().size() : 0) << row.Name << ": widget bytes";
    EXPECT_EQ(ShowBytes(TextOf(*memo)), ShowBytes(std::string(expected.Text()))) << row.Name;
    EXPECT_EQ(memo->Lines().Count(), expected.Count()) << row.Name;
    // The flag must be set even in the row where the widget never saw the text, so it cannot rest
    // on the widget's own change notices alone.
    EXPECT_TRUE(memo->Modified()) << row.Name << ": the appends changed the text";
    EXPECT_FALSE(CanUndo(*memo)) << row.Name << ": the appends are not undoable";
  }
}

// ---- the conversion marks

// What the marks of a text area should answer, from the set of changed offsets.
struct TMarkModel {
  // Byte offsets from 0, each below Length. Inserted and Deleted keep both members in step, and an
  // edit of the memo must be repeated here with the same numbers.
  std::set<std::size_t> Changed;
  std::size_t Length;

  // The answer lies strictly after the position. With {1, 2, 4}, Next(1) is 2, Next(2) is 4 and
  // Next(4) is empty.
  std::optional<std::size_t> Next(std::size_t position) const {
    const auto at = Changed.upper_bound(position);
    return at == Changed.end() ? std::nullopt : std::optional(*at);
  }
  // The answer lies strictly before the position: lower_bound finds the first offset not below it,
  // and the one ahead of that is the answer. With {1, 2, 4}, Previous(4) is 2 and Previous(1) is
  // empty.
  std::optional<std::size_t> Previous(std::size_t position) const {
    const auto at = Changed.lower_bound(position);
    return at == Changed.begin() ? std::nullopt : std::optional(*std::prev(at));
  }
  // Grows the run from the position both ways for as long as the bytes are marked alike; End is
  // one past the last. With {1, 2, 4}, position 1 gives 1 to 3 converted and position 3 gives 3 to
  // 4 not converted.
  TConversionMarks::TMarkRun RunAt(std::size_t position) const {
    // At or past the end there is no byte to look at, so the answer is an empty, unconverted run
    // at the end of the text.
    if (position >= Length) return {Length, Length, false};
    const bool converted = Changed.contains(position);
    std::size_t start = position;
    while (start > 0 && Changed.contains(start - 1) == converted) --start;
    std::size_t end = position + 1;
    while (end < Length && Changed.contains(end) == converted) ++end;
    return {start, end, converted};
  }
  // A mark exactly at the insertion point moves along with its byte, and the new bytes are
  // unmarked. One byte put in at 2 turns {1, 2, 4} into {1, 3, 5}, so the run of 1 and 2 is split.
  void Inserted(std::size_t position, std::size_t length) {
    std::set<std::size_t> moved;
    for (const std::size_t at : Changed) moved.insert(at >= position ? at + length : at);
    Changed = std::move(moved);
    Length += length;
  }
  // Marks inside the deleted range go, those behind it move up. Deleting one byte at 2 turns {1,
  // 2, 4} into {1, 3}.
  void Deleted(std::size_t position, std::size_t length) {
    std::set<std::size_t> kept;
    for (const std::size_t at : Changed)
      if (at < position)
        kept.insert(at);
      else if (at >= position + length)
        kept.insert(at - length);
    Changed = std::move(kept);
    Length -= length;
  }
};

// Asks at every offset and also at Length itself, where there is no byte but the calls must still
// answer. The cost grows with the text, so the model texts are kept short.
void ExpectMarksAsModelled(TMemo& memo, const TMarkModel& model, const std::string& what) {
  // This loop must stay ahead of the one over the runs. Reading runs styles the waiting marks, and
  // the neighbour questions should first be asked while some of them still wait.
  for (std::size_t at = 0; at <= model.Length; ++at) {
    EXPECT_EQ(memo.Marks().NextChangedByte(at), model.Next(at)) << what << ": next after " << at;
    EXPECT_EQ(memo.Marks().PreviousChangedByte(at), model.Previous(at))
        << what << ": previous before " << at;
  }
  for (std::size_t at = 0; at <= model.Length; ++at) {
    const TConversionMarks::TMarkRun run = memo.Marks().MarkRunAt(at);
    const TConversionMarks::TMarkRun expected = model.RunAt(at);
    EXPECT_EQ(run.Start, expected.Start) << what << ": start of the run at " << at;
    EXPECT_EQ(run.End, expected.End) << what << ": end of the run at " << at;
    EXPECT_EQ(run.Converted, expected.Converted) << what << ": the run at " << at;
  }
}

TEST(TConversionMarks, AnswerAsTheChangedBytesSayStyledOrNotAndAfterEdits) {
  // Marks on lines far below the screen wait unstyled; reading the runs styles them all. The
  // answers are the same either way, and edits move the marks with their bytes.
  constexpr int FillerLines = 200;
  // The first line takes 6 bytes and the filler 200 × 5, so far is 1006 and the text 1012 bytes
  // long. The marks cover two bytes in a row and single ones, and offset 4 is the CR of a break.
  std::string text = "mark\r\n";
  for (int i = 0; i < FillerLines; ++i) text += "nop\r\n";
  const std::size_t far = text.size();
  text += "mark\r\n";
  const std::vector<std::size_t> changed = {1, 2, 4, far, far + 1, far + 3};
  enum class TEdit { None, Insert, Delete };
  struct TCase {
    const char* Name;
    // When set, the full comparison runs once before the edit, so the edit meets marks already
    // styled; otherwise it meets marks that still wait.
    bool StyledFirst;  // every run read before the edit
    TEdit Edit;
    std::size_t Position, Length;
  };
  // The widest deletion starts at 3 and takes far - 2 = 1004 bytes, so it ends just before far +
  // 1. The marks at 4 and far go, far + 1 moves to 3 and far + 3 to 5: {1, 2, 3, 5}, where the
  // mark from the far line now joins the first run.
  const TCase cases[] = {
      {"as marked", false, TEdit::None, 0, 0},
      {"two bytes typed at the start", false, TEdit::Insert, 0, 2},
      {"a byte typed inside a run", false, TEdit::Insert, 2, 1},
      {"a marked byte deleted", false, TEdit::Delete, 2, 1},
      {"a run deleted with its neighbours", false, TEdit::Delete, 3, far - 2},
      {"two bytes typed at the start of a styled text", true, TEdit::Insert, 0, 2},
      {"a marked byte of a styled text deleted", true, TEdit::Delete, 2, 1},
  };
  for (const TCase& row : cases) {
    TMemo memo;
    memo.resize(400, 300);
    // Add ends the line with its own break, so the final two bytes are cut off first. The
    // assertion makes sure the text is the exact one the offsets were worked out for.
    memo.Lines().Add(text.substr(0, text.size() - 2));
    ASSERT_EQ(TextOf(memo), text) << row.Name;
    TChangedBytes changes;
    for (const std::size_t at : changed) changes.Add(at);
    // Only after the text is in, since the offsets refer to it. The list of changes is moved away,
    // so the model below is built from the original vector.
    memo.MarkConverted(std::move(changes));
    TMarkModel model{{changed.begin(), changed.end()}, text.size()};
    if (row.StyledFirst) ExpectMarksAsModelled(memo, model, std::string(row.Name) + ", before");
    if (row.Edit == TEdit::Insert) {
      // Edits Scintilla's text directly and not through the keys, so a position anywhere can be
      // changed without moving the caret there.
      memo.SendScintilla(QsciScintillaBase::SCI_INSERTTEXT, row.Position,
                         std::string(row.Length, 'z').c_str());
      model.Inserted(row.Position, row.Length);
    } else if (row.Edit == TEdit::Delete) {
      memo.SendScintilla(QsciScintillaBase::SCI_DELETERANGE, row.Position,
                         static_cast<long>(row.Length));
      model.Deleted(row.Position, row.Length);
    }
    ExpectMarksAsModelled(memo, model, row.Name);
  }
}

TEST(TConversionMarks, ALongLineCarriesMarksOnlyAroundItsShownPart) {
  // The widget draws every mark of a line whenever it draws the line: the marks of a line of
  // megabytes wait until their part of it comes on screen, and answer all the same.
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  std::string line;
  TChangedBytes changes;
  // Each round adds three bytes and marks the middle one, so marked bytes stand alone between
  // unmarked ones. The loop passes 2 MiB with some 700,000 marks on a single line.
  while (line.size() < (std::size_t{2} << 20)) {
    changes.Add(line.size() + 1);
    line += "x$y";
  }
  memo.Lines().Add(line);
  memo.MarkConverted(std::move(changes));
  // Marks are put on the widget for what is shown, so a paint has to happen before asking which
  // ones it carries.
  memo.repaint();
  QApplication::processEvents();
  // Asks the widget itself whether the indicator is set at a byte, past the marks object, which
  // would answer yes for a waiting mark too.
  const auto indicated = [&memo](std::size_t at) {
    return memo.SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT,
                              TMemo::ConversionMarkIndicator, static_cast<long>(at)) != 0;
  };
  EXPECT_TRUE(indicated(1)) << "a mark on screen is drawn";
  const std::size_t far = line.size() - 2;
  // Must come before MarkRunAt below, since reading a run may put the waiting marks on the widget.
  // The offset is the last "$" of the line, two bytes before its end.
  EXPECT_FALSE(indicated(far)) << "a mark a megabyte off screen waits";
  // The "$" before this one stands exactly three bytes earlier. Asking from there must skip it, as
  // the answer lies strictly after the position.
  EXPECT_EQ(memo.Marks().NextChangedByte(far - 3), std::optional<std::size_t>(far));
  const TConversionMarks::TMarkRun run = memo.Marks().MarkRunAt(far);
  EXPECT_TRUE(run.Converted);
  EXPECT_EQ(run.Start, far);
  EXPECT_EQ(run.End, far + 1);
}

// ---- keys, paste and layout

TEST(TMemo, TabInsertsATabAndKeepsTheFocus) {
  struct TCase {
    const char* Name;
    std::string Text;                          // loaded first
    // Lines and indices count from 0. The selection from 0,1 to 2,1 in the third row covers "b",
    // "cd", "e" and both breaks, so one tab takes the place of all of them.
    int LineFrom, IndexFrom, LineTo, IndexTo;  // selection; an empty one is the caret
    std::string Expected;
  };
  const TCase cases[] = {
      {"at the caret", "ab\r\n", 0, 1, 0, 1, "a\tb\r\n"},
      {"over a selection within a line", "abc\r\n", 0, 1, 0, 2, "a\tc\r\n"},
      {"over a selection of several lines, which QScintilla would indent", "ab\r\ncd\r\nef\r\n", 0,
       1, 2, 1, "a\tf\r\n"},
      {"over whole lines selected", "ab\r\ncd\r\n", 0, 0, 2, 0, "\t"},
  };
  TTempFolder folder;
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    LoadBytes(memo, folder, row.Text);
    memo.setSelection(row.LineFrom, row.IndexFrom, row.LineTo, row.IndexTo);
    // For an empty selection the caret is put down plainly, so that row tests a tab with nothing
    // selected.
    if (row.LineFrom == row.LineTo && row.IndexFrom == row.IndexTo)
      memo.setCursorPosition(row.LineFrom, row.IndexFrom);
    QTest::keyClick(&memo, Qt::Key_Tab);
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes(row.Expected)) << row.Name;
    EXPECT_TRUE(memo.hasFocus()) << row.Name << ": the focus moved away";
    // The load before left the flag clear, so it can only have been set by the Tab key.
    EXPECT_TRUE(memo.Modified()) << row.Name << ": the flag";
  }
}

TEST(TMemo, WithoutWantTabsTabMovesTheFocus) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  // With the property off, Tab is left to Qt's focus chain. The line edit beside the area is there
  // to receive the focus.
  memo.setProperty("wantTabs", false);
  QTest::keyClick(&memo, Qt::Key_Tab);
  EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes("")) << "no tab inserted";
  EXPECT_TRUE(shown.Other().hasFocus()) << "the focus went on to the next widget";
}

TEST(TMemo, EnterInsertsCrLf) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  QTest::keyClicks(&memo, "a");
  QTest::keyClick(&memo, Qt::Key_Return);
  QTest::keyClicks(&memo, "b");
  // The keypad's Enter has a key code and modifier of its own, so it is tried apart from Return;
  // both must give CR LF.
  QTest::keyClick(&memo, Qt::Key_Enter, Qt::KeypadModifier);
  EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes("a\r\nb\r\n"));
  EXPECT_EQ(memo.Lines().Count(), 2);
}

// The text holds one byte for each character, so U+00E9 stays as 0xE9, while the euro sign and the
// Greek letter have no byte and become "?". Pasted breaks of any form turn into CR LF, and a last
// line without a break stays so.
TEST(TMemo, CharactersWithoutAByteBecomeQuestionMarks) {
  struct TCase {
    const char* Name;
    QString Input;
    bool Paste;  // otherwise typed
    std::string Expected;
  };
  const TCase cases[] = {
      {"typed euro sign", QString::fromUtf8("a\u20AC"), false, "a?"},
      {"typed Latin-1 letter keeps its byte", QString::fromUtf8("\u00E9"), false, "\xE9"},
      {"pasted LF breaks and a Greek letter", QString::fromUtf8("x\ny\u03B1z\n"), true,
       "x\r\ny?z\r\n"},
      {"pasted lone CR and CR LF", QString::fromUtf8("p\rq\r\nr"), true, "p\r\nq\r\nr"},
  };
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    if (row.Paste) {
      QApplication::clipboard()->setText(row.Input);
      QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
    } else {
      TypeText(memo, row.Input);
    }
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes(row.Expected)) << row.Name;
    // What is drawn comes from the same bytes: Scintilla's own copy of the text agrees.
    const auto length = memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
    // One byte more than the text, for the zero that Scintilla writes behind it; the resize below
    // takes it off again before comparing.
    std::string drawn(static_cast<std::size_t>(length) + 1, '\0');
    memo.SendScintilla(QsciScintillaBase::SCI_GETTEXT, static_cast<unsigned long>(length + 1),
                       static_cast<void*>(drawn.data()));
    drawn.resize(static_cast<std::size_t>(length));
    EXPECT_EQ(ShowBytes(drawn), ShowBytes(row.Expected)) << row.Name << ": the widget's text";
  }
}

TEST(TMemo, ALineFarWiderThanTheWidgetStaysOneLine) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  const std::string line(20000, 'x');
  memo.Lines().Add(line);
  // Putting the caret before the last character makes the widget scroll far to the right, and the
  // repaint lets it measure the wide line before the scroll bar is read.
  memo.setCursorPosition(0, 19999);
  QApplication::processEvents();
  memo.repaint();
  EXPECT_EQ(memo.Lines().Count(), 1);
  EXPECT_EQ(memo.Lines().Get(0), line);
  EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_WRAPCOUNT, 0), 1) << "rows shown for line 0";
  // A range larger than the viewport means that there is more than one screen's width to scroll,
  // which a wrapped line would not need.
  EXPECT_GT(memo.horizontalScrollBar()->maximum(), memo.viewport()->width())
      << "the horizontal scroll bar reaches the end of the line";
}

// What a window with the focus does while nobody types: on a line of many megabytes, any work
// repeated there (a blink redrawing the line, the widget asking for styles before each paint and
// checking the line's layout again) costs the better part of a core.
TEST(TMemo, ALongLineLeavesNothingToRepeatWhileIdle) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  // Read before any long line is in, to serve as the value that short lines must get back.
  const int blink = static_cast<int>(memo.SendScintilla(QsciScintillaBase::SCI_GETCARETPERIOD));
  ASSERT_GT(blink, 0) << "the caret blinks on ordinary lines";
  // 1 MiB and 256 KiB, 1,310,720 bytes in all, placed between two short lines so that the caret
  // can go in and out.
  const std::string longLine((1 << 20) + (1 << 18), 'y');
  memo.Lines().Add("short 0FFh");
  memo.Lines().Add(longLine);
  memo.Lines().Add("short too");
  const struct {
    const char* Why;
    int Line, Index;
    bool Blinks;
  } cases[] = {
      {"on a short line", 0, 3, true},
      {"at the start of a line of 1.25 MiB", 1, 0, false},
      {"at its end", 1, static_cast<int>(longLine.size()), false},
      {"back on a short line", 2, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    memo.setCursorPosition(c.Line, c.Index);
    // Events and a paint come first, then events again, so that anything put off until after the
    // paint has happened before the values are read.
    QApplication::processEvents();
    memo.repaint();
    QApplication::processEvents();
    // A period of 0 stops the blinking. The last row checks that leaving the long line brings back
    // the period read at the start, not merely some other one.
    EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_GETCARETPERIOD), c.Blinks ? blink : 0);
    // Once the lines on screen are drawn, they count as styled: the next paint asks for nothing.
    const long shownEnd = memo.SendScintilla(
        QsciScintillaBase::SCI_GETLINEENDPOSITION,
        static_cast<unsigned long>(memo.SendScintilla(QsciScintillaBase::SCI_GETFIRSTVISIBLELINE)));
    // Lines are not wrapped, so the first visible row is also a line number, and its end is a
    // position in the text. A styled end at or past it means that line needs no more styling.
    EXPECT_GE(memo.SendScintilla(QsciScintillaBase::SCI_GETENDSTYLED), shownEnd);
  }
}

// After an edit, the paint that shows it asks for no styling: an ask would make the widget check
// the whole layout of the edited line against the text once more, a third of a second on a line
// of 50 MB. What is drawn is what a paint from scratch draws.
TEST(TMemo, AnEditLeavesNothingForItsPaintToStyle) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  const std::string longLine(1 << 17, 'y');
  // The rows run in order on one text, each on what the last one left: Undo comes directly after
  // the paste so that it has something to take back.
  const struct {
    const char* Why;
    int Line, Index;
    std::function<void()> Edit;
  } cases[] = {
      {"a key typed at the start of a long line", 1, 0, [&] { QTest::keyClick(&memo, Qt::Key_X); }},
      {"a key typed in its middle", 1, 1 << 16, [&] { QTest::keyClick(&memo, Qt::Key_Z); }},
      {"Backspace", 1, 1 << 16, [&] { QTest::keyClick(&memo, Qt::Key_Backspace); }},
      {"Delete", 1, 5, [&] { QTest::keyClick(&memo, Qt::Key_Delete); }},
      {"Enter splits the line", 1, 7, [&] { QTest::keyClick(&memo, Qt::Key_Return); }},
      {"a paste", 0, 2,
       [&] {
         QApplication::clipboard()->setText("pasted\n0A5h");
         QTest::keyClick(&memo, Qt::Key_V, Qt::ControlModifier);
       }},
      {"Undo", 0, 2, [&] { QTest::keyClick(&memo, Qt::Key_Z, Qt::ControlModifier); }},
  };
  memo.Lines().Add("short 0FFh");
  memo.Lines().Add(longLine);
  memo.Lines().Add("short too");
  // Counts the widget's requests for styling. It is set back to 0 right before each edit, so only
  // the edit and its paint are counted.
  int asked = 0;
  QObject::connect(&memo, &QsciScintillaBase::SCN_STYLENEEDED, [&asked](int) { ++asked; });
  const std::string before = TextOf(memo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    memo.setCursorPosition(c.Line, c.Index);
    // Moving the caret and scrolling may ask for styles of their own. They are settled here, ahead
    // of the counter's reset, so they are not charged to the edit.
    QApplication::processEvents();
    memo.repaint();
    const std::string unedited = TextOf(memo);
    asked = 0;
    c.Edit();
    QApplication::processEvents();
    memo.repaint();
    EXPECT_EQ(asked, 0) << "styles asked for by the paint after the edit";
    // Guards the count above: a key that did nothing would also ask for no styles and pass for the
    // wrong reason.
    EXPECT_NE(TextOf(memo), unedited) << "the edit changed the text";
    const QImage drawn = memo.viewport()->grab().toImage();
    // From scratch: every byte unstyled again and no layout kept.
    memo.SendScintilla(QsciScintillaBase::SCI_STARTSTYLING, 0UL);
    // Without a kept layout the next paint has to measure the line anew, so a stale layout used by
    // the edit's paint would show as a different picture.
    memo.SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, QsciScintillaBase::SC_CACHE_NONE);
    memo.repaint();
    EXPECT_EQ(memo.viewport()->grab().toImage(), drawn) << "what the edit's paint drew";
    // Puts the cache back, or the following rows would run in a setting that the text area does
    // not use.
    memo.SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE, QsciScintillaBase::SC_CACHE_CARET);
  }
  EXPECT_NE(TextOf(memo), before);
}

// A long line scrolled far in is drawn from a brace highlight placed off screen, left of the shown
// part (a style change, where the widget's drawing of the line starts): nothing of it shows,
// whatever its style, wherever the window is on the line, and the text stays as typed.
TEST(TMemo, WhereALongLineIsDrawnFromShowsNothing) {
  TShownMemo shown;
  TMemo& memo = shown.Memo();
  std::string longLine;
  while (longLine.size() < (1 << 18)) longLine += "\tmov\tax,0FFh ; \x85 12 ";
  memo.Lines().Add("short 0FFh");
  memo.Lines().Add(longLine);
  // The second copy sits directly below the first, so that while one long line holds the caret the
  // other is on screen as well.
  memo.Lines().Add(longLine);
  const int middle = static_cast<int>(longLine.size() / 2);
  const int end = static_cast<int>(longLine.size());
  const struct {
    const char* Why;
    int Line, Index;
    const char* Typed;
    // Put in by the program ahead of the caret, after any typing; the member's default lets the
    // other rows leave it out.
    std::string PutAtLineStart = "";
  } cases[] = {
      {"at the end of a long line", 1, end, ""},
      {"in its middle, the next long line on screen too", 1, middle, ""},
      {"typed into the middle", 1, middle, "xyz"},
      {"typed at the end of the second", 2, end, "q"},
      {"text put in at the line's start, the window left where it was", 2, end + 1, "",
       std::string(1030, 'i')},
      {"back at the start", 1, 0, ""},
      {"on the short line", 0, 3, ""},
  };
  // Paints the same state in the colours given. Any pixel that depends on the highlight then
  // differs between two calls, while the text and caret line look the same.
  const auto drawnWithBraceColours = [&memo](QColor fore, QColor back) {
    memo.setMatchedBraceForegroundColor(fore);
    memo.setMatchedBraceBackgroundColor(back);
    memo.repaint();
    return memo.viewport()->grab().toImage();
  };
  const QColor text = memo.color();
  const QColor paper = memo.paper();
  // A copy changed by hand along with the area, row after row, so that a byte added or lost in any
  // earlier row shows up too.
  std::string expected = TextOf(memo);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Why);
    memo.setCursorPosition(c.Line, c.Index);
    QApplication::processEvents();
    QTest::keyClicks(&memo, QString::fromLatin1(c.Typed));
    // Worked out anew in each row, because the typing of earlier rows moves the lines below.
    // Typing within this line leaves its start alone.
    const std::intptr_t lineStart = SendScintillaWide(memo, QsciScintillaBase::SCI_POSITIONFROMLINE,
                                                      static_cast<std::uintptr_t>(c.Line));
    if (!c.PutAtLineStart.empty())
      SendScintillaWide(memo, QsciScintillaBase::SCI_INSERTTEXT,
                        static_cast<std::uintptr_t>(lineStart),
                        reinterpret_cast<std::intptr_t>(c.PutAtLineStart.c_str()));
    QApplication::processEvents();
    // First in glaring colours, then in those of the plain text, where a highlight would not stand
    // out. Equal pictures mean that none of it was visible.
    const QImage glaring = drawnWithBraceColours(Qt::green, Qt::red);
    EXPECT_EQ(glaring, drawnWithBraceColours(text, paper)) << "the brace shows";
    // Same order as in the widget: the typed text first, at its index, then the text at the line's
    // start. The other way round, the index would be off by the length put in front. The fifth row
    // uses end + 1 because the row before typed a "q" into that line.
    expected.insert(static_cast<std::size_t>(lineStart) + static_cast<std::size_t>(c.Index),
                    c.Typed);
    expected.insert(static_cast<std::size_t>(lineStart), c.PutAtLineStart);
    EXPECT_EQ(TextOf(memo), expected);
  }
}

TEST(TMemo, IsAPlainTextArea) {
  TMemo memo;
  // The number of margins is asked of the widget, so all it has are checked, whatever their
  // number.
  const int margins = static_cast<int>(memo.SendScintilla(QsciScintillaBase::SCI_GETMARGINS));
  for (int margin = 0; margin < margins; ++margin)
    EXPECT_EQ(memo.marginWidth(margin), 0) << "margin " << margin;
  EXPECT_EQ(memo.lexer(), nullptr);
  EXPECT_EQ(memo.wrapMode(), QsciScintilla::WrapNone);
  EXPECT_EQ(memo.eolMode(), QsciScintilla::EolWindows);
  EXPECT_FALSE(memo.isUtf8());
  EXPECT_FALSE(memo.autoIndent());
  EXPECT_EQ(memo.horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  EXPECT_EQ(memo.verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
  // Nothing styles the text: its document keeps no style byte beside each of its bytes, on every
  // system.
  EXPECT_NE(memo.SendScintilla(QsciScintillaBase::SCI_GETDOCUMENTOPTIONS) &
                QsciScintillaBase::SC_DOCUMENTOPTION_STYLES_NONE,
            0);
}

// ---- font

TEST(TMemo, FontIsTheRequestedFaceOrTheFixedSystemFont) {
  // The system's fixed font is an alias; what is drawn is the face it stands for.
  const QString fixed = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
  // QFontInfo names the face really used, so the names agree only where the font is installed. The
  // first row's expectation follows from this, and the test holds on machines with and without it.
  const bool dinaInstalled = QFontInfo(QFont("Dina")).family() == "Dina";
  struct TCase {
    const char* Name;
    QString Family;
    int PixelSize;
    QString Expected;
  };
  const TCase cases[] = {
      {"the default face", "Dina", 16, dinaInstalled ? "Dina" : fixed},
      {"a face that is not installed", "No Such Face Anywhere", 20, fixed},
      {"the alias of the fixed font is no installed face", "monospace", 16, fixed},
      {"an installed face is used as asked", fixed, 12, fixed},
  };
  for (const auto& row : cases) {
    TMemo memo;
    // For the default row nothing is set, so the values read back are the area's own defaults and
    // not a font handed in by the test.
    if (row.Family != "Dina" || row.PixelSize != 16) {
      QFont font(row.Family);
      font.setPixelSize(row.PixelSize);
      memo.setProperty("textFont", font);
    }
    const QFont font = memo.property("textFont").value<QFont>();
    EXPECT_EQ(font.family().toStdString(), row.Expected.toStdString()) << row.Name;
    EXPECT_EQ(font.pixelSize(), row.PixelSize) << row.Name;
    // Scintilla writes the name as a zero-terminated string into this buffer. It is asked as well
    // as the property, since the property could be right while the widget draws with another face.
    char shownFamily[256] = {};
    memo.SendScintilla(QsciScintillaBase::SCI_STYLEGETFONT, QsciScintillaBase::STYLE_DEFAULT,
                       static_cast<void*>(shownFamily));
    EXPECT_EQ(std::string(shownFamily), row.Expected.toStdString())
        << row.Name << ": the face the widget draws with";
    EXPECT_EQ(QFontInfo(memo.font()).pixelSize(), row.PixelSize) << row.Name << ": drawn size";
  }
  if (!dinaInstalled) {
    EXPECT_TRUE(QFontInfo(QFont(fixed)).fixedPitch()) << "the fallback face is fixed-pitch";
  }
}

TEST(TMemo, DesignFontInPointsIsTakenAtDesignDensity) {
  // A .ui font holds points only; the design was made at 96 pixels per inch.
  const struct {
    double Points;
    int Pixels;
  } cases[] = {{12, 16}, {9, 12}, {15, 20}};
  // At 96 pixels per inch and 72 points per inch, pixels are points × 96 / 72: 12 points give 16,
  // 9 give 12 and 15 give 20, whatever the density of the screen the test runs on.
  for (const auto& row : cases) {
    TMemo memo;
    QFont font("Dina");
    font.setPointSizeF(row.Points);
    memo.setProperty("textFont", font);
    EXPECT_EQ(memo.property("textFont").value<QFont>().pixelSize(), row.Pixels)
        << row.Points << " pt";
  }
}

// ---- capacity and the modified flag

// The text buffer grows by copying the whole text: a text put in whole must leave room for the
// typing that follows, or a key soon after the load of a large file stalls.
TEST(TMemo, TypingAfterAWholeTextIsPutInNeverMovesTheBuffer) {
  constexpr int Keys = 1000;
  TTempFolder folder;
  std::string text;
  for (int i = 0; i < 4000; ++i) text += "\tmov\tax,0FFh\t\t; line " + std::to_string(i) + "\r\n";
  const struct {
    const char* Why;
    // A plain function pointer, so the rows' lambdas may capture nothing; all they need comes in
    // as arguments.
    void (*Put)(TMemo& memo, TMemo& scratch, const TTempFolder& folder, const std::string& text);
  } cases[] = {
      {"loaded from a file", [](TMemo& memo, TMemo&, const TTempFolder& folder,
                                const std::string& text) { LoadBytes(memo, folder, text); }},
      {"taken from another list by the conversion pass",
       [](TMemo& memo, TMemo& scratch, const TTempFolder& folder, const std::string& text) {
         LoadBytes(memo, folder, text);
         // The load fills the area, then the pass replaces its text with the one gathered in the
         // scratch list, so it is the second filling whose spare room is tested.
         ConvertLines(memo.Lines(), scratch.Lines());
       }},
  };
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo scratch;
    TMemo& memo = shown.Memo();
    row.Put(memo, scratch, folder, text);
    memo.SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
    // The address of the text buffer before the typing. Only the address is kept and compared
    // later; the bytes are not read through it, as the keys may have made it invalid.
    const auto* before = reinterpret_cast<const void*>(
        memo.SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    QTest::keyClicks(&memo, QString(Keys, QLatin1Char('x')));
    const auto* after = reinterpret_cast<const void*>(
        memo.SendScintillaPtrResult(QsciScintillaBase::SCI_GETCHARACTERPOINTER));
    EXPECT_EQ(static_cast<std::size_t>(memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH)),
              text.size() + Keys)
        << row.Why;
    // The same address after 1000 keys at the end means the buffer had room for them. The length
    // check before it makes sure that the keys did arrive.
    EXPECT_EQ(before, after) << row.Why << ": " << Keys << " keys moved the text buffer";
  }
}

TEST(TMemo, LoadOverCapacityLeavesTextAndFlag) {
  TTempFolder folder;
  const std::string path = folder.Path("big.asm");
  WriteFileBytes(path, "0123456789\n");  // 12 bytes once the break is CR LF
  for (const bool modified : {false, true}) {
    const std::string name = std::string("flag ") + (modified ? "set" : "clear") + " before";
    TMemo memo;
    memo.Lines().Add("keep");
    memo.SetModified(modified);
    // The file is 11 bytes long and would fit as it stands; its text needs 12, as LF becomes CR
    // LF. So the limit applies to the text as kept, not to the size on disk.
    memo.SetCapacity(11);
    try {
      memo.Lines().LoadFromFile(path);
      // Reached only if the load did not throw. The checks after the catch run either way and show
      // what the failed load left behind.
      ADD_FAILURE() << name << ": a 12-byte text loaded into a capacity of 11";
    } catch (const EInvalidOperation& error) {
      EXPECT_EQ(error.Message(), "Text exceeds memo capacity") << name;
    }
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes("keep\r\n")) << name;
    // The flag must come back in the state it had, which is why both are tried: a failed load that
    // cleared or set it would pass with one of them.
    EXPECT_EQ(memo.Modified(), modified) << name;
    // Exactly the size needed: the limit itself is still allowed.
    memo.SetCapacity(12);
    memo.Lines().LoadFromFile(path);
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes("0123456789\r\n")) << name << ": at capacity";
  }
  EXPECT_EQ(TMemo().Capacity(), std::size_t{1} << 30) << "the default capacity";
}

TEST(TMemo, ModifiedFlagRules) {
  // The actions a row can string together. Each runs on the same area, so a row tests how the flag
  // carries over from one step to the next.
  enum class TStep { Load, Pass, Type, Undo, Clear, Add, ClearFlag };
  struct TCase {
    const char* Name;
    std::string File;  // loaded by the Load step
    std::vector<TStep> Steps;
    // The flag after the last step only. Undo does not bring it back to clear, even when the text
    // is again the one loaded.
    bool Modified;
  };
  const TCase cases[] = {
      {"a load leaves it clear", "a\r\n", {TStep::Load}, false},
      {"a load clears it after edits", "a\r\n", {TStep::Type, TStep::Load}, false},
      {"load and pass of a file with a line: the converted text is not on disk",
       "0FFh",
       {TStep::Load, TStep::Pass},
       true},
      {"load and pass of an already converted file still set it",
       "$FFh\r\n",
       {TStep::Load, TStep::Pass},
       true},
      {"load and pass of an empty file leave it clear", "", {TStep::Load, TStep::Pass}, false},
      {"typing sets it", "", {TStep::Type}, true},
      {"undo after typing keeps it", "a\r\n", {TStep::Load, TStep::Type, TStep::Undo}, true},
      {"the program clears it", "a", {TStep::Load, TStep::Type, TStep::ClearFlag}, false},
      {"clearing a text sets it", "a", {TStep::Load, TStep::Clear}, true},
      {"clearing an empty text changes nothing", "", {TStep::Load, TStep::Clear}, false},
      {"an append sets it", "", {TStep::Load, TStep::Add}, true},
  };
  TTempFolder folder;
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo& memo1 = shown.Memo();
    TMemo memo2;
    memo2.setProperty("lines", QStringList{"Memo2"});
    for (TStep step : row.Steps) {
      switch (step) {
        case TStep::Load:
          LoadBytes(memo1, folder, row.File);
          break;
        case TStep::Pass:
          // The scratch list holds a line of its own at first, so the row with an empty file also
          // shows that this line does not count as a change to memo1.
          ConvertLines(memo1.Lines(), memo2.Lines());
          break;
        case TStep::Type:
          QTest::keyClicks(&memo1, "z");
          break;
        case TStep::Undo:
          QTest::keyClick(&memo1, Qt::Key_Z, Qt::ControlModifier);
          break;
        case TStep::Clear:
          memo1.Lines().Clear();
          break;
        case TStep::Add:
          memo1.Lines().Add("x");
          break;
        case TStep::ClearFlag:
          memo1.SetModified(false);
          break;
      }
    }
    EXPECT_EQ(memo1.Modified(), row.Modified)
        << row.Name << " (file " << ShowBytes(row.File) << ")";
  }
}

TEST(TMemo, TheProgramsOwnChangesCannotBeUndone) {
  TTempFolder folder;
  struct TCase {
    const char* Name;
    std::string File;
    std::string Expected;  // after the pass and an undo key
  };
  const TCase cases[] = {
      {"load and pass", "mov 0FFh\r\n", "mov $FFh\r\n"},
      {"load and pass of an unterminated line", "a", "a\r\n"},
  };
  for (const auto& row : cases) {
    TShownMemo shown;
    TMemo& memo1 = shown.Memo();
    TMemo memo2;
    // Makes an undo history and a text before the load. If either outlived it, the undo key below
    // would bring "typed before" back or take the load apart.
    QTest::keyClicks(&memo1, "typed before");
    LoadBytes(memo1, folder, row.File);
    ConvertLines(memo1.Lines(), memo2.Lines());
    EXPECT_FALSE(CanUndo(memo1)) << row.Name << ": undo history";
    // Pressed although there should be nothing to undo, so the result must still be the converted
    // text, in the second row with the break that the pass added.
    QTest::keyClick(&memo1, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(ShowBytes(TextOf(memo1)), ShowBytes(row.Expected)) << row.Name << ": after undo";
  }
  {
    // The reverse order: typing first, then an append by the program, which must also end the
    // undoing of what was typed.
    TShownMemo shown;
    TMemo& memo = shown.Memo();
    QTest::keyClicks(&memo, "ab");
    EXPECT_TRUE(CanUndo(memo)) << "typing is undoable";
    memo.Lines().Add("c");
    EXPECT_FALSE(CanUndo(memo)) << "an append ends what can be undone";
  }
}

TEST(TMemo, DesignLinesGiveTheTextWithoutFlagOrUndo) {
  struct TCase {
    const char* Name;
    QStringList Lines;
    std::string Text;
  };
  const TCase cases[] = {
      {"the scratch area's one line", {"Memo2"}, "Memo2\r\n"},
      {"no lines", {}, ""},
      {"an empty last line survives", {"a", ""}, "a\r\n\r\n"},
      {"a character without a byte", {QString::fromUtf8("\u20AC1")}, "?1\r\n"},
  };
  for (const auto& row : cases) {
    TMemo memo;
    // Puts in a line and sets the flag, so the property must both replace the text and clear the
    // flag again.
    memo.Lines().Add("before");
    memo.setProperty("lines", row.Lines);
    EXPECT_EQ(ShowBytes(TextOf(memo)), ShowBytes(row.Text)) << row.Name;
    EXPECT_FALSE(memo.Modified()) << row.Name;
    EXPECT_FALSE(CanUndo(memo)) << row.Name;
    // Read back through the property, the list must have as many lines as were set: {"a", ""}
    // comes back as two, so the empty last line is not lost.
    EXPECT_EQ(memo.property("lines").toStringList().size(), row.Lines.size()) << row.Name;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Widgets need a full QApplication, so that type is handed to the shared runner, whose result
  // becomes the exit code.
  return RunGuiTests<QApplication>(argc, argv);
}
