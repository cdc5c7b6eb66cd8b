// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The marks Open leaves on the bytes its conversion changed, read back from the real window's
// text area: where they are after Open, what an edit over them does, and that the next Open
// replaces them all. Files are opened through the File menu and the open dialog, as a user does.
#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QMenu>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DialogDriver.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

// The marks of the text area as a row under its text: '^' under every byte with the mark's
// indicator, ' ' elsewhere, as the widget reports each byte's indicators.
std::string MarkRow(TMemo& memo) {
  const auto length = static_cast<int>(memo.SendScintilla(QsciScintillaBase::SCI_GETLENGTH));
  std::string row(static_cast<std::size_t>(length), ' ');
  for (int i = 0; i < length; ++i)
    if (memo.SendScintilla(QsciScintillaBase::SCI_INDICATORVALUEAT, TMemo::ConversionMarkIndicator,
                           static_cast<long>(i)) != 0)
      row[static_cast<std::size_t>(i)] = '^';
  return row;
}

// A row as a table writes it: trailing blanks left off.
std::string Padded(const std::string& row, std::size_t length) {
  std::string padded = row;
  padded.resize(length, ' ');
  return padded;
}

class ConversionMarks : public TWindowFixture {
 protected:
  // Opens the file as a user does: Alt+F, O, its name and Enter.
  void Open(const std::string& name, const std::string& bytes) {
    SCOPED_TRACE("Open " + name);
    WriteFileBytes(Folder.Path(name), bytes);
    TWindowFixture::Open(name);
    ASSERT_EQ(Caption(), "Vostrel - " + Folder.Path(name));
  }

  std::string Marks() const { return MarkRow(*Form1->Memo1); }
  void ExpectMarks(const std::string& row, const std::string& what) const {
    const std::string text = Text();
    EXPECT_EQ(Marks(), Padded(row, text.size())) << what << "\n  in " << ShowBytes(text);
  }
};

TEST_F(ConversionMarks, OpenMarksEveryChangedByteAndNothingElse) {
  struct TCase {
    const char* Why;
    std::string File;
    std::string Shown;
    std::string Marks;  // under Shown
  } const cases[] = {
      {"one literal on each line, LF lines", "mov ax,0FFh\nand al,0fh",
       "mov ax,$FFh\r\nand al,$fh\r\n",  //
       "       ^            ^"},
      {"quoted text and 0x stay, and are not marked", "db '0FFh',0Ah,0x1F\r\n",
       "db '0FFh',$Ah,0x1F\r\n",  //
       "          ^"},
      {"two 8A bytes and the literal after them: one run",
       "a\x8A\x8A"
       "0Bh\r\n",
       "a  $Bh\r\n",  //
       " ^^^"},
      {"nothing to convert, nothing marked", "jmp short label_4\r\n", "jmp short label_4\r\n", ""},
      {"an empty file", "", "", ""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": " + ShowBytes(c.File));
    Open("in.asm", c.File);
    ASSERT_EQ(ShowBytes(Text()), ShowBytes(c.Shown)) << "the marks are no text";
    ExpectMarks(c.Marks, "after Open");
    EXPECT_EQ(Form1->Memo1->SendScintilla(QsciScintillaBase::SCI_CANUNDO), 0)
        << "marking is nothing to undo";
  }
}

TEST_F(ConversionMarks, AreAnUnderlineInTheTextsOwnFaceAndColour) {
  TMemo& memo = *Form1->Memo1;
  const auto ask = [&memo](unsigned int message, int number) {
    return memo.SendScintilla(message, number);
  };
  constexpr int Text = 0;
  constexpr int Mark = TMemo::ConversionMarkIndicator;
  // Also once the face has changed after the window was made.
  for (const int pixels : {0, 23}) {
    if (pixels) memo.SetTextFont(TMemo::ResolveFont("Not A Font", pixels));
    SCOPED_TRACE(pixels ? "after a change of face" : "as designed");
    EXPECT_EQ(ask(QsciScintillaBase::SCI_INDICGETSTYLE, Mark), QsciScintillaBase::INDIC_PLAIN)
        << "an underline";
    EXPECT_EQ(ask(QsciScintillaBase::SCI_INDICGETFORE, Mark),
              ask(QsciScintillaBase::SCI_STYLEGETFORE, Text))
        << "in the text's colour";
    EXPECT_EQ(ask(QsciScintillaBase::SCI_STYLEGETUNDERLINE, Text), 0) << "the text itself is not";
  }
  // The text keeps one face: its bytes have no style of their own to change it.
  Open("in.asm", "mov ax,0FFh\r\n");
  const int length = static_cast<int>(TWindowFixture::Text().size());
  for (int i = 0; i < length; ++i)
    EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_GETSTYLEAT, i), Text) << "byte " << i;
}

TEST_F(ConversionMarks, AnEditTakesTheMarksOffTheBytesItChangesOnly) {
  const std::string file = "x 0Ah,\x8A\x8A,0Bh\r\n";
  const std::string shown = "x $Ah,  ,$Bh\r\n";
  const std::string marks = "  ^   ^^ ^";
  struct TCase {
    const char* Why;
    int From, To;           // the selection the edit starts from, or the caret when equal
    std::vector<int> Keys;  // letters type lower case
    std::string Text;
    std::string Marks;
  } const cases[] = {
      {"typing over a marked byte", 2, 3, {Qt::Key_Q}, "x qAh,  ,$Bh\r\n", "      ^^ ^"},
      {"deleting a marked byte", 9, 9, {Qt::Key_Delete}, "x $Ah,  ,Bh\r\n", "  ^   ^^"},
      {"typing inside a run of two marks", 7, 7, {Qt::Key_Y}, "x $Ah, y ,$Bh\r\n", "  ^   ^ ^ ^"},
      {"typing right after a mark", 3, 3, {Qt::Key_Z}, "x $zAh,  ,$Bh\r\n", "  ^    ^^ ^"},
      {"typing right before a mark", 2, 2, {Qt::Key_Z}, "x z$Ah,  ,$Bh\r\n", "   ^   ^^ ^"},
      {"a selection over two runs, replaced", 2, 7, {Qt::Key_W}, "x w ,$Bh\r\n", "   ^ ^"},
      {"Enter between two marks", 7, 7, {Qt::Key_Return}, "x $Ah, \r\n ,$Bh\r\n", "  ^   ^  ^ ^"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    Open("in.asm", file);
    ASSERT_EQ(ShowBytes(Text()), ShowBytes(shown));
    ExpectMarks(marks, "after Open");
    Form1->Memo1->SendScintilla(QsciScintillaBase::SCI_SETSEL, c.From, c.To);
    for (const int key : c.Keys) QTest::keyClick(Form1->Memo1, static_cast<Qt::Key>(key));
    ASSERT_EQ(ShowBytes(Text()), ShowBytes(c.Text));
    ExpectMarks(c.Marks, "after the edit");
    EXPECT_TRUE(Form1->Memo1->Modified());
  }
}

// A mark is styled once its line comes on screen; edits made before that, above it or on its
// part of the text, must leave it on its byte all the same.
TEST_F(ConversionMarks, MarksOfLinesNotShownYetFollowTheEditsMadeBeforeThey) {
  constexpr int Lines = 400;
  constexpr std::size_t LineSize = 7;  // "x $Ah\r\n"
  std::string file;
  std::string row;  // the marks of the whole text after Open
  for (int i = 0; i < Lines; ++i) {
    file += "x 0Ah\r\n";
    row += "  ^    ";
  }
  struct TCase {
    const char* Why;
    std::size_t From, To;  // the selection the edit starts from, or the caret when equal
    std::vector<int> Keys;
    std::size_t Inserted;  // bytes the keys put at From
  } const cases[] = {
      {"typing on the first line", 0, 0, {Qt::Key_A, Qt::Key_B, Qt::Key_C}, 3},
      {"a far line and a bit more deleted, with two marks",
       300 * LineSize,
       301 * LineSize + 3,
       {Qt::Key_Delete},
       0},
      {"typing on a far line, right before its mark",
       350 * LineSize + 2,
       350 * LineSize + 2,
       {Qt::Key_Q},
       1},
      {"Enter far down", 390 * LineSize + 1, 390 * LineSize + 1, {Qt::Key_Return}, 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    Open("long.asm", file);
    TMemo& memo = *Form1->Memo1;
    ASSERT_LT(memo.SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN), 300)
        << "the window shows too much for the far lines to wait";
    // The edit, and no paint before it: the far lines have not been on screen.
    memo.SendScintilla(QsciScintillaBase::SCI_SETSEL, c.From, c.To);
    for (const int key : c.Keys) QTest::keyClick(&memo, static_cast<Qt::Key>(key));
    std::string expected = row;
    expected.erase(c.From, c.To - c.From);
    expected.insert(c.From, c.Inserted, ' ');
    // Every line shown once.
    const long lines = memo.SendScintilla(QsciScintillaBase::SCI_GETLINECOUNT);
    const long page = memo.SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN);
    for (long line = 0; line < lines; line += page) {
      memo.SendScintilla(QsciScintillaBase::SCI_SETFIRSTVISIBLELINE, line);
      memo.repaint();
    }
    EXPECT_EQ(Marks(), expected);
  }
}

TEST_F(ConversionMarks, TheNextOpenReplacesThemAll) {
  Open("first.asm", "mov ax,0FFh\r\nmov bx,0FFh\r\n");
  ExpectMarks("       ^            ^", "first file");
  Open("plain.asm", "mov ax,bx\r\nmov bx,cx\r\n");
  ExpectMarks("", "a file with nothing to convert after one with marks");
  Open("first.asm", "mov ax,0FFh\r\nmov bx,0FFh\r\n");
  QTest::keyClicks(Form1->Memo1, "typed 0FFh\r");
  Open("second.asm", "push 0Ah\r\n");
  ExpectMarks("     ^", "only the last file's marks");
}

// F8 and Shift+F8 step the caret through the changed bytes, one byte at a time, also to marks
// on lines not shown yet and after edits have moved them.
TEST_F(ConversionMarks, F8AndShiftF8GoToTheNextAndThePreviousChangedByte) {
  constexpr int FillerLines = 300;
  std::string file =
      "a\x8A\x8A"
      "0Bh\r\n";  // changed bytes 1, 2 and 3
  for (int i = 0; i < FillerLines; ++i) file += "nop\r\n";
  file += "x 0Ah\r\n";  // one more far down, on a line not shown yet
  const int far = 8 + FillerLines * 5 + 2;
  struct TStep {
    const char* Why;
    Qt::KeyboardModifiers Modifiers;  // with F8
    int Caret;                        // after the key
  } const steps[] = {
      {"the first changed byte", Qt::NoModifier, 1},
      {"the next byte of a run", Qt::NoModifier, 2},
      {"the last byte of the run", Qt::NoModifier, 3},
      {"a changed byte on a line not shown yet", Qt::NoModifier, far},
      {"none after the last: the caret stays", Qt::NoModifier, far},
      {"back to the run", Qt::ShiftModifier, 3},
      {"back through it", Qt::ShiftModifier, 2},
      {"to its first byte", Qt::ShiftModifier, 1},
      {"none before the first: the caret stays", Qt::ShiftModifier, 1},
  };
  Open("steps.asm", file);
  TMemo& memo = *Form1->Memo1;
  ASSERT_LT(memo.SendScintilla(QsciScintillaBase::SCI_LINESONSCREEN), FillerLines);
  memo.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
  for (const TStep& step : steps) {
    SCOPED_TRACE(step.Why);
    QTest::keyClick(&memo, Qt::Key_F8, step.Modifiers);
    EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), step.Caret);
  }
  EXPECT_EQ(Text().size(), file.size()) << "the keys are no text";

  // Two bytes typed at the start move every mark, the far one too.
  Open("steps.asm", file);
  memo.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 0);
  QTest::keyClicks(&memo, "zz");
  memo.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, 6);
  QTest::keyClick(&memo, Qt::Key_F8);
  EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), far + 2)
      << "after typing before the marks";
}

// The same two steps close the text area's context menu, which Shift+F10 opens at the caret.
TEST_F(ConversionMarks, TheContextMenuEndsWithTheNextAndThePreviousChangedByte) {
  Open("menu.asm", "mov ax,0FFh\r\nmov bx,0FFh\r\n");
  TMemo& memo = *Form1->Memo1;
  struct TCase {
    const char* Entry;
    int From;
    int Caret;
  } const cases[] = {{"Next changed byte", 0, 7}, {"Previous changed byte", 25, 20}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Entry);
    memo.SendScintilla(QsciScintillaBase::SCI_GOTOPOS, c.From);
    QTest::keyClick(&memo, Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&menu] {
      return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()));
    })) << "Shift+F10 opened no menu";
    EXPECT_EQ(memo.ContextMenu(), menu);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(menu));
    const QList<QAction*> entries = menu->actions();
    ASSERT_GE(entries.size(), 3);
    // The keys stand beside the names, as shortcuts, not in them.
    EXPECT_EQ(entries.at(entries.size() - 2)->text(), "Next changed byte");
    EXPECT_EQ(entries.at(entries.size() - 2)->shortcut(), QKeySequence(Qt::Key_F8));
    EXPECT_EQ(entries.at(entries.size() - 1)->text(), "Previous changed byte");
    EXPECT_EQ(entries.at(entries.size() - 1)->shortcut(), QKeySequence(Qt::SHIFT | Qt::Key_F8));
    QAction* line = entries.at(entries.size() - 3);
    EXPECT_TRUE(line->isSeparator());
    // Its separators are drawn as the File menu's: a line in the palette's mid colour.
    const QImage image = menu->grab(menu->actionGeometry(line)).toImage();
    const QRgb mid = menu->palette().color(QPalette::Mid).rgb();
    int linePixels = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) linePixels += image.pixel(x, y) == mid ? 1 : 0;
    EXPECT_GE(linePixels, image.width() / 2) << "the separator is not a line in the mid colour";
    QAction* entry = nullptr;
    for (QAction* action : entries)
      if (action->text() == QString::fromLatin1(c.Entry)) entry = action;
    ASSERT_NE(entry, nullptr);
    menu->hide();
    entry->trigger();
    EXPECT_EQ(memo.SendScintilla(QsciScintillaBase::SCI_GETCURRENTPOS), c.Caret);
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
