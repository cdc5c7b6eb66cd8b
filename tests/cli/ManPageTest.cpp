// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// The manual pages against the programs' own --help: every option --help lists has an entry in the
// page's OPTIONS, and the page lists no option the program does not have. An option added to one
// and not the other fails here, naming it.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"

namespace {

struct TProgram {
  const char* Name;
  const char* Path;
  const char* Page;
};

const std::vector<TProgram> Programs = {
    {"vostrel-convert", VOSTREL_CONVERT_PATH, VOSTREL_MAN_DIR "/vostrel-convert.1"},
#ifdef VOSTREL_PATH
    {"vostrel", VOSTREL_PATH, VOSTREL_MAN_DIR "/vostrel.1"},
#endif
};

// The sections each page has, in this order.
const std::vector<std::string> Sections = {"NAME",
                                           "SYNOPSIS",
                                           "DESCRIPTION",
                                           "OPTIONS",
                                           "EXIT STATUS",
                                           "LINES AND NUL BYTES",
                                           "FILES AND SAFETY",
                                           "EXAMPLES",
                                           "SEE ALSO"};

// An option name: one dash and a letter, or two dashes and a word (not "--" alone).
const std::regex OptionName(R"((^|[^\w-])(-[A-Za-z]\b|--[A-Za-z][\w-]*))");

std::set<std::string> OptionsIn(const std::string& text) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), OptionName);
       it != std::sregex_iterator(); ++it)
    found.insert((*it)[2].str());
  return found;
}

// The standard output of program run with option; exitCode is set to its exit status.
std::string OutputOf(const char* program, const char* option, int& exitCode) {
  const TRun run = RunChild("", {program, option});
  exitCode = run.TimedOut ? -1 : run.Exit;
  return run.Output;
}

// The option column of --help: the lines that start, after blanks, with a dash, up to the gap
// before the description.
std::set<std::string> HelpOptions(const std::string& help) {
  std::set<std::string> options;
  std::istringstream lines(help);
  for (std::string line; std::getline(lines, line);) {
    const auto start = line.find_first_not_of(' ');
    if (start == std::string::npos || start == 0 || line[start] != '-') continue;
    const auto gap = line.find("  ", start);
    for (const std::string& option : OptionsIn(line.substr(start, gap - start)))
      options.insert(option);
  }
  return options;
}

// Roff source to the text a reader sees, near enough to find option names: font changes
// dropped, \- made a dash, macro names and quotes taken off.
std::string PlainText(std::string roff) {
  roff = std::regex_replace(roff, std::regex(R"(\\f[BIRP])"), "");
  roff = std::regex_replace(roff, std::regex(R"(\\-)"), "-");
  roff = std::regex_replace(roff, std::regex(R"(\\&)"), "");
  roff = std::regex_replace(roff, std::regex(R"(^\.[A-Z]+ ?)"), "");
  roff = std::regex_replace(roff, std::regex("\""), "");
  return roff;
}

struct TPage {
  std::string Header;  // the .TH line: name, section, date, source and version
  std::vector<std::string> Sections;
  std::set<std::string> Options;  // named in the tags of OPTIONS' entries
  std::string Synopsis;
};

TPage ReadPage(const std::string& path) {
  TPage page;
  std::ifstream file(path);
  std::string section;
  bool tagNext = false;
  for (std::string line; std::getline(file, line);) {
    if (line.starts_with(".TH ")) page.Header = line;
    if (line.starts_with(".SH ")) {
      section = PlainText(line.substr(4));
      page.Sections.push_back(section);
      continue;
    }
    if (section == "SYNOPSIS") page.Synopsis += PlainText(line) + " ";
    if (section != "OPTIONS") continue;
    if (line == ".TP") {
      tagNext = true;
    } else if (tagNext) {
      for (const std::string& option : OptionsIn(PlainText(line))) page.Options.insert(option);
      tagNext = false;
    }
  }
  return page;
}

std::string List(const std::set<std::string>& options) {
  std::string text;
  for (const std::string& option : options) text += (text.empty() ? "" : " ") + option;
  return text;
}

TEST(ManPage, EveryOptionOfHelpHasAnEntryInThePageAndNoOtherOne) {
  for (const TProgram& program : Programs) {
    SCOPED_TRACE(program.Page);
    int exitCode = -1;
    const std::string help = OutputOf(program.Path, "--help", exitCode);
    ASSERT_EQ(exitCode, 0) << program.Name << " --help failed";
    const std::set<std::string> helpOptions = HelpOptions(help);
    ASSERT_FALSE(helpOptions.empty()) << "no options found in " << program.Name << " --help";
    const TPage page = ReadPage(program.Page);

    std::set<std::string> missing, extra;
    for (const std::string& option : helpOptions)
      if (!page.Options.contains(option)) missing.insert(option);
    for (const std::string& option : page.Options)
      if (!helpOptions.contains(option)) extra.insert(option);
    EXPECT_TRUE(missing.empty()) << program.Name << " --help lists " << List(missing)
                                 << ", which the page's OPTIONS do not describe";
    EXPECT_TRUE(extra.empty()) << "the page describes " << List(extra) << ", which " << program.Name
                               << " --help does not list";
    EXPECT_NE(page.Synopsis.find(program.Name), std::string::npos) << page.Synopsis;
    EXPECT_EQ(page.Sections, Sections);

    // The version in the page's header is the program's.
    const std::string version = OutputOf(program.Path, "--version", exitCode);
    ASSERT_EQ(exitCode, 0) << program.Name << " --version failed";
    const std::string number = version.substr(version.rfind(' ') + 1, std::string::npos);
    EXPECT_NE(page.Header.find("\"Vostrel " + number.substr(0, number.find('\n')) + "\""),
              std::string::npos)
        << "the page's header " << page.Header << " does not name " << version;
  }
}

TEST(ManPage, TheOptionColumnOfHelpIsReadAsWritten) {
  struct TCase {
    const char* Why;
    std::string Help;
    std::set<std::string> Options;
  } const cases[] = {
      {"short and long, with a value", "  -o, --output=FILE  save it\n", {"-o", "--output"}},
      {"long only, further in", "      --version  show it\n", {"--version"}},
      {"the description's options do not count", "  -c, --check  takes no -o\n", {"-c", "--check"}},
      {"prose and usage lines do not count", "Usage: x [OPTION]... -- see -h\n", {}},
      {"a continuation line is no option", "  -i  replace\n                 - and more\n", {"-i"}},
  };
  for (const TCase& c : cases) EXPECT_EQ(HelpOptions(c.Help), c.Options) << c.Why;
}

TEST(ManPage, TheOptionTagsOfAPageAreReadAsWritten) {
  EXPECT_EQ(OptionsIn(PlainText(R"(.BR \-o ", " \-\-output =\fIFILE\fR)")),
            (std::set<std::string>{"-o", "--output"}));
  EXPECT_EQ(OptionsIn(PlainText(R"(\fB\-i\fR, \fB\-\-in\-place\fR)")),
            (std::set<std::string>{"-i", "--in-place"}));
  EXPECT_EQ(OptionsIn(PlainText(R"(.B \-\-)")), std::set<std::string>{});
}

}  // namespace
