// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Names and reasons in Windows' own terms: names are UTF-8 inside the program and UTF-16 at the
// system, every file is opened with the wide API. Windows only.
#pragma once

#include <string>
#include <string_view>

// The UTF-16 form of a UTF-8 name; EFOpenError naming it when it is not UTF-8.
std::wstring WideName(std::string_view utf8);
// The UTF-8 form of what the system gave; an unpaired surrogate becomes U+FFFD.
std::string Utf8Name(std::wstring_view wide);

// Why the system refused (its message for a GetLastError() code), without the closing full stop
// and line break, as strerror words it.
std::string WindowsErrorReason(unsigned long error);

// Whether the two handles are open on one file on disk: the same volume and file index. Wine
// knows no volume for a handle it made from a descriptor of the system it runs on (a shell's
// "> file"); there, the same file index, size and last write stand for the same volume.
bool SameDiskFile(void* one, void* other);
// Whether bytes are left to read from where the handle stands in its file; true where the system
// can't tell where that is.
bool BytesLeftToRead(void* file);
