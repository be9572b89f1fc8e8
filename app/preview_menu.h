// SPDX-License-Identifier: MIT
// addGestureEntries: the preview's context menu lists its gestures with their keys.
#pragma once

class QAction;

namespace veltrask::app {

class TImage;

/// Adds to the preview's context menu, after a separator, one entry for each of its gestures
/// with its key (the level line, the overview, zooming, the own size) and `help` (F1); each
/// entry does what its key does, and the line, a gesture only, is shown disabled.
void addGestureEntries(TImage& view, QAction* help);

} // namespace veltrask::app
