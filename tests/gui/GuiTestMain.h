// The main of every window test program, and the private home each test process runs in.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <QtGlobal>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>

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
    std::string pattern = (root / "home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("cannot create a private home under " + root.string());
    FPath = pattern;
    const std::pair<const char*, const char*> folders[] = {
        {"HOME", ""},
        {"XDG_CONFIG_HOME", ".config"},
        {"XDG_CACHE_HOME", ".cache"},
        {"XDG_DATA_HOME", ".local/share"},
        {"XDG_STATE_HOME", ".local/state"},
        {"XDG_RUNTIME_DIR", "runtime"},
    };
    for (const auto& [variable, folder] : folders) {
      const std::filesystem::path path = FPath / folder;
      std::filesystem::create_directories(path);
      ::setenv(variable, path.c_str(), 1);
    }
    // Qt wants its runtime folder private to the user.
    ::chmod((FPath / "runtime").c_str(), S_IRWXU);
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
