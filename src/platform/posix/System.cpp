// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The POSIX forms of platform/System.h: names are bytes, as the system keeps them.
#include "platform/System.h"

#include <QFile>

#include <csignal>

void PrepareProcess() {
  // A save into a FIFO whose reader goes away would end the program, unsaved text and all; the
  // write fails with EPIPE instead, and the failure report says so.
  std::signal(SIGPIPE, SIG_IGN);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  // Not QCoreApplication::arguments(), which decodes in the locale's encoding: a name that is not
  // UTF-8 would come back with U+FFFD in place of its bytes.
  return std::vector<std::string>(argv, argv + argc);
}

std::filesystem::path PathOfName(const std::string& name) {
  return std::filesystem::path(name);
}

std::string NameOfPath(const std::filesystem::path& path) {
  return path.string();
}

std::string NameOfQtPath(const QString& path) {
  return QFile::encodeName(path).toStdString();
}

QString QtPathOfName(const std::string& name) {
  return QFile::decodeName(QByteArray::fromStdString(name));
}

std::string NameOfLocalUriPath(const std::string& path) {
  return path;
}
