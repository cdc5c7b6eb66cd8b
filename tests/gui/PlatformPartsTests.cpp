// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The platform layer's own parts of the window, each alone on a plain widget: what a drop names,
// the design fitted to the screen, and the menus' separator lines.
#include <QApplication>
#include <QMenu>
#include <QMimeData>
#include <QScreen>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "GuiTestMain.h"
#include "TempFolder.h"
#include "platform/DroppedFiles.h"
#include "platform/MenuSeparators.h"
#include "platform/ScreenFit.h"

namespace {

TEST(DroppedFilesTest, OneLocalFileIsNamedByItsBytes) {
  TTempFolder folder;
  // The folder has to exist on disk, since only that sets the "a folder" case apart from a file
  // URI. None of the files named below is created, so a name is expected back without the file
  // being there.
  std::filesystem::create_directory(folder.Path("sub"));
  const std::string file = folder.Path("a b.asm");
  struct TCase {
    const char* Why;
    std::string UriList;
    // Empty when the drop is to be refused as a whole: of two files, neither is named.
    std::optional<std::string> Named;
  } const cases[] = {
      {"a plain file URI", "file://" + file + "\r\n", file},
      {"localhost is this host", "file://localhost" + folder.Path("x.asm"), folder.Path("x.asm")},
      {"percent escapes are bytes, not UTF-8", "file:///tmp/%E9t%E9.asm", "/tmp/\xE9t\xE9.asm"},
      {"comments and blank lines are skipped", "# a comment\r\n\r\nfile:///tmp/y.asm\r\n",
       "/tmp/y.asm"},
      {"two files", "file:///tmp/a\r\nfile:///tmp/b\r\n", std::nullopt},
      {"a folder", "file://" + folder.Path("sub"), std::nullopt},
      {"another host's file", "file://elsewhere/tmp/a", std::nullopt},
      {"not a file", "https://example.org/a.asm", std::nullopt},
      {"nothing", "", std::nullopt},
  };
  for (const TCase& c : cases) {
    QMimeData data;
    data.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(c.UriList));
    EXPECT_EQ(DroppedFile(data), c.Named) << c.Why;
  }
}

TEST(ScreenFitTest, ADesignLargerThanTheScreenIsShrunkIntoItAndASmallOneKept) {
  // The expected values come from the real screen. The first case needs at least 1280 by 687
  // available pixels from the origin, as 192 + 1088 = 1280 and 124 + 563 = 687.
  const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
  struct TCase {
    const char* Why;
    QRect Designed;
    // QRect's right() is the last column inside, left + width - 1. In the third case a width of
    // 400 starting at right() - 399 therefore ends exactly on the screen's last column: the window
    // is moved, not narrowed.
    QRect Fitted;
  } const cases[] = {
      {"held by the screen", QRect(192, 124, 1088, 563), QRect(192, 124, 1088, 563)},
      {"wider and taller than the screen",
       QRect(192, 124, available.width() + 300, available.height() + 200), available},
      {"reaching past its right end", QRect(available.right() - 100, 124, 400, 300),
       QRect(available.right() - 399, 124, 400, 300)},
  };
  for (const TCase& c : cases) {
    QWidget window;
    window.setGeometry(c.Designed);
    // The geometry is read back with no show and no event loop in between, so the fit must take
    // effect during construction, after the design is set.
    new TScreenFit(window);
    EXPECT_EQ(window.geometry(), c.Fitted) << c.Why;
  }
}

TEST(MenuSeparatorsTest, TheLineIsDrawnAloneInTheMidColour) {
  QWidget owner;
  QMenu menu(&owner);
  menu.addAction(QStringLiteral("Above"));
  QAction* line = menu.addAction(QStringLiteral("-"));
  line->setSeparator(true);
  menu.addAction(QStringLiteral("Below"));
  DrawSeparatorsAsLines(menu, owner);
  // This compares pointers: asking again for the same owner must return the very style the menu
  // was given.
  EXPECT_EQ(menu.style(), SeparatorLineStyle(owner)) << "one style per owner";
  menu.popup(QPoint(100, 100));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
  // Only the separator's own rectangle is grabbed, so the neighbouring entries' text adds no
  // pixels to the count.
  const QImage image = menu.grab(menu.actionGeometry(line)).toImage();
  const QRgb mid = menu.palette().color(QPalette::Mid).rgb();
  int linePixels = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) linePixels += image.pixel(x, y) == mid ? 1 : 0;
  // Half the width leaves room for margins at the ends: an image 100 pixels wide needs 50 exact
  // matches.
  EXPECT_GE(linePixels, image.width() / 2) << "no line in the mid colour";
  menu.close();
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<QApplication>(argc, argv);
}
