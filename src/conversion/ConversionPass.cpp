#include "conversion/ConversionPass.h"

#include "conversion/LineRewriter.h"

void ConvertLines(TStrings& document, TStrings& scratch) {
  scratch.Clear();  // whatever it held before (its design line, the last result) goes
  const int count = document.Count();
  for (int i = 0; i < count; ++i) scratch.Add(ConvertLine(document.Get(i)));
  document.Clear();
  document.Assign(scratch);
}
