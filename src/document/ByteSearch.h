// The byte search lives with the rest of the vector code; this name stays for the files that
// still include it from here.
#pragma once

#include "vector/ByteSearch.h"  // IWYU pragma: export
