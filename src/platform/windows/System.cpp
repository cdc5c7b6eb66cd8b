// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The Windows forms of platform/System.h: names are UTF-16 at the system and UTF-8 inside the
// program, with "\" between folders.
#include "platform/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QStringList>

std::vector<std::string> ProgramArguments(int, char**) {
  // Qt reads them from the system's UTF-16 command line, and has taken its own options out.
  std::vector<std::string> arguments;
  for (const QString& argument : QCoreApplication::arguments())
    arguments.push_back(argument.toStdString());
  return arguments;
}

void PrepareProcess() {}

// The standard library's narrow paths are not UTF-8 on Windows; its UTF-8 ones are.
std::filesystem::path PathOfName(const std::string& name) {
  return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

std::string NameOfPath(const std::filesystem::path& path) {
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
}

std::string NameOfQtPath(const QString& path) {
  return QDir::toNativeSeparators(path).toStdString();
}

QString QtPathOfName(const std::string& name) {
  return QDir::fromNativeSeparators(QString::fromStdString(name));
}

std::string NameOfLocalUriPath(const std::string& path) {
  const bool drive = path.size() >= 3 && path[0] == '/' && path[2] == ':';
  return NameOfQtPath(QString::fromStdString(drive ? path.substr(1) : path));
}
