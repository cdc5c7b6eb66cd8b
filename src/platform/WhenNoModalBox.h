// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
// Work that waits, after a command, for the boxes the command left up (a failure, a warning).
#pragma once

#include <functional>

class QObject;

// Runs work from the event loop once no modal widget is up; not at all when context has gone.
void WhenNoModalBox(QObject* context, std::function<void()> work);
