// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "platform/DroppedFiles.h"

#include <QByteArray>
#include <QMimeData>
#include <QString>

#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/System.h"

// Reads the drag's text/uri-list line by line, strips scheme and host, and decodes percent escapes
// to bytes. One entry that is not local refuses the whole drop; count and folder are checked once
// the list is read.
std::optional<std::string> DroppedFile(const QMimeData& data) {
  constexpr const char* UriListType = "text/uri-list";
  constexpr std::string_view LocalScheme = "file://";
  constexpr std::string_view LocalHost = "localhost";
  std::vector<std::string> files;
  for (const QByteArray& line : data.data(QString::fromLatin1(UriListType)).split('\n')) {
    const std::string uri = line.trimmed().toStdString();
    if (uri.empty() || uri.front() == '#') continue;
    if (!uri.starts_with(LocalScheme)) return std::nullopt;
    std::string_view rest = std::string_view(uri).substr(LocalScheme.size());
    if (rest.starts_with(LocalHost)) rest.remove_prefix(LocalHost.size());
    if (!rest.starts_with('/')) return std::nullopt;  // another host's file
    files.push_back(NameOfLocalUriPath(
        QByteArray::fromPercentEncoding(QByteArray(rest.data(), qsizetype(rest.size())))
            .toStdString()));
  }
  std::error_code failure;
  // With the error code a failed lookup does not throw and counts as no folder, so a missing
  // file's name is still returned.
  if (files.size() != 1 || std::filesystem::is_directory(PathOfName(files.front()), failure))
    return std::nullopt;
  return files.front();
}
