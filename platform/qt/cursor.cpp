// SPDX-License-Identifier: MIT
// The application-wide mouse cursor on Qt's override cursor.
#include "platform/qt/cursor.h"

#include <QApplication>
#include <QCursor>

namespace veltrask::platform {

void TScreen::SetCursor(TCursor cursor)
{
    if (cursor == m_cursor) {
        return;
    }
    // Qt keeps its override cursors on a stack; we push at most one entry and take exactly that
    // one away again, so that a box or another part of the program with a cursor of its own on
    // the stack is left alone.
    if (cursor == TCursor::crHourGlass) {
        QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
        QApplication::restoreOverrideCursor();
    }
    m_cursor = cursor;
    emit CursorChanged(cursor);
}

TScreen& Screen()
{
    static TScreen screen;
    return screen;
}

} // namespace veltrask::platform
