// The converter's process on Windows.
#include "cli/Process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "cli/windows/Arguments.h"

bool OpenStandardDescriptors(TStandardClosed& closed) {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::_get_osfhandle(fd) != -1) continue;
    if (::_open("NUL", _O_RDWR | _O_BINARY) != fd) return false;
    closed[static_cast<std::size_t>(fd)] = true;
  }
  return true;
}

std::vector<std::string> ProgramArguments(int, char**) {
  // The command line as the system holds it (UTF-16): any name Windows allows, not only those of
  // the ANSI code page, and the quotes that tell a wildcard to expand from one to keep.
  return ExpandedArguments(::GetCommandLineW());
}

void PrepareStandardStreams() {
  // Standard input, output and error carry bytes: no CR added before LF, no stop at Ctrl+Z, and
  // the messages the same bytes as on Linux, which the console shows as UTF-8.
  ::_setmode(_fileno(stdin), _O_BINARY);
  ::_setmode(_fileno(stdout), _O_BINARY);
  ::_setmode(_fileno(stderr), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

// Windows' limit on the C library's descriptors is far above what -j 256 needs.
void RaiseDescriptorLimit() {}

// Windows reads ahead on its own.
// Windows has no file size limit of an account.
void WritesFailPastFileSizeLimit() {}

void ReadsWillBeSequential(int) {}

// Windows has no names for a process's own descriptors: CON and the like are devices, which a
// save writes straight into.
std::optional<TOwnDescriptor> OwnDescriptorNamed(const std::string&) {
  return std::nullopt;
}
