// SPDX-License-Identifier: MIT
// Modal message boxes whose captions and button labels come from the stock text table.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace veltrask::platform {

enum class MsgDlgType { Warning, Error, Information, Confirmation, Custom };

enum MsgDlgButton : unsigned {
    mbYes = 1u << 0,
    mbNo = 1u << 1,
    mbOK = 1u << 2,
    mbCancel = 1u << 3,
    mbAbort = 1u << 4,
    mbRetry = 1u << 5,
    mbIgnore = 1u << 6,
    mbAll = 1u << 7,
    mbNoToAll = 1u << 8,
    mbYesToAll = 1u << 9,
    mbHelp = 1u << 10,
};

/// Shows a modal box and returns the button pressed (one of MsgDlgButton; 0 when closed
/// otherwise). The caption is the stock caption of the type unless one is given; each button
/// is labelled from the stock text table at the moment the box is shown ('&' marks the
/// accelerator). Custom boxes have no icon.
unsigned MessageDlg(const QString& text, MsgDlgType type, unsigned buttons, const QString& caption = {},
                    QWidget* parent = nullptr);

/// The plain information box: the text, the program's caption and one OK button.
void ShowMessage(const QString& text, QWidget* parent = nullptr);

/// The stock label of one button, '&' included.
QString stockButtonText(MsgDlgButton button);

} // namespace veltrask::platform
