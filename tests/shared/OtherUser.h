// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What a test that runs a program as another user needs: that user must reach the program and
// the folder it runs in, which a clone in a closed folder (root's home, a mktemp -d folder) keeps
// from every other user.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

#include "ChildProcess.h"
#include "TempFolder.h"

// Whether user may reach path for mode (as access takes it), every folder on the way included:
// asked of the system by a child that has become user.
inline bool UserMayReach(uid_t user, const std::string& path, int mode) {
  TChildSetup setup;
  setup.User = user;
  return RunInChild(
             "", [&] { return ::access(path.c_str(), mode) == 0 ? 0 : 1; }, setup)
             .Exit == 0;
}

// A program that user can run: the program itself where that user reaches it, else a copy in a
// folder of its own, open to everyone, removed with this. Where neither can be had, Path() is
// empty and WhyNot() says why.
class TProgramForUser {
 public:
  TProgramForUser(const std::string& program, uid_t user) {
    if (UserMayReach(user, program, X_OK)) {
      FPath = program;
      return;
    }
    const std::string copy = FFolder.Path(std::filesystem::path(program).filename().string());
    std::error_code error;
    std::filesystem::copy_file(program, copy, error);
    if (!error && ::chmod(FFolder.Path().c_str(), 0755) == 0 && ::chmod(copy.c_str(), 0755) == 0 &&
        UserMayReach(user, copy, X_OK)) {
      FPath = copy;
      return;
    }
    FWhyNot = "user " + std::to_string(user) + " can reach neither " + program +
              " nor a copy of it in " + FFolder.Path() +
              " (a folder on the way is closed to other users)";
  }

  const std::string& Path() const { return FPath; }
  const std::string& WhyNot() const { return FWhyNot; }

 private:
  TTempFolder FFolder;
  std::string FPath;
  std::string FWhyNot;
};
