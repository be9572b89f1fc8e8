// SPDX-License-Identifier: MIT
// The window's Polish wording of the skew finder's reasons and of load and save warnings, and its help text.
#include "app/window_texts.h"

#include "app/level_line.h"
#include "images/file_formats.h"
#include "platform/core/format_settings.h"

#include <QRegularExpression>

#include <array>
#include <string_view>

namespace veltrask::app {
namespace {

// Pairs the core's English words, which are matched as text, with the window's Polish sentence.
// The sentence is a UTF-16 literal so that QString::fromUtf16 can take it without conversion.
struct Wording {
    std::string_view core; // the core's words (the start of them for a reason with detail)
    const char16_t* window;
};

// The skew finder's reasons (images/skew/find_skew.cpp).
constexpr std::array kSkewReasons{
    Wording{"picture too small", u"obraz jest za mały"},
    Wording{"too little contrast", u"obraz ma za mały kontrast"},
    Wording{"no lines or text", u"na obrazie nie ma linii ani tekstu"},
    Wording{"two different skews", u"na obrazie są dwa różne pochylenia"},
    Wording{"the estimates disagree", u"dwa sposoby pomiaru dają różne kąty"},
};

// What a warning line says was left out (images/map/world_file.cpp); %1 is the file it names.
constexpr std::array kWarnings{
    Wording{": the projection file gives no GeoTIFF keys: ", u"Plik odwzorowania %1 został pominięty: nie daje kluczy GeoTIFF."},
    Wording{": the GeoTIFF position is ignored: ", u"Położenie GeoTIFF w pliku %1 zostało pominięte: jest niepełne lub błędne."},
    Wording{": the world file is ignored: ", u"Plik georeferencji %1 został pominięty: jest błędny."},
    Wording{": the coordinate reference system ",
            u"Układ współrzędnych nie został zapisany przy pliku %1: jego format nie potrafi go wyrazić."},
    // (images/wide_samples.cpp)
    Wording{": the 16-bit values are rounded to 8 bits per channel: ",
            u"Wartości 16-bitowe zostały w pliku %1 zaokrąglone do 8 bitów na kanał: JPEG i BMP nie mieszczą więcej."},
};

// What a warning line says about a picture's colour profile and metadata
// (images/embedded_metadata.h, images/codecs/metadata_reader.cpp).
constexpr std::array kMetadataWarnings{
    Wording{"BMP cannot hold the colour profile", u"Profil kolorów nie został zapisany: format BMP go nie przechowuje."},
    Wording{"BMP cannot hold EXIF, XMP or IPTC metadata",
            u"Metadane EXIF, XMP i IPTC nie zostały zapisane: format BMP ich nie przechowuje."},
    Wording{"PNG cannot hold the IPTC block", u"Blok IPTC nie został zapisany: format PNG go nie przechowuje."},
    Wording{"the EXIF block is too large for a JPEG", u"Blok EXIF nie został zapisany: jest za duży dla pliku JPEG."},
    Wording{"the XMP packet is too large for a JPEG", u"Pakiet XMP nie został zapisany: jest za duży dla pliku JPEG."},
    Wording{"the colour profile is too large for a JPEG", u"Profil kolorów nie został zapisany: jest za duży dla pliku JPEG."},
    Wording{"the IPTC block is too large for a JPEG", u"Blok IPTC nie został zapisany: jest za duży dla pliku JPEG."},
    Wording{"the colour profile is damaged", u"Profil kolorów z pliku został pominięty: jest uszkodzony lub za duży."},
    Wording{"the EXIF block is damaged", u"Blok EXIF z pliku został pominięty: jest uszkodzony lub za duży."},
    Wording{"the XMP packet is damaged", u"Pakiet XMP z pliku został pominięty: jest uszkodzony lub za duży."},
    Wording{"the IPTC block is damaged", u"Blok IPTC z pliku został pominięty: jest uszkodzony lub za duży."},
};

// What an EXIF orientation asks viewers to do (images/rotate/orientation.h), 2 to 8.
constexpr std::array<const char16_t*, 7> kOrientations{
    u"odbicie lustrzane w poziomie",
    u"obrót o 180°",
    u"odbicie lustrzane w pionie",
    u"odbicie względem przekątnej od lewego górnego rogu",
    u"obrót o 90° w prawo",
    u"odbicie względem przekątnej od prawego górnego rogu",
    u"obrót o 90° w lewo",
};

// Why control points place nothing (images/map/control_point_fit.cpp, georeference.cpp); %1
// and %2 are the numbers the core's words name, in their order.
constexpr std::array kPointProblems{
    Wording{"a Helmert fit needs at least", u"Za mało punktów: potrzeba co najmniej %1, a jest %2."},
    Wording{"an affine fit needs at least", u"Za mało punktów: dopasowanie afiniczne potrzebuje co najmniej %1, a jest %2."},
    Wording{"lie on one spot in the picture", u"Punkty %1 i %2 leżą w jednym miejscu obrazu."},
    Wording{"lie on one spot on the map", u"Punkty %1 i %2 mają te same współrzędne."},
    Wording{"lie on one line in the picture", u"Punkty leżą na jednej prostej na obrazie."},
    Wording{"map positions lie on one line", u"Współrzędne punktów leżą na jednej prostej: nie umieszczą obrazu."},
    Wording{"is not a finite number", u"Punkt %1 ma współrzędną, która nie jest liczbą skończoną."},
};

} // namespace

// The coordinate reference system case is tested first and matched by prefix. Every other problem
// is matched against the kPointProblems table, and text matching neither gets a general sentence.
QString controlPointErrorText(const std::string& problem)
{
    constexpr std::string_view systemStart = "the coordinate reference system ";
    constexpr std::string_view systemEnd = " cannot be used";
    if (problem.starts_with(systemStart)) {
        const std::size_t end = problem.find(systemEnd);
        // Takes the text between the prefix and " cannot be used". If that ending is absent, the
        // length is 0 and the name is empty.
        std::string name = problem.substr(systemStart.size(), end == std::string::npos ? 0 : end - systemStart.size());
        // The core quotes a text it was given; the window quotes in its own way.
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        return QStringLiteral("Nie można użyć układu współrzędnych „") + QString::fromStdString(name) +
               QStringLiteral("”: program PROJ go nie zna lub plik jest błędny.");
    }
    // The first entry whose words occur anywhere in the problem wins, so the table's order decides
    // between entries that could both match.
    for (const Wording& wording : kPointProblems) {
        if (problem.find(wording.core) == std::string::npos) {
            continue;
        }
        QString text = QString::fromUtf16(wording.window);
        // The problem's digit runs fill %1, %2 and so on in the order they appear. Each arg call
        // fills the lowest placeholder left, and the loop stops once the numbers run out or the
        // next %n is absent. For "needs at least 3, got 2", %1 becomes 3 and %2 becomes 2.
        static const QRegularExpression number(QStringLiteral("\\d+"));
        auto numbers = number.globalMatch(QString::fromStdString(problem));
        for (int i = 1; numbers.hasNext() && text.contains(QLatin1Char('%') + QString::number(i)); ++i) {
            text = text.arg(numbers.next().captured());
        }
        return text;
    }
    return QStringLiteral("Punkty nie umieszczają obrazu.");
}

// For example, -3.5 with 2 decimals becomes "-3.50", then "−3,50" under a comma separator. Fixed
// notation writes no group separators, so the one '.' replaced is the decimal point.
QString pointNumberText(double value, int decimals)
{
    QString text = QString::number(value, 'f', decimals);
    text.replace(QLatin1Char('.'), QChar(platform::UserDecimalSeparator()));
    if (text.startsWith(QLatin1Char('-'))) {
        text.replace(0, 1, QChar(0x2212));
    }
    return text;
}

// The angle goes to double and through toHundredths before it is formatted to two places. The
// result then gets the same separator and minus-sign swap as pointNumberText.
QString degreesText(long double angleDegrees)
{
    QString text = QString::number(toHundredths(static_cast<double>(angleDegrees)), 'f', 2);
    text.replace(QLatin1Char('.'), QChar(platform::UserDecimalSeparator()));
    if (text.startsWith(QLatin1Char('-'))) {
        text.replace(0, 1, QChar(0x2212));
    }
    return text + QStringLiteral("°");
}

QString skewReasonText(const std::string& reason)
{
    for (const Wording& wording : kSkewReasons) {
        // A prefix match, because a reason may carry detail after the core's words. Any unlisted
        // reason falls through to the general phrase below.
        if (std::string_view(reason).starts_with(wording.core)) {
            return QString::fromUtf16(wording.window);
        }
    }
    return QStringLiteral("pochylenie nie jest pewne");
}

// Cuts the warning at each "; " and gives one line per piece. For "a.tif: the world file is
// ignored: x; BMP cannot hold the colour profile" that is two lines. An empty warning gives an
// empty list, and a trailing "; " adds no line.
QStringList warningTexts(const std::string& warning)
{
    QStringList lines;
    std::string_view rest = warning;
    while (!rest.empty()) {
        const std::size_t end = rest.find("; ");
        const std::string_view line = rest.substr(0, end);
        // With no further separator the rest is emptied, which ends the loop after this piece.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        QString text;
        // Metadata wordings name no file, so they are matched by prefix alone and tried before the
        // file wordings.
        for (const Wording& wording : kMetadataWarnings) {
            if (line.starts_with(wording.core)) {
                text = QString::fromUtf16(wording.window);
                break;
            }
        }
        // The isEmpty test skips the whole file table once a metadata wording has matched.
        for (const Wording& wording : kWarnings) {
            if (!text.isEmpty()) {
                break;
            }
            if (const std::size_t at = line.find(wording.core); at != std::string_view::npos) {
                // Everything before the core's words is taken as the file name, in the local 8-bit
                // encoding. The core starts with ": ", so the colon after the name is left out:
                // "C:\a.tif: the world file is ignored: …" names "C:\a.tif".
                const QString file = QString::fromLocal8Bit(line.data(), static_cast<qsizetype>(at));
                text = QString::fromUtf16(wording.window).arg(QStringLiteral("„") + file + QStringLiteral("”"));
                break;
            }
        }
        // A piece matching no wording still gets a line of its own, so the count of lines always
        // equals the count of pieces.
        lines.append(text.isEmpty() ? QStringLiteral("Nie wszystko z pliku zostało zachowane.") : text);
    }
    return lines;
}

QString orientationStatusText(int orientation)
{
    // Orientation 1 and values outside 2..8 give an empty text. The range check keeps the index
    // below within the table's seven entries.
    if (orientation < 2 || orientation > 8) {
        return {};
    }
    // Orientation 2 reads entry 0 and orientation 8 reads entry 6.
    return QStringLiteral("Plik prosi o pokazanie go tak: ") +
           QString::fromUtf16(kOrientations[static_cast<std::size_t>(orientation - 2)]) +
           QStringLiteral(" (orientacja EXIF); pokazano i obracano go tak, jak jest zapisany.");
}

QString helpText()
{
    // The types a save writes (%1) come from the output-type table.
    const QString text = QStringLiteral(
        "Polecenia\n"
        "  Obróć – obraca plik z dysku o „Kąt obrotu” (dodatni: zgodnie z ruchem wskazówek zegara).\n"
        "  Zapisz – zapisuje wynik obrotu jako %1.\n"
        "  Ctrl+K – wykrywa kąt pochylenia pliku i wpisuje go w „Kąt obrotu”.\n"
        "  Esc lub „Przerwij” – przerywa wczytywanie, obracanie, zapisywanie lub wykrywanie kąta.\n"
        "\n"
        "Podgląd\n"
        "  Przeciągnięcie – przesuwa obraz; kółko – przewija (z Shift w poziomie); strzałki, PgUp, PgDn.\n"
        "  Ctrl + kółko – powiększa lub pomniejsza w miejscu wskaźnika (od 1/16 do 16 razy).\n"
        "  + i - – powiększa i pomniejsza; 0 – rozmiar własny 1:1.\n"
        "  F lub podwójne kliknięcie – cały obraz w oknie i z powrotem.\n"
        "  Shift + przeciągnięcie – linia wzdłuż czegoś, co ma być poziome lub pionowe: jej kąt trafia\n"
        "    do „Kąt obrotu”, na wyniku obrotu razem z obrotem, który wynik już ma. Lupa pokazuje\n"
        "    koniec linii; z Ctrl koniec przesuwa się o dziesiątą część ruchu wskaźnika.\n"
        "  Ctrl+G – punkty kontrolne: kliknięcie (przytrzymane, z lupą) stawia punkt i pyta o jego X i Y,\n"
        "    przeciągnięcie punktu go przesuwa, Delete usuwa zaznaczony; lista pokazuje odchyłki.\n"
        "  Prawy przycisk – menu podglądu.\n"
        "  F1 – ta pomoc.");
    // Fills %1 with every output type's name joined by " lub ", so the help follows the
    // output-type table.
    return text.arg(QString::fromStdString(images::outputTypeNames(images::everyOutputType(), " lub ")));
}

} // namespace veltrask::app
