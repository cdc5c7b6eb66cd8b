// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Files whose names are not valid UTF-8, as old DOS archives hold them (bytes 0xE9, 0x8A): the
// window keeps each name as the bytes the system gave, from the command line, a drop or a dialog
// through the load to every save, and shows the bytes it cannot decode as \xHH. The tests run
// under a UTF-8 and under the C locale (see CMakeLists.txt).
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QListView>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "DialogDriver.h"
#include "GuiTestMain.h"
#include "ShowBytes.h"
#include "TempFolder.h"
#include "WindowFixture.h"
#include "platform/ReadableText.h"
#include "platform/TApplication.h"
#include "platform/TMemo.h"
#include "ui/StartupArguments.h"
#include "ui/VostrelU1.h"

namespace {

namespace fs = std::filesystem;

// Only a guard against a hang; the waits end as soon as their condition holds.
constexpr int WaitGuardMs = 30000;

const std::string Latin1Name = "\xe9t\xe9.asm";  // "été" in Latin-1
const std::string DosName = "\x8at\x8a.asm";     // "èté" in code page 437: the same to Qt
const std::string Source = "mov ax,0FFh\n";
const std::string Converted = "mov ax,$FFh\r\n";

TEST(ReadableText, ShowsUtf8AsItIsAndEveryOtherByteAsItsValue) {
  struct TCase {
    const char* Why;
    std::string Bytes;
    std::u16string Shown;
  } const cases[] = {
      {"plain ASCII", "a.asm", u"a.asm"},
      {"valid UTF-8 stays", "caf\xc3\xa9.asm", u"caf\u00e9.asm"},
      {"a four-byte character", "\xf0\x9f\x98\x80", u"\U0001F600"},
      {"Latin-1 bytes", Latin1Name, u"\\xE9t\\xE9.asm"},
      {"code page 437 bytes", DosName, u"\\x8At\\x8A.asm"},
      {"a lead byte cut off at the end", "a\xc3", u"a\\xC3"},
      {"a lead byte before an ASCII one",
       "\xc3"
       "a",
       u"\\xC3a"},
      {"an overlong slash", "\xc0\xaf", u"\\xC0\\xAF"},
      {"a surrogate's form", "\xed\xa0\x80", u"\\xED\\xA0\\x80"},
      {"past the last character", "\xf4\x90\x80\x80", u"\\xF4\\x90\\x80\\x80"},
      {"bytes that never lead", "\xfe\xff", u"\\xFE\\xFF"},
      {"a backslash is itself", "a\\b", u"a\\b"},
      {"so is a backslash, x and one hex digit", "\\xE", u"\\xE"},
      {"a backslash that would read as an escape", "a\\xE9", u"a\\x5CxE9"},
      {"also before small hex digits", "\\xe9", u"\\x5Cxe9"},
      {"a line break is itself in a message", "a\nb", u"a\nb"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(ReadableText(c.Bytes).toStdU16String(), c.Shown)
        << c.Why << ": " << ShowBytes(c.Bytes) << " showed as "
        << ReadableText(c.Bytes).toStdString();
    // And back: what is shown stands for exactly those bytes.
    const std::optional<std::string> back = BytesOfReadableText(QString::fromStdU16String(c.Shown));
    EXPECT_TRUE(back && *back == c.Bytes) << c.Why << ": not read back as " << ShowBytes(c.Bytes);
  }
}

TEST(ReadableText, ATextNotShownSoIsNoEscapedName) {
  struct TCase {
    const char* Why;
    const char16_t* Typed;
  } const cases[] = {
      {"an ASCII letter written as its value", u"a\\x41.asm"},
      {"a valid UTF-8 character written as its bytes", u"caf\\xC3\\xA9"},
  };
  for (const TCase& c : cases)
    EXPECT_FALSE(BytesOfReadableText(QString::fromStdU16String(c.Typed)))
        << c.Why << ": " << QString::fromStdU16String(c.Typed).toStdString();
}

TEST(ReadableText, SmallHexDigitsAndControlBytesReadBackAsTheirBytes) {
  struct TCase {
    const char* Why;
    const char16_t* Typed;
    std::string Bytes;
  } const cases[] = {
      {"small hex digits", u"\\xe9t\\xe9.asm", Latin1Name},
      {"mixed", u"\\x8at\\x8A.asm", DosName},
      {"a line break as a name shows it", u"a\\x0Ab", "a\nb"},
      {"a backslash written as its value", u"\\x5CxE9.asm", "\\xE9.asm"},
  };
  for (const TCase& c : cases) {
    const std::optional<std::string> bytes =
        BytesOfReadableText(QString::fromStdU16String(c.Typed));
    EXPECT_TRUE(bytes && *bytes == c.Bytes) << c.Why;
  }
}

TEST(ReadableName, ShowsControlBytesAsTheirValue) {
  struct TCase {
    const char* Why;
    std::string Bytes;
    std::u16string Shown;
  } const cases[] = {
      {"a line break", "a\nb.asm", u"a\\x0Ab.asm"},
      {"a carriage return and a tab", "\r\t", u"\\x0D\\x09"},
      {"DEL", "a\x7f", u"a\\x7F"},
      {"and what ReadableText escapes", "\xe9\\xE9", u"\\xE9\\x5CxE9"},
      {"printable text stays", "caf\xc3\xa9 a.asm", u"caf\u00e9 a.asm"},
  };
  for (const TCase& c : cases) EXPECT_EQ(ReadableName(c.Bytes).toStdU16String(), c.Shown) << c.Why;
}

class FileNameTest : public TWindowFixture {
 protected:
  void SetUp() override {
    TWindowFixture::SetUp();
    WriteFileBytes(Folder.Path(Latin1Name), Source);
    FNamesBefore = Names(Folder.Path());
  }

  std::string ShownCaption(const std::string& name) const {
    return "Vostrel - " + ReadableText(Folder.Path(name)).toStdString();
  }

  // As start-up opens the program's FILE argument, in the message loop the program runs.
  void StartWith(const std::string& argument, std::vector<TModalScript::TStep> steps = {}) {
    TModalScript script(std::move(steps));
    OpenAtStartup(*Form1, argument);
    WaitForTheQueue(script);
    script.ExpectClean("start-up with " + ShowBytes(argument));
  }

  static void WaitForTheQueue(TModalScript& script) {
    bool queuedBehind = false;
    QMetaObject::invokeMethod(
        Form1, [&queuedBehind] { queuedBehind = true; }, Qt::QueuedConnection);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return queuedBehind && script.Finished() && !QApplication::activeModalWidget(); },
        WaitGuardMs));
  }

  // The file was opened, and File > Save writes to it and to no other name.
  void ExpectOpenedAndSavedUnderItsName(const std::string& name) {
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(Converted)) << "not loaded: " << ShowBytes(name);
    EXPECT_EQ(Caption(), ShownCaption(name));
    Menu(Qt::Key_S, {}, "Save");
    EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path(name))), ShowBytes(Converted))
        << "Save did not write " << ShowBytes(name);
    EXPECT_EQ(Names(Folder.Path()), FNamesBefore) << "a file of another name was written";
    EXPECT_FALSE(Modified());
  }

  std::vector<std::string> FNamesBefore;
};

TEST_F(FileNameTest, TheCommandLineOpensAndSaveWritesTheNameAsGiven) {
  for (const bool absolute : {false, true}) {
    SCOPED_TRACE(absolute ? "a full path" : "a name in the current directory");
    NewWindow();
    WriteFileBytes(Folder.Path(Latin1Name), Source);
    StartWith(absolute ? Folder.Path(Latin1Name) : Latin1Name);
    ExpectOpenedAndSavedUnderItsName(Latin1Name);
    EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(Folder.Path()));
  }
}

TEST_F(FileNameTest, AFolderWhoseNameIsNotUtf8IsTheCurrentOneAfterwards) {
  const std::string folder = "d\xe9p\xf4t";
  fs::create_directory(Folder.Path(folder));
  WriteFileBytes(Folder.Path(folder + "/a.asm"), Source);
  StartWith(folder + "/a.asm");
  EXPECT_EQ(ShowBytes(Text()), ShowBytes(Converted));
  EXPECT_EQ(Caption(), ShownCaption(folder + "/a.asm"));
  EXPECT_EQ(fs::canonical(fs::current_path()), fs::canonical(Folder.Path(folder)))
      << "the current directory is not the file's folder";
  // Qt's dialog cannot show that folder, but a name typed as the window shows it is found there.
  WriteFileBytes(Folder.Path(folder + "/" + DosName), "0A5h\n");
  Menu(Qt::Key_O, {TypeNameAndEnter(ReadableText(DosName).toStdString())},
       "Open, typing a name of that folder");
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("$A5h\r\n"));
  EXPECT_EQ(Caption(), ShownCaption(folder + "/" + DosName));
}

TEST_F(FileNameTest, AMissingFileIsNamedReadablyInTheBox) {
  TSeenBox box;
  StartWith(DosName, {SeeBoxAndPress(box, Qt::Key_Return)});
  ASSERT_TRUE(box.Seen);
  EXPECT_EQ(box.Text, "Cannot open file " + ReadableText(Folder.Path(DosName)).toStdString() + ".");
  EXPECT_EQ(Caption(), "Vostrel");
}

TEST_F(FileNameTest, SaveAsConfirmedAtItsStartingNameWritesTheSameFile) {
  StartWith(Latin1Name);
  ASSERT_EQ(ShowBytes(Text()), ShowBytes(Converted));
  std::string field;
  Menu(Qt::Key_A, {ConfirmNameAsItStands(field)}, "Save As, confirmed as it starts");
  EXPECT_EQ(field, ReadableText(Folder.Path(Latin1Name)).toStdString())
      << "the name field does not show the file's name readably";
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path(Latin1Name))), ShowBytes(Converted));
  EXPECT_EQ(Names(Folder.Path()), FNamesBefore) << "Save As wrote a file of another name";
}

TEST_F(FileNameTest, ADroppedFileOpensUnderItsName) {
  auto* data = new QMimeData;
  // The desktop names a dropped file by its bytes, percent-encoded.
  data->setData("text/uri-list",
                QByteArray("file://") +
                    QByteArray::fromStdString(Folder.Path(Latin1Name)).toPercentEncoding("/") +
                    "\r\n");
  QWidget* target = Form1->Memo1->viewport();
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  ASSERT_TRUE(enter.isAccepted()) << "the drop was refused";
  QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  TModalScript none({});
  WaitForTheQueue(none);
  none.ExpectClean("the drop");
  delete data;
  ExpectOpenedAndSavedUnderItsName(Latin1Name);
}

// Qt's dialog lists no such name (its file model drops every name it cannot decode), so the
// name is typed as the caption shows it.
TEST_F(FileNameTest, TheOpenDialogOpensANameTypedAsTheWindowShowsIt) {
  WriteFileBytes(Folder.Path(DosName), "0A5h\n");
  FNamesBefore = Names(Folder.Path());
  Menu(Qt::Key_O, {TypeNameAndEnter(ReadableText(Latin1Name).toStdString())},
       "Open, typing the name as the window shows it");
  ExpectOpenedAndSavedUnderItsName(Latin1Name);
  // A name of the same look to Qt is told apart, and a missing one refused in the dialog.
  Menu(Qt::Key_O, {TypeNameAndEnter(ReadableText(DosName).toStdString())}, "Open the other one");
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("$A5h\r\n"));
  EXPECT_EQ(Caption(), ShownCaption(DosName));
  TSeenBox refused;
  Menu(Qt::Key_O,
       {TypeNameAndEnter("\\xE9.asm"), SeeBoxAndPress(refused, Qt::Key_Return), EscapeFileDialog()},
       "Open a missing name");
  EXPECT_TRUE(refused.Seen);
  EXPECT_NE(refused.Text.find("\\xE9.asm"), std::string::npos) << refused.Text;
  EXPECT_EQ(Caption(), ShownCaption(DosName));
}

TEST_F(FileNameTest, SaveAsTakesANameTypedAsTheWindowShowsIt) {
  Type("0FFh");
  Menu(Qt::Key_A, {TypeNameAndEnter("r\\xE9sum\\xE9")}, "Save As r\\xE9sum\\xE9");
  // The dialog's file type adds its extension, as to any other name.
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("r\xe9sum\xe9.txt"))), ShowBytes("0FFh"));
  EXPECT_EQ(Caption(), ShownCaption("r\xe9sum\xe9.txt"))
      << "the caption names the file Save writes";
  // A name with a literal "\x41" in it is taken as written.
  Menu(Qt::Key_A, {TypeNameAndEnter("a\\x41.txt")}, "Save As a\\x41.txt");
  EXPECT_EQ(ShowBytes(ReadFileBytes(Folder.Path("a\\x41.txt"))), ShowBytes("0FFh"));
}

// Picks the file at path in the dialog's list with a click, then presses Enter.
TModalScript::TStep PickInListAndEnter(const std::string& path) {
  return Answering("pick " + path + " in the list and press Enter", [path](QWidget* modal) {
    QFileDialog* dialog = AsFileDialog(modal);
    if (dialog == nullptr) return false;
    auto* list = dialog->findChild<QListView*>(QStringLiteral("listView"));
    auto* model = dialog->findChild<QFileSystemModel*>();
    if (list == nullptr || model == nullptr) return false;
    const QModelIndex index = model->index(QString::fromStdString(path));
    const QRect place = index.isValid() ? list->visualRect(index) : QRect();
    if (place.isEmpty()) return false;  // still being listed
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, place.center());
    PostKey(list, Qt::Key_Return);
    return true;
  });
}

// A file literally named with a backslash, x and two hex digits beside the file of that byte.
TEST_F(FileNameTest, AnEscapeNamesTheByteAndTheLiteralNameIsPickedOrWrittenWithX5C) {
  const std::string literal = "\\xE9t\\xE9.asm";
  WriteFileBytes(Folder.Path(literal), "0A1h\n");
  struct TCase {
    const char* Why;
    TModalScript::TStep Step;
    std::string Opened;
    std::string Text;
  } const cases[] = {
      {"typed as the window shows the byte: the bytes win", TypeNameAndEnter("\\xE9t\\xE9.asm"),
       Latin1Name, Converted},
      {"small hex digits name the byte too", TypeNameAndEnter("\\xe9t\\xe9.asm"), Latin1Name,
       Converted},
      {"the backslash written as \\x5C", TypeNameAndEnter("\\x5CxE9t\\x5CxE9.asm"), literal,
       "$A1h\r\n"},
      {"picked in the list, as Qt shows it", PickInListAndEnter(Folder.Path(literal)), literal,
       "$A1h\r\n"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Why);
    NewWindow();
    Menu(Qt::Key_O, {c.Step}, c.Why);
    EXPECT_EQ(ShowBytes(Text()), ShowBytes(c.Text));
    EXPECT_EQ(Caption(), ShownCaption(c.Opened));
  }
  // With no file of the bytes, the name as written is the file there is.
  fs::remove(Folder.Path(Latin1Name));
  NewWindow();
  Open("\\xE9t\\xE9.asm");
  EXPECT_EQ(ShowBytes(Text()), ShowBytes("$A1h\r\n"));
  EXPECT_EQ(Caption(), ShownCaption(literal));
}

TEST_F(FileNameTest, ALineBreakInANameIsShownEscapedInTheCaptionAndToAReader) {
  const std::string name = "two\nlines\t.asm";
  WriteFileBytes(Folder.Path(name), Source);
  StartWith(name);
  ASSERT_EQ(ShowBytes(Text()), ShowBytes(Converted));
  EXPECT_EQ(Caption(), "Vostrel - " + Folder.Path("") + "two\\x0Alines\\x09.asm");
  EXPECT_EQ(Form1->Memo1->accessibleName().toStdString(), "two\\x0Alines\\x09.asm");
}

}  // namespace

int main(int argc, char** argv) {
  // --locale=NAME: the process runs under that locale, as if LC_ALL said so.
  constexpr std::string_view LocaleOption = "--locale=";
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]).starts_with(LocaleOption))
      qputenv("LC_ALL", argv[i] + LocaleOption.size());
  return RunGuiTests<TApplication>(argc, argv,
                                   [](TApplication& app) { app.setQuitOnLastWindowClosed(false); });
}
