// SPDX-License-Identifier: MIT
// TForm1's word to the user: the program's status panel with the zoom, the warning boxes and the help.
#include "app/veltrask_u.h"

#include "app/image_view.h"
#include "app/status_bar.h"
#include "app/window_texts.h"
#include "platform/qt/application.h"
#include "platform/qt/message_box.h"

namespace veltrask::app {

// Opens a modal information box titled "Pomoc" over this window, showing the text helpText builds.
void TForm1::PomocItemClick()
{
    platform::MessageDlg(helpText(), platform::MsgDlgType::Information, platform::mbOK, QStringLiteral("Pomoc"), this);
}

// Keeps the message so later zoom changes redraw it. An empty message brings back the program's
// name line.
void TForm1::ShowMessage(const QString& message)
{
    m_message = message;
    showZoom();
}

void TForm1::showZoom()
{
    // Panel 2 shows the zoom first and then either the kept message or, while none is kept, the
    // program's name and version.
    const QString rest = m_message.isEmpty() ? QString::fromUtf8(platform::kProgramName) + QLatin1Char(' ') +
                                                   platform::programVersion() + QStringLiteral(" – obrót obrazów")
                                             : m_message;
    StatusBar1->SetPanelText(2, rys->ZoomText() + QStringLiteral("  ·  ") + rest);
}

// The status panel gets the warning's lines joined by spaces, while the box lists them one per
// line under `what`.
void TForm1::showWarning(const QString& what, const std::string& warning)
{
    const QStringList lines = warningTexts(warning);
    ShowMessage(lines.join(QLatin1Char(' ')));
    platform::MessageDlg(what + QStringLiteral(":\n") + lines.join(QLatin1Char('\n')), platform::MsgDlgType::Warning,
                         platform::mbOK, {}, this);
}

} // namespace veltrask::app
