// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// What a drag and drop onto a window names: the text/uri-list of the drag, read as the system's
// bytes (QUrl's local path is a QString, which loses the bytes of a name that is not UTF-8).
#pragma once

#include <optional>
#include <string>

class QMimeData;

// The one local file a drop names, as the system's bytes; nothing for several, for a folder, or
// for what is not a local file.
std::optional<std::string> DroppedFile(const QMimeData& data);
