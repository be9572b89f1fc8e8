// SPDX-License-Identifier: MIT
// The main window's size on the screen and the places of its top row when it is narrower than designed.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace veltrask::app {

/// The controls of the row of the file-name box, left to right.
struct TopRow {
    QWidget* fn;
    QWidget* label3;
    QWidget* alfaEd;
    QWidget* label4;
    QWidget* rotateButton;
    QWidget* saveButton;
    QWidget* closeButton;
};

/// Places the row within a client area `width` wide: at the design width and above, every
/// control stands at its design place; narrower, the gaps before and between the buttons close
/// first, then the file-name box gives up width, down to a minimum, so that every control stays
/// within reach.
void placeTopRow(const TopRow& row, int width);

/// The window's frame within the screen's `available` area: the design client size where it
/// fits, else shrunk to fit, centred, and never above or left of the area, so that its title
/// bar and controls are within reach whatever the screen's size and scale factor.
QRect windowPlace(const QRect& available, QSize designClient);

} // namespace veltrask::app
