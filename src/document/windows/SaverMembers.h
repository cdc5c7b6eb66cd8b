// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The private part of TFileSaver on Windows, included inside its declaration
// (document/FileSaver.h). No include guard: it is read once, there.

void CheckStillTheFileRead() const;
void Discard();

std::string FPath;        // as the caller named it, for the messages
std::wstring FTarget;     // the system's name of the target
std::wstring FTemporary;  // the new file's name, while there is one
void* FFile = nullptr;    // what is written (a HANDLE)
bool FExists = false;     // a disk file is there to be replaced
bool FInPlace = false;    // a device, written straight into
std::optional<TFileStamp> FMustReplace;
