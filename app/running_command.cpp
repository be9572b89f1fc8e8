// SPDX-License-Identifier: MIT
// TForm1's long commands: the guard that turns the other commands off, the work beside the GUI thread, the stop.
#include "app/veltrask_u.h"

#include "app/background_work.h"
#include "app/command_guard.h"
#include "app/control_points_panel.h"
#include "app/progress_display.h"
#include "app/status_bar.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/file_name_edit.h"

#include <QAction>
#include <QCloseEvent>
#include <QPushButton>
#include <QTimer>

namespace veltrask::app {

std::unique_ptr<CommandGuard> TForm1::guardCommand()
{
    if (m_command != nullptr) {
        return nullptr;
    }
    auto guard = std::make_unique<CommandGuard>(
        std::vector<QWidget*>{fn, alfaEd, ObróćBtn, SaveBtn, PunktyPanel},
        std::vector<QAction*>{WykryjKątItem, PrzezroczysteNarożnikiItem, PunktyKontrolneItem, UsuńPunktItem},
        PrzerwijItem, [this] {
            m_command = nullptr;
            if (m_closeWhenDone) {
                m_closeWhenDone = false;
                QTimer::singleShot(0, this, [this] { close(); });
            }
        });
    m_command = guard.get();
    return guard;
}

bool TForm1::runWork(const QString& text, const std::function<void(images::Progress&)>& work)
{
    // A command holds its guard from its start; work outside any gets one for its own time.
    const std::unique_ptr<CommandGuard> own = guardCommand();
    ProgressDisplay progress(*StatusBar1, text, &m_command->stopFlag());
    try {
        runBeside(progress, [&] { work(progress); });
    } catch (const images::WorkStopped&) {
        return false;
    }
    return true;
}

void TForm1::PrzerwijItemClick()
{
    if (m_command != nullptr) {
        m_command->requestStop();
    }
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The work of a command runs on: it is asked to stop, and the window closes once it has.
    if (Busy()) {
        m_closeWhenDone = true;
        PrzerwijItemClick();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

} // namespace veltrask::app
