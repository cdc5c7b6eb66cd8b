// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Speed and memory of the text area on a large assembler file: what the Open command does (read,
// converted where it was read, handed to a shown text area, one repaint) against loading the same
// bytes into a bare text area, and typing keys at the end of the opened document.
//
//   memo_bench [lines | NNNmb] [runs]   (default a million lines, 5 runs; runs offscreen)
//   memo_bench --line NNNmb [runs]      (one line of that size: idle CPU with the focus, one layout
//                                        of the line, and the latency of keys at its start, middle
//                                        and end beside that layout)
//
// "300mb" makes a file of about 300 MB. Each measurement runs in a process of its own, so that its
// peak memory (VmHWM) is its own; "settled" is the resident memory (VmRSS) once the work is done
// and the events it left have been handled. The summary gives the median of the runs.
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/ConversionPass.h"
#include "document/TextFile.h"
#include "platform/TMemo.h"

namespace {

constexpr int DefaultLineCount = 1000000;
constexpr int DefaultRuns = 5;
// The first keys after an Open are the ones that would meet a text buffer with no room left.
constexpr int TypedKeys = 1000;
constexpr int WindowWidth = 1080;
constexpr int WindowHeight = 500;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

long StatusKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

// Peak resident memory of this process so far, in KiB.
long PeakKiB() {
  return StatusKiB("VmHWM:");
}

// Resident memory once the events the work left behind have been handled, in KiB.
long SettledKiB() {
  QApplication::processEvents();
  return StatusKiB("VmRSS:");
}

// CPU time (user and system) of this process so far.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// One line of about the given size, with literals the conversion changes all along it.
std::string LongLineFile(long bytes) {
  static const std::string Piece = "\tmov\tax,0FFh ; 0A5h 12 ";
  std::string file;
  file.reserve(static_cast<std::size_t>(bytes) + Piece.size() + 2);
  while (file.size() < static_cast<std::size_t>(bytes)) file += Piece;
  file += "\r\n";
  return file;
}

std::string AssemblerFile(int lines) {
  static const char* const Shapes[] = {
      "\tmov\tax,0FFh\t\t; load the mask",
      "\tcmp\tbyte ptr [si],0Ah",
      "label_%d:\tdb\t'0FFh',0Dh,0Ah,0",
      "\tand\teax,0A5A5A5A5h",
      "\tjmp\tshort label_%d",
  };
  std::string file;
  file.reserve(static_cast<std::size_t>(lines) * 32);
  char line[128];
  for (int i = 0; i < lines; ++i) {
    std::snprintf(line, sizeof line, Shapes[i % 5], i);
    file += line;
    file += "\r\n";
  }
  return file;
}

struct TShownMemos {
  QWidget Window;
  TMemo* Memo1;
  TMemo* Memo2;

  TShownMemos() {
    Memo1 = new TMemo(&Window);
    Memo2 = new TMemo(&Window);
    Memo2->setProperty("lines", QStringList{"Memo2"});
    Memo2->hide();
    Memo2->Lines().SetBulkAppends(true);
    Memo1->setGeometry(0, 0, WindowWidth, WindowHeight);
    Window.resize(WindowWidth, WindowHeight);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) std::fprintf(stderr, "window not exposed\n");
    QApplication::processEvents();
  }
};

// What Open does: the file read, converted where it was read, and handed to the shown text area
// (the hidden one then reads its lines from there); without marks, no record of the changes.
// Returns the seconds the read took.
double OpenAsTheWindowDoes(TShownMemos& memos, const std::string& path, bool marks) {
  const auto start = TClock::now();
  TLoadedText file = LoadText(path, memos.Memo1->Capacity(), TLoadSource::RegularFileOnly);
  const double load = SecondsSince(start);
  TChangedBytes changes;
  ConvertTextInPlace(file.Text, marks ? &changes : nullptr);
  memos.Memo1->Lines().ReplaceAllTaking(std::move(file.Text), &memos.Memo2->Lines());
  if (marks) memos.Memo1->MarkConverted(std::move(changes));
  return load;
}

// The child measurements. Each prints "key=value" figures on one line.
int Open(const std::string& path, bool marks, bool thenType) {
  TShownMemos memos;
  const long before = PeakKiB();
  const auto start = TClock::now();
  const double load = OpenAsTheWindowDoes(memos, path, marks);
  const double pass = SecondsSince(start) - load;
  memos.Memo1->repaint();
  const double total = SecondsSince(start);
  std::printf("seconds=%.3f load=%.3f pass=%.3f peak_kib=%ld settled_kib=%ld before_kib=%ld", total,
              load, pass, PeakKiB(), SettledKiB(), before);
  if (!thenType) {
    std::printf("\n");
    return 0;
  }

  memos.Memo1->setFocus();
  memos.Memo1->SendScintilla(QsciScintillaBase::SCI_DOCUMENTEND);
  QApplication::processEvents();
  std::vector<double> keys;
  for (int i = 0; i < TypedKeys; ++i) {
    const auto key = TClock::now();
    QTest::keyClick(memos.Memo1, Qt::Key_X);
    QApplication::processEvents();  // the repaint the key asked for
    keys.push_back(SecondsSince(key) * 1000.0);
  }
  const auto slowest = std::max_element(keys.begin(), keys.end());
  const long slowestKey = static_cast<long>(slowest - keys.begin()) + 1;
  std::sort(keys.begin(), keys.end());
  const double mean = std::accumulate(keys.begin(), keys.end(), 0.0) / keys.size();
  std::printf(" key_mean_ms=%.3f key_median_ms=%.3f key_max_ms=%.3f slowest_key=%ld\n", mean,
              keys[keys.size() / 2], keys.back(), slowestKey);
  return 0;
}

// A file of one long line opened as Open opens it, in a window with the focus: the CPU it uses
// while nobody types, then keys typed at the start, the middle and the end of the line.
int LongLine(const std::string& path) {
  constexpr int IdleMilliseconds = 3000;
  constexpr int KeysAtEachPlace = 8;
  TShownMemos memos;
  memos.Window.activateWindow();
  if (!QTest::qWaitForWindowActive(&memos.Window)) std::fprintf(stderr, "window not active\n");
  OpenAsTheWindowDoes(memos, path, true);
  memos.Memo1->repaint();
  memos.Memo1->setFocus();
  QApplication::processEvents();
  QTest::qWait(500);  // what the Open left to do
  const double cpu = CpuSeconds();
  const auto idle = TClock::now();
  QTest::qWait(IdleMilliseconds);
  std::printf("idle_cpu_percent=%.1f", 100.0 * (CpuSeconds() - cpu) / SecondsSince(idle));
  const auto length = memos.Memo1->SendScintilla(QsciScintillaBase::SCI_GETLENGTH);
  // What a key cannot cost less than: the widget lays out the whole of an edited line again,
  // measuring every character. Measured here without an edit: the kept layout dropped (a change
  // of the cache's mode drops it), then a position asked for.
  // CPU times beside the wall clock's: on a loaded machine they move less.
  std::vector<double> layouts, layoutsCpu;
  const auto cacheMode = memos.Memo1->SendScintilla(QsciScintillaBase::SCI_GETLAYOUTCACHE);
  for (int i = 0; i < KeysAtEachPlace / 2; ++i) {
    memos.Memo1->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE,
                               QsciScintillaBase::SC_CACHE_NONE);
    memos.Memo1->SendScintilla(QsciScintillaBase::SCI_SETLAYOUTCACHE,
                               static_cast<unsigned long>(cacheMode));
    const auto layout = TClock::now();
    const double layoutCpu = CpuSeconds();
    memos.Memo1->SendScintilla(QsciScintillaBase::SCI_POINTXFROMPOSITION, 0UL, length / 2);
    layouts.push_back(SecondsSince(layout) * 1000.0);
    layoutsCpu.push_back((CpuSeconds() - layoutCpu) * 1000.0);
  }
  std::sort(layouts.begin(), layouts.end());
  std::sort(layoutsCpu.begin(), layoutsCpu.end());
  std::printf(" layout_median_ms=%.3f layout_cpu_ms=%.3f", layouts[layouts.size() / 2],
              layoutsCpu[layoutsCpu.size() / 2]);
  const struct {
    const char* Name;
    long Position;
  } places[] = {{"start", 0}, {"middle", length / 2}, {"end", length - 2}};
  for (const auto& place : places) {
    memos.Memo1->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, place.Position);
    QApplication::processEvents();
    std::vector<double> keys, keysCpu;
    for (int i = 0; i < KeysAtEachPlace; ++i) {
      const auto key = TClock::now();
      const double keyCpu = CpuSeconds();
      QTest::keyClick(memos.Memo1, Qt::Key_X);
      QApplication::processEvents();  // the repaint the key asked for
      keys.push_back(SecondsSince(key) * 1000.0);
      keysCpu.push_back((CpuSeconds() - keyCpu) * 1000.0);
    }
    std::sort(keys.begin(), keys.end());
    std::sort(keysCpu.begin(), keysCpu.end());
    std::printf(" %s_median_ms=%.3f %s_max_ms=%.3f %s_cpu_ms=%.3f", place.Name,
                keys[keys.size() / 2], place.Name, keys.back(), place.Name,
                keysCpu[keysCpu.size() / 2]);
  }
  // Keys that move the caret along the line and change nothing: the line's layout may be kept.
  memos.Memo1->SendScintilla(QsciScintillaBase::SCI_GOTOPOS, length / 2);
  QApplication::processEvents();
  std::vector<double> moves;
  for (int i = 0; i < KeysAtEachPlace; ++i) {
    const auto key = TClock::now();
    QTest::keyClick(memos.Memo1, i % 2 ? Qt::Key_Left : Qt::Key_Right);
    QApplication::processEvents();
    moves.push_back(SecondsSince(key) * 1000.0);
  }
  std::sort(moves.begin(), moves.end());
  std::printf(" arrows_median_ms=%.3f arrows_max_ms=%.3f", moves[moves.size() / 2], moves.back());
  std::printf("\n");
  return 0;
}

int Bare(const std::string& path) {
  TShownMemos memos;
  const long before = PeakKiB();
  const auto start = TClock::now();
  memos.Memo1->Lines().LoadFromFile(path);
  memos.Memo1->repaint();
  std::printf("seconds=%.3f peak_kib=%ld settled_kib=%ld before_kib=%ld\n", SecondsSince(start),
              PeakKiB(), SettledKiB(), before);
  return 0;
}

std::string RunChild(const std::string& mode, const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --child " + mode + " '" + path + "' 2>/dev/null";
  std::string output;
  if (FILE* child = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
    ::pclose(child);
  }
  return output;
}

using TFigures = std::map<std::string, double>;

TFigures ParseFigures(const std::string& output) {
  TFigures figures;
  std::istringstream words(output);
  std::string word;
  while (words >> word) {
    const auto equals = word.find('=');
    if (equals != std::string::npos)
      figures[word.substr(0, equals)] = std::atof(word.c_str() + equals + 1);
  }
  return figures;
}

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs one mode the given number of times, printing every run, and gives each figure's median.
TFigures Measure(const char* title, const std::string& mode, const std::string& path, int runs) {
  std::map<std::string, std::vector<double>> all;
  for (int run = 0; run < runs; ++run) {
    const std::string output = RunChild(mode, path);
    std::printf("%-28s %s", title, output.empty() ? "(no figures)\n" : output.c_str());
    for (const auto& [name, value] : ParseFigures(output)) all[name].push_back(value);
  }
  TFigures medians;
  for (const auto& [name, values] : all) medians[name] = Median(values);
  return medians;
}

double Ratio(double part, double whole) {
  return whole > 0 ? part / whole : 0;
}

// Lines of the generated file to reach about the given size: its lines average 27 bytes.
int LinesForMegabytes(long megabytes) {
  constexpr long AverageLineBytes = 27;
  return static_cast<int>(megabytes * 1000000 / AverageLineBytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 4 && std::string(argv[1]) == "--child") {
    QApplication app(argc, argv);
    const std::string mode = argv[2];
    if (mode == "open") return Open(argv[3], true, false);
    if (mode == "unmarked") return Open(argv[3], false, false);
    if (mode == "type") return Open(argv[3], true, true);
    if (mode == "bare") return Bare(argv[3]);
    if (mode == "line") return LongLine(argv[3]);
    return 2;
  }

  if (argc > 2 && std::string(argv[1]) == "--line") {
    const long bytes = std::atol(argv[2]) * 1000000;
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : DefaultRuns;
    char folder[] = "/tmp/memo-bench-XXXXXX";
    if (!::mkdtemp(folder)) return 1;
    const std::string path = std::string(folder) + "/line.asm";
    {
      const std::string file = LongLineFile(bytes);
      std::ofstream(path, std::ios::binary)
          .write(file.data(), static_cast<std::streamsize>(file.size()));
      std::printf("file: one line of %zu bytes, %d runs\n", file.size(), runs);
    }
    const TFigures line = Measure("one line, focused:", "line", path, runs);
    std::printf("\nmedians of %d runs\n", runs);
    std::printf("idle with the focus: %.1f%% of a core\n", line.at("idle_cpu_percent"));
    const double layoutCpu = line.at("layout_cpu_ms");
    std::printf("one layout of the whole line (no edit): median %.3f ms, CPU %.3f ms\n",
                line.at("layout_median_ms"), layoutCpu);
    for (const char* place : {"start", "middle", "end"}) {
      const double cpu = line.at(std::string(place) + "_cpu_ms");
      std::printf(
          "keys at the %s: median %.3f ms, max %.3f ms (median of the runs' max);"
          " CPU %.3f ms, %.2fx one layout's\n",
          place, line.at(std::string(place) + "_median_ms"),
          line.at(std::string(place) + "_max_ms"), cpu, Ratio(cpu, layoutCpu));
    }
    std::printf("arrow keys in the middle: median %.3f ms, max %.3f ms (median of the runs' max)\n",
                line.at("arrows_median_ms"), line.at("arrows_max_ms"));
    std::remove(path.c_str());
    ::rmdir(folder);
    return 0;
  }

  int lines = DefaultLineCount;
  if (argc > 1) {
    const std::string size = argv[1];
    lines = size.ends_with("mb") || size.ends_with("MB") ? LinesForMegabytes(std::atol(argv[1]))
                                                         : std::atoi(argv[1]);
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : DefaultRuns;
  char folder[] = "/tmp/memo-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/big.asm";
  {
    const std::string file = AssemblerFile(lines);
    std::ofstream(path, std::ios::binary)
        .write(file.data(), static_cast<std::streamsize>(file.size()));
    std::printf("file: %d lines, %zu bytes, %d runs\n", lines, file.size(), runs);
  }

  const TFigures bare = Measure("bare load + repaint:", "bare", path, runs);
  const TFigures open = Measure("open (load + pass + paint):", "open", path, runs);
  const TFigures unmarked = Measure("open without marks:", "unmarked", path, runs);
  const TFigures typed = Measure("open, then typing:", "type", path, runs);

  std::printf("\nmedians of %d runs\n", runs);
  std::printf("bare:   %.3f s, peak %.0f MiB, settled %.0f MiB\n", bare.at("seconds"),
              bare.at("peak_kib") / 1024, bare.at("settled_kib") / 1024);
  std::printf("open:   %.3f s (load %.3f, pass %.3f), peak %.0f MiB, settled %.0f MiB\n",
              open.at("seconds"), open.at("load"), open.at("pass"), open.at("peak_kib") / 1024,
              open.at("settled_kib") / 1024);
  std::printf(
      "open/bare: time %.2fx, peak %.2fx, settled %.2fx (of bare settled), %.2fx (of bare peak)\n",
      Ratio(open.at("seconds"), bare.at("seconds")),
      Ratio(open.at("peak_kib"), bare.at("peak_kib")),
      Ratio(open.at("settled_kib"), bare.at("settled_kib")),
      Ratio(open.at("settled_kib"), bare.at("peak_kib")));
  std::printf("open without marks: %.3f s (pass %.3f); marks cost %.1f%% of it\n",
              unmarked.at("seconds"), unmarked.at("pass"),
              100.0 * (Ratio(open.at("seconds"), unmarked.at("seconds")) - 1));
  std::printf("first %d keys after open: median %.3f ms, max %.3f ms (median of the runs' max)\n",
              TypedKeys, typed.at("key_median_ms"), typed.at("key_max_ms"));

  std::remove(path.c_str());
  ::rmdir(folder);
  return 0;
}
