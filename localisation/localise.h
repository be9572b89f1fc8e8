// SPDX-License-Identifier: MIT
// The start-up localisation: the Polish replacement of the toolkit's stock texts.
#pragma once

#include "platform/core/stock_texts.h"

namespace veltrask::localisation {

/// Makes every later lookup of `entry` yield `text`, a constant null-terminated UTF-16 text that
/// lives as long as the process (a string literal).
void ReplaceStockText(platform::TResStringRec& entry, const char16_t* text);

/// Replaces the 25 stock captions, button labels and image error texts with Polish ones, in a
/// fixed order, and freezes the number format settings read at start. Runs once at start, before
/// the window exists.
void LocaliseStockTexts();

} // namespace veltrask::localisation
