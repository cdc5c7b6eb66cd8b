// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The converter's stream: read ahead, converted and written behind on threads of their own, it
// must give exactly the whole conversion at once, whatever the pieces, and fail as a plain loop
// would.
#include "cli/StreamConversion.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "RandomText.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "conversion/TextConversion.h"
#include "document/Exceptions.h"
#include "document/FileDescriptor.h"

namespace {

constexpr auto HangGuard = std::chrono::seconds(20);  // only a fault waits this long

int OpenToRead(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return fd;
}

struct TOutcome {
  std::string Bytes;
  TStreamed Streamed;
};

// Where the stream's text ended, if at a NUL byte.
std::optional<std::uint64_t> NulOffsetOf(const TStreamed& streamed) {
  if (!streamed.Cut) return std::nullopt;
  return streamed.Cut->Offset;
}

TOutcome Stream(int fd, const TStreamOptions& options) {
  TOutcome outcome;
  outcome.Streamed = ConvertStream(
      fd, [&](std::string_view bytes) { outcome.Bytes.append(bytes); }, options);
  return outcome;
}

// Gives bytes to the read end of a pipe, all at once, then closes the write end.
int PipeOf(std::string_view bytes) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("no pipe");
  if (::write(ends[1], bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
    throw std::runtime_error("the pipe took less than its capacity");
  ::close(ends[1]);
  return ends[0];
}

// Text of about size bytes that every piece of a stream changes, with LF breaks to widen.
std::string LongSource(std::size_t size) {
  std::string text;
  for (int n = 0; text.size() < size; ++n) text += "\tmov\tax,0" + std::to_string(n % 10) + "Ah\n";
  return text;
}

std::size_t ThreadsOfThisProcess() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : std::filesystem::directory_iterator("/proc/self/task"))
    ++count;
  return count;
}

// Runs the converter's second part on a thread of its own, as the stream's helper does, or refuses
// to, as one that cannot start a thread does; counts the parts it was given.
class TTestHelper final : public TConversionHelper {
 public:
  explicit TTestHelper(bool refuses) : FRefuses(refuses) {}
  bool Start(std::function<void()> work) override {
    ++Given;
    if (FRefuses) return false;
    FRunning = std::thread(std::move(work));
    return true;
  }
  void Wait() override { FRunning.join(); }
  int Given = 0;

 private:
  bool FRefuses;
  std::thread FRunning;
};

// The text converted in two calls, the first of first bytes (and the byte held back), each split
// in two parts where it can be.
std::string ConvertSplit(std::string text, std::size_t first, TConversionHelper& helper,
                         TTextConverter& converter) {
  std::string out;
  const auto append = [&](const TConvertedParts& parts) {
    out.append(parts.First);
    out.append(parts.Second);
  };
  if (first > 0 && first < text.size())
    append(converter.Convert(text.data(), first + 1, false, &helper, 1));
  const std::size_t rest = first > 0 && first < text.size() ? first : 0;
  append(converter.Convert(text.data() + rest, text.size() - rest, true, &helper, 1));
  return out;
}

}  // namespace

// A piece is converted in two parts at once, split after an LF near its middle: together they
// give what the piece converted whole gives, whatever lies around the split.
TEST(StreamConversionTest, APieceConvertedInTwoPartsGivesTheWholeConversion) {
  struct TCase {
    const char* Why;
    std::string Text;
  };
  const TCase cases[] = {
      {"a quote left open before the split", "\tdb\t'0FFh\n0FFh,'0A'\n"},
      {"a token running up to the split", "\tmov\tax0\n0Ah\n"},
      {"a 0 right after the split", "\tmov\tax,1\n0FFh\r\n"},
      {"CR LF at the split", "mov ax,0Ah\r\n0B\r\n"},
      {"a lone CR before the split", "mov ax,0Ah\r\r\n0B\r\n"},
      {"lone LFs only in the first part", "a\nb\nc\r\n0FFh\r\nx\r\n"},
      {"lone LFs only in the second part", "a\r\nb\r\nc\r\n0F\nx\ny\n"},
      {"no break at the end", "mov ax,0Ah\nmov bx,0"},
      {"a NUL right after the split", std::string("mov ax,0Ah\n\0mov bx,0Bh\n", 23)},
      {"a NUL in the first part", std::string("mo\0ax,0Ah\nmov bx,0Bh\n", 22)},
      {"a NUL in the second part", std::string("mov ax,0Ah\nmov\0bx,0Bh\n", 23)},
      {"non-breaking bytes on both sides",
       "\x8A"
       "0Ah\x8A\n\x8A"
       "0Bh\n"},
      {"the only LF the last byte", "mov ax,0Ah mov bx,0Bh\n"},
      {"no LF at all", "mov ax,0Ah\rmov bx,0Bh\r"},
      {"longer than a block on both sides", LongSource(300) + "\r\n" + LongSource(300)},
  };
  for (const TCase& c : cases) {
    const std::string expected = ConvertFileBytes(c.Text);
    for (const bool refuses : {false, true}) {
      for (std::size_t first = 0; first < c.Text.size(); ++first) {
        TTestHelper helper(refuses);
        TTextConverter converter;
        const std::string got = ConvertSplit(c.Text, first, helper, converter);
        SCOPED_TRACE(std::string(c.Why) + ", first call " + std::to_string(first) + " bytes" +
                     (refuses ? ", the helper refusing" : ""));
        EXPECT_EQ(ShowBytes(got), ShowBytes(expected));
        EXPECT_EQ(converter.Changed(), expected != c.Text);
        const std::size_t nul = c.Text.find('\0');
        EXPECT_EQ(converter.NulOffset(),
                  nul == std::string::npos ? std::nullopt : std::optional<std::uint64_t>(nul));
        if (first == 0) {  // one call: split after the first LF from the middle on, if any
          const std::size_t lf = c.Text.find('\n', c.Text.size() / 2);
          const bool splits = lf != std::string::npos && lf + 1 < c.Text.size();
          EXPECT_EQ(helper.Given, splits ? 1 : 0);
        }
        if (HasFailure()) return;
      }
    }
  }
}

// Through the whole stream, with every piece of more than a few bytes split: read ahead from a
// file, the second parts are converted on the stream's helper thread.
TEST(StreamConversionTest, SplitPiecesGiveTheWholeConversion) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  std::mt19937 random(20261222);
  std::uniform_int_distribution<std::size_t> size(0, 20000);
  for (int round = 0; round < 60; ++round) {
    const std::string text = RandomText(random, size(random), round % 3 == 0);
    const std::string expected = ConvertFileBytes(text);
    WriteFileBytes(path, text);
    for (const std::size_t pieceSize : {64, 1000, 4096}) {
      const TFileDescriptor input(OpenToRead(path));
      TStreamOptions options;
      options.PieceSize = pieceSize;
      options.SplitFrom = 16;
      const TOutcome outcome = Stream(input.Get(), options);
      SCOPED_TRACE(ShowBytes(text) + " in pieces of " + std::to_string(pieceSize));
      EXPECT_EQ(ShowBytes(outcome.Bytes), ShowBytes(expected));
      EXPECT_EQ(outcome.Streamed.Changed, expected != text);
      const std::size_t nul = text.find('\0');
      EXPECT_EQ(NulOffsetOf(outcome.Streamed),
                nul == std::string::npos ? std::nullopt : std::optional<std::uint64_t>(nul));
      if (HasFailure()) return;
    }
  }
}

TEST(StreamConversionTest, GivesTheWholeConversionWhateverThePiecesAndTheSource) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  std::mt19937 random(20261221);
  std::uniform_int_distribution<std::size_t> size(0, 3000);
  for (int round = 0; round < 150; ++round) {
    const std::string whole = RandomText(random, size(random), round % 3 == 0);
    for (const std::size_t pieceSize : {1, 2, 3, 7, 64, 1000, 4096}) {
      // Tiny pieces cost a hand-over between threads each: a short text shows what they can.
      const std::string text = pieceSize < 64 ? whole.substr(0, 120) : whole;
      const std::string expected = ConvertFileBytes(text);
      const std::size_t nul = text.find('\0');
      WriteFileBytes(path, text);
      for (const std::size_t depth : {2, 4}) {
        for (const bool fromPipe : {false, true}) {
          const TFileDescriptor input(fromPipe ? PipeOf(text) : OpenToRead(path));
          TStreamOptions options;
          options.PieceSize = pieceSize;
          options.Depth = depth;
          const TOutcome outcome = Stream(input.Get(), options);
          SCOPED_TRACE(ShowBytes(text) + " in pieces of " + std::to_string(pieceSize) + ", depth " +
                       std::to_string(depth) + (fromPipe ? ", from a pipe" : ""));
          EXPECT_EQ(ShowBytes(outcome.Bytes), ShowBytes(expected));
          EXPECT_EQ(outcome.Streamed.Changed, expected != text);
          EXPECT_EQ(NulOffsetOf(outcome.Streamed),
                    nul == std::string::npos ? std::nullopt : std::optional<std::uint64_t>(nul));
          if (nul == std::string::npos) {
            EXPECT_EQ(outcome.Streamed.BytesRead, text.size());
          }
          if (HasFailure()) return;  // one input named is enough
        }
      }
    }
  }
}

TEST(StreamConversionTest, WithoutASinkTellsTheSameAndWritesNothing) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  const std::vector<std::string> texts = {"", "mov ax,0FFh\r\n", "mov ax,$FFh\r\n",
                                          LongSource(50000),
                                          "a\r\n" + std::string(9000, 'x') + '\0'};
  for (const std::string& text : texts) {
    WriteFileBytes(path, text);
    TStreamOptions options;
    options.PieceSize = 1024;
    const TFileDescriptor withSink(OpenToRead(path));
    const TFileDescriptor without(OpenToRead(path));
    const TStreamed written = Stream(withSink.Get(), options).Streamed;
    const TStreamed checked = ConvertStream(without.Get(), {}, options);
    EXPECT_EQ(checked.Changed, written.Changed) << ShowBytes(text);
    EXPECT_EQ(NulOffsetOf(checked), NulOffsetOf(written)) << ShowBytes(text);
  }
}

// The first failed write ends the stream with its own exception; nothing is written after it,
// and what came before is the conversion's start.
TEST(StreamConversionTest, TheCutAtANulCountsWhatTheInputLeftOutWhenItsSizeIsKnown) {
  struct TCase {
    const char* Why;
    std::size_t PieceSize;
    std::uint64_t ExpectedSize;  // 0: none told, as for a pipe
    std::optional<std::uint64_t> Dropped;
  };
  const std::string text("0A\n\0xyz", 7);
  const TCase cases[] = {
      {"a file of known size", 1024, text.size(), 4},
      {"the NUL in a later piece", 2, text.size(), 4},
      {"no size told: what was left out is not known", 1024, 0, std::nullopt},
  };
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  WriteFileBytes(path, text);
  for (const TCase& c : cases) {
    const TFileDescriptor input(OpenToRead(path));
    TStreamOptions options;
    options.PieceSize = c.PieceSize;
    options.ExpectedSize = c.ExpectedSize;
    const TStreamed streamed = ConvertStream(input.Get(), {}, options);
    ASSERT_TRUE(streamed.Cut.has_value()) << c.Why;
    EXPECT_EQ(streamed.Cut->Offset, 3u) << c.Why;
    EXPECT_EQ(streamed.Cut->Dropped, c.Dropped) << c.Why;
  }
}

TEST(StreamConversionTest, AFailedWriteEndsTheStreamWithItsException) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  const std::string text = LongSource(400 * 1024);
  const std::string expected = ConvertFileBytes(text);
  WriteFileBytes(path, text);
  for (const int failing : {0, 1, 2, 50}) {
    SCOPED_TRACE("the write of piece " + std::to_string(failing) + " fails");
    const TFileDescriptor input(OpenToRead(path));
    TStreamOptions options;
    options.PieceSize = 4096;
    std::string written;
    int calls = 0;
    bool calledAfterFailing = false;
    const TSink failingSink = [&](std::string_view bytes) {
      if (calls > failing) calledAfterFailing = true;
      if (calls++ == failing) throw EWriteError("Stream write error", "No space left on device");
      written.append(bytes);
    };
    try {
      ConvertStream(input.Get(), failingSink, options);
      ADD_FAILURE() << "the stream ended as if all was written";
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Reason(), "No space left on device");
    }
    EXPECT_FALSE(calledAfterFailing);
    EXPECT_EQ(calls, failing + 1);
    EXPECT_EQ(expected.substr(0, written.size()), written);
  }
}

// A file that ends before the size it had when opened, or a read the system refuses, fails as a
// read error, once what was converted before has been written.
TEST(StreamConversionTest, AShortFileOrAFailedReadIsAReadError) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  const std::string text = LongSource(100 * 1024);
  WriteFileBytes(path, text);
  const std::string expected = ConvertFileBytes(text);
  {
    const TFileDescriptor input(OpenToRead(path));
    TStreamOptions options;
    options.PieceSize = 4096;
    options.ExpectedSize = text.size() + 1;
    std::string written;
    try {
      ConvertStream(
          input.Get(), [&](std::string_view bytes) { written.append(bytes); }, options);
      ADD_FAILURE() << "a short file passed";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Reason(), "the file ended before its size");
    }
    // Everything but the last line break, which waited for the byte after it.
    EXPECT_EQ(ShowBytes(written), ShowBytes(expected.substr(0, expected.size() - 2)));
  }
  {
    const TFileDescriptor input(OpenToRead(folder.Path()));
    try {
      Stream(input.Get(), {});
      ADD_FAILURE() << "a folder read as a file";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Stream read error");
      EXPECT_EQ(e.Reason(), std::strerror(EISDIR));
    }
  }
}

// The point of the threads: a slow write does not hold up the reading and the conversion of the
// pieces after it, as far as the buffers go. The sink waits, under a guard, for the input's offset
// to move on while it holds the second piece.
TEST(StreamConversionTest, ReadingGoesOnWhileAWriteIsSlow) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  constexpr std::size_t PieceSize = 64 * 1024;
  const std::string text = LongSource(16 * PieceSize);
  WriteFileBytes(path, text);
  const TFileDescriptor input(OpenToRead(path));
  TStreamOptions options;
  options.PieceSize = PieceSize;
  options.Depth = 4;
  int calls = 0;
  bool movedOn = false;
  std::string written;
  const TSink slowSink = [&](std::string_view bytes) {
    if (calls++ == 1) {
      const auto deadline = std::chrono::steady_clock::now() + HangGuard;
      while (!movedOn && std::chrono::steady_clock::now() < deadline) {
        movedOn = ::lseek(input.Get(), 0, SEEK_CUR) >= static_cast<off_t>(4 * PieceSize);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    written.append(bytes);
  };
  ConvertStream(input.Get(), slowSink, options);
  EXPECT_TRUE(movedOn) << "nothing more was read while the second piece was being written";
  EXPECT_EQ(written, ConvertFileBytes(text));
}

// Most sources are smaller than a piece: for them the stream is the plain loop on the caller's
// thread, with no thread started.
TEST(StreamConversionTest, AnInputOfOnePieceStartsNoThread) {
  TTempFolder folder;
  const std::string path = folder.Path("input.asm");
  WriteFileBytes(path, LongSource(3000));
  const std::size_t before = ThreadsOfThisProcess();
  const TFileDescriptor input(OpenToRead(path));
  TStreamOptions options;
  options.PieceSize = 4096;
  std::vector<std::size_t> threadsSeen;
  std::vector<std::thread::id> writers;
  ConvertStream(
      input.Get(),
      [&](std::string_view) {
        threadsSeen.push_back(ThreadsOfThisProcess());
        writers.push_back(std::this_thread::get_id());
      },
      options);
  ASSERT_FALSE(threadsSeen.empty());
  for (const std::size_t seen : threadsSeen) EXPECT_EQ(seen, before);
  for (const std::thread::id writer : writers) EXPECT_EQ(writer, std::this_thread::get_id());
}

// A pipe's read can wait for ever: it is never read ahead of the conversion, so the text's NUL
// ends the stream although the pipe stays open.
TEST(StreamConversionTest, APipeLeftOpenEndsAtItsNul) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const TFileDescriptor readEnd(ends[0]);
  TFileDescriptor writeEnd(ends[1]);
  const std::string text = LongSource(10000) + std::string(1, '\0') + "after";
  ASSERT_EQ(::write(writeEnd.Get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
  TStreamOptions options;
  options.PieceSize = 1024;
  auto done = std::async(std::launch::async, [&] { return Stream(readEnd.Get(), options); });
  if (done.wait_for(HangGuard) != std::future_status::ready) {
    writeEnd.Reset();  // lets the stream end, so that the test can
    ADD_FAILURE() << "the stream waited for more input after the NUL";
  }
  const TOutcome outcome = done.get();
  EXPECT_EQ(outcome.Bytes, ConvertFileBytes(LongSource(10000)));
  EXPECT_EQ(NulOffsetOf(outcome.Streamed), std::optional<std::uint64_t>(LongSource(10000).size()));
}
