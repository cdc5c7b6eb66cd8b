// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The window as a new user meets it: names the file dialog must take literally, files and folders
// that must not freeze it, and what it shows. Every command is picked from the File menu with keys;
// where the fault was a freeze, a watchdog ends the wait after a bound, so that a freeze fails the
// test instead of hanging it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/ioctl.h>
#endif

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "DialogDriver.h"
#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "document/FileDescriptor.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// How long a step that should take no time at all may take before it counts as a freeze.
constexpr std::chrono::seconds FreezeLimit{10};

#ifdef _WIN32
constexpr const char* NoQuotes = "Windows forbids '\"' in a file's name";
constexpr const char* NoFifos = "Windows has no FIFOs in its file system";
#endif

// Watches the main thread from the side: if the scenario has not ended within FreezeLimit, it
// records a freeze and runs unfreeze, which must release whatever the main thread waits on.
class TFreezeWatch {
 public:
  explicit TFreezeWatch(std::function<void()> unfreeze)
      : FThread([this, unfreeze = std::move(unfreeze)] {
          std::unique_lock<std::mutex> lock(FMutex);
          if (FDone.wait_for(lock, FreezeLimit, [this] { return FEnded; })) return;
          FFroze = true;
          unfreeze();
        }) {}
  ~TFreezeWatch() { End(); }
  TFreezeWatch(const TFreezeWatch&) = delete;
  TFreezeWatch& operator=(const TFreezeWatch&) = delete;

  // Ends the watch; true when the main thread froze before it did.
  bool End() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FEnded = true;
    }
    FDone.notify_all();
    if (FThread.joinable()) FThread.join();
    return FFroze;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FDone;
  bool FEnded = false;
  std::atomic<bool> FFroze{false};
  std::thread FThread;
};

class WindowFaultTest : public TWindowFixture {
 protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    fs::create_directory(Folder.Path("sub"));
  }
};

// ---- Names are taken literally

TEST_F(WindowFaultTest, SaveAsTakesATypedNameWithAQuoteAsOneName) {
#ifdef _WIN32
  GTEST_SKIP() << NoQuotes;
#endif
  struct TCase {
    const char* Why;
    std::string Typed;
    std::string Target;  // relative to the test folder
  } const cases[] = {
      {"a quote inside the name (Qt saved to name.txt)", "my\"name", "my\"name.txt"},
      {"a quote at the end (Qt saved to .txt)", "end\"", "end\".txt"},
      {"a quote in a name typed with its folder", "sub/my\"name", "sub/my\"name.txt"},
      {"quotes around a name with an extension: nothing added", "\"quoted.txt\"", "\"quoted.txt\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Why) + ": typed " + c.Typed);
    NewWindow();
    // The files Qt's reading would have written over.
    WriteFileBytes(Folder.Path("name.txt"), "keep\r\n");
    WriteFileBytes(Folder.Path(".txt"), "keep\r\n");
    WriteFileBytes(Folder.Path("quoted.txt"), "keep\r\n");
    const auto before = Names(Folder.Path());
    Type("0FFh");
    Menu(Qt::Key_A, {TypeNameAndEnter(c.Typed)}, c.Why);
    ASSERT_TRUE(fs::exists(Folder.Path(c.Target))) << "not saved to " << c.Target;
    EXPECT_EQ(ReadFileBytes(Folder.Path(c.Target)), "0FFh");
    EXPECT_FALSE(Form1->Memo1->Modified());
    for (const char* kept : {"name.txt", ".txt", "quoted.txt"})
      EXPECT_EQ(ReadFileBytes(Folder.Path(kept)), "keep\r\n") << kept << " was written over";
    // Later Saves go to the same file.
    Type("!");
    Menu(Qt::Key_S, {}, "Save after Save As");
    EXPECT_EQ(ReadFileBytes(Folder.Path(c.Target)), "0FFh!");
    auto expected = before;
    if (c.Target.find('/') == std::string::npos) expected.push_back(c.Target);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(Folder.Path()), expected) << "a file was written that the user did not name";
  }
}

TEST_F(WindowFaultTest, OpenTakesATypedNameWithAQuoteAsOneName) {
#ifdef _WIN32
  GTEST_SKIP() << NoQuotes;
#endif
  WriteFileBytes(Folder.Path("my\"name.asm"), "mov ax,0FFh\n");
  WriteFileBytes(Folder.Path("name.asm"), "the wrong file\n");
  Open("my\"name.asm");
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("mov ax,$FFh\r\n"));
  EXPECT_EQ(Caption(), "Vostrel - " + Folder.Path("my\"name.asm"));
  // A missing one is refused in the dialog, as any other missing name is.
  TSeenBox refused;
  Menu(Qt::Key_O,
       {TypeNameAndEnter("no\"such.asm"), SeeBoxAndPress(refused, Qt::Key_Return),
        EscapeFileDialog()},
       "Open a missing name with a quote");
  EXPECT_TRUE(refused.Seen);
  EXPECT_NE(refused.Text.find("no\"such.asm"), std::string::npos) << refused.Text;
  EXPECT_EQ(Caption(), "Vostrel - " + Folder.Path("my\"name.asm"));
}

// ---- Save As starts with the whole path

TEST_F(WindowFaultTest, SaveAsStartsWithTheFullPathAndEnterSavesThere) {
  WriteFileBytes(Folder.Path("sub/a.asm"), "0FFh\n");
  Open("sub/a.asm");
  std::string field;
  Menu(Qt::Key_A, {ConfirmNameAsItStands(field)}, "Save As, confirmed as it starts");
  EXPECT_EQ(field, Folder.Path("sub/a.asm"));
  EXPECT_EQ(ReadFileBytes(Folder.Path("sub/a.asm")), "$FFh\r\n");
  EXPECT_FALSE(Form1->Memo1->Modified());
}

// ---- Files and folders that block

TEST_F(WindowFaultTest, OpenRefusesAtOnceWhatIsNotARegularFile) {
#ifdef _WIN32
  GTEST_SKIP() << NoFifos;
#else
  const std::string fifo = Folder.Path("pipe.asm");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct TCase {
    const char* Why;
    std::string Typed;
    std::string Path;
  } const cases[] = {
      {"a FIFO: its open waited for a writer, for good", "pipe.asm", fifo},
      {"a device", "/dev/null", "/dev/null"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    Type("unsaved ");
    const std::string text = Text();
    const std::string caption = Caption();
    TSeenBox box;
    // A writer that comes and goes lets a blocked open go on, to an empty text.
    TFreezeWatch watch([&fifo] {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0) ::close(writer);
    });
    Menu(Qt::Key_O, {TypeNameAndEnter(c.Typed), SeeBoxAndPress(box, Qt::Key_Return)}, c.Why);
    EXPECT_FALSE(watch.End()) << "the window froze opening " << c.Path;
    EXPECT_TRUE(box.Seen);
    EXPECT_EQ(box.Text, "Cannot open file " + c.Path + ".");
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(text));
    EXPECT_EQ(Caption(), caption);
    EXPECT_TRUE(Form1->Memo1->Modified());
  }
#endif
}

TEST_F(WindowFaultTest, SaveAsIntoAFifoNeitherWaitsForAReaderNorDiesWhenItGoes) {
#ifdef _WIN32
  GTEST_SKIP() << NoFifos;
#else
  const std::string fifo = Folder.Path("pipe.txt");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // More than a pipe holds, so that the save is still writing when its reader goes.
  const std::string text(256 * 1024, 'x');
  Form1->Memo1->Lines().Add(text);
  struct TCase {
    const char* Why;
    bool Reader;  // one is there when the save begins, and goes once the pipe is full
    std::string Box;
  } const cases[] = {
      {"no reader: the open waited for one, for good", false, "Cannot create file " + fifo + "."},
      {"the reader goes: the write's signal ended the program", true, "Stream write error."},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    std::atomic<bool> stop{false};
    std::thread reader;
    if (c.Reader) {
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      ASSERT_GE(fd, 0);
      reader = std::thread([fd, &stop] {
        for (int queued = 0; !stop && queued < 65536;) {
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
          if (::ioctl(fd, FIONREAD, &queued) != 0) break;
        }
        ::close(fd);
      });
    }
    // A reader that comes, takes everything and goes lets a save that waits for one go on.
    TFreezeWatch watch([&fifo] {
      const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
      char buffer[65536];
      for (int round = 0; fd >= 0 && round < 100; ++round) {
        if (::read(fd, buffer, sizeof buffer) <= 0)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (fd >= 0) ::close(fd);
    });
    TSeenBox box;
    Menu(Qt::Key_A, {TypeNameAndEnter("pipe.txt"), SeeBoxAndPress(box, Qt::Key_Return)},
         "Save As into a FIFO");
    EXPECT_FALSE(watch.End()) << "the window froze saving into the FIFO";
    stop = true;
    if (reader.joinable()) reader.join();
    EXPECT_TRUE(box.Seen);
    EXPECT_EQ(box.Text, c.Box);
    EXPECT_EQ(box.Icon, QMessageBox::Critical);
    EXPECT_TRUE(Form1->Memo1->Modified()) << "a failed save cleared the flag";
    struct stat after {};
    EXPECT_TRUE(::lstat(fifo.c_str(), &after) == 0 && S_ISFIFO(after.st_mode))
        << "the FIFO stays a FIFO";
  }
#endif
}

#ifndef _WIN32
// A file that blocks whoever opens it, for as long as the test holds a lease on it: what a device
// file or /proc/kmsg does to a reader, without needing either.
class TBlockingFile {
 public:
  explicit TBlockingFile(const std::string& path) {
    WriteFileBytes(path, "some bytes of no known kind\n");
    // Breaking the lease signals its holder, whose default answer would end the test.
    FOldHandler = std::signal(SIGIO, SIG_IGN);
    FFile.Reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    FLeased = FFile.IsOpen() && ::fcntl(FFile.Get(), F_SETLEASE, F_WRLCK) == 0;
  }
  ~TBlockingFile() {
    Release();
    FFile.Reset();
    std::signal(SIGIO, FOldHandler);
  }
  bool Leased() const { return FLeased; }
  void Release() { ::fcntl(FFile.Get(), F_SETLEASE, F_UNLCK); }

 private:
  TFileDescriptor FFile;
  bool FLeased = false;
  void (*FOldHandler)(int) = SIG_DFL;
};
#endif

TEST_F(WindowFaultTest, TheOpenDialogListsAFolderWhoseFilesBlockWithoutReadingThem) {
#ifdef _WIN32
  GTEST_SKIP() << "a lease that blocks whoever opens a file is Linux's";
#else
  fs::create_directory(Folder.Path("slow"));
  WriteFileBytes(Folder.Path("slow/a.asm"), "0FFh\n");
  TBlockingFile blocking(Folder.Path("slow/leased"));
  if (!blocking.Leased()) GTEST_SKIP() << "cannot take a lease on a file in " << Folder.Path();

  // Into the folder by its name, then wait until the dialog lists the blocking file with a type.
  bool listed = false;
  std::string type;
  TFreezeWatch watch([&blocking] { blocking.Release(); });
  Menu(Qt::Key_O,
       {TypeNameAndEnter("slow"),
        [&](QWidget* modal) {
          QFileDialog* dialog = AsFileDialog(modal);
          if (dialog == nullptr) return false;
          auto* view = dialog->findChild<QAbstractItemView*>("listView");
          const QModelIndex root = view->rootIndex();
          QAbstractItemModel* model = view->model();
          for (int row = 0; row < model->rowCount(root); ++row) {
            if (model->index(row, 0, root).data().toString() != u"leased") continue;
            type = model->index(row, 2, root).data().toString().toStdString();
            listed = !type.empty();
          }
          return listed;
        },
        EscapeFileDialog()},
       "Open, into a folder with a file that blocks");
  EXPECT_FALSE(watch.End()) << "the dialog froze reading a listed file";
  EXPECT_TRUE(listed);
  EXPECT_EQ(Caption(), "Vostrel");
#endif
}

// ---- What the window shows

TEST_F(WindowFaultTest, TheWindowRepaintsOnceTheDialogHasGoneBeforeItLoads) {
  WriteFileBytes(Folder.Path("a.asm"), "0FFh\n");
  Type("old text");
  // What each paint of the text area showed while the busy cursor was up.
  struct TPaint {
    bool DialogShown;
    std::string Text;
  };
  std::vector<TPaint> paints;
  struct TWatcher : QObject {
    std::function<void()> Painted;
    bool eventFilter(QObject*, QEvent* event) override {
      if (event->type() == QEvent::Paint) Painted();
      return false;
    }
  } watcher;
  watcher.Painted = [this, &paints] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    if (cursor == nullptr || cursor->shape() != Qt::WaitCursor) return;
    paints.push_back({QApplication::activeModalWidget() != nullptr, Text()});
  };
  Form1->Memo1->viewport()->installEventFilter(&watcher);
  Open("a.asm");
  Form1->Memo1->viewport()->removeEventFilter(&watcher);
  ASSERT_FALSE(paints.empty()) << "no paint while the command worked";
  EXPECT_FALSE(paints.front().DialogShown);
  EXPECT_EQ(paints.front().Text, "old text") << "the first paint came after the load";
  EXPECT_EQ(paints.back().Text, "$FFh\r\n");
}

TEST_F(WindowFaultTest, EveryByteFrom80To9FShowsAsItsOwnToken) {
  // Each byte drawn alone, at the start of the text area.
  auto drawn = [](char byte) {
    Form1->Memo1->Lines().Clear();
    Form1->Memo1->Lines().Add(std::string(1, byte));
    return Form1->Memo1->viewport()->grab(QRect(0, 0, 80, 24)).toImage();
  };
  std::vector<QImage> images;
  for (int byte = 0x80; byte <= 0x9F; ++byte) {
    SCOPED_TRACE("byte " + std::to_string(byte));
    const QImage image = drawn(static_cast<char>(byte));
    for (std::size_t i = 0; i < images.size(); ++i)
      EXPECT_FALSE(image == images[i]) << "looks like byte " << 0x80 + i;
    images.push_back(image);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(std::string(1, static_cast<char>(byte)) + "\r\n"))
        << "the byte itself changed";
  }
}

}  // namespace

int main(int argc, char** argv) {
  return RunGuiTests<TApplication>(argc, argv, [](TApplication& app) {
    // Each test closes its own window; the tests go on after the last one has closed.
    app.setQuitOnLastWindowClosed(false);
  });
}
