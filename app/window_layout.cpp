// SPDX-License-Identifier: MIT
// placeTopRow and windowPlace: the design places where they fit, closed gaps and a shorter box where not.
#include "app/window_layout.h"

#include <QWidget>

#include <algorithm>
#include <array>

namespace veltrask::app {
namespace {

constexpr int kDesignWidth = 1055;
constexpr int kLeft = 16;
constexpr int kFnDesignWidth = 409;
constexpr int kFnMinWidth = 120;
// From the box's right edge to the angle field, and on to "°".
constexpr int kFnToAngle = 519 - 425;
constexpr int kAngleToDegree = 582 - 519;
constexpr int kLabelGap = 6;
// The design's steps from "°" to "Obróć", and from button to button; each can close to its minimum.
constexpr std::array kSteps{632 - 582, 783 - 632, 935 - 783};
constexpr std::array kMinSteps{18 + 6, 89 + 8, 89 + 8};
// Room for the frame a window manager adds around the client area, left and right, and above
// (title bar) and below.
constexpr int kFrameWidth = 16;
constexpr int kFrameHeight = 48;

} // namespace

void placeTopRow(const TopRow& row, int width)
{
    int closable = 0;
    for (std::size_t i = 0; i < kSteps.size(); ++i) {
        closable += kSteps[i] - kMinSteps[i];
    }
    const int shortBy = std::max(0, kDesignWidth - width);
    const int gapsClosed = std::min(shortBy, closable);
    const int fnWidth = std::max(kFnMinWidth, kFnDesignWidth - (shortBy - gapsClosed));

    row.fn->setGeometry(kLeft, row.fn->y(), fnWidth, row.fn->height());
    const int angleLeft = kLeft + fnWidth + kFnToAngle;
    row.alfaEd->move(angleLeft, row.alfaEd->y());
    // The label ends next to the field, however wide its font made it.
    row.label3->move(angleLeft - kLabelGap - row.label3->width(), row.label3->y());
    int left = angleLeft + kAngleToDegree;
    row.label4->move(left, row.label4->y());
    // Each step gives up its share of the gaps closed.
    int closedSoFar = 0;
    int closableSoFar = 0;
    const std::array buttons{row.rotateButton, row.saveButton, row.closeButton};
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        closableSoFar += kSteps[i] - kMinSteps[i];
        const int closedHere = gapsClosed * closableSoFar / std::max(1, closable) - closedSoFar;
        closedSoFar += closedHere;
        left += kSteps[i] - closedHere;
        buttons[i]->move(left, buttons[i]->y());
    }
}

QRect windowPlace(const QRect& available, QSize designClient)
{
    const QSize client(std::min(designClient.width(), available.width() - kFrameWidth),
                       std::min(designClient.height(), available.height() - kFrameHeight));
    QRect place(QPoint(0, 0), client);
    place.moveCenter(available.center());
    place.moveLeft(std::max(place.left(), available.left()));
    place.moveTop(std::max(place.top(), available.top()));
    return place;
}

} // namespace veltrask::app
