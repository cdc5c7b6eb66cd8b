// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/TextFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mount.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "EveryString.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "document/Exceptions.h"
#include "document/TStrings.h"

namespace {

using namespace std::literals;

// Tests text loading and saving, mostly on files in a temporary folder. ReferenceNormalise applies
// the break and NUL rules to a whole input and serves as the oracle for TLineBreakNormaliser at
// every cut, while the LoadText tests write raw bytes and compare text, NUL cut, progress and
// exceptions. The SaveText tests read the bytes back and list the folder to catch leftover files.
// The injected save fault is shared state that the SaveText_ fixture resets after each test.
// ReadChunk must equal the loader's chunk size, or the boundary rows no longer hit a boundary.
constexpr std::size_t ReadChunk = std::size_t{1} << 20;  // the size in which a load reads a file

#ifdef _WIN32
// What only POSIX's files are or have: under Wine the names would reach Linux's own.
constexpr const char* NoDevices = "Windows has no /dev, /sys or /proc files";
constexpr const char* NoModes = "Windows has no POSIX permission bits or umask";
#endif

// Expects run() to throw exactly E with the given message.
template <typename E>
void ExpectFailure(const std::function<void()>& run, const std::string& message,
                   const std::string& name) {
  try {
    run();
    // Reached only when run() returned normally. ADD_FAILURE records and goes on, so a table loop
    // still tries its other rows.
    ADD_FAILURE() << name << ": nothing was raised, expected " << message;
  } catch (const E& failure) {
    // This handler must stand before the one for Exception, since the first that matches wins.
    EXPECT_EQ(failure.Message(), message) << name << " (" << failure.ClassName() << ")";
  } catch (const Exception& failure) {
    // Another Exception becomes a test failure that names its class and message; a type not
    // derived from Exception passes through to the caller.
    ADD_FAILURE() << name << ": raised " << failure.ClassName() << " \"" << failure.Message()
                  << "\", expected " << message;
  }
}

// The normalisation written out plainly: the oracle for the piecewise normaliser.
struct TNormalised {
  std::string Text;
  // An offset in the input, not in Text, which grows when a lone break becomes CR LF.
  std::optional<std::size_t> Nul;
};

// Lets CR LF, CR and LF each become one CR LF and ends at the first NUL. What came before the NUL
// stays, including a CR right in front of it: "a\r\0b" gives "a\r\n" and offset 2.
TNormalised ReferenceNormalise(std::string_view in) {
  TNormalised result;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\0') {
      result.Nul = i;
      break;
    }
    if (in[i] == '\n') {
      result.Text += "\r\n";
    } else if (in[i] == '\r') {
      result.Text += "\r\n";
      // The pair was already written for the CR, so its LF is skipped; otherwise "a\r\nb" would
      // get two breaks.
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      result.Text += in[i];
    }
  }
  return result;
}

// Feeds input to a normaliser in the pieces that cuts mark (ascending offsets).
TNormalised NormaliseInPieces(std::string_view input, const std::vector<std::size_t>& cuts) {
  TLineBreakNormaliser normaliser;
  TNormalised result;
  std::size_t begin = 0;
  std::vector<std::size_t> ends = cuts;
  // The end of the input closes the last piece, so an empty cuts list feeds everything at once.
  ends.push_back(input.size());
  for (const std::size_t end : ends) {
    std::size_t nulAt = 0;
    // Feed appends to result.Text and sets nulAt relative to the piece, hence the added begin. For
    // "ab\0" cut at 1, the second piece reports 1 and the NUL is at 2.
    if (!normaliser.Feed(input.substr(begin, end - begin), result.Text, &nulAt)) {
      result.Nul = begin + nulAt;
      // Once stopped it takes nothing more.
      const std::size_t size = result.Text.size();
      // A refused piece must leave the output alone too, which the size comparison after it shows.
      EXPECT_FALSE(normaliser.Feed("x\r\n", result.Text)) << ShowBytes(input);
      EXPECT_EQ(result.Text.size(), size) << ShowBytes(input);
      break;
    }
    begin = end;
  }
  // Also runs after a stop, where it must not add a break: for "a\r\0" the text has to stay
  // "a\r\n".
  normaliser.Finish(result.Text);
  return result;
}

TEST(TLineBreakNormaliser, GivesTheSameInEveryPiecesAsWhole) {
  // Every input of up to six bytes over the bytes that matter, cut in one and in two places.
  constexpr std::string_view Alphabet = "a\r\n\0"sv;
  // Over four byte values this gives 5461 strings, each tried with up to 28 pairs of cuts, so a
  // larger limit multiplies the run time by more than four per byte.
  constexpr std::size_t MaxLength = 6;
  ForEveryString(Alphabet, MaxLength, [](const std::string& input) {
    const TNormalised expected = ReferenceNormalise(input);
    for (std::size_t i = 0; i <= input.size(); ++i) {
      // Equal cuts make the middle piece empty, and a cut at 0 or at the end makes an outer piece
      // empty, so single cuts are covered as well.
      for (std::size_t j = i; j <= input.size(); ++j) {
        const TNormalised got = NormaliseInPieces(input, {i, j});
        ASSERT_EQ(got.Text, expected.Text)
            << "input " << ShowBytes(input) << " cut at " << i << " and " << j;
        ASSERT_EQ(got.Nul, expected.Nul)
            << "input " << ShowBytes(input) << " cut at " << i << " and " << j;
      }
    }
  });
}

// Looks at the output between the calls, which the exhaustive test cannot see because it compares
// only the final text.
TEST(TLineBreakNormaliser, CompletesAPendingCROnlyAtTheEnd) {
  TLineBreakNormaliser normaliser;
  std::string out;
  EXPECT_TRUE(normaliser.Feed("a\r", out));
  EXPECT_TRUE(normaliser.Feed("", out));  // an empty piece decides nothing
  EXPECT_EQ(out, "a") << "a CR at the end of a piece waits for the next";
  EXPECT_TRUE(normaliser.Feed("\nb", out));
  EXPECT_EQ(out, "a\r\nb") << "the LF of the next piece completes the CR";
  EXPECT_TRUE(normaliser.Feed("\r", out));
  normaliser.Finish(out);
  EXPECT_EQ(out, "a\r\nb\r\n") << "a CR at the very end is a break";
}

class LoadText_ : public ::testing::Test {
 protected:
  TTempFolder FFolder;
};

TEST_F(LoadText_, ReadsAcrossTheReadChunks) {
  // One byte short of a chunk, so the next byte appended is the last of the first chunk and the
  // one after it opens the second.
  const std::string a(ReadChunk - 1, 'a');
  const std::string full(ReadChunk, 'a');
  // Fills exactly one chunk with two-byte lines that grow to three bytes each. Text and file
  // offsets then differ widely: the NUL after "b" is at ReadChunk + 1 in the file.
  const std::string pairs = [] {
    std::string s;
    for (std::size_t i = 0; i < ReadChunk / 2; ++i) s += "a\n";
    return s;
  }();
  const struct {
    const char* Name;
    std::string File;
    std::string Text;
    std::optional<TNulCut> Cut;
  } cases[] = {
      {"CR LF split by the chunk boundary", a + "\r\nb", a + "\r\nb", {}},
      {"a lone CR ends the first chunk", a + "\rb", a + "\r\nb", {}},
      {"a CR is the last byte of a file of one chunk", a + "\r", a + "\r\n", {}},
      {"LF CR split by the boundary is two breaks", a + "\n\rb", a + "\r\n\r\nb", {}},
      {"CR CR LF split after the first CR", a + "\r\r\nb", a + "\r\n\r\nb", {}},
      {"a NUL opens the second chunk", full + "\0xyz"s, full, TNulCut{ReadChunk, 4}},
      {"the NUL's offset counts file bytes, not text bytes", pairs + "b\0cd"s,
       [&] {
         std::string s;
         for (std::size_t i = 0; i < ReadChunk / 2; ++i) s += "a\r\n";
         return s + "b";
       }(),
       TNulCut{ReadChunk + 1, 3}},
      {"a CR ends the second chunk and the file", full + a + "\r", full + a + "\r\n", {}},
  };
  for (const auto& row : cases) {
    const std::string path = FFolder.Path("chunks.asm");
    WriteFileBytes(path, row.File);
    const TLoadedText loaded = LoadText(path);
    // The size is compared first because a differing number prints well; the contents go through
    // EXPECT_TRUE so that a failure does not print a megabyte.
    EXPECT_EQ(loaded.Text.size(), row.Text.size()) << row.Name;
    EXPECT_TRUE(loaded.Text == row.Text) << row.Name;
    // Stops here on a mismatch, since the lines below read row.Cut whenever loaded.Cut is set.
    ASSERT_EQ(loaded.Cut.has_value(), row.Cut.has_value()) << row.Name << ": NUL cut reported";
    if (loaded.Cut) {
      EXPECT_EQ(loaded.Cut->Offset, row.Cut->Offset) << row.Name << ": offset of the NUL";
      EXPECT_EQ(loaded.Cut->Dropped, row.Cut->Dropped) << row.Name << ": bytes dropped";
    }
  }
}

TEST_F(LoadText_, TellsItsProgressAndCanBeStopped) {
  const std::string path = FFolder.Path("long.asm");
  // Three full chunks and a short one of 10 bytes, which makes four progress reports, the last
  // equal to the file size.
  const std::string file(3 * ReadChunk + 10, 'x');
  WriteFileBytes(path, file);
  std::vector<std::uint64_t> reports;
  const TLoadedText loaded = LoadText(path, UnlimitedText, TLoadSource::AnyReadable,
                                      [&](std::uint64_t done, std::uint64_t whole) {
                                        EXPECT_EQ(whole, file.size());
                                        reports.push_back(done);
                                        return true;
                                      });
  EXPECT_TRUE(loaded.Text == file);
  EXPECT_EQ(reports,
            (std::vector<std::uint64_t>{ReadChunk, 2 * ReadChunk, 3 * ReadChunk, file.size()}));
  int told = 0;
  // Returns true at the first report (1 < 2) and false at the second (2 < 2). The load must end
  // with EAbort there, leaving the other two reports untold.
  EXPECT_THROW(LoadText(path, UnlimitedText, TLoadSource::AnyReadable,
                        [&](std::uint64_t, std::uint64_t) { return ++told < 2; }),
               EAbort);
  EXPECT_EQ(told, 2) << "the load went on after it was told to stop";
}

TEST_F(LoadText_, ReportsWhereANulCutTheText) {
  const struct {
    std::string File;
    std::string Text;
    std::uint64_t Offset;
    // Includes the NUL itself: "abc\0" drops 1 byte and "a\nb\0cd" drops 3.
    std::uint64_t Dropped;
    const char* Why;
  } cases[] = {
      {"\0"s, "", 0, 1, "a file that is one NUL"},
      {"abc\0"s, "abc", 3, 1, "a NUL as the last byte"},
      {"a\nb\0cd"s, "a\r\nb", 3, 3, "the offset is in the file, before normalisation"},
      {"a\r\n\0\0\0"s, "a\r\n", 3, 3, "every byte from the first NUL on is dropped"},
      {"a\r\0b"s, "a\r\n", 2, 2, "a CR before the NUL is still a break"},
  };
  for (const auto& row : cases) {
    const std::string name = ShowBytes(row.File) + " (" + row.Why + ")";
    // Not nul.asm: on Windows that names the NUL device, in any folder.
    const std::string path = FFolder.Path("cut.asm");
    WriteFileBytes(path, row.File);
    const TLoadedText loaded = LoadText(path);
    EXPECT_EQ(loaded.Text, row.Text) << name;
    ASSERT_TRUE(loaded.Cut.has_value()) << name;
    EXPECT_EQ(loaded.Cut->Offset, row.Offset) << name << ": offset";
    // Dropped is optional, so an empty one also fails this comparison; a file of known size must
    // give a count.
    EXPECT_EQ(loaded.Cut->Dropped, row.Dropped) << name << ": dropped";
  }
  WriteFileBytes(FFolder.Path("clean.asm"), "a\r\nb");
  EXPECT_FALSE(LoadText(FFolder.Path("clean.asm")).Cut.has_value()) << "a file without a NUL";
}

// A line list with a small capacity, as a text area may have.
class TCappedLines final : public TStrings {
 public:
  explicit TCappedLines(std::size_t capacity) : FCapacity(capacity) {}
  int Count() const override { return FLines->Count(); }
  std::string Get(int index) const override { return FLines->Get(index); }
  // Goes straight to the inner list without looking at FCapacity, so a test can fill a list beyond
  // its capacity.
  int Add(std::string_view line) override { return FLines->Add(line); }
  void Clear() override { FLines->Clear(); }
  std::string_view Text() const override { return FLines->Text(); }

 protected:
  std::size_t Capacity() const override { return FCapacity; }
  // Swaps in a whole new inner list, so the old lines stay untouched until a loaded text arrives
  // here.
  void SetText(std::string text) override {
    FLines = std::make_unique<TTextLines>(std::move(text));
  }

 private:
  std::size_t FCapacity;
  std::unique_ptr<TTextLines> FLines = std::make_unique<TTextLines>();
};

// Covers the case where Dropped must stay empty, because the source has no end from which a count
// could be made.
TEST_F(LoadText_, StopsAtTheNulOfADeviceWithoutCountingTheRest) {
  // /dev/zero never ends: the load must stop at its first byte and claim no count.
#ifdef _WIN32
  GTEST_SKIP() << NoDevices;
#endif
  const char* const path = "/dev/zero";
  if (::access(path, R_OK) != 0) GTEST_SKIP() << path << " is not readable here";
  const TLoadedText loaded = LoadText(path);
  EXPECT_EQ(loaded.Text, "");
  ASSERT_TRUE(loaded.Cut.has_value());
  EXPECT_EQ(loaded.Cut->Offset, 0u);
  EXPECT_FALSE(loaded.Cut->Dropped.has_value()) << "a device tells no size to count from";
}

TEST_F(LoadText_, RefusesATextOverTheCapacity) {
  const struct {
    std::string File;
    // The limit applies to the normalised text, not to the file: "a\nb" is 3 bytes on disk but
    // needs 4, and "ab\r" also needs 4.
    std::size_t Capacity;
    bool Fits;
    const char* Why;
  } cases[] = {
      {"abcd", 4, true, "exactly the capacity fits"},
      {"abcde", 4, false, "one byte over"},
      {"a\nb", 3, false, "the text counts, and LF grows to CR LF"},
      {"a\nb", 4, true, "the normalised text fits"},
      {"ab\r", 3, false, "a final CR completed at the end still counts"},
      {"ab\0cdefgh"s, 2, true, "bytes after the NUL are no text"},
      {std::string(ReadChunk + 10, 'x'), ReadChunk, false, "over the capacity in the first chunk"},
      {"", 0, true, "an empty file fits a capacity of 0"},
  };
  for (const auto& row : cases) {
    const std::string name =
        ShowBytes(row.File) + ", capacity " + std::to_string(row.Capacity) + " (" + row.Why + ")";
    const std::string path = FFolder.Path("capacity.asm");
    WriteFileBytes(path, row.File);
    TCappedLines list(row.Capacity);
    // Takes 9 bytes with its break, more than most capacities in the table. The list's old content
    // must not count against the new text, so the fitting rows still load.
    list.Add("earlier");
    if (row.Fits) {
      EXPECT_NO_THROW(list.LoadFromFile(path)) << name;
      // LoadText is called with the same limit too, so the check is tested both through the list
      // and on its own.
      EXPECT_NO_THROW(LoadText(path, row.Capacity)) << name;
    } else {
      ExpectFailure<EInvalidOperation>([&] { list.LoadFromFile(path); },
                                       "Text exceeds memo capacity", name);
      EXPECT_EQ(std::string(list.Text()), "earlier\r\n") << name << ": the list is untouched";
      ExpectFailure<EInvalidOperation>([&] { LoadText(path, row.Capacity); },
                                       "Text exceeds memo capacity", name);
    }
  }
}

TEST_F(LoadText_, CannotOpenAMissingFileOrAFolder) {
  const struct {
    std::string Path;
    const char* Why;
  } cases[] = {
      {FFolder.Path("missing.asm"), "no such file"},
      {FFolder.Path("./missing.asm"), "the message keeps the path as passed"},
      {FFolder.Path("no-folder/missing.asm"), "no such folder"},
      {"vostrel-no-such-file.asm", "a relative path"},
      {FFolder.Path(), "a folder"},
      {FFolder.Path() + "/", "a folder, with a slash"},
      {"", "an empty path"},
  };
  for (const auto& row : cases) {
    const std::string name = "load \"" + row.Path + "\" (" + row.Why + ")";
    // Has no final break, so the comparison below would notice even a break added to the old text.
    TTextLines list("kept\r\nas it was");
    // The message ends with the path exactly as given: "./" stays in, and an empty path leaves
    // nothing after the last space.
    ExpectFailure<EFOpenError>([&] { list.LoadFromFile(row.Path); }, "Cannot open file " + row.Path,
                               name);
    EXPECT_EQ(std::string(list.Text()), "kept\r\nas it was") << name << ": the list is untouched";
  }
}

TEST_F(LoadText_, FailsOnAShortRead) {
  // sysfs files claim a size of a page and deliver a few bytes: a regular file whose size lies,
  // which is what a short read looks like.
#ifdef _WIN32
  GTEST_SKIP() << NoDevices;
#endif
  const char* const candidates[] = {"/sys/devices/system/cpu/online",
                                    "/sys/kernel/mm/transparent_hugepage/enabled",
                                    "/sys/kernel/uevent_seqnum"};
  for (const char* path : candidates) {
    struct stat info {};
    // A candidate counts only if it exists and passes as a regular file; which of them do depends
    // on the kernel.
    if (::stat(path, &info) != 0 || !S_ISREG(info.st_mode)) continue;
    const std::string content = ReadFileBytes(path);
    // Needs a file that claims more than it delivers. The cast lets the signed st_size be compared
    // with the unsigned content size.
    if (static_cast<std::uint64_t>(info.st_size) <= content.size()) continue;
    const std::string name = std::string(path) + " (size " + std::to_string(info.st_size) +
                             ", delivers " + std::to_string(content.size()) + ")";
    TTextLines list("kept");
    ExpectFailure<EReadError>([&] { list.LoadFromFile(path); }, "Stream read error", name);
    EXPECT_EQ(std::string(list.Text()), "kept") << name << ": the list is untouched";
    // One such file proves the case, and returning here keeps the skip below for machines where no
    // candidate fits.
    return;
  }
  GTEST_SKIP() << "no file here whose size is larger than what it delivers";
}

TEST_F(LoadText_, ReadsAFileWithoutASizeToItsEnd) {
  // /proc files report size 0 and deliver their content: nothing may be taken as short there.
#ifdef _WIN32
  GTEST_SKIP() << NoDevices;
#endif
  const char* const path = "/proc/version";
  if (::access(path, R_OK) != 0) GTEST_SKIP() << path << " is not readable here";
  const std::string content = ReadFileBytes(path);
  // With no content the comparison below would hold for a load that read nothing.
  ASSERT_FALSE(content.empty());
  // The content goes through the reference first, since its LF breaks come back from the load as
  // CR LF.
  EXPECT_EQ(LoadText(path).Text, ReferenceNormalise(content).Text) << path;
}

class SaveText_ : public ::testing::Test {
 protected:
#ifndef _WIN32
  // The injected fault outlives a test body, so it is cleared here even when a test leaves early;
  // otherwise the next save would fail for no visible reason.
  void TearDown() override {
    InjectSaveFaultForTesting(TSaveStep::None);
  }
#endif

  // The names in the folder: a save leaves no temporary file behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(FFolder.Path()))
      names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so the names are sorted before the tests compare
    // them with a list.
    std::sort(names.begin(), names.end());
    return names;
  }

  static mode_t Mode(const std::string& path) {
    // Zeroed, so a failed stat gives mode 0. The check is an EXPECT because ASSERT cannot be used
    // in a function that returns a value.
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    return info.st_mode & 07777;
  }

  TTempFolder FFolder;
};

TEST_F(SaveText_, WritesExactlyTheText) {
  const struct {
    std::string Text;
    const char* Why;
  } cases[] = {
      {"", "an empty text gives a 0-byte file"},
      {"a", "no break is added"},
      {"a\r\nb\r\n", "CR LF as the text holds them"},
      {"a\nb\r", "whatever the text holds, lone breaks too"},
      {"\xEF\xBB\xBFx", "a byte-order mark is ordinary text"},
      {"a\0b"s, "every byte, even NUL"},
      {std::string(3 * ReadChunk + 7, 'z'), "more than one write's worth"},
  };
  for (const auto& row : cases) {
    const std::string path = FFolder.Path("out.txt");
    // Clears the last row's file so that every save here creates a new one; removing a file that
    // is not there is no error.
    std::filesystem::remove(path);
    SaveText(path, row.Text);
    EXPECT_TRUE(ReadFileBytes(path) == row.Text) << ShowBytes(row.Text) << " (" << row.Why << ")";
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"}) << row.Why << ": nothing else left";
  }
}

TEST_F(SaveText_, TellsItsProgressAndAStopLeavesTheOldFile) {
  const std::string text(9 * ReadChunk + 5, 'n');
  const std::string path = FFolder.Path("out.txt");
  // Told after every piece, the last report the whole text; stopped after the first or the
  // last piece, the save writes nothing.
  for (const int stopAt : {0, 1, -1}) {
    SCOPED_TRACE("stop at report " + std::to_string(stopAt));
    WriteFileBytes(path, "old");
    std::vector<std::uint64_t> reports;
    const TProgress progress = [&](std::uint64_t done, std::uint64_t whole) {
      EXPECT_EQ(whole, text.size());
      reports.push_back(done);
      // With stopAt 1, done < 1 is already false at the first piece. With -1, done < whole turns
      // false only at the final report, so even a stop after all the bytes are told must leave
      // "old" in place.
      return stopAt == 0 ? true : done < (stopAt == 1 ? 1 : whole);
    };
    if (stopAt == 0) {
      SaveText(path, text, progress);
      EXPECT_TRUE(ReadFileBytes(path) == text);
    } else {
      EXPECT_THROW(SaveText(path, text, progress), EAbort);
      EXPECT_EQ(ReadFileBytes(path), "old") << "a stopped save wrote";
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"out.txt"}) << "nothing else left";
    ASSERT_FALSE(reports.empty());
    EXPECT_TRUE(std::is_sorted(reports.begin(), reports.end()));
    // The size of a save's pieces is not fixed here, so the test asks only for more than one
    // report, in ascending order, the last being the whole size.
    if (stopAt != 1) {
      EXPECT_GT(reports.size(), 1u) << "a long save was told in one piece";
      EXPECT_EQ(reports.back(), text.size());
    } else {
      EXPECT_EQ(reports.size(), 1u) << "the save went on after the stop";
    }
  }
}

TEST_F(SaveText_, LeavesNothingOfALongerOldFile) {
  const std::string path = FFolder.Path("out.txt");
  // Far longer than the new text, so a save that wrote over the start without cutting the file
  // would leave a tail of "o".
  WriteFileBytes(path, std::string(10000, 'o'));
  SaveText(path, "new");
  EXPECT_EQ(ReadFileBytes(path), "new");
  SaveText(path, "");
  EXPECT_EQ(ReadFileBytes(path), "") << "an empty text over a file";
}

TEST_F(SaveText_, KeepsThePermissionBitsOfAnExistingFile) {
#ifdef _WIN32
  GTEST_SKIP() << NoModes;
#endif
  // None of these is 0644, the mode a new file gets under the common umask 022, so bits that were
  // not carried over would show.
  for (const mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0755}, mode_t{0604}}) {
    const std::string path = FFolder.Path("kept.txt");
    WriteFileBytes(path, "old");
    // chmod sets the bits whatever the umask is, unlike the mode given when a file is created.
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    SaveText(path, "new");
    EXPECT_EQ(Mode(path), mode) << "mode 0" << std::oct << mode;
    EXPECT_EQ(ReadFileBytes(path), "new");
  }
}

TEST_F(SaveText_, GivesANewFileTheModeOfTheUmask) {
#ifdef _WIN32
  GTEST_SKIP() << NoModes;
#else
  for (const mode_t mask : {mode_t{022}, mode_t{027}, mode_t{077}, mode_t{0}}) {
    // Each mask gets a file name of its own, because a file that already exists would keep its old
    // mode.
    const std::string path = FFolder.Path("new" + std::to_string(mask) + ".txt");
    // The umask belongs to the whole process, so it is put back right after the save, before
    // anything else creates files.
    const mode_t previous = ::umask(mask);
    SaveText(path, "x");
    ::umask(previous);
    // A new file starts from 0666 less the mask: 027 gives 0640, and 0 leaves 0666.
    EXPECT_EQ(Mode(path), 0666 & ~mask) << "umask 0" << std::oct << mask;
  }
#endif
}

TEST_F(SaveText_, FollowsASymbolicLink) {
#ifdef _WIN32
  GTEST_SKIP()
      << "a save on Windows refuses a link, not follows it (WindowsFile.ALinkIsNotReplacedByAFile)";
#else
  const struct {
    std::string Link;  // link content
    bool TargetExists;
    const char* Why;
  } cases[] = {
      {"target.txt", true, "a relative link"},
      {FFolder.Path("target.txt"), true, "an absolute link"},
      {"target.txt", false, "a link to a file not there yet"},
  };
  for (const auto& row : cases) {
    const std::string target = FFolder.Path("target.txt");
    const std::string link = FFolder.Path("link.txt");
    std::filesystem::remove(target);
    // Removes the link itself, not what it points to, so symlink below finds the name free.
    std::filesystem::remove(link);
    if (row.TargetExists) WriteFileBytes(target, "old target content");
    // A relative link is resolved from the folder the link is in, not from the working directory,
    // so "target.txt" means the file beside it.
    ASSERT_EQ(::symlink(row.Link.c_str(), link.c_str()), 0);
    SaveText(link, "new");
    EXPECT_TRUE(std::filesystem::is_symlink(link)) << row.Why << ": the link stays a link";
    // The stored content must be unchanged too: a relative link may not come back as an absolute
    // one.
    EXPECT_EQ(std::filesystem::read_symlink(link).string(), row.Link) << row.Why;
    EXPECT_EQ(ReadFileBytes(target), "new") << row.Why << ": the target is replaced";
    // Both names must be there even in the row whose target did not exist, where the save has to
    // create it through the link.
    EXPECT_EQ(Names(), (std::vector<std::string>{"link.txt", "target.txt"})) << row.Why;
  }

  // A chain of links ends at the file.
  const std::string chain = FFolder.Path("chain.txt");
  // Builds on the link left by the last row: chain.txt leads to link.txt, which leads to
  // target.txt.
  ASSERT_EQ(::symlink("link.txt", chain.c_str()), 0);
  SaveText(chain, "through two links");
  EXPECT_EQ(ReadFileBytes(FFolder.Path("target.txt")), "through two links");
  EXPECT_TRUE(std::filesystem::is_symlink(chain));
#endif
}

TEST_F(SaveText_, CannotCreateInAMissingFolderOrOverAFolder) {
  std::filesystem::create_directory(FFolder.Path("sub"));
  const struct {
    std::string Path;
    const char* Why;
  } cases[] = {
      {FFolder.Path("missing/out.txt"), "no such folder"},
      {FFolder.Path("sub"), "the target is a folder"},
      {FFolder.Path("sub/"), "the target is a folder, with a slash"},
      {"", "an empty path"},
  };
  // All four rows must fail with the same class and with the path as passed, and the missing
  // folder must not be created on the way.
  for (const auto& row : cases) {
    const std::string name = "save \"" + row.Path + "\" (" + row.Why + ")";
    ExpectFailure<EFCreateError>([&] { SaveText(row.Path, "text"); },
                                 "Cannot create file " + row.Path, name);
    EXPECT_EQ(Names(), std::vector<std::string>{"sub"}) << name << ": nothing left behind";
  }
  EXPECT_TRUE(std::filesystem::is_directory(FFolder.Path("sub")));
  // Names() looks only at the outer folder, so this catches a file left inside "sub" itself.
  EXPECT_TRUE(std::filesystem::is_empty(FFolder.Path("sub")));
}

TEST_F(SaveText_, KeepsTheOldFileWhenAStepFails) {
#ifdef _WIN32
  GTEST_SKIP()
      << "Windows' save has steps of its own (WindowsFile.AFailedReplaceNeverLosesTheNewText)";
#else
  const struct {
    TSaveStep Step;
    const char* Name;
  } steps[] = {
      {TSaveStep::Write, "write"}, {TSaveStep::Sync, "sync"}, {TSaveStep::Rename, "rename"}};
  const std::string old = "the old file\r\nbyte for byte\r\n";
  for (const auto& step : steps) {
    const std::string path = FFolder.Path("old.txt");
    WriteFileBytes(path, old);
    // Gives the file a mode to compare later, so a failed save that changed only the permissions
    // would be noticed.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    // Makes the chosen step fail on purpose. All three steps must show the caller the same
    // EWriteError and message.
    InjectSaveFaultForTesting(step.Step);
    const std::string name = std::string("a failing ") + step.Name;
    ExpectFailure<EWriteError>([&] { SaveText(path, "new text that must not arrive"); },
                               "Stream write error", name);
    InjectSaveFaultForTesting(TSaveStep::None);
    EXPECT_EQ(ReadFileBytes(path), old) << name << ": the old file is intact";
    EXPECT_EQ(Mode(path), mode_t{0640}) << name;
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"}) << name << ": no temporary left";

    // Saving to a new name that fails creates nothing.
    InjectSaveFaultForTesting(step.Step);
    // The fault is cleared and set anew before this second save, so the check does not depend on
    // whether the first one left it in force.
    ExpectFailure<EWriteError>([&] { SaveText(FFolder.Path("new.txt"), "x"); },
                               "Stream write error", name + ", new file");
    InjectSaveFaultForTesting(TSaveStep::None);
    EXPECT_EQ(Names(), std::vector<std::string>{"old.txt"}) << name << ", new file";
  }
#endif
}

TEST_F(SaveText_, KeepsTheOldFileOnAFullFilesystem) {
#ifdef _WIN32
  GTEST_SKIP() << "a test cannot mount a small file system of its own on Windows";
#else
  constexpr const char* TmpfsOptions = "size=64k";
  const std::string mountPoint = FFolder.Path("small");
  std::filesystem::create_directory(mountPoint);
  // Mounting usually needs privileges the test run lacks, so a refusal skips the test instead of
  // failing it.
  if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, TmpfsOptions) != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
  // Unmounts however the test ends, a failed check or an exception included. As a local it is
  // destroyed before the fixture's FFolder, which holds the mount point.
  struct TUnmount {
    std::string Path;
    // MNT_DETACH takes the mount out of the folder tree at once, even if something still has a
    // file open on it.
    ~TUnmount() { ::umount2(Path.c_str(), MNT_DETACH); }
  } unmount{mountPoint};

  const std::string path = mountPoint + "/old.txt";
  const std::string old = "the old file, small enough to fit\r\n";
  WriteFileBytes(path, old);
  // 1 MiB cannot fit into 64 KiB, so this meets a real lack of space where the test above only
  // simulates a failing step.
  ExpectFailure<EWriteError>([&] { SaveText(path, std::string(ReadChunk, 'n')); },
                             "Stream write error", "save 1 MiB onto a 64 KiB filesystem");
  EXPECT_EQ(ReadFileBytes(path), old) << "the old file is intact";
  // Names() would list the folder around the mount, so the small filesystem is listed here by
  // itself.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(mountPoint))
    names.push_back(entry.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"}) << "no temporary left";

  // The same filesystem still takes a text that fits.
  SaveText(path, "fits");
  // Also shows that the failed save gave its space back, since leftover data could still be
  // filling the filesystem.
  EXPECT_EQ(ReadFileBytes(path), "fits");
#endif
}

}  // namespace
