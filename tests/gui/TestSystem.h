// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What the window's tests need of the system where the systems differ: one definition per system,
// in posix/ or windows/ beside this header, picked by the build.
#pragma once

#include <filesystem>
#include <string>

// A new, empty folder under parent, named prefix and some random characters.
std::filesystem::path MakeFreshFolder(const std::filesystem::path& parent,
                                      const std::string& prefix);

// Makes home the user's home and the folders of user data below it (the XDG ones on POSIX,
// the profile and application data on Windows) for this process and its children.
void UsePrivateHome(const std::filesystem::path& home);

// Whether the test runs with the right to act for any user (root).
bool RunsAsRoot();

// Gives the link itself (not what it leads to) to another user; only as root.
bool GiveLinkToUser(const std::string& link, int user);

// Mounts a file system of the given size ("size=64k") of its own at folder; the reason when that
// cannot be done here, empty when it was.
std::string MountSmallDisk(const std::string& folder, const char* size);
void UnmountSmallDisk(const std::string& folder);

// Makes a FIFO (mode 0600) at path; the reason when that cannot be done, empty when it was.
std::string MakeFifo(const std::string& path);
