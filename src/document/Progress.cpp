// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include "document/Progress.h"

#include "document/Exceptions.h"

void ReportProgress(const TProgress& progress, std::uint64_t done, std::uint64_t whole) {
  if (progress && !progress(done, whole)) throw EAbort("Stopped by the user");
}
