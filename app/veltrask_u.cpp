// SPDX-License-Identifier: MIT
// TForm1: builds the main window, chooses, checks and previews the image file, and turns and saves it.
#include "app/veltrask_u.h"

#include "app/command_guard.h"
#include "app/glyphs.h"
#include "app/image_view.h"
#include "app/level_line.h"
#include "app/preview_menu.h"
#include "app/progress_display.h"
#include "app/status_bar.h"
#include "app/window_layout.h"
#include "app/window_texts.h"
#include "images/file_formats.h"
#include "images/map/map_file.h"
#include "images/map/transparent_fill.h"
#include "images/rotate/orientation.h"
#include "images/skew/find_skew.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "platform/qt/application.h"
#include "platform/qt/cursor.h"
#include "platform/qt/error_report.h"
#include "platform/qt/file_name_edit.h"
#include "platform/qt/message_box.h"
#include "platform/qt/save_dialog.h"

#include <QAction>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace veltrask::app {
namespace {

using platform::guarded;

// Margins of the preview inside the client area: left, top, right, and above the status bar.
constexpr int kPreviewLeft = 16;
constexpr int kPreviewTop = 75;
constexpr int kPreviewRight = 16;
constexpr int kPreviewBottom = 3;
constexpr int kStatusBarHeight = 19;

QPushButton* glyphButton(QWidget* parent, const char* name, const QString& caption, const QIcon& glyph, int left)
{
    auto* button = new QPushButton(glyph, caption, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setIconSize(QSize(20, 20));
    button->setGeometry(left, 31, 89, 25);
    return button;
}

QString extensionOf(const QString& fileName)
{
    return QString::fromStdString(images::fileExtension(fileName.toStdString()));
}

bool isFolderSeparator(QChar c)
{
    return c == QLatin1Char('\\') || c == QLatin1Char('/') || c == QLatin1Char(':');
}

// The folder part of a file name: everything up to its last backslash, slash or colon, without
// a trailing separator, except where dropping it would name another folder: after a colon (the
// drive root C:\ stays whole) and as the name's first character (the root folder / stays
// whole). Empty when the name has no folder part.
QString folderOf(const QString& fileName)
{
    qsizetype last = fileName.size() - 1;
    while (last >= 0 && !isFolderSeparator(fileName[last])) {
        --last;
    }
    if (last < 0) {
        return {};
    }
    const bool keepSeparator =
        fileName[last] == QLatin1Char(':') || last == 0 || fileName[last - 1] == QLatin1Char(':');
    return fileName.left(keepSeparator ? last + 1 : last);
}

/// The status panel's note on a file that asks viewers to turn or mirror it: "  " and the text,
/// or nothing.
QString orientationNote(const images::TPicture& picture)
{
    const images::TGraphic* graphic = picture.Graphic();
    const QString text = graphic != nullptr ? orientationStatusText(images::pictureOrientation(graphic->bitmap)) : QString();
    return text.isEmpty() ? text : QStringLiteral("  ") + text;
}

} // namespace

QFont TForm1::DesignFont()
{
    QFont font;
    font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(12);
    return font;
}

TForm1::TForm1(const QStringList& arguments, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Veltrask"));
    setFont(DesignFont());
    setBackgroundRole(QPalette::Button);
    setAutoFillBackground(true);
    resize(kClientWidth, kClientHeight);

    Label1 = new QLabel(QStringLiteral("Nazwa pliku"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    // The label sizes itself to its text, as a label does when the font is wider than Tahoma.
    Label1->setGeometry(16, 9, std::max(63, Label1->sizeHint().width()), 14);

    fn = new platform::TFilenameEdit(this);
    fn->setObjectName(QStringLiteral("fn"));
    fn->setGeometry(16, 31, 409, 22);
    fn->SetFilter(QString::fromUtf16(kFileFilter));
    fn->SetButtonGlyph(browseGlyph());

    Label3 = new QLabel(QStringLiteral("Kąt obrotu"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    Label3->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // A right-aligned label that needs more room grows to the left, so that its text still ends
    // next to the angle field.
    const int label3Width = std::max(59, Label3->sizeHint().width());
    Label3->setGeometry(454 + 59 - label3Width, 31, label3Width, 14);

    alfaEd = new numeric::TVEdit(this);
    alfaEd->setObjectName(QStringLiteral("alfaEd"));
    alfaEd->setGeometry(519, 31, 57, 22);
    alfaEd->setBeforeSep(0);
    alfaEd->setDecimals(6);
    alfaEd->setGrayed(false);
    alfaEd->setGrayColor(clInactiveBorder);
    alfaEd->setTestMinimum(true);
    alfaEd->setTestMaximum(true);
    alfaEd->setMinimum(-360);
    alfaEd->setMaximum(360);
    alfaEd->setPositiveNumber(false);
    // Set after the limits, so that the field's colour is worked out with them in force.
    alfaEd->setText(QStringLiteral("0"));

    Label4 = new QLabel(QStringLiteral("°"), this);
    Label4->setObjectName(QStringLiteral("Label4"));
    Label4->setGeometry(582, 31, std::max(6, Label4->sizeHint().width()), 14);

    ObróćBtn = glyphButton(this, "ObróćBtn", QStringLiteral("Obróć"), rotateGlyph(), 632);
    SaveBtn = glyphButton(this, "SaveBtn", QStringLiteral("Zapisz"), saveGlyph(), 783);
    CloseBtn = glyphButton(this, "CloseBtn", QStringLiteral("Zamknij"), closeGlyph(), 935);
    ObróćBtn->setEnabled(false);
    SaveBtn->setEnabled(false);

    rys = new TImage(this);
    rys->setObjectName(QStringLiteral("rys"));
    rys->OnLevelLine = [this](double angleDegrees) {
        guarded("rysLevelLine", [this, angleDegrees] { rysLevelLine(angleDegrees); });
    };
    // The entry belongs to the preview, whose context menu lists it; its shortcut works
    // anywhere in the window, except in a text box that takes Ctrl+K for itself.
    WykryjKątItem = new QAction(QStringLiteral("Wykryj kąt pochylenia"), rys);
    WykryjKątItem->setObjectName(QStringLiteral("WykryjKątItem"));
    WykryjKątItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_K));
    WykryjKątItem->setShortcutContext(Qt::WindowShortcut);
    WykryjKątItem->setEnabled(false);
    rys->addAction(WykryjKątItem);
    PrzezroczysteNarożnikiItem = new QAction(QStringLiteral("Przezroczyste narożniki"), rys);
    PrzezroczysteNarożnikiItem->setObjectName(QStringLiteral("PrzezroczysteNarożnikiItem"));
    PrzezroczysteNarożnikiItem->setCheckable(true);
    PrzezroczysteNarożnikiItem->setChecked(false);
    PrzezroczysteNarożnikiItem->setEnabled(false);
    rys->addAction(PrzezroczysteNarożnikiItem);
    rys->setContextMenuPolicy(Qt::ActionsContextMenu);
    rys->OnZoomChanged = [this] { showZoom(); };

    PrzerwijItem = new QAction(QStringLiteral("Przerwij"), this);
    PrzerwijItem->setObjectName(QStringLiteral("PrzerwijItem"));
    PrzerwijItem->setShortcut(QKeySequence(Qt::Key_Escape));
    PrzerwijItem->setShortcutContext(Qt::WindowShortcut);
    PrzerwijItem->setEnabled(false);
    addAction(PrzerwijItem);
    PomocItem = new QAction(QStringLiteral("Pomoc"), this);
    PomocItem->setObjectName(QStringLiteral("PomocItem"));
    PomocItem->setShortcut(QKeySequence(Qt::Key_F1));
    PomocItem->setShortcutContext(Qt::WindowShortcut);
    addAction(PomocItem);
    createPointMode();
    addGestureEntries(*rys, PomocItem);

    StatusBar1 = new TStatusBar({500, 300, 200}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->SetPanelText(2, QString::fromUtf8(platform::kProgramName) + QLatin1Char(' ') +
                                    platform::programVersion() + QStringLiteral(" – obrót obrazów"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerIntervalMs);

    setTabOrder(fn, alfaEd);
    setTabOrder(alfaEd, ObróćBtn);
    setTabOrder(ObróćBtn, SaveBtn);
    setTabOrder(SaveBtn, CloseBtn);

    connect(fn, &platform::TFilenameEdit::Change, this, [this] { guarded("fnChange", [this] { fnChange(); }); });
    fn->OnButtonClick = [this] { fnButtonClick(); };
    connect(Timer1, &QTimer::timeout, this, [this] { guarded("Timer1Timer", [this] { Timer1Timer(); }); });
    connect(ObróćBtn, &QPushButton::clicked, this, [this] { guarded("ObróćBtnClick", [this] { ObróćBtnClick(); }); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { guarded("SaveBtnClick", [this] { SaveBtnClick(); }); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { guarded("CloseBtnClick", [this] { CloseBtnClick(); }); });
    connect(WykryjKątItem, &QAction::triggered, this,
            [this] { guarded("WykryjKątItemClick", [this] { WykryjKątItemClick(); }); });
    connect(PrzerwijItem, &QAction::triggered, this, [this] { guarded("PrzerwijItemClick", [this] { PrzerwijItemClick(); }); });
    connect(StatusBar1->StopButton(), &QPushButton::clicked, this,
            [this] { guarded("PrzerwijItemClick", [this] { PrzerwijItemClick(); }); });
    connect(PomocItem, &QAction::triggered, this, [this] { guarded("PomocItemClick", [this] { PomocItemClick(); }); });

    if (const QScreen* desktop = screen()) {
        const QRect available = desktop->availableGeometry();
        move(available.center() - rect().center());
    }
    showZoom();

    placeDockedControls();
    Timer1->start();
    FormCreate(arguments);
}

TForm1::~TForm1()
{
    FormDestroy();
}

void TForm1::FitToScreen()
{
    if (const QScreen* desktop = screen()) {
        const QRect place = windowPlace(desktop->availableGeometry(), QSize(kClientWidth, kClientHeight));
        resize(place.size());
        move(place.topLeft());
    }
}

void TForm1::resizeEvent(QResizeEvent* /*event*/)
{
    placeDockedControls();
}

void TForm1::paintEvent(QPaintEvent* /*event*/)
{
    // A hairline just outside the preview marks its place also while it shows nothing; the
    // preview itself stays exactly where its margins put it.
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(rys->geometry().adjusted(-1, -1, 0, 0));
}

void TForm1::placeDockedControls()
{
    placeTopRow({fn, Label3, alfaEd, Label4, ObróćBtn, SaveBtn, CloseBtn}, width());
    const int statusTop = height() - kStatusBarHeight;
    StatusBar1->setGeometry(0, statusTop, width(), kStatusBarHeight);
    rys->setGeometry(kPreviewLeft, kPreviewTop, std::max(0, width() - kPreviewLeft - kPreviewRight),
                     std::max(0, statusTop - kPreviewBottom - kPreviewTop));
}

void TForm1::FormCreate(const QStringList& arguments)
{
    // A name the box refuses is reported, and the window still opens with an empty box.
    guarded("FormCreate", [&] {
        if (!arguments.isEmpty()) {
            fn->SetFileName(arguments.constFirst());
        }
    });
    obraz = std::make_unique<images::TPicture>();
    dest = std::make_unique<images::TBitmap>();
}

void TForm1::FormDestroy()
{
    Timer1->stop();
    obraz.reset();
    dest.reset();
}

void TForm1::fnChange()
{
    zmiana = true;
    StatusBar1->SetPanelText(1, QString());
}

void TForm1::fnButtonClick()
{
    // Runs before the browse dialog opens, with the name the box held before the press.
    if (platform::isExistingFile(fn->FileName())) {
        zmiana = false;
        ShowChosenFile();
    }
}

void TForm1::Timer1Timer()
{
    // A change made before a command began is dealt with once the command is over.
    if (zmiana && !Busy()) {
        // Cleared before anything modal can open, so that ticks arriving while a box is open
        // find nothing to do and a failure is reported once.
        zmiana = false;
        ShowChosenFile();
    }
}

void TForm1::ObróćBtnClick()
{
    // An angle of 0 (or a text that reads as none) turns nothing, so nothing is read either.
    const long double angleDegrees = alfaEd->value();
    if (angleDegrees == 0) {
        return;
    }
    if (!std::isfinite(angleDegrees)) {
        platform::MessageDlg(QStringLiteral("Kąt obrotu „") + alfaEd->text() + QStringLiteral("” nie jest liczbą skończoną."),
                             platform::MsgDlgType::Warning, platform::mbOK, {}, this);
        return;
    }
    const auto command = guardCommand();
    // Every run starts again from the file as it is stored, never from the result on show. A
    // failed load leaves `obraz` as it was and goes straight to the report, before the cursor
    // or anything else has changed.
    if (!loadChosenFile()) {
        return;
    }
    const std::filesystem::path path = toPath(fn->FileName());
    const QString sizeBefore = StatusBar1->PanelText(1);

    platform::Screen().SetCursor(platform::TCursor::crHourGlass);
    try {
        images::TBitmap work;
        obraz->AssignTo(work);
        // The map's position comes with the picture and from the files beside it. A sidecar that
        // cannot be used is left out of the result, and the user is told once the turn is done.
        std::string sidecarWarning;
        // After "Obróć na północ" the position is the control points' own, in their system.
        const NorthUpTurn* northUp = northUpTurn(angleDegrees);
        const images::MapPosition sourcePosition =
            northUp ? northUp->position : images::mapPositionOf(*obraz, path, sidecarWarning);
        // The angle field counts clockwise, as the command line's --angle does; the map job turns
        // by the same rule. The result replaces `dest` only once it is whole: stopped, the
        // window stays as it was.
        const bool transparent = PrzezroczysteNarożnikiItem->isChecked();
        images::TurnedMap turned;
        bool finished = false;
        try {
            finished = runWork(QStringLiteral("Obracanie…"), [&](images::Progress& progress) {
                turned = images::turnMap(work, sourcePosition, angleDegrees, &progress, transparent);
            });
        } catch (...) {
            dest->SetWidth(0);
            dest->SetHeight(0);
            m_destPosition = {};
            m_destTransparent = false;
            throw;
        }
        if (!finished) {
            platform::Screen().SetCursor(platform::TCursor::crDefault);
            StatusBar1->SetPanelText(1, sizeBefore);
            ShowMessage(QStringLiteral("Przerwano obracanie."));
            return;
        }
        if (northUp && northUp->pixelSize && turned.position.affine) {
            turned.position.affine = images::northUpAffine(*turned.position.affine, *northUp->pixelSize);
        }
        *dest = std::move(turned.bitmap);
        m_destPosition = std::move(turned.position);
        m_destTransparent = transparent;
        m_destTurnDegrees = angleDegrees;
        // The preview is replaced only now, so that a failure above leaves it showing what it did.
        // Transparent corners show as transparent there too, those of palette pictures included.
        rys->ShowBitmap(*dest, transparent, static_cast<double>(angleDegrees));
        finishRotation();
        ShowMessage(QStringLiteral("Obrócono o ") + degreesText(angleDegrees) + QStringLiteral(": ") +
                    QFileInfo(fn->FileName()).fileName());
        if (!sidecarWarning.empty()) {
            showWarning(QStringLiteral("Obrócono, ale nie wszystko z pliku zostało zachowane"), sidecarWarning);
        }
    } catch (...) {
        // The cursor and panel 1 are put right first; the error then goes on to the report.
        finishRotation();
        throw;
    }
}

bool TForm1::loadChosenFile()
{
    // Where the preview or `obraz` already holds the file as it is stored now (same name,
    // device, inode, size and time), its image is what a load would give, so it is taken,
    // sharing its pixels, instead of decoding the file a second time: a large map then costs
    // its pixels once, not twice.
    const std::filesystem::path path = toPath(fn->FileName());
    if (rys->Picture().HoldsUnchangedFile(path)) {
        obraz->Assign(rys->Picture());
    } else if (!obraz->HoldsUnchangedFile(path)) {
        // Read into a picture of its own, which becomes `obraz` only when whole.
        images::TPicture loaded;
        if (!runWork(QStringLiteral("Wczytywanie…"), [&](images::Progress& progress) { loaded.LoadFromFile(path, &progress); })) {
            ShowMessage(QStringLiteral("Przerwano wczytywanie."));
            return false;
        }
        obraz->Assign(loaded);
    }
    return true;
}

void TForm1::setAngle(double angleDegrees)
{
    alfaEd->setValue(toHundredths(angleDegrees));
}

void TForm1::rysLevelLine(double angleDegrees)
{
    // "Obróć" starts from the file: a line drawn on a result already turned measures what is
    // left, so the field gets that together with the turn the result has.
    const double shownTurn = rys->ShownTurn();
    const double total = angleDegrees + shownTurn;
    setAngle(total);
    if (shownTurn != 0) {
        ShowMessage(QStringLiteral("Zmierzono na wyniku obrotu o ") + degreesText(shownTurn) + QStringLiteral(": razem ") +
                    degreesText(total));
    } else {
        ShowMessage(QStringLiteral("Zmierzono na pliku: ") + degreesText(total));
    }
}

void TForm1::WykryjKątItemClick()
{
    const auto command = guardCommand();
    // The angle is found for the picture the next "Obróć" turns: the file as it is stored, not
    // a result on show, which has been turned already and would give the wrong answer to add.
    if (!loadChosenFile()) {
        return;
    }
    images::TBitmap picture;
    obraz->AssignTo(picture);
    const QString name = QFileInfo(fn->FileName()).fileName();
    platform::Screen().SetCursor(platform::TCursor::crHourGlass);
    images::SkewResult found;
    bool finished = false;
    try {
        finished = runWork(QStringLiteral("Wykrywanie kąta…"), [&](images::Progress& progress) {
            found = images::findSkew(picture, {.progress = &progress});
        });
    } catch (...) {
        platform::Screen().SetCursor(platform::TCursor::crDefault);
        throw;
    }
    platform::Screen().SetCursor(platform::TCursor::crDefault);
    if (!finished) {
        ShowMessage(QStringLiteral("Przerwano wykrywanie kąta."));
        return;
    }
    if (!found.angleDegrees) {
        ShowMessage(QStringLiteral("Nie znaleziono kąta w pliku ") + name + QStringLiteral(": ") +
                    skewReasonText(found.reason) + QLatin1Char('.'));
        platform::MessageDlg(QStringLiteral("Nie znaleziono kąta pochylenia."), platform::MsgDlgType::Information,
                             platform::mbOK, {}, this);
        return;
    }
    setAngle(*found.angleDegrees);
    ShowMessage(QStringLiteral("Znaleziony kąt: ") + degreesText(*found.angleDegrees) + QStringLiteral(" (plik ") + name +
                QLatin1Char(')'));
}

void TForm1::finishRotation()
{
    platform::Screen().SetCursor(platform::TCursor::crDefault);
    StatusBar1->SetPanelText(1, QStringLiteral("Rozmiar wynikowy= ") + QString::number(dest->Width()) +
                                    QStringLiteral(" x ") + QString::number(dest->Height()) +
                                    QStringLiteral(" pikseli."));
}

void TForm1::SaveBtnClick()
{
    // Before the first rotation there is nothing to save. Writing the empty result would give a
    // file of no image at all in place of whatever the chosen name held, so the user is told
    // before being asked for a name.
    if (dest->Empty()) {
        platform::MessageDlg(QStringLiteral("Brak obrazu do zapisania: najpierw obróć obraz przyciskiem „Obróć”."),
                             platform::MsgDlgType::Information, platform::mbOK, {}, this);
        return;
    }

    platform::SaveDialogRequest request;
    request.nameFilters = platform::nameFiltersFromFilter(QString::fromUtf16(kSaveFilter));
    request.filterIndex = 1;
    request.startFolder = folderOf(fn->FileName());
    // No default suffix: the command itself appends the chosen type's extension, in upper case,
    // to a name given without one, and leaves every other name exactly as given.
    request.defaultSuffix.clear();
    request.confirmOverwrite = false;
    request.resizable = true;
    platform::QtSaveDialogProvider qtDialog;
    platform::SaveDialogProvider& dialog = m_saveDialogProvider ? *m_saveDialogProvider : qtDialog;
    const std::optional<platform::SaveDialogResult> chosen = dialog.run(request, this);
    if (!chosen) {
        return;
    }

    // The extension decides the format; any extension the writers do not know gets JPEG data
    // under exactly the name given. Only a name without one takes the chosen type, and its
    // default extension in upper case.
    const images::SaveTarget target = images::saveTargetForName(chosen->path.toStdString(), chosen->filterIndex);
    const QString name = QString::fromStdString(target.name);
    const QString typeName = QString::fromStdString(images::upperAscii(images::defaultExtension(target.type)));
    // Transparent corners written as JPEG or BMP would become colour that GIS programs count as
    // data; the save is refused, before anything is written, in the window's words.
    if (m_destTransparent && !images::holdsTransparency(target.type)) {
        platform::MessageDlg(QStringLiteral("Nie zapisano „") + name + QStringLiteral("”: ") + typeName +
                                 QStringLiteral(" nie ma przezroczystości, a wynik ma przezroczyste narożniki. "
                                                "Zapisz go jako ") +
                                 QString::fromStdString(images::typesWithTransparency(" lub ")) + QLatin1Char('.'),
                             platform::MsgDlgType::Warning, platform::mbOK, {}, this);
        return;
    }
    // The writer follows links, refuses a read-only target before encoding, and replaces the file
    // so that a failure of any kind, a stop included, leaves an existing file as it was and no
    // temporary file behind (images/files/file_writer.h). The position goes beside the picture,
    // as a world file of its format; a coordinate reference system the files beside it cannot
    // express is left out, and the user is told once the picture is saved.
    const auto command = guardCommand();
    std::string warning;
    if (!runWork(QStringLiteral("Zapisywanie…"), [&](images::Progress& progress) {
            warning = images::saveMap(*dest, m_destPosition, toPath(name), target.type, {.progress = &progress});
        })) {
        ShowMessage(QStringLiteral("Przerwano zapisywanie: ") + QFileInfo(name).fileName() + QStringLiteral(" nie powstał."));
        return;
    }
    ShowMessage(QStringLiteral("Zapisano: ") + QFileInfo(name).fileName() + QStringLiteral(" (") + typeName + QLatin1Char(')'));
    if (!warning.empty()) {
        showWarning(QStringLiteral("Zapisano „") + QFileInfo(name).fileName() +
                        QStringLiteral("”, ale nie wszystko zostało zachowane"),
                    warning);
    }
}

void TForm1::CloseBtnClick()
{
    close();
}

void TForm1::ShowChosenFile()
{
    const QString name = fn->FileName();
    if (!IsAcceptedExtension(name)) {
        zmiana = false;
        platform::MessageDlg(QStringLiteral("Plik ma rozszerzenie (") + extensionOf(name) +
                                 QStringLiteral(") nie obsługiwane przez aplikację"),
                             platform::MsgDlgType::Custom, platform::mbOK, QStringLiteral("Niewłaściwy typ pliku"),
                             this);
        return;
    }
    if (!platform::isExistingFile(name)) {
        rys->Clear();
        return;
    }
    // Read into a picture of its own, which the preview shows only when whole: stopped or
    // failed, the preview keeps what it showed.
    images::TPicture loaded;
    std::string warning;
    if (!runWork(QStringLiteral("Wczytywanie…"), [&](images::Progress& progress) {
            loaded.LoadFromFile(toPath(name), &progress);
            images::mapPositionOf(loaded, toPath(name), warning);
            const std::string& metadataWarning = loaded.Graphic()->metadataWarning;
            warning = metadataWarning.empty() ? warning : warning.empty() ? metadataWarning : metadataWarning + "; " + warning;
        })) {
        ShowMessage(QStringLiteral("Przerwano wczytywanie: ") + QFileInfo(name).fileName());
        return;
    }
    rys->ShowPicture(loaded);
    pointsFileShown(name);
    // A TIFF of several pages (an atlas, a book) shows its first page, and says so.
    const std::int32_t pages = loaded.Graphic() != nullptr ? loaded.Graphic()->pages : 1;
    const QString pageText =
        pages > 1 ? QStringLiteral("strona 1 z ") + QString::number(pages) : QString();
    ShowMessage(QStringLiteral("Wczytano: ") + QFileInfo(name).fileName() +
                (pageText.isEmpty() ? QString() : QStringLiteral(", ") + pageText));
    StatusBar1->SetPanelText(0, QStringLiteral("Plik: ") + name + QStringLiteral("  rozmiar: ") +
                                    QString::number(rys->Picture().Width()) + QStringLiteral(" x ") +
                                    QString::number(rys->Picture().Height()) + QStringLiteral("  pikseli.") +
                                    (pageText.isEmpty() ? QString() : QStringLiteral("  ") + pageText) +
                                    orientationNote(loaded));
    ObróćBtn->setEnabled(true);
    SaveBtn->setEnabled(true);
    WykryjKątItem->setEnabled(true);
    PrzezroczysteNarożnikiItem->setEnabled(true);
    if (!warning.empty()) {
        showWarning(QStringLiteral("Wczytano „") + QFileInfo(name).fileName() +
                        QStringLiteral("”, ale nie wszystko z plików obok zostanie zachowane"),
                    warning);
    }
}

bool TForm1::IsAcceptedExtension(const QString& fileName)
{
    const std::string extension = images::fileExtension(fileName.toStdString());
    return !extension.empty() && images::isAcceptedExtension(std::string_view(extension).substr(1));
}

} // namespace veltrask::app
