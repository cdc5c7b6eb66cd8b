// The conversion pass over a whole document: every line rewritten into a scratch list, then the
// document replaced by the scratch list's lines. The document is not touched before every line
// has been rewritten.
#pragma once

#include "document/TStrings.h"

void ConvertLines(TStrings& document, TStrings& scratch);
