// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// How a long load, save or conversion pass tells how far it has got, and learns that the user
// wants it stopped.
#pragma once

#include <cstdint>
#include <functional>

// Called between the pieces of the work with the part done of the whole (bytes or lines; whole
// is 0 when it is unknown, as for a pipe). Answers false to stop the work, which then ends with
// EAbort and leaves what it was to change as it was.
using TProgress = std::function<bool(std::uint64_t done, std::uint64_t whole)>;

// Throws EAbort when the work is to stop; no progress asked, none stops.
void ReportProgress(const TProgress& progress, std::uint64_t done, std::uint64_t whole);
