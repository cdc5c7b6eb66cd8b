// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The text area as a screen reader reads it: through QAccessible on the window's own text area,
// after typing into it as a user does, and the events that tell a reader of each edit and caret
// move.
#include <private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>
#include <QAccessible>
#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "platform/TMemoAccessible.h"
#include "ui/VostrelU1.h"

namespace {

// A wait lasts this long only when the event does not come; qWaitFor returns as soon as its
// condition holds.
constexpr int EventWaitMs = 5000;

// What a reader was told, as far as the tests look at it.
struct TTold {
  QAccessible::Event Type = QAccessible::InvalidEvent;
  int Position = -1;  // of the change or the caret
  std::string Text;   // inserted or removed
  // Both stay -1 unless the event is a selection change.
  int SelectionStart = -1;
  int SelectionEnd = -1;
};

// A global, because QAccessible takes a plain function as its handler and passes it nothing but
// the event. RecordEvent appends to it; SetUp and the tests clear it just before the action whose
// events they look for.
std::vector<TTold> Told;

// Copies what the tests need out of the event, which belongs to its sender and may be gone after
// the call. The event's type decides which subclass the casts below may use.
void RecordEvent(QAccessibleEvent* event) {
  // Other widgets send events too; an entry from one of them could satisfy a wait meant for the
  // text area.
  if (event->object() != Form1->Memo1) return;
  TTold told;
  told.Type = event->type();
  switch (event->type()) {
    case QAccessible::TextInserted: {
      auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
      told.Position = inserted->changePosition();
      told.Text = inserted->textInserted().toStdString();
      break;
    }
    case QAccessible::TextRemoved: {
      auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
      told.Position = removed->changePosition();
      told.Text = removed->textRemoved().toStdString();
      break;
    }
    case QAccessible::TextCaretMoved:
      told.Position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
      break;
    // The selection event inherits the caret position from the cursor event, so one object gives
    // all three numbers.
    case QAccessible::TextSelectionChanged: {
      auto* selected = static_cast<QAccessibleTextSelectionEvent*>(event);
      told.Position = selected->cursorPosition();
      told.SelectionStart = selected->selectionStart();
      told.SelectionEnd = selected->selectionEnd();
      break;
    }
    // Returns rather than breaks, so that a type no test looks at leaves no half-filled entry in
    // Told.
    default:
      return;
  }
  Told.push_back(told);
}

// Records the text area's events for the length of one test and gives the tests two ways to look
// at it: Reader for questions, WaitTold for events.
class AccessibilityTest : public TWindowFixture {
 protected:
  // The handler goes in last: events sent during the base SetUp are not recorded, and Told, which
  // outlives a test, starts empty.
  void SetUp() override {
    TWindowFixture::SetUp();
    Told.clear();
    FOldHandler = QAccessible::installUpdateHandler(RecordEvent);
  }
  // Takes the handler out before the base TearDown, as RecordEvent reads Form1 on each event and
  // should not run while the fixture is being taken down.
  void TearDown() override {
    QAccessible::installUpdateHandler(FOldHandler);
    TWindowFixture::TearDown();
  }

  // Null when the text area has no accessible interface or that interface offers no text, so tests
  // assert on it before use. Qt keeps the interface; the caller must not delete it.
  QAccessibleTextInterface* Reader() const {
    QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(Form1->Memo1);
    return memo ? memo->textInterface() : nullptr;
  }

  // Waits, within a bound, until a reader has been told what match accepts.
  template <class TMatch>
  bool WaitTold(TMatch match) {
    // qWaitFor runs the event loop between looks, so delayed events can arrive. Each look scans
    // the whole of Told: an event recorded before the wait began counts as well, and the order of
    // events is not checked. That is why a test clears Told before its action, not after.
    return QTest::qWaitFor(
        [&] {
          for (const TTold& told : Told)
            if (match(told)) return true;
          return false;
        },
        EventWaitMs);
  }

 private:
  QAccessible::UpdateHandler FOldHandler = nullptr;
};

// A query's answer: the text and the item's bounds.
struct TItem {
  std::string Text;
  int Start;
  int End;
  // Compares the text and both bounds, so a right text with wrong offsets still fails.
  bool operator==(const TItem&) const = default;
};

// GoogleTest prints a failed comparison through this. Start is included and End is not: "ax" at 4
// to 6 covers offsets 4 and 5.
std::ostream& operator<<(std::ostream& out, const TItem& item) {
  return out << ShowBytes(item.Text) << " [" << item.Start << ", " << item.End << ")";
}

enum class TWhere { At, Before, After };

TItem Ask(QAccessibleTextInterface* reader, TWhere where, int offset,
          QAccessible::TextBoundaryType boundary) {
  // -2 is neither an offset nor the -1 expected for an offset out of range, so a query that leaves
  // the bounds unset shows up in the comparison.
  int start = -2;
  int end = -2;
  QString text;
  if (where == TWhere::At) text = reader->textAtOffset(offset, boundary, &start, &end);
  if (where == TWhere::Before) text = reader->textBeforeOffset(offset, boundary, &start, &end);
  if (where == TWhere::After) text = reader->textAfterOffset(offset, boundary, &start, &end);
  return {text.toStdString(), start, end};
}

TEST_F(AccessibilityTest, AReaderReadsTheLineTheCaretAndTheSelectionAfterTyping) {
  Type("mov ax,0FFh\rsecond line\rthird");
  // Each Enter became CR LF, two characters: line one runs from 0 to 13 (11 + 2), line two from 13
  // to 26, and "third" from 26 to 31. The offsets below rest on this, hence the ASSERT.
  ASSERT_EQ(Text(), "mov ax,0FFh\r\nsecond line\r\nthird");
  QAccessibleTextInterface* reader = Reader();
  ASSERT_NE(reader, nullptr) << "the text area has no text interface";
  const int length = static_cast<int>(Text().size());
  EXPECT_EQ(reader->characterCount(), length);
  EXPECT_EQ(reader->cursorPosition(), length);
  // The caret stands at 31, past the last character, and still belongs to the last line.
  EXPECT_EQ(Ask(reader, TWhere::At, reader->cursorPosition(), QAccessible::LineBoundary),
            (TItem{"third", 26, 31}))
      << "the caret's line";
  EXPECT_EQ(reader->text(13, 26), "second line\r\n");

  // Up and Home: the caret at the start of the second line.
  QTest::keyClick(Form1->Memo1, Qt::Key_Up);
  // Up leaves the caret somewhere on the second line; Home takes it to that line's start, offset
  // 13.
  QTest::keyClick(Form1->Memo1, Qt::Key_Home);
  EXPECT_EQ(reader->cursorPosition(), 13);
  EXPECT_EQ(Ask(reader, TWhere::At, reader->cursorPosition(), QAccessible::LineBoundary),
            (TItem{"second line\r\n", 13, 26}));

  // Shift+End selects the line's text.
  QTest::keyClick(Form1->Memo1, Qt::Key_End, Qt::ShiftModifier);
  int start = -1;
  int end = -1;
  reader->selection(0, &start, &end);
  EXPECT_EQ(reader->selectionCount(), 1);
  EXPECT_EQ(start, 13);
  // 13 + 11: End stops before the CR LF, so the line break is not selected.
  EXPECT_EQ(end, 24);
  EXPECT_EQ(reader->text(start, end), "second line");
  EXPECT_EQ(reader->cursorPosition(), 24);

  // A reader that moves the caret or selects moves the widget's.
  reader->setCursorPosition(4);
  // Asks the editing widget itself, so that an interface that merely remembered the position would
  // fail.
  EXPECT_EQ(Form1->Memo1->SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), 4);
  EXPECT_EQ(reader->selectionCount(), 0);
  // The 0 is the selection's index; offsets 4 and 5 hold the a and the x.
  reader->setSelection(0, 4, 6);
  EXPECT_EQ(Form1->Memo1->selectedText(), "ax");
}

TEST_F(AccessibilityTest, TextAtBeforeAndAfterAnOffsetByCharacterWordAndLine) {
  // Offsets:       0123456789012 3 45678 9 0123
  Type("mov ax,0FFh\r\rend");
  // 11 characters, two line breaks of 2 each and 3 more make 18, so 18 is the offset just past the
  // end.
  ASSERT_EQ(Text(), "mov ax,0FFh\r\n\r\nend");
  QAccessibleTextInterface* reader = Reader();
  ASSERT_NE(reader, nullptr);
  using B = QAccessible::TextBoundaryType;
  // A word query splits the text into runs: a word, a sign, blanks, or neighbouring line breaks
  // together. Offset 8 lies in "0FFh" (7 to 11), so the item before it is the comma at 6. A line
  // includes its own break. With no item before or after, the answer is empty at that end of the
  // text, (0, 0) or (18, 18); an offset past 18 is an error instead and gives (-1, -1).
  struct TCase {
    const char* Why;
    TWhere Where;
    int Offset;
    B Boundary;
    TItem Expected;
  } const cases[] = {
      {"a character", TWhere::At, 4, B::CharBoundary, {"a", 4, 5}},
      {"the character before", TWhere::Before, 4, B::CharBoundary, {" ", 3, 4}},
      {"the character after", TWhere::After, 4, B::CharBoundary, {"x", 5, 6}},
      {"a CR is a character of its own", TWhere::At, 11, B::CharBoundary, {"\r", 11, 12}},
      {"no character at the end", TWhere::At, 18, B::CharBoundary, {"", 18, 18}},
      {"nothing before the start", TWhere::Before, 0, B::CharBoundary, {"", 0, 0}},
      {"nothing after the end", TWhere::After, 18, B::CharBoundary, {"", 18, 18}},
      {"the word from its middle", TWhere::At, 5, B::WordBoundary, {"ax", 4, 6}},
      {"the word from its start", TWhere::At, 7, B::WordBoundary, {"0FFh", 7, 11}},
      {"before a word: the sign before it", TWhere::Before, 8, B::WordBoundary, {",", 6, 7}},
      {"after a word: the sign after it", TWhere::After, 5, B::WordBoundary, {",", 6, 7}},
      {"blanks between words are an item", TWhere::At, 3, B::WordBoundary, {" ", 3, 4}},
      {"line breaks are an item", TWhere::After, 8, B::WordBoundary, {"\r\n\r\n", 11, 15}},
      {"the last word", TWhere::Before, 18, B::WordBoundary, {"end", 15, 18}},
      {"a line holds its line break", TWhere::At, 2, B::LineBoundary, {"mov ax,0FFh\r\n", 0, 13}},
      {"from its line break too", TWhere::At, 12, B::LineBoundary, {"mov ax,0FFh\r\n", 0, 13}},
      {"an empty line", TWhere::At, 13, B::LineBoundary, {"\r\n", 13, 15}},
      {"the line after", TWhere::After, 2, B::LineBoundary, {"\r\n", 13, 15}},
      {"the line before", TWhere::Before, 16, B::LineBoundary, {"\r\n", 13, 15}},
      {"the last line from the end", TWhere::At, 18, B::LineBoundary, {"end", 15, 18}},
      {"no line after the last", TWhere::After, 16, B::LineBoundary, {"", 18, 18}},
      {"no line before the first", TWhere::Before, 5, B::LineBoundary, {"", 0, 0}},
      {"-1 stands for the end", TWhere::At, -1, B::LineBoundary, {"end", 15, 18}},
      {"an offset past the end", TWhere::At, 19, B::LineBoundary, {"", -1, -1}},
      {"the whole text", TWhere::At, 5, B::NoBoundary, {"mov ax,0FFh\r\n\r\nend", 0, 18}},
  };
  for (const TCase& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the trace tells which row it was.
    SCOPED_TRACE(std::string(c.Why) + " at " + std::to_string(c.Offset));
    EXPECT_EQ(Ask(reader, c.Where, c.Offset, c.Boundary), c.Expected);
  }
}

TEST_F(AccessibilityTest, ACharacterIsAByte) {
  // Bytes above 0x7F are one character each, as the text area shows them.
  Form1->Memo1->Lines().Add("d\xE4t\x80");
  // Add ends each line with CR LF: the first takes 4 + 2 bytes and the second 1 + 2, which gives
  // the 9 below.
  Form1->Memo1->Lines().Add("z");
  QAccessibleTextInterface* reader = Reader();
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(reader->characterCount(), 9);
  // Latin-1 maps each byte to the code point of the same number, so 0xE4 and 0x80 come back as one
  // QChar each; read as UTF-8, neither would be a valid sequence here.
  EXPECT_EQ(reader->text(0, 4), QString::fromLatin1("d\xE4t\x80"));
  // Offset 7 is the CR behind the z, still part of the line from 6 to 9.
  EXPECT_EQ(Ask(reader, TWhere::At, 7, QAccessible::LineBoundary), (TItem{"z\r\n", 6, 9}));
}

TEST_F(AccessibilityTest, AReaderIsToldOfEveryEditAndCaretMove) {
  Type("ab");
  ASSERT_NE(Reader(), nullptr);  // a reader that has asked once is told of what follows
  Told.clear();
  // The c goes in at offset 2, behind "ab", and leaves the caret at 3. The two events are waited
  // for separately, so either may come first.
  Type("c");
  EXPECT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextInserted && t.Position == 2 && t.Text == "c";
  })) << "no insert event for the typed c";
  EXPECT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextCaretMoved && t.Position == 3;
  })) << "no caret event after typing";

  Told.clear();
  // The position told is where the removed text began: the c stood from 2 to 3.
  QTest::keyClick(Form1->Memo1, Qt::Key_Backspace);
  EXPECT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextRemoved && t.Position == 2 && t.Text == "c";
  })) << "no remove event for Backspace";

  Told.clear();
  // From 2, where Backspace left the caret, to 1.
  QTest::keyClick(Form1->Memo1, Qt::Key_Left);
  EXPECT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextCaretMoved && t.Position == 1;
  })) << "no caret event for Left";

  Told.clear();
  // Selects backwards from 1 to 0: the start told is still the lower offset, and the caret stands
  // there.
  QTest::keyClick(Form1->Memo1, Qt::Key_Home, Qt::ShiftModifier);
  EXPECT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextSelectionChanged && t.SelectionStart == 0 &&
           t.SelectionEnd == 1 && t.Position == 0;
  })) << "no selection event for Shift+Home";
}

TEST_F(AccessibilityTest, AReaderEditsAsTheUserDoes) {
  QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(Form1->Memo1);
  ASSERT_NE(memo, nullptr);
  EXPECT_TRUE(memo->state().editable);
  EXPECT_TRUE(memo->state().multiLine);
  QAccessibleEditableTextInterface* editor = memo->editableTextInterface();
  ASSERT_NE(editor, nullptr);
  // Each edit builds on the one before: "mov al,0FFh", then "mov ah,0FFh" with offsets 4 to 6
  // replaced, then "ah,0FFh" once the first 4 characters are gone.
  editor->insertText(0, "mov al,0FFh");
  editor->replaceText(4, 6, "ah");
  editor->deleteText(0, 4);
  EXPECT_EQ(Text(), "ah,0FFh") << "typed text stays as typed";
  // Without the flag, the close guard would not ask about edits made through a reader.
  EXPECT_TRUE(Form1->Memo1->Modified());
}

TEST_F(AccessibilityTest, AReaderIsNeverHandedTheWholeOfABigText) {
  // Open of a text far longer than a reader is told at once, then Open of another over it.
  constexpr std::size_t Lines = 40000;
  std::string big;
  std::string converted;
  for (std::size_t i = 0; i < Lines; ++i) {
    // Both lines are 13 bytes long, so 40000 of them make 520000 either way; conversion changes
    // the text but not its length.
    big += "mov ax,0FFh\r\n";
    converted += "mov ax,$FFh\r\n";
  }
  // Keeps the test meaningful if MaxToldLength is raised: the text must stay well beyond what one
  // event may carry.
  ASSERT_GT(big.size(), 4 * static_cast<std::size_t>(TMemoAccessible::MaxToldLength));
  const std::string folder = std::getenv("HOME");
  const std::string first = folder + "/first.asm";
  const std::string second = folder + "/second.asm";
  for (const std::string& path : {first, second}) {
    // Binary mode, so that the CR LF pairs reach the disk as they are.
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr) << path;
    ASSERT_EQ(std::fwrite(big.data(), 1, big.size(), out), big.size());
    std::fclose(out);
  }
  ASSERT_NE(Reader(), nullptr);  // a reader that has asked once is told of what follows
  Told.clear();
  Form1->OpenFile(first);
  ASSERT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextInserted && t.Position == 0;
  })) << "no insert event for the opened file";
  // Told is not cleared between the two, so the loop at the end also checks the events of the
  // first Open.
  Form1->OpenFile(second);
  ASSERT_TRUE(WaitTold([](const TTold& t) {
    return t.Type == QAccessible::TextRemoved && t.Position == 0;
  })) << "no remove event for the text Open replaced";
  for (const TTold& told : Told) {
    // Caret and selection events carry no text to check.
    if (told.Type != QAccessible::TextInserted && told.Type != QAccessible::TextRemoved) continue;
    SCOPED_TRACE("event of type " + std::to_string(told.Type) + " at " +
                 std::to_string(told.Position));
    EXPECT_LE(told.Text.size(), static_cast<std::size_t>(TMemoAccessible::MaxToldLength));
    // What it is told is how the text starts, as loaded or as converted.
    EXPECT_TRUE(big.starts_with(told.Text) || converted.starts_with(told.Text))
        << ShowBytes(told.Text.substr(0, 40));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
    // As a screen reader would: without it Qt drops every event before a handler sees it.
    QPlatformAccessibility* accessibility =
        QGuiApplicationPrivate::platformIntegration()->accessibility();
    // Stops with a failure rather than going on: with no events delivered, the waits could only
    // time out.
    if (accessibility == nullptr) {
      std::fprintf(stderr, "this platform has no accessibility to switch on\n");
      std::exit(EXIT_FAILURE);
    }
    accessibility->setActive(true);
  });
}
