// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The Windows forms of TestSystem.h.
#include "TestSystem.h"

#include <stdlib.h>

#include <random>
#include <stdexcept>
#include <system_error>
#include <utility>

std::filesystem::path MakeFreshFolder(const std::filesystem::path& parent,
                                      const std::string& prefix) {
  // No mkdtemp: a random name, made only if it is new.
  std::random_device seed;
  constexpr int Attempts = 100;
  for (int attempt = 0; attempt < Attempts; ++attempt) {
    const std::filesystem::path path = parent / (prefix + std::to_string(seed()));
    std::error_code error;
    if (std::filesystem::create_directory(path, error)) return path;
  }
  throw std::runtime_error("cannot create a folder under " + parent.string());
}

void UsePrivateHome(const std::filesystem::path& home) {
  // HOME too, which the tests read as their home on every system.
  const std::pair<const wchar_t*, const wchar_t*> folders[] = {
      {L"HOME", L""},
      {L"USERPROFILE", L""},
      {L"APPDATA", L"AppData\\Roaming"},
      {L"LOCALAPPDATA", L"AppData\\Local"},
  };
  for (const auto& [variable, folder] : folders) {
    const std::filesystem::path path = home / folder;
    std::filesystem::create_directories(path);
    ::_wputenv_s(variable, path.c_str());
  }
}

bool RunsAsRoot() {
  // Windows has no one user who may act for every other; the tests that need one do not run.
  return false;
}

bool GiveLinkToUser(const std::string&, int) {
  return false;
}

std::string MountSmallDisk(const std::string&, const char*) {
  return "a test cannot mount a small file system of its own on Windows";
}

void UnmountSmallDisk(const std::string&) {}

std::string MakeFifo(const std::string&) {
  return "Windows has no FIFOs in its file system";
}
