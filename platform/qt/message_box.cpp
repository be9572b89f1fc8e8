// SPDX-License-Identifier: MIT
// Modal message boxes labelled from the stock text table.
#include "platform/qt/message_box.h"

#include "platform/core/stock_texts.h"

#include <QApplication>
#include <QPushButton>

#include <array>
#include <utility>

namespace veltrask::platform {
namespace {

// One row of the button table: the bit a caller passes in `buttons`, the stock text that labels
// it, and the role Qt uses to place and treat it.
struct ButtonEntry {
    MsgDlgButton button;
    const TResStringRec* text;
    QMessageBox::ButtonRole role;
};

// Button order as the toolkit lays them out, left to right.
const std::array<ButtonEntry, 11> kButtons{{
    {mbYes, &SMsgDlgYes, QMessageBox::YesRole},
    {mbNo, &SMsgDlgNo, QMessageBox::NoRole},
    {mbOK, &SMsgDlgOK, QMessageBox::AcceptRole},
    {mbCancel, &SMsgDlgCancel, QMessageBox::RejectRole},
    {mbAbort, &SMsgDlgAbort, QMessageBox::RejectRole},
    {mbRetry, &SMsgDlgRetry, QMessageBox::AcceptRole},
    {mbIgnore, &SMsgDlgIgnore, QMessageBox::AcceptRole},
    {mbAll, &SMsgDlgAll, QMessageBox::YesRole},
    {mbNoToAll, &SMsgDlgNoToAll, QMessageBox::NoRole},
    {mbYesToAll, &SMsgDlgYesToAll, QMessageBox::YesRole},
    {mbHelp, &SMsgDlgHelp, QMessageBox::HelpRole},
}};

// The label is loaded from the stock table at each call, so a box shows the table's text as it
// stands when the box is built.
QString stockText(const TResStringRec& entry)
{
    return QString::fromStdU16String(LoadResString16(entry));
}

} // namespace

QString stockButtonText(MsgDlgButton button)
{
    // Only an exact match counts, so a value holding several bits, or 0, finds no row and gives
    // the empty string.
    for (const ButtonEntry& entry : kButtons) {
        if (entry.button == button) {
            return stockText(*entry.text);
        }
    }
    return {};
}

// The caption starts as the type's stock caption; a non-empty `caption` replaces it. The return
// value is the bit of the pressed button.
unsigned MessageDlg(const QString& text, MsgDlgType type, unsigned buttons, const QString& caption, QWidget* parent)
{
    // With no parent given, the box is centred over whichever window is active; when none is, it
    // has no parent at all.
    QMessageBox box(parent ? parent : QApplication::activeWindow());
    box.setText(text);
    switch (type) {
    case MsgDlgType::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(stockText(SMsgDlgWarning));
        break;
    case MsgDlgType::Error:
        box.setIcon(QMessageBox::Critical);
        box.setWindowTitle(stockText(SMsgDlgError));
        break;
    case MsgDlgType::Information:
        box.setIcon(QMessageBox::Information);
        box.setWindowTitle(stockText(SMsgDlgInformation));
        break;
    case MsgDlgType::Confirmation:
        box.setIcon(QMessageBox::Question);
        box.setWindowTitle(stockText(SMsgDlgConfirm));
        break;
    case MsgDlgType::Custom:
        box.setIcon(QMessageBox::NoIcon);
        box.setWindowTitle(QApplication::applicationDisplayName());
        break;
    }
    // This check comes after the switch so that a given caption replaces the stock caption of
    // every type, Custom included.
    if (!caption.isEmpty()) {
        box.setWindowTitle(caption);
    }
    box.setWindowModality(Qt::ApplicationModal);

    // Each added Qt button is paired with its bit, so that the button Qt reports as clicked can be
    // mapped back to a MsgDlgButton after exec.
    std::vector<std::pair<QAbstractButton*, MsgDlgButton>> added;
    // The order of kButtons decides the order of the buttons and which one is the default, not the
    // order of the bits. For example, mbCancel | mbOK adds OK first, so OK becomes the default.
    // Bits that have no row are ignored.
    for (const ButtonEntry& entry : kButtons) {
        if ((buttons & entry.button) != 0u) {
            QPushButton* button = box.addButton(stockText(*entry.text), entry.role);
            // The bit's value names the button, so mbOK (1 << 2) gives "msgButton4". Code that
            // drives the box can find a button by this name.
            button->setObjectName(QStringLiteral("msgButton%1").arg(static_cast<unsigned>(entry.button)));
            added.emplace_back(button, entry.button);
        }
    }
    // The first added button becomes the default. When `buttons` selects no row, no default is
    // set.
    if (!added.empty()) {
        box.setDefaultButton(qobject_cast<QPushButton*>(added.front().first));
    }
    box.exec();
    // Returns 0 when the clicked button matches none of the added ones, for example when the box
    // is closed without one being pressed.
    for (const auto& [widget, id] : added) {
        if (box.clickedButton() == widget) {
            return id;
        }
    }
    return 0;
}

void ShowMessage(const QString& text, QWidget* parent)
{
    // A Custom box, so it has no icon and its caption is the application's display name.
    MessageDlg(text, MsgDlgType::Custom, mbOK, {}, parent);
}

} // namespace veltrask::platform
