// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The main of every window test program, and the private home each test process runs in.
#pragma once

#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

#include "TestSystem.h"

// ---- Each test process gets a home of its own

// A fresh, empty home and XDG folders under the build folder, so that nothing the user keeps
// (Qt's file dialog history, font caches) reaches a test, and nothing of a test reaches the user.
// Removed when the process ends normally.
class TPrivateHome {
 public:
  TPrivateHome() {
#ifdef VOSTREL_GUI_TEST_HOME
    const std::filesystem::path root = VOSTREL_GUI_TEST_HOME;
#else
    const std::filesystem::path root = std::filesystem::temp_directory_path();
#endif
    std::filesystem::create_directories(root);
    FPath = MakeFreshFolder(root, "home-");
    UsePrivateHome(FPath);
  }
  ~TPrivateHome() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TPrivateHome(const TPrivateHome&) = delete;
  TPrivateHome& operator=(const TPrivateHome&) = delete;

  const std::filesystem::path& Path() const {
    return FPath;
  }

 private:
  std::filesystem::path FPath;
};

// ---- The tests' main: the application object exists only when tests run, so that listing
// them (CTest's discovery, which runs without the test environment) needs no display.
template <typename TApp>
int RunGuiTests(int argc, char** argv, std::function<void(TApp&)> prepare = {}) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
#ifdef VOSTREL_GUI_TEST_SCREEN
  // The offscreen platform's own screen (800x800) is narrower than the window's design.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen")
    qputenv("QT_QPA_PLATFORM", "offscreen:configfile=" VOSTREL_GUI_TEST_SCREEN);
#endif
  const TPrivateHome home;
  TApp app(argc, argv);
  if (prepare) prepare(app);
  return RUN_ALL_TESTS();
}
