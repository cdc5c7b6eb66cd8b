// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What the window shows and what it takes from the desktop: byte 0x7F drawn as a token that
// names it, the menu's separator line seen on a dark theme as on a light one, and a file dropped
// on the window opened as File > Open opens it.
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPalette>
#include <QUrl>

#include <Qsci/qsciscintillabase.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "DialogDriver.h"
#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// Only a guard against a hang; the waits end as soon as their condition holds.
constexpr int WaitGuardMs = 30000;

using WindowLookTest = TWindowFixture;

// ---- Byte 0x7F

// The room byte takes on screen, between the start of its position and of the next.
int RoomOf(char byte) {
  TMemo& memo = *Form1->Memo1;
  memo.Lines().Clear();
  memo.Lines().Add(std::string("a") + byte + "b");
  const long before = memo.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 1L);
  const long after = memo.SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, 2L);
  return static_cast<int>(after - before);
}

QImage Drawn(char byte) {
  Form1->Memo1->Lines().Clear();
  Form1->Memo1->Lines().Add(std::string(1, byte));
  return Form1->Memo1->viewport()->grab(QRect(0, 0, 80, 24)).toImage();
}

TEST_F(WindowLookTest, Byte7FShowsAsAThreeLetterTokenOfItsOwn) {
  // DEL, like SOH, is a three-letter token; an empty box is as wide as one letter.
  const int room = RoomOf('\x7f');
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("a\x7f"
                                         "b\r\n"))
      << "the byte itself changed";
  const int letter = RoomOf('x');
  EXPECT_EQ(room, RoomOf('\x01')) << "0x7F takes " << room << " pixels, one letter " << letter;
  const QImage image = Drawn('\x7f');
  std::vector<int> others;
  for (int byte = 0x01; byte < 0x20; ++byte)
    if (byte != '\t' && byte != '\n' && byte != '\r') others.push_back(byte);
  for (int byte = 0x80; byte <= 0x9F; ++byte) others.push_back(byte);
  for (const int other : others)
    EXPECT_FALSE(image == Drawn(static_cast<char>(other))) << "0x7F looks like byte " << other;
}

// ---- The separator

QPalette DarkPalette() {
  QPalette dark;
  const std::pair<QPalette::ColorRole, QColor> roles[] = {
      {QPalette::Window, QColor(0x30, 0x30, 0x30)},
      {QPalette::WindowText, QColor(0xE0, 0xE0, 0xE0)},
      {QPalette::Base, QColor(0x20, 0x20, 0x20)},
      {QPalette::Text, QColor(0xE0, 0xE0, 0xE0)},
      {QPalette::Button, QColor(0x30, 0x30, 0x30)},
      {QPalette::ButtonText, QColor(0xE0, 0xE0, 0xE0)},
      {QPalette::Light, QColor(0x50, 0x50, 0x50)},
      {QPalette::Midlight, QColor(0x40, 0x40, 0x40)},
      {QPalette::Mid, QColor(0x80, 0x80, 0x80)},
      {QPalette::Dark, QColor(0x18, 0x18, 0x18)},
      {QPalette::Shadow, QColor(0x00, 0x00, 0x00)},
  };
  for (const auto& [role, colour] : roles) dark.setColor(role, colour);
  return dark;
}

TEST_F(WindowLookTest, TheSeparatorIsALineInTheMidColourOnLightAndDarkThemes) {
  struct TCase {
    const char* Why;
    QPalette Palette;
  } const cases[] = {
      {"the default palette", QApplication::palette()},
      {"a dark palette: the style's own line was nearly invisible", DarkPalette()},
  };
  const QPalette saved = QApplication::palette();
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    QApplication::setPalette(c.Palette);
    ASSERT_TRUE(Form1->N2->isSeparator());
    // A plain separator in the same menu: the place and the size of the line stay the style's.
    QMenu plain;
    plain.setFont(Form1->File1->font());
    QAction* line = nullptr;
    for (QAction* item : Form1->File1->actions())
      if (item == Form1->N2)
        line = plain.addSeparator();
      else
        plain.addAction(item->text());
    QTest::keyClick(Form1->Memo1, Qt::Key_F, Qt::AltModifier);
    ASSERT_TRUE(Form1->File1->isVisible());
    plain.popup(Form1->File1->pos());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&plain));
    const QRect shown = Form1->File1->actionGeometry(Form1->N2);
    EXPECT_EQ(shown.size(), plain.actionGeometry(line).size());
    EXPECT_EQ(Form1->File1->sizeHint(), plain.sizeHint()) << "the menu's design changed";
    const QImage image = Form1->File1->grab(shown).toImage();
    const QImage plainImage = plain.grab(plain.actionGeometry(line)).toImage();
    plain.close();
    QTest::keyClick(Form1->File1, Qt::Key_Escape);
    ASSERT_EQ(image.size(), plainImage.size());
    // The plain separator's pixels (the menu's background and frame), where the line is not: no
    // caption, nothing else; and a line in the mid colour.
    const QRgb mid = Form1->File1->palette().color(QPalette::Mid).rgb();
    int linePixels = 0;
    int other = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        if (image.pixel(x, y) == mid)
          ++linePixels;
        else if (image.pixel(x, y) != plainImage.pixel(x, y))
          ++other;
    EXPECT_GE(linePixels, shown.width() / 2) << "no line in the mid colour " << std::hex << mid;
    EXPECT_EQ(other, 0) << "pixels neither of the line nor of a plain separator's background";
  }
  QApplication::setPalette(saved);
}

// ---- A dropped file

// What a user sees after a command: text, caption, flag and the current directory.
struct TState {
  std::string Text;
  std::string Caption;
  bool Modified = false;
  std::string CurrentDirectory;
  bool operator==(const TState&) const = default;
};

std::ostream& operator<<(std::ostream& out, const TState& state) {
  return out << ShowBytes(state.Text) << ", caption \"" << state.Caption << "\", "
             << (state.Modified ? "modified" : "not modified") << ", in " << state.CurrentDirectory;
}

TState StateNow() {
  return {std::string(Form1->Memo1->Lines().Text()), Form1->windowTitle().toStdString(),
          Form1->Memo1->Modified(),
          QFileInfo(QDir::currentPath()).canonicalFilePath().toStdString()};
}

// Drags data onto the text area and drops it there, as the desktop delivers a drop; whether the
// window took the drag.
bool DragAndDrop(QMimeData& data) {
  QWidget* target = Form1->Memo1->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) {
    QDragLeaveEvent leave;
    QApplication::sendEvent(target, &leave);
    return false;
  }
  QDragMoveEvent move(at, Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &move);
  QDropEvent drop(QPointF(at), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton,
                  Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  // Whatever the drop started has run once a call queued behind it has.
  bool queuedBehind = false;
  QMetaObject::invokeMethod(
      Form1, [&queuedBehind] { queuedBehind = true; }, Qt::QueuedConnection);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return queuedBehind && QApplication::activeModalWidget() == nullptr; }, WaitGuardMs));
  return drop.isAccepted();
}

QMimeData* FilesData(const std::vector<std::string>& paths) {
  auto* data = new QMimeData;
  QList<QUrl> urls;
  for (const std::string& path : paths)
    urls.append(QUrl::fromLocalFile(QString::fromStdString(path)));
  data->setUrls(urls);
  // File managers offer the paths as text too, which a text area would type in.
  QStringList names;
  for (const std::string& path : paths) names.append(QString::fromStdString(path));
  data->setText(names.join(u'\n'));
  return data;
}

class DropTest : public WindowLookTest {
 protected:
  void SetUp() override {
    WindowLookTest::SetUp();
    fs::create_directory(Folder.Path("sub"));
    WriteFileBytes(Folder.Path("sub/a.asm"), "mov ax,0FFh\n");
    WriteFileBytes(Folder.Path("b.asm"), "0A5h\n");
  }
};

TEST_F(DropTest, OneFileDroppedOpensAsFileOpenDoes) {
  // What File > Open does with the same file, in a fresh window over the same edited text.
  Type("unsaved ");
  Open("sub/a.asm");
  const TState opened = StateNow();
  ASSERT_EQ(ShowBytes(opened.Text), ShowBytes("mov ax,$FFh\r\n"));
  // Save goes to the opened file; after the drop it must go to the dropped one.
  NewWindow();
  Type("unsaved ");
  QMimeData* data = FilesData({Folder.Path("sub/a.asm")});
  EXPECT_TRUE(DragAndDrop(*data)) << "the drop of one file was refused";
  delete data;
  EXPECT_EQ(StateNow(), opened) << "the drop did not open the file as Open does";
  Menu(Qt::Key_S, {}, "Save after the drop");
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("sub/a.asm"))), ShowBytes("mov ax,$FFh\r\n"));
}

TEST_F(DropTest, ADropOfAnythingButOneFileChangesNothing) {
  struct TCase {
    const char* Why;
    std::function<QMimeData*()> Data;
  } const cases[] = {
      {"two files",
       [this] {
         return FilesData({Folder.Path("sub/a.asm"), Folder.Path("b.asm")});
       }},
      {"a folder", [this] { return FilesData({Folder.Path("sub")}); }},
      {"a file that is not local",
       [] {
         auto* data = new QMimeData;
         data->setUrls({QUrl("https://example.org/a.asm")});
         return data;
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    Type("unsaved ");
    const TState before = StateNow();
    QMimeData* data = c.Data();
    EXPECT_FALSE(DragAndDrop(*data)) << "the window took the drop of " << c.Why;
    delete data;
    EXPECT_EQ(StateNow(), before) << "the drop of " << c.Why << " changed the window";
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv,
                                   [](TApplication& app) { app.setQuitOnLastWindowClosed(false); });
}
