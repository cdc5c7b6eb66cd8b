// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// A fresh folder for a test's files, under $TMPDIR (or /tmp), removed with everything in it when
// the test ends.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

class TTempFolder {
 public:
  TTempFolder() {
    // A random name under the system's folder for temporary files ($TMPDIR, else /tmp; %TMP% on
    // Windows), made only if new.
    std::random_device seed;
    constexpr int Attempts = 100;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
      const std::filesystem::path path =
          std::filesystem::temp_directory_path() / ("vostrel-test-" + std::to_string(seed()));
      std::error_code error;
      if (std::filesystem::create_directory(path, error)) {
        // In the system's own form ("\\" between folders on Windows), as the programs name files.
        FPath = path.string();
        return;
      }
    }
    throw std::runtime_error("cannot create a temporary folder");
  }
  ~TTempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(FPath, ignored);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const { return FPath; }
  // name may hold "/" between folders; it is given in the system's form too.
  std::string Path(std::string_view name) const {
    std::string path = FPath + Separator + std::string(name);
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(FPath.size()), path.end(), '/',
                 Separator);
    return path;
  }
  static constexpr char Separator = static_cast<char>(std::filesystem::path::preferred_separator);

 private:
  std::string FPath;
};

// Writes bytes as the whole content of the file at path, creating or replacing it.
inline void WriteFileBytes(const std::string& path, std::string_view bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write test file " + path);
}

// The whole content of the file at path.
inline std::string ReadFileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot read test file " + path);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names in a folder, sorted: what a test expects to find there, and nothing left behind.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
