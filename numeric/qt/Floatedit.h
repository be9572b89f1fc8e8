// SPDX-License-Identifier: MIT
// TVEdit, the single-line edit for one number: it filters typed keys, reads its value and marks values out of range.
#pragma once

#include "numeric/color.h"

#include <QColor>
#include <QLineEdit>
#include <QPalette>
#include <QString>

#include <cstdint>
#include <functional>
#include <utility>

class QKeyEvent;

namespace veltrask::numeric {

class TVEdit;

/// Chooses the font colour for the number in the text. aColor holds the present font colour on
/// entry; a different colour on return becomes the font colour.
using TOnGetFontColorEvent = std::function<void(TVEdit* Sender, double aValue, TColor& aColor)>;

/// Raised after every change of the text, once the validity display is up to date.
using TNotifyEvent = std::function<void(TVEdit* Sender)>;

/// The colour that `color` stands for: a plain colour as it is, a system colour from the
/// matching role of `systemColors` (window: Base, window text: Text, inactive border:
/// Midlight, button face: Button; any other index: Window).
QColor toQColor(TColor color, const QPalette& systemColors);

/// A single-line edit for one number. The text is the single source of truth: `value` always
/// reads the current text. Typed characters are filtered so that only what can belong to a
/// number under the user's decimal separator gets in (pasted text is not filtered); the font
/// turns red while the value lies outside the limits that are switched on, or takes the colour
/// that OnGetFontColor chooses; and the control has a greyed look with a background of its own.
class TVEdit : public QLineEdit {
    Q_OBJECT

public:
    /// Builds the control: window background, window-text font, GrayColor inactive border,
    /// Decimals 6, no limit tests, no extra characters; everything else zero. The text and its
    /// validity display are left to the owner, which sets them through the writers below.
    explicit TVEdit(QWidget* Aowner = nullptr);

    /// Characters before the decimal separator in the text that writing `value` produces;
    /// 0 or negative: no leading blanks. Writing it does not rewrite the text.
    int8_t BeforeSep() const { return FBefore; }
    void setBeforeSep(int8_t beforeSep) { FBefore = beforeSep; }

    /// Decimals of the text that writing `value` produces; -1 selects the general format.
    /// Writing it does not rewrite the text.
    int8_t Decimals() const { return FDecimals; }
    void setDecimals(int8_t decimals) { FDecimals = decimals; }

    /// The number in the text (after removing AcceptableChars), 0 when the text holds none.
    long double value() const;
    /// Stores v (as a 64-bit float) and rewrites the text in the column format of BeforeSep and
    /// Decimals; the change of the text runs Change.
    void setValue(long double v);

    /// The greyed look: the background becomes GrayColor, or the construction background again.
    /// A black GrayColor becomes the button face first.
    bool Grayed() const { return FGrayed; }
    void setGrayed(bool grayed);

    /// The background of the greyed look; writing it leaves the present background alone.
    TColor GrayColor() const { return FGrayColor; }
    void setGrayColor(TColor grayColor) { FGrayColor = grayColor; }

    /// True when the control itself is disabled, whatever Grayed holds; writing disables and
    /// greys, or enables and un-greys.
    bool GrayedAndDisabled() const;
    void setGrayedAndDisabled(bool grayedAndDisabled);

    /// The validity limits. Values strictly below Minimum (with TestMinimum), strictly above
    /// Maximum (with TestMaximum) or below 0 (with PositiveNumber) are shown in red. Writing
    /// stores and repaints later; the colour itself follows at the next change of the text.
    bool TestMinimum() const { return FTestMinimum; }
    void setTestMinimum(bool testMinimum);
    bool TestMaximum() const { return FTestMaximum; }
    void setTestMaximum(bool testMaximum);
    long double Minimum() const { return FMinimum; }
    void setMinimum(long double minimum);
    long double Maximum() const { return Fmaximum; }
    void setMaximum(long double maximum);
    bool PositiveNumber() const { return FpositiveNumber; }
    void setPositiveNumber(bool positiveNumber);

    /// Extra characters that the key filter admits and that reading the value ignores.
    const QString& AcceptableChars() const { return FAcceptableChars; }
    void setAcceptableChars(const QString& acceptableChars) { FAcceptableChars = acceptableChars; }

    /// The optional handler that chooses the font colour when no limit test fails.
    const TOnGetFontColorEvent& OnGetFontColor() const { return FOnGetFontColor; }
    void setOnGetFontColor(TOnGetFontColorEvent handler) { FOnGetFontColor = std::move(handler); }

    /// The optional handler raised by Change after the validity display.
    const TNotifyEvent& OnChange() const { return m_onChange; }
    void setOnChange(TNotifyEvent handler) { m_onChange = std::move(handler); }

    /// The background colour and the font colour of the control.
    TColor Color() const { return m_color; }
    void setColor(TColor color);
    TColor FontColor() const { return m_fontColor; }
    void setFontColor(TColor color);

    /// The number in the text rounded to the nearest integer, ties to even; numbers beyond the
    /// 32-bit range give its nearest end.
    int32_t IntValue() const;

    /// The characters of AcceptableChars, in their order there, that occur in the text; a
    /// character listed twice is given twice.
    QString AddedChars() const;

    /// Runs after every change of the text: brings the validity display up to date and raises
    /// OnChange. A veltrask::Exception from either is reported in a modal message box and goes
    /// no further; any other exception passes on to the caller. When the change comes from Qt
    /// (typing, pasting, setText) the caller is the control's slot, which hands such an error
    /// to the report of unhandled errors under the handler name objectName() + "Change".
    void Change();

protected:
    /// Lets through typed characters that can belong to a number; see KeyPress.
    void keyPressEvent(QKeyEvent* event) override;

    /// The key filter for one typed UTF-16 code unit: control codes 1 to 29, '+', '-', the
    /// digits, 'E', 'e', the user's decimal separator and the characters of AcceptableChars
    /// stay; any other key becomes 0, which means it is discarded.
    void KeyPress(char16_t& Key) const;

    /// The text without any of the characters of AcceptableChars.
    QString NumericText() const;

    /// The text that writing `value` produces from the stored number.
    QString ValueToText() const;

    /// The validity display: red for a value outside the limits that are on, else window text
    /// or the colour that OnGetFontColor chooses. Does nothing without a parent or when hidden.
    void UpdateFontColor();

private:
    void textChangedByToolkit();

    double Fvalue = 0;
    int8_t FDecimals = 0;
    int8_t FBefore = 0;
    bool FGrayed = false;
    TColor FTempColor;
    TColor FGrayColor;
    bool FTestMinimum = false;
    bool FTestMaximum = false;
    long double FMinimum = 0;
    long double Fmaximum = 0;
    bool FpositiveNumber = false;
    QString FAcceptableChars;
    TOnGetFontColorEvent FOnGetFontColor;

    TColor m_color = clWindow;
    TColor m_fontColor = clWindowText;
    TNotifyEvent m_onChange;
};

} // namespace veltrask::numeric

// The control and its event type, as the design names them, are reachable without qualification.
using veltrask::numeric::TOnGetFontColorEvent;
using veltrask::numeric::TVEdit;
