// SPDX-License-Identifier: MIT
// The application-wide mouse cursor: the hourglass a long command shows, and the default one.
#pragma once

#include <QObject>

namespace veltrask::platform {

/// The cursors a command can set for the whole application.
enum class TCursor { crDefault, crHourGlass };

/// The application-wide mouse cursor, shown over every window of the program while it is set.
/// Setting the cursor it already shows changes nothing and announces nothing.
class TScreen : public QObject {
    Q_OBJECT

public:
    TCursor Cursor() const { return m_cursor; }
    /// crHourGlass puts Qt's wait cursor over the whole application; crDefault takes it away,
    /// so that each window shows its own cursor again.
    void SetCursor(TCursor cursor);

signals:
    /// Emitted after every change of the cursor.
    void CursorChanged(veltrask::platform::TCursor cursor);

private:
    TCursor m_cursor = TCursor::crDefault;
};

/// The one screen object of the process; it lives until the process ends. Use it on the GUI
/// thread only, once the application object exists.
TScreen& Screen();

} // namespace veltrask::platform
