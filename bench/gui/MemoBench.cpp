// Speed of the text area on a large assembler file: what the Open command does (load into a
// shown text area, the conversion pass through a hidden one, one repaint) against loading the
// same bytes into a bare text area, and typing a key at the end of the opened document.
//
//   memo_bench [lines]      (default a million lines; runs offscreen)
//
// Each measurement runs in a process of its own, so that its peak memory (VmHWM) is its own.
#include <stdlib.h>
#include <unistd.h>
#include <QApplication>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <string>
#include <vector>

#include "conversion/ConversionPass.h"
#include "platform/TMemo.h"

namespace {

constexpr int DefaultLineCount = 1000000;
constexpr int TypedKeys = 200;
constexpr int WindowWidth = 1080;
constexpr int WindowHeight = 500;

using TClock = std::chrono::steady_clock;

double SecondsSince(TClock::time_point start) {
  return std::chrono::duration<double>(TClock::now() - start).count();
}

// Peak resident memory of this process so far, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  return -1;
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
    Memo1->setGeometry(0, 0, WindowWidth, WindowHeight);
    Window.resize(WindowWidth, WindowHeight);
    Window.show();
    if (!QTest::qWaitForWindowExposed(&Window)) std::fprintf(stderr, "window not exposed\n");
    QApplication::processEvents();
  }
};

// The child measurements. Each prints "key=value" figures on one line.
int Open(const std::string& path, bool thenType) {
  TShownMemos memos;
  const long before = PeakKiB();
  const auto start = TClock::now();
  memos.Memo1->Lines().LoadFromFile(path);
  const double load = SecondsSince(start);
  ConvertLines(memos.Memo1->Lines(), memos.Memo2->Lines());
  const double pass = SecondsSince(start) - load;
  memos.Memo1->repaint();
  const double total = SecondsSince(start);
  std::printf("seconds=%.3f load=%.3f pass=%.3f peak_kib=%ld before_kib=%ld lines=%d\n", total,
              load, pass, PeakKiB(), before, memos.Memo1->Lines().Count());
  if (!thenType) return 0;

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
  std::sort(keys.begin(), keys.end());
  const double mean = std::accumulate(keys.begin(), keys.end(), 0.0) / keys.size();
  std::printf("key_mean_ms=%.3f key_median_ms=%.3f key_max_ms=%.3f\n", mean, keys[keys.size() / 2],
              keys.back());
  return 0;
}

int Bare(const std::string& path) {
  TShownMemos memos;
  const long before = PeakKiB();
  const auto start = TClock::now();
  memos.Memo1->Lines().LoadFromFile(path);
  memos.Memo1->repaint();
  std::printf("seconds=%.3f peak_kib=%ld before_kib=%ld lines=%d\n", SecondsSince(start), PeakKiB(),
              before, memos.Memo1->Lines().Count());
  return 0;
}

std::string RunChild(const std::string& mode, const std::string& path) {
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const std::string command = "'" + self + "' --child " + mode + " '" + path + "'";
  std::string output;
  if (FILE* child = ::popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, child)) output += buffer;
    ::pclose(child);
  }
  return output;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (argc == 4 && std::string(argv[1]) == "--child") {
    QApplication app(argc, argv);
    const std::string mode = argv[2];
    if (mode == "open") return Open(argv[3], false);
    if (mode == "type") return Open(argv[3], true);
    if (mode == "bare") return Bare(argv[3]);
    return 2;
  }

  const int lines = argc > 1 ? std::atoi(argv[1]) : DefaultLineCount;
  char folder[] = "/tmp/memo-bench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string path = std::string(folder) + "/big.asm";
  const std::string file = AssemblerFile(lines);
  std::ofstream(path, std::ios::binary)
      .write(file.data(), static_cast<std::streamsize>(file.size()));
  std::printf("file: %d lines, %zu bytes\n", lines, file.size());

  std::printf("bare load + repaint:        %s", RunChild("bare", path).c_str());
  std::printf("open (load + pass + paint): %s", RunChild("open", path).c_str());
  std::printf("open, then typing:          %s", RunChild("type", path).c_str());

  std::remove(path.c_str());
  ::rmdir(folder);
  return 0;
}
