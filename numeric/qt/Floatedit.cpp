// SPDX-License-Identifier: MIT
// The numeric edit TVEdit: key filter, reading and writing of its value, validity colours and greyed look.
#include "numeric/qt/Floatedit.h"

#include "numeric/number_text.h"
#include "platform/core/errors.h"
#include "platform/qt/error_report.h"
#include "platform/qt/message_box.h"

#include <QApplication>
#include <QKeyEvent>

#include <cmath>
#include <limits>

namespace veltrask::numeric {
namespace {

// The system colour indexes that the control uses, and the palette roles that stand for them.
struct SystemColorRole {
    uint8_t index;
    QPalette::ColorRole role;
};

constexpr SystemColorRole kSystemColorRoles[] = {
    {clWindow.SystemIndex(), QPalette::Base},
    {clWindowText.SystemIndex(), QPalette::Text},
    {clInactiveBorder.SystemIndex(), QPalette::Midlight},
    {clBtnFace.SystemIndex(), QPalette::Button},
};

/// Whether QLineEdit would insert the event's text: a printable first character and no Control
/// (alone or with Shift), the same test that Qt's line edit applies. Other keys with text are
/// editing commands (Backspace, Enter, Delete, Ctrl+V with the text "v" or "\x16"): they pass
/// untouched, as the platform's control codes 1 to 29 pass the filter.
bool TypesText(const QKeyEvent& event)
{
    const QString text = event.text();
    if (text.isEmpty()) {
        return false;
    }
    const char16_t first = text.at(0).unicode();
    if (first < u' ' || first == u'\x7f') {
        return false;
    }
    const Qt::KeyboardModifiers modifiers = event.modifiers() & ~Qt::KeypadModifier;
    return modifiers != Qt::ControlModifier && modifiers != (Qt::ControlModifier | Qt::ShiftModifier);
}

} // namespace

QColor toQColor(TColor color, const QPalette& systemColors)
{
    if (!color.IsSystem()) {
        return QColor(color.Red(), color.Green(), color.Blue());
    }
    QPalette::ColorRole role = QPalette::Window;
    for (const SystemColorRole& entry : kSystemColorRoles) {
        if (entry.index == color.SystemIndex()) {
            role = entry.role;
        }
    }
    return systemColors.color(QPalette::Active, role);
}

TVEdit::TVEdit(QWidget* Aowner) : QLineEdit(Aowner)
{
    setColor(clWindow);
    setFontColor(clWindowText);
    FGrayColor = clInactiveBorder;
    FTempColor = m_color;
    FTestMinimum = false;
    FTestMaximum = false;
    FAcceptableChars.clear();
    FDecimals = 6;
    // textChanged covers typing, pasting and setText alike, as the platform's change hook does.
    connect(this, &QLineEdit::textChanged, this, &TVEdit::textChangedByToolkit);
}

long double TVEdit::value() const
{
    return TextToNumber(NumericText().toStdU16String());
}

void TVEdit::setValue(long double v)
{
    Fvalue = static_cast<double>(v);
    setText(ValueToText());
}

void TVEdit::setGrayed(bool grayed)
{
    FGrayed = grayed;
    if (FGrayColor == clBlack) {
        FGrayColor = clBtnFace;
    }
    setColor(grayed ? FGrayColor : FTempColor);
}

bool TVEdit::GrayedAndDisabled() const
{
    // The control's own Enabled flag, not isEnabled(), which also looks at the parents.
    return testAttribute(Qt::WA_ForceDisabled);
}

void TVEdit::setGrayedAndDisabled(bool grayedAndDisabled)
{
    setEnabled(!grayedAndDisabled);
    setGrayed(grayedAndDisabled);
}

void TVEdit::setTestMinimum(bool testMinimum)
{
    FTestMinimum = testMinimum;
    update();
}

void TVEdit::setTestMaximum(bool testMaximum)
{
    FTestMaximum = testMaximum;
    update();
}

void TVEdit::setMinimum(long double minimum)
{
    FMinimum = minimum;
    update();
}

void TVEdit::setMaximum(long double maximum)
{
    Fmaximum = maximum;
    update();
}

void TVEdit::setPositiveNumber(bool positiveNumber)
{
    FpositiveNumber = positiveNumber;
    update();
}

void TVEdit::setColor(TColor color)
{
    m_color = color;
    QPalette colors = palette();
    // Every group, so that a disabled control shows the greyed background too.
    colors.setColor(QPalette::Base, toQColor(color, QApplication::palette(this)));
    setPalette(colors);
}

void TVEdit::setFontColor(TColor color)
{
    m_fontColor = color;
    QPalette colors = palette();
    // A disabled control keeps the style's disabled text, as the platform draws it.
    const QColor shown = toQColor(color, QApplication::palette(this));
    colors.setColor(QPalette::Active, QPalette::Text, shown);
    colors.setColor(QPalette::Inactive, QPalette::Text, shown);
    setPalette(colors);
}

int32_t TVEdit::IntValue() const
{
    const long double rounded = RoundHalfEven(value());
    if (std::isnan(rounded)) {
        return 0;
    }
    if (rounded <= std::numeric_limits<int32_t>::min()) {
        return std::numeric_limits<int32_t>::min();
    }
    if (rounded >= std::numeric_limits<int32_t>::max()) {
        return std::numeric_limits<int32_t>::max();
    }
    return static_cast<int32_t>(rounded);
}

QString TVEdit::AddedChars() const
{
    const QString current = text();
    QString added;
    for (const QChar c : FAcceptableChars) {
        if (current.contains(c)) {
            added += c;
        }
    }
    return added;
}

void TVEdit::Change()
{
    try {
        UpdateFontColor();
        if (m_onChange) {
            m_onChange(this);
        }
    } catch (const veltrask::Exception& error) {
        platform::ShowMessage(QStringLiteral("Błąd przy wypełnianiu pola liczbowego tekst = ") + text() + QChar(u'\r') +
                              QString::fromUtf8(error.what()));
    }
}

void TVEdit::keyPressEvent(QKeyEvent* event)
{
    if (!TypesText(*event)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const QString typed = event->text();
    QString kept;
    for (const QChar unit : typed) {
        char16_t key = unit.unicode();
        KeyPress(key);
        if (key != 0) {
            kept += QChar(key);
        }
    }
    if (kept == typed) {
        QLineEdit::keyPressEvent(event);
    } else if (kept.isEmpty()) {
        // A discarded key is consumed, as the platform's edit does with a key set to 0.
        event->accept();
    } else {
        QKeyEvent filtered(event->type(), event->key(), event->modifiers(), kept, event->isAutoRepeat(),
                           static_cast<quint16>(kept.size()));
        QLineEdit::keyPressEvent(&filtered);
        event->setAccepted(filtered.isAccepted());
    }
}

void TVEdit::KeyPress(char16_t& Key) const
{
    const bool numberKey = (Key >= 1 && Key <= 29) || Key == u'+' || Key == u'-' || (Key >= u'0' && Key <= u'9') ||
                           Key == u'E' || Key == u'e' || Key == UserDecimalSeparator();
    if (!numberKey && !FAcceptableChars.contains(QChar(Key))) {
        Key = 0;
    }
}

QString TVEdit::NumericText() const
{
    QString numeric = text();
    for (const QChar c : FAcceptableChars) {
        numeric.remove(c);
    }
    return numeric;
}

QString TVEdit::ValueToText() const
{
    if (Fvalue == 0) {
        return QString::fromStdU16String(Blanks(static_cast<uint8_t>(FBefore > 1 ? FBefore - 1 : 0)) + u"0");
    }
    if (FDecimals == -1) {
        return QString::fromStdU16String(GeneralNumberText(Fvalue));
    }
    const int16_t width = FBefore < 0 ? 12 : FBefore;
    std::u16string s = width == 0 ? FormatFixedTrimmed(12, FDecimals, Fvalue) : FormatFixed(width, FDecimals, Fvalue);
    if (FBefore <= 0) {
        s = TrimLeading(s);
    }
    return QString::fromStdU16String(TrimTrailing(s));
}

void TVEdit::UpdateFontColor()
{
    // isHidden() is the control's own Visible flag: a control whose window is not shown yet
    // still counts as visible, one hidden on purpose does not.
    if (parentWidget() == nullptr || isHidden()) {
        return;
    }
    if (FOnGetFontColor) {
        setFontColor(clWindowText);
    }
    if (FTestMinimum || FTestMaximum || FpositiveNumber) {
        const long double v = value();
        const bool bad = (FTestMinimum && v < FMinimum) || (FTestMaximum && v > Fmaximum) || (FpositiveNumber && v < 0);
        const TColor noted = m_fontColor;
        setFontColor(bad ? clRed : clWindowText);
        if (m_fontColor != noted) {
            repaint();
        }
        if (bad) {
            return;
        }
    }
    if (!FOnGetFontColor) {
        return;
    }
    const auto v = static_cast<double>(value());
    TColor c = m_fontColor;
    FOnGetFontColor(this, v, c);
    if (c != m_fontColor) {
        setFontColor(c);
        repaint();
    }
}

void TVEdit::textChangedByToolkit()
{
    // No exception may leave a Qt slot; what Change lets pass goes to the report of unhandled
    // errors, named like the window's handlers: control plus event.
    const QByteArray handlerName =
        (objectName().isEmpty() ? QByteArrayLiteral("TVEdit") : objectName().toUtf8()) + QByteArrayLiteral("Change");
    platform::guarded(handlerName.constData(), [this] { Change(); });
}

} // namespace veltrask::numeric
