// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The window on a screen too small for its design: at twice the scale, a 1600x1000 screen holds
// 800x500 of the window's units, and the designed 1088x563 window must not reach past it (its
// close box and scroll bars were off the screen). The process runs at that scale throughout.
#include <stdlib.h>

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <string>

#include "GuiTestMain.h"
#include "WindowFixture.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

constexpr const char* ScaleFactor = "2";

std::string Show(const QRect& rect) {
  return std::to_string(rect.width()) + "x" + std::to_string(rect.height()) + "+" +
         std::to_string(rect.x()) + "+" + std::to_string(rect.y());
}

using ScreenFitTest = TWindowFixture;

TEST_F(ScreenFitTest, TheWindowIsClampedToTheAvailableScreen) {
  const QRect available = Form1->screen()->availableGeometry();
  ASSERT_EQ(Form1->screen()->devicePixelRatio(), 2.0) << "not run at twice the scale";
  ASSERT_EQ(available.size(), QSize(800, 500)) << "the test screen is " << Show(available);
  const QRect outer = Form1->frameGeometry();
  EXPECT_TRUE(available.contains(outer))
      << "the window is " << Show(outer) << " on a screen of " << Show(available);
  // Both sides of the design are larger than the screen: the window takes all of it.
  EXPECT_EQ(outer, available) << Show(outer);
  // The text area still fills the window below the menu bar.
  EXPECT_EQ(Form1->Memo1->width(), Form1->width());
  EXPECT_EQ(Form1->Memo1->y() + Form1->Memo1->height(), Form1->height());
}

}  // namespace

int main(int argc, char** argv) {
  // Read when the application object is made.
  qputenv("QT_SCALE_FACTOR", ScaleFactor);
  qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VOSTREL_GUI_TEST_SCREEN);
  return RunGuiTests<TApplication>(argc, argv,
                                   [](TApplication& app) { app.setQuitOnLastWindowClosed(false); });
}
