// SPDX-License-Identifier: MIT
// Tests of TVEdit driven by real key events on the offscreen platform: filter, paste, colours, errors, value.
#include "numeric/qt/Floatedit.h"
#include "numeric/number_text.h"
#include "platform/core/errors.h"
#include "platform/qt/error_report.h"
#include "tests/numeric/test_text.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

namespace veltrask::numeric {
namespace {

using testing::ScopedSeparator;
using testing::Show;

// Formats the colour's raw value as at least eight upper-case hex digits after "0x", so that
// failure messages show the exact colour number and not a name.
std::string ShowColor(TColor color)
{
    char text[32];
    std::snprintf(text, sizeof text, "0x%08X", color.value);
    return text;
}

// Converts to UTF-8 so that QString text can be streamed into gtest failure messages.
std::string Utf8(const QString& text)
{
    return text.toStdString();
}

/// A TVEdit that lets the tests call its key filter directly.
class OpenEdit : public TVEdit {
public:
    using TVEdit::KeyPress;
    using TVEdit::TVEdit;
};

/// The angle field as the main window sets it up, in a shown window.
class FloateditTest : public ::testing::Test {
protected:
    // Builds the field inside a parent window and shows the window. The parent owns the edit and
    // deletes it with m_window. The limits are -360 and 360, both tested, with six decimals and no
    // padding before the separator.
    void SetUp() override
    {
        m_window = std::make_unique<QWidget>();
        m_edit = new OpenEdit(m_window.get());
        m_edit->setText(QStringLiteral("0"));
        m_edit->setBeforeSep(0);
        m_edit->setDecimals(6);
        m_edit->setGrayed(false);
        m_edit->setGrayColor(clInactiveBorder);
        m_edit->setTestMinimum(true);
        m_edit->setTestMaximum(true);
        m_edit->setMinimum(-360);
        m_edit->setMaximum(360);
        m_edit->setPositiveNumber(false);
        m_window->show();
        // Every modal box is answered with its first button and its text kept, so that a box
        // where none is expected fails the test instead of waiting for a user.
        QObject::connect(&m_boxWatcher, &QTimer::timeout, [this] {
            // Only a QMessageBox is recorded. Other modal widgets are left alone, so the
            // unhandled-error box in OtherErrorsPassOnToTheCallerOfChange does not end up in
            // m_boxes.
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                m_boxes << box->text();
                box->buttons().first()->click();
            }
        });
        // A 10 ms timer only fires while an event loop runs. A modal box runs its own loop, so the
        // watcher reaches the box while the test code is still blocked in the call that opened it.
        m_boxWatcher.start(10);
    }

    /// Empties the field with keys and types `keys` one by one.
    void Type(const QString& keys)
    {
        // The field is emptied with a real Backspace rather than setText. The change path
        // therefore runs for the empty text as well, which is why the colour handler is first
        // asked for 0 in TheHandlerChoosesTheColourUnlessATestFails.
        m_edit->selectAll();
        QTest::keyClick(m_edit, Qt::Key_Backspace);
        QTest::keyClicks(m_edit, keys);
    }

    // Reads the colour the widget actually draws its text in, taken from its palette. This differs
    // from FontColor(), which is the colour the field decided on.
    QColor ShownTextColor() const { return m_edit->palette().color(QPalette::Active, QPalette::Text); }

    // Owns the window and, through Qt parenting, the edit. m_edit is only a borrowed pointer.
    std::unique_ptr<QWidget> m_window;
    OpenEdit* m_edit = nullptr;
    // Polls for modal message boxes for the whole test; see SetUp.
    QTimer m_boxWatcher;
    // Texts of every QMessageBox answered so far, in order. A test clears it before the step it
    // checks.
    QStringList m_boxes;
};

// Each case sets the decimal separator and the extra characters, then types the keys; the text
// left shows which keys the filter kept. For example, "12.5" typed under a comma separator loses
// the point and leaves "125".
TEST_F(FloateditTest, TypedKeysPassOnlyWhenTheyCanBelongToANumber)
{
    struct Case {
        std::string_view name;
        char16_t separator;
        QString acceptable;
        QString keys;
        QString want;
    };
    // The last case shows that extra characters match case: with "x" listed, "5xX" keeps the
    // lower-case x and drops the capital.
    const Case kCases[] = {
        {"the comma is the separator", u',', {}, QStringLiteral("12,5"), QStringLiteral("12,5")},
        {"the point is dropped under a comma", u',', {}, QStringLiteral("12.5"), QStringLiteral("125")},
        {"the comma is dropped under a point", u'.', {}, QStringLiteral("12,5"), QStringLiteral("125")},
        {"the point is the separator", u'.', {}, QStringLiteral("12.5"), QStringLiteral("12.5")},
        {"signs and exponents", u',', {}, QStringLiteral("-3e+2E-"), QStringLiteral("-3e+2E-")},
        {"a blank is dropped", u',', {}, QStringLiteral("1 000"), QStringLiteral("1000")},
        {"letters are dropped", u',', {}, QStringLiteral("abc7x"), QStringLiteral("7")},
        {"a listed extra character passes", u',', QStringLiteral("%"), QStringLiteral("50%"), QStringLiteral("50%")},
        {"a listed blank passes", u',', QStringLiteral(" "), QStringLiteral("1 000"), QStringLiteral("1 000")},
        {"extra characters match case", u',', QStringLiteral("x"), QStringLiteral("5xX"), QStringLiteral("5x")},
    };
    for (const Case& c : kCases) {
        // The separator this case is typed under. Only the current separator passes, so the other
        // punctuation mark is dropped as in the second and third cases.
        const ScopedSeparator scoped(c.separator);
        // Characters listed here pass the filter in addition to digits, signs, exponent letters
        // and the separator.
        m_edit->setAcceptableChars(c.acceptable);
        Type(c.keys);
        EXPECT_EQ(m_edit->text(), c.want) << c.name << ": have \"" << Utf8(m_edit->text()) << "\", want \""
                                          << Utf8(c.want) << "\"";
    }
}

// Calls the key filter directly with character codes that real key events would not all produce. A
// discarded key is written back as 0, and every code up to 29 is let through as a control code.
TEST_F(FloateditTest, TheFilterAdmitsControlCodesUpTo29)
{
    struct Case {
        std::string_view name;
        char16_t key;
        bool admitted;
    };
    // Code 29 is the last admitted control code. From 30 on, a character passes only if it can
    // belong to a number, so blank, delete, no-break space and the wrong separator are all
    // discarded.
    const Case kCases[] = {
        {"Ctrl+A", 1, true},   {"Backspace", 8, true}, {"Tab", 9, true},      {"Enter", 13, true},
        {"Ctrl+V", 22, true},  {"Esc", 27, true},      {"code 29", 29, true}, {"code 30", 30, false},
        {"code 31", 31, false}, {"blank", u' ', false}, {"delete", 127, false}, {"no-break space", 0xA0, false},
        {"a point under a comma", u'.', false},
    };
    const ScopedSeparator scoped(u',');
    for (const Case& c : kCases) {
        // The filter takes the key by reference and zeroes it to discard it, so each case works on
        // its own copy.
        char16_t key = c.key;
        m_edit->KeyPress(key);
        EXPECT_EQ(key != 0, c.admitted) << c.name << ": have " << (key != 0 ? "admitted" : "discarded") << ", want "
                                        << (c.admitted ? "admitted" : "discarded");
    }
}

// Backspace, Home, Delete and Ctrl+A arrive as codes the filter admits or as keys it does not see.
// The normal line-edit editing therefore still works around the character filter.
TEST_F(FloateditTest, EditingKeysAndShortcutsStillWork)
{
    Type(QStringLiteral("123"));
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit->text(), QStringLiteral("12")) << "Backspace";
    QTest::keyClick(m_edit, Qt::Key_Home);
    QTest::keyClick(m_edit, Qt::Key_Delete);
    EXPECT_EQ(m_edit->text(), QStringLiteral("2")) << "Home, Delete";
    QTest::keyClick(m_edit, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(m_edit, QStringLiteral("7"));
    EXPECT_EQ(m_edit->text(), QStringLiteral("7")) << "Ctrl+A selects all, so 7 replaces the text";
}

// Ctrl+V is admitted as control code 22, and the clipboard text is inserted without passing the
// character filter. Letters, a blank and the wrong separator all stay in the text.
TEST_F(FloateditTest, PastedTextIsNotFiltered)
{
    const ScopedSeparator scoped(u',');
    Type(QString());
    QGuiApplication::clipboard()->setText(QStringLiteral("ab 1.5%"));
    QTest::keyClick(m_edit, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(m_edit->text(), QStringLiteral("ab 1.5%")) << "have \"" << Utf8(m_edit->text()) << "\"";
    // Text that does not parse as a number reads as 0. With 0 inside -360..360 the colour stays
    // window text rather than red.
    EXPECT_EQ(m_edit->value(), 0.0L) << "a pasted text that is no number reads as 0";
    EXPECT_EQ(m_edit->FontColor(), clWindowText) << "and is coloured as 0 would be";
}

// Limits are inclusive: exactly 360 and -360 are good. Any text that fails to parse, such as "1e",
// a lone minus or the empty text, reads as 0 and is therefore in range.
TEST_F(FloateditTest, OutOfRangeTurnsRedAndBack)
{
    struct Case {
        std::string_view name;
        QString keys;
        TColor want;
    };
    const Case kCases[] = {
        {"the upper limit itself is good", QStringLiteral("360"), clWindowText},
        {"the lower limit itself is good", QStringLiteral("-360"), clWindowText},
        {"just above the upper limit", QStringLiteral("360,0001"), clRed},
        {"below the lower limit", QStringLiteral("-360,5"), clRed},
        {"an exponent beyond the limit", QStringLiteral("1e3"), clRed},
        {"1e is no number and reads as 0", QStringLiteral("1e"), clWindowText},
        {"a lone minus reads as 0", QStringLiteral("-"), clWindowText},
        {"the empty text reads as 0", QString(), clWindowText},
    };
    // A comma separator is needed so that "360,0001" and "-360,5" are typed and read as fractions.
    const ScopedSeparator scoped(u',');
    for (const Case& c : kCases) {
        Type(c.keys);
        EXPECT_EQ(m_edit->FontColor(), c.want)
            << c.name << ": have " << ShowColor(m_edit->FontColor()) << ", want " << ShowColor(c.want);
    }

    // After the checks against FontColor, this checks the palette. The red chosen for 3600 must
    // reach the widget's drawn text colour, and a Backspace back to 360 must restore window text
    // there too.
    Type(QStringLiteral("3600"));
    EXPECT_EQ(ShownTextColor(), QColor(255, 0, 0)) << "3600 is drawn in red";
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    EXPECT_EQ(m_edit->FontColor(), clWindowText) << "back to 360: have " << ShowColor(m_edit->FontColor());
    // Window text is a system colour, so it is resolved against the application palette for this
    // widget before comparing.
    EXPECT_EQ(ShownTextColor(), toQColor(clWindowText, QApplication::palette(m_edit))) << "and drawn in window text";
}

// With both limit tests off, only the positive-number test remains. Zero passes it, and even
// -0,0001 fails it and turns red.
TEST_F(FloateditTest, PositiveNumberAcceptsZero)
{
    struct Case {
        std::string_view name;
        QString keys;
        TColor want;
    };
    const Case kCases[] = {
        {"zero is good", QStringLiteral("0"), clWindowText},
        {"a small negative number is red", QStringLiteral("-0,0001"), clRed},
        {"a positive number is good", QStringLiteral("5"), clWindowText},
    };
    const ScopedSeparator scoped(u',');
    m_edit->setTestMinimum(false);
    m_edit->setTestMaximum(false);
    m_edit->setPositiveNumber(true);
    for (const Case& c : kCases) {
        Type(c.keys);
        EXPECT_EQ(m_edit->FontColor(), c.want)
            << c.name << ": have " << ShowColor(m_edit->FontColor()) << ", want " << ShowColor(c.want);
    }
}

// The limit setters only store the limit. The colour is recomputed when the text changes, so 500
// stays uncoloured until one more key makes it 5000.
TEST_F(FloateditTest, LimitsTakeEffectAtTheNextChangeOfTheText)
{
    m_edit->setTestMaximum(false);
    Type(QStringLiteral("500"));
    m_edit->setMaximum(100);
    m_edit->setTestMaximum(true);
    EXPECT_EQ(m_edit->FontColor(), clWindowText) << "the setters alone do not recolour";
    QTest::keyClicks(m_edit, QStringLiteral("0"));
    EXPECT_EQ(m_edit->FontColor(), clRed) << "the next key does";
}

// These edits are built outside the shown fixture window. A widget without a parent, or one hidden
// explicitly, never recolours and never asks the handler. A widget with a parent that is merely
// not shown yet does both.
TEST(FloateditWithoutWindow, KeepsItsColourWithoutAParentOrWhenHidden)
{
    struct Case {
        std::string_view name;
        bool parent;
        bool hidden;
        TColor want;
        int wantAsked;
    };
    const Case kCases[] = {
        {"no parent", false, false, clWindowText, 0},
        {"hidden", true, true, clWindowText, 0},
        // The main window sets its fields up before it is shown; they count as visible, and the
        // handler is asked for 9 and 99 but not for 999, which is out of range.
        {"in a window not shown yet", true, false, clRed, 2},
    };
    for (const Case& c : kCases) {
        QWidget window;
        auto* edit = new TVEdit(c.parent ? &window : nullptr);
        // Takes ownership only of a parentless edit. An edit with a parent is deleted with the
        // window at the end of the iteration.
        const std::unique_ptr<TVEdit> orphan(c.parent ? nullptr : edit);
        if (c.hidden) {
            edit->hide();
        }
        int asked = 0;
        // The handler counts its calls and asks for silver. A case that expects red thus also
        // shows that the failed range test overrides the handler.
        edit->setOnGetFontColor([&](TVEdit*, double, TColor& color) {
            ++asked;
            color = clSilver;
        });
        edit->setTestMaximum(true);
        edit->setMaximum(360);
        // "999" passes through the texts 9, 99 and 999. Only the first two are within 360, which
        // gives the expected count of 2 for the visible case.
        QTest::keyClicks(edit, QStringLiteral("999"));
        EXPECT_EQ(edit->text(), QStringLiteral("999")) << c.name << ": the keys did not arrive";
        EXPECT_EQ(edit->FontColor(), c.want)
            << c.name << ": have " << ShowColor(edit->FontColor()) << ", want " << ShowColor(c.want);
        EXPECT_EQ(asked, c.wantAsked) << c.name << ": the handler was asked " << asked << " times, want "
                                      << c.wantAsked;
    }
}

// The handler gets the sender, the parsed value and a colour that starts as window text. It is
// called only when no enabled range test fails. Here it picks silver above 10.
TEST_F(FloateditTest, TheHandlerChoosesTheColourUnlessATestFails)
{
    std::vector<double> asked;
    m_edit->setOnGetFontColor([&](TVEdit* sender, double aValue, TColor& aColor) {
        EXPECT_EQ(sender, m_edit);
        EXPECT_EQ(aColor, clWindowText) << "the colour on entry is window text";
        asked.push_back(aValue);
        if (aValue > 10) {
            aColor = clSilver;
        }
    });

    m_edit->setTestMinimum(false);
    m_edit->setTestMaximum(false);
    Type(QStringLiteral("50"));
    // Type yields three changes: the emptied field (read as 0), then "5", then "50".
    EXPECT_EQ(asked, (std::vector<double>{0, 5, 50})) << "asked on every change: empty, 5, 50";
    EXPECT_EQ(m_edit->FontColor(), clSilver) << "have " << ShowColor(m_edit->FontColor());
    // The silver the handler chose is drawn as RGB 192,192,192.
    EXPECT_EQ(ShownTextColor(), QColor(192, 192, 192));
    QTest::keyClick(m_edit, Qt::Key_Backspace);
    // Back at 5 the handler leaves the colour unchanged, so it falls back to window text rather
    // than keeping the silver from before.
    EXPECT_EQ(m_edit->FontColor(), clWindowText) << "5: have " << ShowColor(m_edit->FontColor());

    m_edit->setTestMaximum(true);
    asked.clear();
    // From "5" the keys give 50, 500 and 5000. Once the maximum test is on, 500 and 5000 fail it
    // and turn red without the handler being asked.
    QTest::keyClicks(m_edit, QStringLiteral("000"));
    EXPECT_EQ(m_edit->FontColor(), clRed) << "5000 is beyond 360";
    EXPECT_EQ(asked, (std::vector<double>{50})) << "asked for 50, not for 500 and 5000, which are out of range";
}

// An EConvertError thrown from either the colour handler or the change handler is caught by the
// field. The field shows exactly one message box made of a fixed prefix, the current text and the
// error message, and the typed text stays.
TEST_F(FloateditTest, OurErrorsInTheChangeHandlersShowTheMessageBox)
{
    struct Case {
        std::string_view name;
        bool inColourHandler;
    };
    const Case kCases[] = {
        {"the colour handler fails", true},
        {"the change handler fails", false},
    };
    const auto fail = [] { throw EConvertError("zły kolor"); };
    for (const Case& c : kCases) {
        // Both handlers are cleared and the limits turned off before the failing one is installed.
        // Emptying the field with Type would otherwise fire the handler, and a range test could
        // otherwise skip the colour handler.
        m_edit->setOnGetFontColor({});
        m_edit->setOnChange({});
        Type(QString());
        m_edit->setTestMinimum(false);
        m_edit->setTestMaximum(false);
        if (c.inColourHandler) {
            m_edit->setOnGetFontColor([&](TVEdit*, double, TColor&) { fail(); });
        } else {
            m_edit->setOnChange([&](TVEdit*) { fail(); });
        }

        m_boxes.clear();
        QTest::keyClicks(m_edit, QStringLiteral("5"));

        // The field text "5" sits between the fixed prefix and the exception's message, which
        // follows a carriage return.
        const QString want = QStringLiteral("Błąd przy wypełnianiu pola liczbowego tekst = 5\rzły kolor");
        ASSERT_EQ(m_boxes.size(), 1) << c.name << ": have " << m_boxes.size() << " boxes, want 1";
        EXPECT_EQ(m_boxes.first(), want) << c.name << ": have \"" << Utf8(m_boxes.first()) << "\", want \""
                                         << Utf8(want) << "\"";
        EXPECT_EQ(m_edit->text(), QStringLiteral("5")) << c.name << ": the text stays as typed";
    }
}

// Any other exception type leaves a direct call to Change() unchanged. Through a real key event it
// is caught instead by the platform's unhandled-error report, which names the handler as the
// object name followed by "Change".
TEST_F(FloateditTest, OtherErrorsPassOnToTheCallerOfChange)
{
    m_edit->setOnChange([](TVEdit*) { throw std::runtime_error("not ours"); });
    // Called directly, with the text still "0" from SetUp, so the runtime_error reaches the test.
    EXPECT_THROW(m_edit->Change(), std::runtime_error);

    // When Qt delivers the change, no exception may leave the slot: the report of unhandled
    // errors takes it, names the handler, and the user continues.
    const QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    // Points the report file at a temporary folder, so the test reads the report it wrote itself.
    platform::setReportFolder(reports.path());
    m_edit->setObjectName(QStringLiteral("alfaEd"));
    QString reported;
    QTimer reportWatcher;
    // The report box is found by its object name, not by type. Its "message" label is read, and it
    // is closed with the continue button so the test can go on.
    QObject::connect(&reportWatcher, &QTimer::timeout, [&] {
        QWidget* box = QApplication::activeModalWidget();
        if (box != nullptr && box->objectName() == QString::fromUtf8(platform::kErrorBoxName)) {
            reported = box->findChild<QLabel*>(QStringLiteral("message"))->text();
            box->findChild<QPushButton*>(QString::fromUtf8(platform::kContinueButtonName))->click();
        }
    });
    reportWatcher.start(10);
    // Keys are typed onto SetUp's "0" without emptying, which is why the text checked afterwards
    // is "01".
    QTest::keyClicks(m_edit, QStringLiteral("1"));
    reportWatcher.stop();

    EXPECT_TRUE(reported.contains(QStringLiteral("not ours"))) << "have \"" << Utf8(reported) << "\"";
    QFile file(platform::reportFilePath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no report file";
    const QString report = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(report.contains(QStringLiteral("alfaEdChange")) && report.contains(QStringLiteral("not ours")))
        << "have report \"" << Utf8(report) << "\"";
    EXPECT_EQ(m_edit->text(), QStringLiteral("01")) << "the text stays as typed";
    // The EConvertError message box must not appear for a foreign exception.
    EXPECT_TRUE(m_boxes.isEmpty()) << "have a message box \"" << Utf8(m_boxes.value(0)) << "\", want none";
}

// setValue rounds to Decimals places and drops trailing zeros, and pads with blanks so the part
// before the separator fills BeforeSep characters. For example, -7,25 with BeforeSep 4 has the two
// characters "-7" before the comma and so gets two leading blanks.
TEST_F(FloateditTest, WritingValueRewritesTheText)
{
    struct Case {
        std::string_view name;
        int8_t beforeSep;
        int8_t decimals;
        long double v;
        QString want; // ␣ stands for a blank
    };
    // Decimals -1 selects the general format, shown giving fifteen significant digits for one
    // third. A value of 0.0000123 with six decimals keeps a seventh so as not to show zero, while
    // 1e-30 still becomes "0".
    const Case kCases[] = {
        {"zero", 0, 6, 0.0L, QStringLiteral("0")},
        {"a whole number", 0, 6, 45.0L, QStringLiteral("45")},
        {"a negative whole number", 0, 6, -90.0L, QStringLiteral("-90")},
        {"a fraction", 0, 6, 12.5L, QStringLiteral("12,5")},
        {"one third", 0, 6, 1.0L / 3, QStringLiteral("0,333333")},
        {"a small number gains a decimal", 0, 6, 0.0000123L, QStringLiteral("0,0000123")},
        {"a negative fraction", 0, 6, -0.5L, QStringLiteral("-0,5")},
        {"rounding up to a whole number", 0, 6, 359.9999999L, QStringLiteral("360")},
        {"a tiny number", 0, 6, 1e-30L, QStringLiteral("0")},
        {"a column: pi", 4, 2, 3.14159L, QStringLiteral("␣␣␣3,14")},
        {"a column: trailing zero dropped", 4, 2, 2.5L, QStringLiteral("␣␣␣2,5")},
        {"a column: a whole number", 4, 2, 42.0L, QStringLiteral("␣␣42")},
        {"a column: zero", 4, 2, 0.0L, QStringLiteral("␣␣␣0")},
        {"a column: a negative number", 4, 2, -7.25L, QStringLiteral("␣␣-7,25")},
        {"the general format", 0, -1, 12.5L, QStringLiteral("12,5")},
        {"the general format: one third", 0, -1, 1.0L / 3, QStringLiteral("0,333333333333333")},
        {"a negative BeforeSep writes without blanks", -1, 2, 3.14159L, QStringLiteral("3,14")},
    };
    const ScopedSeparator scoped(u',');
    for (const Case& c : kCases) {
        m_edit->setBeforeSep(c.beforeSep);
        m_edit->setDecimals(c.decimals);
        m_edit->setValue(c.v);
        QString want = c.want;
        // The table uses a visible marker for blanks; here it becomes the real blank that setValue
        // writes.
        want.replace(QStringLiteral("␣"), QStringLiteral(" "));
        EXPECT_EQ(m_edit->text(), want) << c.name << ": have " << Show(m_edit->text().toStdU16String()) << ", want "
                                        << Show(want.toStdU16String());
    }
}

// Unlike the limit setters, setValue recolours at once: 400 is red and -20 is back to window text.
TEST_F(FloateditTest, WritingValueRecolours)
{
    m_edit->setValue(400);
    EXPECT_EQ(m_edit->FontColor(), clRed) << "400 is beyond 360";
    m_edit->setValue(-20);
    EXPECT_EQ(m_edit->FontColor(), clWindowText);
}

// value() parses the current text. One third written with six decimals reads back as 0.333333, not
// as the long double that was written.
TEST_F(FloateditTest, ValueReadsTheTextNotTheNumberWritten)
{
    const ScopedSeparator scoped(u',');
    m_edit->setValue(1.0L / 3);
    EXPECT_EQ(m_edit->value(), 0.333333L) << "have " << static_cast<double>(m_edit->value());
}

// Property test: 2000 values with log-uniform magnitudes from 1e-8 to 1e9, alternating in sign and
// drawn from a fixed seed, so every run sees the same values.
TEST_F(FloateditTest, AValueWrittenWithSixDecimalsReadsBackAsTheNumberInItsText)
{
    const ScopedSeparator scoped(u',');
    m_edit->setTestMinimum(false);
    m_edit->setTestMaximum(false);
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> decade(-8, 9);
    for (int i = 0; i < 2000; ++i) {
        // Even-numbered iterations give positive values and odd ones negative values.
        const long double v = std::pow(10.0L, static_cast<long double>(decade(random))) * (i % 2 == 0 ? 1 : -1);
        m_edit->setValue(v);
        // The C library reads the same text, with a point, as the oracle.
        std::string text = Utf8(m_edit->text());
        for (char& c : text) {
            c = c == ',' ? '.' : c;
        }
        const long double inText = std::strtold(text.c_str(), nullptr);
        // value() must equal exactly what strtold makes of the same text. The text may differ from
        // v by half a unit in the sixth decimal, plus a relative 1e-15, which at 1e9 adds another
        // 1e-6.
        ASSERT_EQ(m_edit->value(), inText) << "wrote " << static_cast<double>(v) << " as \"" << text << "\"";
        ASSERT_LE(std::fabs(inText - v), 0.5e-6L * (1 + 1e-9L) + std::fabs(v) * 1e-15L)
            << "wrote " << static_cast<double>(v) << " as \"" << text << "\"";
    }
}

// IntValue rounds the parsed value half to even, so 2,5 gives 2 and 3,5 gives 4. Values beyond the
// int32 range clamp to its ends, and text that is no number gives 0. setText skips the key filter,
// so "abc" reaches the parser.
TEST_F(FloateditTest, IntValueRoundsHalfToEven)
{
    struct Case {
        std::string_view name;
        QString text;
        int32_t want;
    };
    const Case kCases[] = {
        {"2,5 goes down to even", QStringLiteral("2,5"), 2},
        {"3,5 goes up to even", QStringLiteral("3,5"), 4},
        {"-2,5 goes to even", QStringLiteral("-2,5"), -2},
        {"2,6 goes to nearest", QStringLiteral("2,6"), 3},
        {"not a number", QStringLiteral("abc"), 0},
        {"beyond the 32-bit range", QStringLiteral("1e20"), std::numeric_limits<int32_t>::max()},
        {"below the 32-bit range", QStringLiteral("-1e20"), std::numeric_limits<int32_t>::min()},
    };
    const ScopedSeparator scoped(u',');
    for (const Case& c : kCases) {
        m_edit->setText(c.text);
        EXPECT_EQ(m_edit->IntValue(), c.want) << c.name << ": have " << m_edit->IntValue() << ", want " << c.want;
    }
}

// Before parsing, each listed extra character that occurs in the text is removed. AddedChars
// collects the listed characters found, once per listing, so "%x%" with the text "5%" yields "%%".
// Listed characters that are absent add nothing.
TEST_F(FloateditTest, ExtraCharactersAreIgnoredWhenReading)
{
    struct Case {
        std::string_view name;
        QString acceptable;
        QString text;
        long double wantValue;
        QString wantAdded;
    };
    const Case kCases[] = {
        {"a percent sign", QStringLiteral("%"), QStringLiteral("50%"), 50.0L, QStringLiteral("%")},
        {"a listed character not in the text", QStringLiteral("%°"), QStringLiteral("50°"), 50.0L,
         QStringLiteral("°")},
        {"a character listed twice is added twice", QStringLiteral("%x%"), QStringLiteral("5%"), 5.0L,
         QStringLiteral("%%")},
        {"removal matches case", QStringLiteral("X"), QStringLiteral("5x"), 0.0L, QString()},
    };
    const ScopedSeparator scoped(u',');
    for (const Case& c : kCases) {
        m_edit->setAcceptableChars(c.acceptable);
        m_edit->setText(c.text);
        EXPECT_EQ(m_edit->value(), c.wantValue)
            << c.name << ": value have " << static_cast<double>(m_edit->value()) << ", want "
            << static_cast<double>(c.wantValue);
        EXPECT_EQ(m_edit->AddedChars(), c.wantAdded)
            << c.name << ": AddedChars have \"" << Utf8(m_edit->AddedChars()) << "\", want \"" << Utf8(c.wantAdded)
            << "\"";
    }
}

TEST_F(FloateditTest, TheGreyedLookSwapsTheBackground)
{
    // Taken before any change so that system colour constants such as clInactiveBorder resolve
    // against the unmodified palette.
    const QPalette system = QApplication::palette(m_edit);
    m_edit->setGrayed(true);
    EXPECT_EQ(m_edit->Color(), clInactiveBorder) << "have " << ShowColor(m_edit->Color());
    EXPECT_EQ(m_edit->palette().color(QPalette::Active, QPalette::Base), toQColor(clInactiveBorder, system));

    // A colour set while greyed is not restored later. Un-greying always returns to clWindow, the
    // colour the field was constructed with.
    m_edit->setColor(clRed);
    m_edit->setGrayed(false);
    EXPECT_EQ(m_edit->Color(), clWindow) << "un-greying restores the construction colour, not the later one";
    EXPECT_EQ(m_edit->palette().color(QPalette::Active, QPalette::Base), toQColor(clWindow, system));

    // A black grey colour is replaced by clBtnFace both when greying and in the stored GrayColor.
    m_edit->setGrayColor(clBlack);
    m_edit->setGrayed(true);
    EXPECT_EQ(m_edit->Color(), clBtnFace) << "a black grey becomes the button face: have " << ShowColor(m_edit->Color());
    EXPECT_EQ(m_edit->GrayColor(), clBtnFace) << "and stays so: have " << ShowColor(m_edit->GrayColor());
}

// setGrayedAndDisabled disables the widget and greys its background, and the disabled palette
// shows the grey as well. The getter reports the control's own enabled flag, not the state it
// inherits from its window.
TEST_F(FloateditTest, GrayedAndDisabledFollowsTheControlsOwnEnabledFlag)
{
    m_edit->setGrayedAndDisabled(true);
    EXPECT_FALSE(m_edit->isEnabled());
    EXPECT_TRUE(m_edit->Grayed());
    EXPECT_EQ(m_edit->palette().color(QPalette::Disabled, QPalette::Base),
              toQColor(clInactiveBorder, QApplication::palette(m_edit)))
        << "a disabled control shows the grey background";

    m_edit->setGrayedAndDisabled(false);
    EXPECT_TRUE(m_edit->isEnabled());
    EXPECT_EQ(m_edit->Color(), clWindow);

    m_edit->setEnabled(false);
    // Disabling directly, without greying, still makes the getter true, because only the control's
    // own flag is read.
    EXPECT_TRUE(m_edit->GrayedAndDisabled()) << "disabled without the greyed look still reads true";
    m_edit->setEnabled(true);
    // Disabling the parent window makes the control effectively disabled, but its own flag stays
    // set, so the getter reads false.
    m_window->setEnabled(false);
    EXPECT_FALSE(m_edit->GrayedAndDisabled()) << "a disabled window does not disable the control itself";
}

} // namespace
} // namespace veltrask::numeric
