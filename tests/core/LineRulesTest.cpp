// SPDX-License-Identifier: GPL-3.0-or-later
// Copyright 2026 The Vostrel developers
#include <gtest/gtest.h>

#include <memory>

#include "LineRuleCases.h"
#include "document/TStrings.h"

namespace {

TEST(TTextLines, FollowsTheLineRules) {
  CheckLineRules([] { return std::make_unique<TTextLines>(); });
}

}  // namespace
