// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Speed of the rewrite: ConvertLine on assembler lines, and the whole-file conversion on a few
// megabytes of generated assembler text, in bytes per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "conversion/LineRewriter.h"
#include "conversion/TextConversion.h"

namespace {

constexpr std::size_t GeneratedTextSize = std::size_t{4} << 20;
constexpr std::size_t StreamChunkSize = std::size_t{1} << 20;  // as the batch converter reads
constexpr std::size_t SplitFrom = std::size_t{256} << 10;      // as it splits them

// Lines as assembler sources hold them: labels, instructions with hexadecimal and decimal
// operands, comments (some with an apostrophe), data with quoted strings.
std::vector<std::string> AssemblerLines(std::size_t count) {
  static const char* const Mnemonics[] = {"mov",  "add", "sub", "and",  "or",  "xor", "cmp",
                                          "push", "pop", "lea", "test", "shl", "jnz", "call"};
  static const char* const Registers[] = {"ax", "bx", "cx", "dx", "al", "ah", "si", "di"};
  std::mt19937 random(42);
  const auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  std::vector<std::string> lines;
  char hex[8];
  for (std::size_t i = 0; i < count; ++i) {
    std::string line;
    switch (pick(10)) {
      case 0:
        line = "loop_" + std::to_string(i) + ":";
        break;
      case 1:
        std::snprintf(hex, sizeof hex, "0%02Xh", pick(256));
        line = "\tdb\t'Press any key',0Dh,0Ah," + std::string(hex) + ",0";
        break;
      case 2:
        line = "; don't touch 0FFh here: it's the caller's";
        break;
      default:
        std::snprintf(hex, sizeof hex, pick(3) ? "0%02Xh" : "0x%X", pick(256));
        line = std::string("\t") + Mnemonics[pick(14)] + "\t" + Registers[pick(8)] + "," + hex;
        if (pick(2)) line += "\t; step " + std::to_string(pick(1000));
        if (pick(4) == 0) line += " [bp+0" + std::to_string(pick(10)) + "Ah]";
    }
    lines.push_back(line);
  }
  return lines;
}

std::string AssemblerText(std::size_t size, const char* lineBreak) {
  const std::vector<std::string> lines = AssemblerLines(4096);
  std::string text;
  for (std::size_t i = 0; text.size() < size; ++i) text += lines[i % lines.size()] + lineBreak;
  return text;
}

void ConvertLineOnAssemblerLines(benchmark::State& state) {
  const std::vector<std::string> lines = AssemblerLines(4096);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const std::string& line : lines) {
      std::string converted = ConvertLine(line);
      benchmark::DoNotOptimize(converted.data());
      bytes += line.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(ConvertLineOnAssemblerLines);

void ConvertFileBytesOnText(benchmark::State& state, const char* lineBreak) {
  const std::string text = AssemblerText(GeneratedTextSize, lineBreak);
  for (auto _ : state) {
    std::string converted = ConvertFileBytes(text);
    benchmark::DoNotOptimize(converted.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK_CAPTURE(ConvertFileBytesOnText, CRLF, "\r\n");
BENCHMARK_CAPTURE(ConvertFileBytesOnText, LF, "\n");

// The scan alone: ConvertLinesInPlace over the whole text where it lies, the text put back
// untimed before each pass. Converted: the same text once converted, full of $ to be scanned
// (converting it again changes nothing, so it needs no putting back).
void ScanInPlace(benchmark::State& state, const char* lineBreak, bool converted) {
  const std::string text = AssemblerText(GeneratedTextSize, lineBreak);
  std::string buffer = converted ? ConvertFileBytes(text) : text;
  for (auto _ : state) {
    if (!converted) {
      state.PauseTiming();
      std::copy(text.begin(), text.end(), buffer.begin());
      state.ResumeTiming();
    }
    TLinesScan scan;
    benchmark::DoNotOptimize(
        ConvertLinesInPlace(buffer.data(), buffer.data() + buffer.size(), true, scan));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * buffer.size()));
}
BENCHMARK_CAPTURE(ScanInPlace, CRLF, "\r\n", false);
BENCHMARK_CAPTURE(ScanInPlace, LF, "\n", false);
BENCHMARK_CAPTURE(ScanInPlace, CRLFConverted, "\r\n", true);

// The batch converter's path: read-sized chunks converted in place where they lie. With a helper,
// each chunk is converted in two parts at once, the second on the helper's thread, as the batch
// converter does with a large input: the time the converting thread spends, which is the time of
// the whole where reading and writing keep up.
void StreamChunks(benchmark::State& state, const char* lineBreak, TConversionHelper* helper) {
  const std::string text = AssemblerText(GeneratedTextSize, lineBreak);
  std::vector<char> buffer(StreamChunkSize + 1);
  // The widened output's buffer kept from one pass to the next, as the converter's stream keeps it.
  std::unique_ptr<char[]> wide;
  std::size_t wideCapacity = 0;
  for (auto _ : state) {
    TTextConverter converter;
    converter.SwapOutputBuffer(wide, wideCapacity);
    std::size_t held = 0;
    for (std::size_t at = 0; at < text.size(); at += StreamChunkSize) {
      const std::size_t got = std::min(StreamChunkSize, text.size() - at);
      std::copy_n(text.data() + at, got, buffer.data() + held);
      const std::size_t size = held + got;
      if (helper != nullptr)
        benchmark::DoNotOptimize(
            converter.Convert(buffer.data(), size, false, helper, SplitFrom).First.data());
      else
        benchmark::DoNotOptimize(converter.Convert(buffer.data(), size, false).data());
      buffer[0] = buffer[size - 1];
      held = 1;
    }
    benchmark::DoNotOptimize(converter.Convert(buffer.data(), held, true).data());
    converter.SwapOutputBuffer(wide, wideCapacity);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void StreamInPlace(benchmark::State& state, const char* lineBreak) {
  StreamChunks(state, lineBreak, nullptr);
}
BENCHMARK_CAPTURE(StreamInPlace, CRLF, "\r\n");
BENCHMARK_CAPTURE(StreamInPlace, LF, "\n");

void StreamInParts(benchmark::State& state, const char* lineBreak) {
  TConversionThread helper;
  StreamChunks(state, lineBreak, &helper);
}
BENCHMARK_CAPTURE(StreamInParts, CRLF, "\r\n")->UseRealTime();
BENCHMARK_CAPTURE(StreamInParts, LF, "\n")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
