// SPDX-License-Identifier: MIT
// TPointEntryDialog: reads a control point's X and Y and the sheet's coordinate reference system, and checks them.
#include "app/point_entry_dialog.h"

#include "app/image_view.h"
#include "app/window_texts.h"
#include "platform/core/errors.h"
#include "platform/core/format_settings.h"
#include "platform/qt/message_box.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <string>

namespace veltrask::app {
namespace {

// A coordinate as typed: the user's decimal separator or a dot, a minus sign of either kind,
// blanks around it; nothing for anything else.
std::optional<double> coordinateOf(const QString& typed)
{
    // Blanks are trimmed and the user's decimal separator becomes a dot because std::from_chars
    // reads only a dot; a dot typed directly passes through unchanged, so "  12,5 " with a comma
    // separator reads as 12.5.
    QString text = typed.trimmed();
    text.replace(QChar(platform::UserDecimalSeparator()), QLatin1Char('.'));
    // U+2212 becomes the ASCII hyphen-minus, the only minus sign from_chars accepts; from_chars
    // also takes no leading plus, so "+5" is refused.
    text.replace(QChar(0x2212), QLatin1Char('-'));
    // Any non-ASCII character still left becomes several UTF-8 bytes here and makes the parse
    // fail.
    const std::string bytes = text.toStdString();
    double value = 0;
    const char* end = bytes.data() + bytes.size();
    // from_chars in its default general format takes both fixed and exponent forms, and stops at
    // the first character it cannot use.
    const auto [stop, error] = std::from_chars(bytes.data(), end, value);
    // An empty text is refused outright. A stop short of the end refuses trailing text such as
    // "12.5m". A value too large gives an error code. The isfinite test refuses "inf" and "nan",
    // which from_chars itself accepts.
    if (bytes.empty() || error != std::errc() || stop != end || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

// An EPSG code as typed: "2180" or "EPSG:2180", any letter case; any other text goes to PROJ as it is.
std::string systemTextOf(const QString& typed)
{
    // toUInt succeeds only for plain digits, so "2180" gains the "EPSG:" prefix, while "EPSG:2180"
    // or any other text is passed on as it stands.
    const QString text = typed.trimmed();
    bool number = false;
    text.toUInt(&number);
    return (number ? QStringLiteral("EPSG:") + text : text).toStdString();
}

} // namespace

// The system field and its button exist only when askSystem is set; otherwise they stay null, and
// accept relies on that to skip the system check.
TPointEntryDialog::TPointEntryDialog(int number, bool askSystem, QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("PunktDialog"));
    setWindowTitle(QStringLiteral("Punkt kontrolny ") + QString::number(number));
    auto* form = new QFormLayout;
    XEd = new QLineEdit(this);
    XEd->setObjectName(QStringLiteral("XEd"));
    YEd = new QLineEdit(this);
    YEd->setObjectName(QStringLiteral("YEd"));
    form->addRow(QStringLiteral("X (na wschód):"), XEd);
    form->addRow(QStringLiteral("Y (na północ):"), YEd);
    if (askSystem) {
        UkładEd = new QLineEdit(this);
        UkładEd->setObjectName(QStringLiteral("UkładEd"));
        UkładEd->setPlaceholderText(QStringLiteral("np. 2180"));
        PrjBtn = new QPushButton(QStringLiteral("Plik .prj…"), this);
        PrjBtn->setObjectName(QStringLiteral("PrjBtn"));
        auto* row = new QHBoxLayout;
        row->addWidget(UkładEd);
        row->addWidget(PrjBtn);
        form->addRow(QStringLiteral("Układ (kod EPSG):"), row);
        connect(PrjBtn, &QPushButton::clicked, this, [this] { choosePrj(); });
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // The button texts are set explicitly, so that they read in Polish whatever translation Qt has
    // loaded.
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("Anuluj"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    // The note goes above the form, and is shown only when the system is asked for.
    if (askSystem) {
        auto* note = new QLabel(QStringLiteral("Układ współrzędnych podaje się raz dla arkusza."), this);
        layout->addWidget(note);
    }
    layout->addLayout(form);
    layout->addWidget(buttons);
}

// m_entry is returned only after exec reports Accepted, which happens only once accept has passed
// every check.
std::optional<PointEntry> TPointEntryDialog::ask(int number, bool askSystem, QWidget* parent)
{
    TPointEntryDialog dialog(number, askSystem, parent);
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return dialog.m_entry;
}

void TPointEntryDialog::choosePrj()
{
    // An empty name means the file dialog was cancelled, and the field then keeps what it held.
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("Plik odwzorowania"), QString(),
                                                      QStringLiteral("Pliki odwzorowania (*.prj)"));
    if (!file.isEmpty()) {
        UkładEd->setText(file);
    }
}

// Returning without calling QDialog::accept keeps the dialog open with what the user typed, so
// they can correct it.
void TPointEntryDialog::accept()
{
    const std::optional<double> x = coordinateOf(XEd->text());
    const std::optional<double> y = coordinateOf(YEd->text());
    if (!x || !y) {
        // The message quotes X when X failed, and Y only when X read; when both fail, X is the one
        // quoted.
        platform::MessageDlg(QStringLiteral("Współrzędna „") + (x ? YEd : XEd)->text() +
                                 QStringLiteral("” nie jest liczbą."),
                             platform::MsgDlgType::Warning, platform::mbOK, {}, this);
        return;
    }
    // The coordinates are stored before the system is checked; if that check fails the dialog
    // stays open, and the next OK writes them again.
    m_entry = {.x = *x, .y = *y, .system = std::nullopt};
    if (UkładEd != nullptr) {
        const QString typed = UkładEd->text().trimmed();
        if (typed.isEmpty()) {
            platform::MessageDlg(QStringLiteral("Podaj układ współrzędnych: kod EPSG (np. 2180) albo plik .prj."),
                                 platform::MsgDlgType::Warning, platform::mbOK, {}, this);
            return;
        }
        images::PointsSystem system;
        // A name ending in ".prj" in any letter case is taken as a file and opened under the local
        // 8-bit encoding; anything else is taken as a code or a definition.
        if (typed.endsWith(QStringLiteral(".prj"), Qt::CaseInsensitive)) {
            system.file = toPath(typed);
        } else {
            system.text = systemTextOf(typed);
        }
        try {
            // A system that cannot be used throws EControlPointError, whose text is shown in
            // Polish, and the dialog stays open.
            images::checkedPointsSystem(system);
        } catch (const EControlPointError& error) {
            platform::MessageDlg(controlPointErrorText(error.what()), platform::MsgDlgType::Warning, platform::mbOK, {},
                                 this);
            return;
        }
        // The system is stored only once it has passed the check.
        m_entry.system = system;
    }
    QDialog::accept();
}

} // namespace veltrask::app
