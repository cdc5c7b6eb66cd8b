// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What the window needs of the system it runs on where the systems differ: each function has one
// definition per system, in platform/posix or platform/windows, and the build picks the folder.
#pragma once

#include <QString>

#include <filesystem>
#include <string>
#include <vector>

// Readies the process before the application object exists.
void PrepareProcess();

// The program's arguments after Qt has taken its own, its name first, as the program holds file
// names: the bytes given on POSIX, UTF-8 (from the system's UTF-16) on Windows.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A file name as the program holds it, as a path of the standard library, and back.
std::filesystem::path PathOfName(const std::string& name);
std::string NameOfPath(const std::filesystem::path& path);

// A name as Qt holds it (with "/" between folders), as the program holds it: on Windows with the
// system's own separators, since that is how its users know names.
std::string NameOfQtPath(const QString& path);
QString QtPathOfName(const std::string& name);

// The file a local file:// URI names, from its path with the escapes decoded ("/C:/a.asm" on
// Windows, whose names start with the drive).
std::string NameOfLocalUriPath(const std::string& path);
