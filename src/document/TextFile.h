// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The file form of a document: how a file's bytes become a text, and a text becomes a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "document/FileDescriptor.h"
#include "document/FileInfo.h"    // TFileStamp, FileStampOf
#include "document/FileSaver.h"   // the system's saver, which SaveText uses
#include "document/LineBreaks.h"  // TLineBreakNormaliser, which the load uses
#include "document/Progress.h"

// Where a loaded file's text ended early: at its first NUL byte. Reading stops there.
struct TNulCut {
  std::uint64_t Offset = 0;  // of the NUL byte in the file
  // Bytes of the file from the NUL to its end; unknown for pipes and devices, which tell no size
  // (and may never end): the rest of those is not read.
  std::optional<std::uint64_t> Dropped;
};

// The cut at offset in a file of fileSize bytes (0: a size the file does not tell).
TNulCut NulCutAt(std::uint64_t offset, std::uint64_t fileSize);

struct TLoadedText {
  std::string Text;  // line breaks made CR LF, ended before the first NUL
  std::optional<TNulCut> Cut;
};

inline constexpr std::size_t UnlimitedText = std::numeric_limits<std::size_t>::max();

// Which files a load reads. The window takes regular files only: opening a FIFO waits for a
// writer, and a device may never end, either of which would freeze it. The converter reads pipes
// and devices too, as a filter does.
enum class TLoadSource { AnyReadable, RegularFileOnly };

// Opens (each system its own way) a file to be read as a document's text and returns its
// descriptor. EFOpenError when it can't be opened, is a folder, or is not a regular file where
// source asks for one. expectedSize: the size a regular file must deliver, 0 for pipes and devices,
// which tell none.
TFileDescriptor OpenForLoad(const std::string& path, std::uint64_t& expectedSize,
                            TLoadSource source = TLoadSource::AnyReadable);

// Reads the whole file. EFOpenError when it can't be opened (a folder can't), EReadError when it
// delivers fewer bytes than its size or a read fails, EInvalidOperation when the text would hold
// more than capacity bytes. progress hears of every piece read, in bytes of the file, and may stop
// the load (EAbort).
TLoadedText LoadText(const std::string& path, std::size_t capacity = UnlimitedText,
                     TLoadSource source = TLoadSource::AnyReadable, const TProgress& progress = {});

// Replaces the file with exactly text's bytes, atomically (see TFileSaver): a failure leaves the
// old file as it was. A FIFO is written into only while a program reads it: with none, the save
// fails at once rather than waiting. EFCreateError when the file can't be created, EWriteError
// when writing, syncing or renaming fails, each with the system's reason. progress hears of every
// piece written, in bytes of text, and may stop the save (EAbort) before the file is replaced.
void SaveText(const std::string& path, std::string_view text, const TProgress& progress = {});
