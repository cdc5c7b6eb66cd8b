// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Files, names and saves on Windows: names outside every ANSI code page, the save's new file put in
// place or thrown away, and the refusals with the system's reason.
#include "document/windows/WindowsFile.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ShowBytes.h"
#include "TempFolder.h"
#include "document/Exceptions.h"
#include "document/FileSaver.h"
#include "document/TextFile.h"

namespace {

using namespace std::literals;

// Names no single ANSI code page holds together, one of them beyond the BMP (a surrogate pair).
const std::vector<std::string> WideNames = {
    "plain.asm",
    "\xC3\x9C"
    "ber.asm",                               // Über
    "\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.asm",  // файл
    "\xE6\x96\x87\xE4\xBB\xB6.asm",          // 文件
    "\xF0\x9F\x98\x80.asm",                  // an emoji
};

// WideName decodes the UTF-8 itself. A path built straight from the narrow string would leave its
// encoding to the library, and a name outside the code page could then turn into another file's.
std::filesystem::path WidePath(const std::string& utf8) {
  return std::filesystem::path(WideName(utf8));
}

// A failed ASSERT_TRUE returns from this helper, not from the test that called it, so the test
// goes on and its later checks run against a file that was not written.
void WriteWide(const std::string& path, std::string_view bytes) {
  // Binary mode keeps "\n" from being written as "\r\n"; the tests compare exact bytes.
  std::ofstream file(WidePath(path), std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(file) << "cannot write test file " << path;
}

// Gives an empty string when the file cannot be opened. The check is an EXPECT because gtest's
// ASSERT macros return without a value, which a function returning a string cannot do.
std::string ReadWide(const std::string& path) {
  std::ifstream file(WidePath(path), std::ios::binary);
  EXPECT_TRUE(file) << "cannot read test file " << path;
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The names in a folder, in UTF-8, sorted.
std::vector<std::string> WideNamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(WidePath(folder)))
    names.push_back(Utf8Name(entry.path().filename().wstring()));
  // A directory_iterator gives its entries in no set order, so they are sorted for comparing with
  // a fixed list. Nothing is filtered out, so a save's leftover temporary file shows up in the
  // result too.
  std::sort(names.begin(), names.end());
  return names;
}

// One whole save: open, write, commit. An exception from any of the three steps reaches the
// caller, and the saver is then destroyed without a finished commit. With no mustReplace, the
// saver gets no earlier state to hold the target against.
void Save(const std::string& path, std::string_view bytes,
          const std::optional<TFileStamp>& mustReplace = std::nullopt) {
  TFileSaver saver(path, mustReplace);
  saver.Write(bytes);
  saver.Commit();
}

// Bytes a save must keep exactly: NULs, lone CRs and LFs, a line longer than any buffer.
const std::string SavedBytes = "a\0b\rc\nd\r\n"s + std::string(3 << 20, 'x') + "\r";

}  // namespace

TEST(WindowsFile, NamesGoToUtf16AndBack) {
  for (const std::string& name : WideNames) {
    const std::wstring wide = WideName(name);
    EXPECT_FALSE(wide.empty()) << ShowBytes(name);
    EXPECT_EQ(Utf8Name(wide), name) << ShowBytes(name);
  }
  // U+1F600 does not fit in one 16-bit wchar_t, so it becomes the two units D83D DE00.
  EXPECT_EQ(WideName("\xF0\x9F\x98\x80").size(), 2U) << "an emoji is a surrogate pair";
}

TEST(WindowsFile, ANameThatIsNotUtf8IsRefused) {
  // Three ways to be malformed: FF occurs nowhere in UTF-8; C3 opens a two-byte sequence but is
  // followed by '.'; ED A0 80 would decode to D800, a lone surrogate, which UTF-8 does not allow.
  for (const std::string& name : {"\xFF.asm"s, "a\xC3.asm"s, "\xED\xA0\x80.asm"s}) {
    EXPECT_THROW(WideName(name), EFOpenError) << ShowBytes(name);
  }
}

TEST(WindowsFile, SaveReplacesAFileOfAnyNameAndLeavesNothingElse) {
  for (const std::string& name : WideNames) {
    TTempFolder folder;
    const std::string path = folder.Path(name);
    WriteWide(path, "old text");
    Save(path, SavedBytes);
    EXPECT_EQ(ReadWide(path), SavedBytes) << ShowBytes(name);
    // The exact listing is what proves that the temporary file is gone and that the name came
    // through unharmed: a stray file or a misspelt name would both change it.
    EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{name}) << ShowBytes(name);
  }
}

TEST(WindowsFile, SaveCreatesANewFile) {
  for (const std::string& name : WideNames) {
    TTempFolder folder;
    const std::string path = folder.Path(name);
    Save(path, "new\r\n");
    EXPECT_EQ(ReadWide(path), "new\r\n") << ShowBytes(name);
    EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{name}) << ShowBytes(name);
  }
}

// The path given to the saver is a bare name with no folder part, so the new file's place has to
// come from the current folder.
TEST(WindowsFile, SaveReplacesAFileNamedInTheCurrentFolder) {
  TTempFolder folder;
  WriteWide(folder.Path(WideNames[2]), "old text");
  // The current folder belongs to the whole process. It is remembered here and set back before the
  // checks, for later tests, and because Windows does not remove a folder that is some process's
  // current one.
  wchar_t was[MAX_PATH + 1];
  ASSERT_NE(::GetCurrentDirectoryW(std::size(was), was), 0U);
  ASSERT_TRUE(::SetCurrentDirectoryW(WideName(folder.Path()).c_str()));
  // A failure is caught and recorded instead of leaving the test, so that the line restoring the
  // current folder is still reached.
  try {
    Save(WideNames[2], "new text");
  } catch (const Exception& failure) {
    ADD_FAILURE() << failure.Message() << ": " << failure.Reason();
  }
  ::SetCurrentDirectoryW(was);
  EXPECT_EQ(ReadWide(folder.Path(WideNames[2])), "new text");
  EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{WideNames[2]});
}

TEST(WindowsFile, SaveNotCommittedLeavesTheOldFileAndNoNewOne) {
  TTempFolder folder;
  const std::string path = folder.Path(WideNames[2]);
  WriteWide(path, "old text");
  {
    // The inner block ends the saver's life without a Commit; its destructor has to remove the new
    // file before the checks that follow the block.
    TFileSaver saver(path);
    saver.Write("half of the new");
    // Two names while the saver is open: the text goes to a separate file, and the old one stays
    // untouched until the commit.
    EXPECT_EQ(WideNamesIn(folder.Path()).size(), 2U) << "the new file beside the old one";
  }
  EXPECT_EQ(ReadWide(path), "old text");
  EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{WideNames[2]});
}

TEST(WindowsFile, AReadOnlyFileIsRefusedWithTheSystemsReason) {
  TTempFolder folder;
  const std::string path = folder.Path(WideNames[1]);
  WriteWide(path, "old text");
  // The attribute is taken off again after the attempt, since Windows refuses to delete a
  // read-only file.
  ASSERT_TRUE(::SetFileAttributesW(WideName(path).c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    Save(path, "new text");
    ADD_FAILURE() << "a read-only file was replaced";
  } catch (const EFCreateError& failure) {
    EXPECT_EQ(failure.Message(), "Cannot create file " + path);
    EXPECT_EQ(failure.Reason(), WindowsErrorReason(ERROR_ACCESS_DENIED));
  }
  ::SetFileAttributesW(WideName(path).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadWide(path), "old text");
  EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{WideNames[1]});
}

TEST(WindowsFile, AFileHeldWithoutSharingIsRefusedWithTheSystemsReason) {
  TTempFolder folder;
  const std::string path = folder.Path(WideNames[4]);
  WriteWide(path, "old text");
  // Another program's handle that shares nothing, as an editor that locks its file holds it.
  const HANDLE held = ::CreateFileW(WideName(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  // CreateFileW reports failure with INVALID_HANDLE_VALUE, not with null. Without the handle the
  // save below would meet no obstacle and the test would prove nothing.
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  try {
    Save(path, "new text");
    ADD_FAILURE() << "a file held without sharing was replaced";
  } catch (const EFCreateError& failure) {
    EXPECT_EQ(failure.Reason(), WindowsErrorReason(ERROR_SHARING_VIOLATION));
  }
  ::CloseHandle(held);
  // Readable only now that the handle is closed: with a share mode of 0, this open would have been
  // refused as well.
  EXPECT_EQ(ReadWide(path), "old text");
  EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{WideNames[4]});
}

TEST(WindowsFile, AFileChangedSinceItWasReadIsNotReplaced) {
  TTempFolder folder;
  const std::string path = folder.Path(WideNames[3]);
  WriteWide(path, "as read");
  const std::optional<TFileStamp> read = FileStampOf(path);
  ASSERT_TRUE(read);
  // The file still matches its stamp here, so the constructor accepts it. The change comes after
  // Write, which leaves Commit as the step that must look again.
  TFileSaver saver(path, read);
  saver.Write("converted");
  WriteWide(path, "changed meanwhile");
  // As on Linux: the file is not created in the old one's place, for this reason.
  try {
    saver.Commit();
    ADD_FAILURE() << "a file changed since it was read was replaced";
  } catch (const EFCreateError& failure) {
    EXPECT_EQ(failure.Message(), Messages::CannotCreateFile(path));
    EXPECT_EQ(failure.Reason(), ChangedSinceRead);
  }
  EXPECT_EQ(ReadWide(path), "changed meanwhile");
  // The saver is still alive at this point, so the listing shows that the failed Commit removed
  // the temporary file itself, without waiting for the destructor.
  EXPECT_EQ(WideNamesIn(folder.Path()), std::vector<std::string>{WideNames[3]});
}

TEST(WindowsFile, AFileThatIsNotTheOneReadIsRefusedAtOnce) {
  TTempFolder folder;
  const std::string read = folder.Path("read.asm"), other = folder.Path("other.asm");
  WriteWide(read, "as read");
  WriteWide(other, "another file");
  const std::optional<TFileStamp> state = FileStampOf(read);
  ASSERT_TRUE(state);
  // The stamp belongs to read.asm, so the constructor alone must throw, before anything is written
  // or committed.
  EXPECT_THROW(TFileSaver(other, state), EFCreateError);
  EXPECT_EQ(ReadWide(other), "another file");
}

TEST(WindowsFile, ALinkIsNotReplacedByAFile) {
  TTempFolder folder;
  const std::string file = folder.Path("file.asm"), link = folder.Path("link.asm");
  WriteWide(file, "old text");
  // Making a symbolic link on Windows may need a privilege or developer mode, so a failure here
  // skips the test instead of failing it.
  if (!::CreateSymbolicLinkW(WideName(link).c_str(), WideName(file).c_str(), 0))
    GTEST_SKIP() << "no symbolic link can be made here: " << WindowsErrorReason(::GetLastError());
  // Wine says it made the link and makes nothing.
  if (::GetFileAttributesW(WideName(link).c_str()) == INVALID_FILE_ATTRIBUTES)
    GTEST_SKIP() << "the symbolic link said to be made is not there";
  // Saving and reading refuse the link with different classes: EFCreateError from the save,
  // EFOpenError from the check made before links are followed. The target must keep its text
  // through both.
  EXPECT_THROW(Save(link, "new text"), EFCreateError);
  EXPECT_THROW(CheckLinksMayBeFollowed(link), EFOpenError);
  EXPECT_EQ(ReadWide(file), "old text");
}

TEST(WindowsFile, TheNulDeviceIsWrittenStraightInto) {
  TFileSaver saver("NUL");
  // A device cannot be swapped for a new file, so the saver writes directly into it, and Commit
  // must succeed with no temporary file to put in place.
  EXPECT_TRUE(saver.WritesInPlace());
  saver.Write(SavedBytes);
  saver.Commit();
}

TEST(WindowsFile, ADeviceOpenedForLoadHasAStateAndNoSize) {
  // NUL.asm is the NUL device too: Windows takes a device's name with any extension.
  for (const std::string& name : {"NUL"s, "nul.asm"s}) {
    // Starts at 1 so that the 0 expected below can only have been set by OpenForLoad.
    std::uint64_t size = 1;
    const TFileDescriptor device = OpenForLoad(name, size);
    EXPECT_EQ(size, 0U) << name;
    TFileStamp state;
    EXPECT_TRUE(FileReadState(device.Get(), state)) << name;
  }
}

TEST(WindowsFile, LoadReadsAFileOfAnyName) {
  for (const std::string& name : WideNames) {
    TTempFolder folder;
    const std::string path = folder.Path(name);
    // Twelve bytes, with the NUL at offset 7; the s suffix keeps what follows it. Loading turns
    // each lone LF or CR into CR LF and stops at the NUL. The offset counts bytes of the file, not
    // of the 9-byte result, and the 5 dropped bytes are the NUL and "rest".
    WriteWide(path, "a\nb\rc\r\n\0rest"s);
    const TLoadedText loaded = LoadText(path);
    EXPECT_EQ(loaded.Text, "a\r\nb\r\nc\r\n") << ShowBytes(name);
    // An ASSERT, since the next two lines dereference Cut.
    ASSERT_TRUE(loaded.Cut) << ShowBytes(name);
    EXPECT_EQ(loaded.Cut->Offset, 7U) << ShowBytes(name);
    EXPECT_EQ(loaded.Cut->Dropped, std::optional<std::uint64_t>{5}) << ShowBytes(name);
  }
}

TEST(WindowsFile, LoadOfAMissingFileSaysWhy) {
  TTempFolder folder;
  const std::string path = folder.Path("missing.asm");
  try {
    LoadText(path);
    ADD_FAILURE() << "a missing file was loaded";
  } catch (const EFOpenError& failure) {
    EXPECT_EQ(failure.Message(), "Cannot open file " + path);
    EXPECT_EQ(failure.Reason(), WindowsErrorReason(ERROR_FILE_NOT_FOUND));
  }
}

namespace {

// The temporary files of saves in a folder (".vostrel-*.tmp").
std::vector<std::string> TemporariesIn(const std::string& folder) {
  std::vector<std::string> found;
  for (const std::string& name : WideNamesIn(folder))
    if (name.starts_with(".vostrel-")) found.push_back(name);
  return found;
}

}  // namespace

// ReplaceFileW may fail after it has taken the old file away: the new text must then be put in
// its place another way, or kept and named, never deleted with the only copy.
TEST(WindowsFile, AFailedReplaceNeverLosesTheNewText) {
  struct TCase {
    TReplaceOutcome Outcome;
    bool Saved;         // the new text is in place, the save succeeded
    bool KeptAndNamed;  // the save failed, the new text is left in its temporary file, named
  };
  // Each outcome pairs the error ReplaceFileW is made to report with whether the fallback move
  // fails too. Only the two MOVE_REPLACEMENT errors lead to that move: if it works the save
  // succeeds, if not the text is kept. Under the other errors the old file is still in place, so
  // the save is simply refused and its temporary file removed.
  const TCase cases[] = {
      {{ERROR_UNABLE_TO_REMOVE_REPLACED, false}, false, false},
      {{ERROR_UNABLE_TO_MOVE_REPLACEMENT, false}, true, false},
      {{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, false}, true, false},
      {{ERROR_UNABLE_TO_MOVE_REPLACEMENT, true}, false, true},
      {{ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, true}, false, true},
      {{ERROR_ACCESS_DENIED, false}, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "error " << c.Outcome.Error << ", move fails " << c.Outcome.MoveFails);
    TTempFolder folder;
    const std::string path = folder.Path("in.asm");
    WriteWide(path, "old text");
    InjectReplaceOutcomeForTesting(c.Outcome);
    // Stays empty when Save does not throw, which is how the Saved case below recognises success.
    std::string reason;
    try {
      Save(path, "new text");
    } catch (const EFCreateError& failure) {  // as a refused rename on Linux
      reason = failure.Reason();
    }
    // The injected outcome is not tied to one saver, so it is reset before the checks; otherwise
    // it would carry over into later saves.
    InjectReplaceOutcomeForTesting({});
    const std::vector<std::string> temporaries = TemporariesIn(folder.Path());
    if (c.Saved) {
      EXPECT_EQ(reason, "");
      EXPECT_EQ(ReadWide(path), "new text");
      EXPECT_TRUE(temporaries.empty());
    } else if (c.KeptAndNamed) {
      // An ASSERT, because temporaries[0] is read next. The user can recover the text only if the
      // reason names this file, so the reason must hold both that name and the system's words.
      ASSERT_EQ(temporaries.size(), 1U) << reason;
      EXPECT_EQ(ReadWide(folder.Path(temporaries[0])), "new text");
      EXPECT_NE(reason.find(temporaries[0]), std::string::npos) << reason;
      EXPECT_NE(reason.find(WindowsErrorReason(c.Outcome.Error)), std::string::npos) << reason;
    } else {
      // Compared whole, unlike above: with the old file intact there is nothing to recover, so the
      // reason is the system's words alone.
      EXPECT_EQ(reason, WindowsErrorReason(c.Outcome.Error));
      EXPECT_EQ(ReadWide(path), "old text");
      EXPECT_TRUE(temporaries.empty());
    }
  }
}
