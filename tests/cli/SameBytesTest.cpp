// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Another build's converter (the Windows one under wine, say) against this build's, on the same
// files: every mode gives the same bytes out, the same messages and the same exit status.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "RandomText.h"
#include "ShowBytes.h"
#include "TempFolder.h"

namespace {

using namespace std::literals;

constexpr const char* ReferencePath = VOSTREL_REFERENCE_CONVERT_PATH;
constexpr const char* UnderTestPath = VOSTREL_CONVERT_PATH;

struct TSample {
  std::string Name;
  std::string Bytes;
};

std::vector<TSample> Samples() {
  std::mt19937 random(21);
  return {
      {"empty.asm", ""},
      {"crlf.asm", "mov ax,0FFh\r\nx db 0ABh, 01h\r\n"},
      {"lf.asm", "mov ax,0FFh\nx db 'a0FFh' ; 0FFh\n"},
      {"lone-cr.asm", "a 0FFh\rb 01h\r\rc\r"},
      {"with-nul.asm", "a 0FFh\r\nb\0 0FFh\r\n"s},
      {"first-nul.asm", "\0a 0FFh"s},
      {"long-line.asm", std::string(3 << 20, 'a') + " 0FFh\n" + std::string(1 << 20, '0') + "h"},
      {"random.asm", RandomText(random, 2 << 20, false)},
      {"random-nul.asm", RandomText(random, 1 << 20, true)},
      {"\xD1\x84\xD0\xB0\xD0\xB9\xD0\xBB.asm", "x 0FFh\n"},      // файл
      {"\xE6\x96\x87\xE4\xBB\xB6 and space.asm", "y 0ABh\r\n"},  // 文件
      {"\xC3\x9C"
       "ber \xF0\x9F\x98\x80.asm",
       "z 01h\r"},  // Über and an emoji
  };
}

struct TOutcome {
  TRun Run;
  std::string File;  // the file the mode wrote or replaced, when it has one
};

// Runs program in a fresh folder holding the sample, standard input from the sample's bytes.
TOutcome RunIn(const char* program, const TSample& sample, const std::vector<std::string>& args,
               const std::string& written) {
  TTempFolder folder;
  WriteFileBytes(folder.Path(sample.Name), sample.Bytes);
  const std::string in = folder.Path(".stdin");
  WriteFileBytes(in, sample.Bytes);
  std::vector<std::string> command{program};
  command.insert(command.end(), args.begin(), args.end());
  TChildSetup setup;
  setup.Input = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
  if (setup.Input < 0) throw std::runtime_error("cannot open " + in);
  TOutcome outcome{RunChild(folder.Path(), command, setup), ""};
  ::close(setup.Input);
  if (!written.empty()) outcome.File = ReadFileBytes(folder.Path(written));
  return outcome;
}

}  // namespace

// One test a sample, so that they run side by side.
class SameBytes : public testing::TestWithParam<std::size_t> {};

TEST_P(SameBytes, EveryModeGivesWhatThisBuildGives) {
  {
    const TSample sample = Samples()[GetParam()];
    const std::string& name = sample.Name;
    const struct {
      std::vector<std::string> Args;
      std::string Written;
    } modes[] = {
        {{name}, ""},
        {{}, ""},  // standard input
        {{"-o", "out.asm", name}, "out.asm"},
        {{"-i", name}, name},
        {{"-c", name}, ""},
        {{"--diff", name}, ""},
        {{"-j", "2", "-i", name}, name},
    };
    for (const auto& mode : modes) {
      std::string shown = ShowBytes(name);
      for (const std::string& arg : mode.Args) shown += " [" + ShowBytes(arg) + "]";
      const TOutcome expected = RunIn(ReferencePath, sample, mode.Args, mode.Written);
      const TOutcome got = RunIn(UnderTestPath, sample, mode.Args, mode.Written);
      EXPECT_FALSE(got.Run.TimedOut) << shown;
      EXPECT_EQ(got.Run.Exit, expected.Run.Exit) << shown;
      EXPECT_EQ(got.Run.Errors, expected.Run.Errors) << shown;
      EXPECT_TRUE(got.Run.Output == expected.Run.Output)
          << shown << ": standard output " << ShowBytes(got.Run.Output) << ", expected "
          << ShowBytes(expected.Run.Output);
      EXPECT_TRUE(got.File == expected.File)
          << shown << ": " << mode.Written << " holds " << ShowBytes(got.File) << ", expected "
          << ShowBytes(expected.File);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SameBytes, testing::Range<std::size_t>(0, Samples().size()));
