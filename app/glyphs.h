// SPDX-License-Identifier: MIT
// The window's 20 x 20 button glyphs, painted in code so that they stay sharp at any scale.
#pragma once

#include <QIcon>

namespace veltrask::app {

/// A circular arrow turning clockwise: the rotate button.
QIcon rotateGlyph();
/// A diskette: the save button.
QIcon saveGlyph();
/// A red disc with a white cross: the close button.
QIcon closeGlyph();
/// An opened folder: the browse button of the file-name box.
QIcon browseGlyph();

} // namespace veltrask::app
