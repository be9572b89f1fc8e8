// SPDX-License-Identifier: MIT
// TForm1: builds the main window, and chooses, checks and previews the image file.
#include "app/veltrask_u.h"

#include "app/glyphs.h"
#include "app/image_view.h"
#include "app/status_bar.h"
#include "images/image_file.h"
#include "platform/application.h"
#include "platform/error_report.h"
#include "platform/file_name_edit.h"
#include "platform/message_box.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <string>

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
    return QString::fromStdString(images::FileExtension(fileName.toStdString()));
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
    fn->SetButtonGlyph(BrowseGlyph());

    ObróćBtn = glyphButton(this, "ObróćBtn", QStringLiteral("Obróć"), RotateGlyph(), 632);
    SaveBtn = glyphButton(this, "SaveBtn", QStringLiteral("Zapisz"), SaveGlyph(), 783);
    CloseBtn = glyphButton(this, "CloseBtn", QStringLiteral("Zamknij"), CloseGlyph(), 935);
    ObróćBtn->setEnabled(false);
    SaveBtn->setEnabled(false);

    rys = new TImage(this);
    rys->setObjectName(QStringLiteral("rys"));

    StatusBar1 = new TStatusBar({500, 300, 200}, this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->SetPanelText(2, QString::fromUtf8(platform::kProgramName) + QLatin1Char(' ') +
                                    platform::ProgramVersion() + QStringLiteral(" – obrót obrazów"));

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(kTimerIntervalMs);

    // The place between fn and ObróćBtn (454..588) is kept for the angle field and its labels.
    setTabOrder(fn, ObróćBtn);
    setTabOrder(ObróćBtn, SaveBtn);
    setTabOrder(SaveBtn, CloseBtn);

    connect(fn, &platform::TFilenameEdit::Change, this, [this] { guarded("fnChange", [this] { fnChange(); }); });
    fn->OnButtonClick = [this] { fnButtonClick(); };
    connect(Timer1, &QTimer::timeout, this, [this] { guarded("Timer1Timer", [this] { Timer1Timer(); }); });
    connect(ObróćBtn, &QPushButton::clicked, this, [this] { guarded("ObróćBtnClick", [this] { ObróćBtnClick(); }); });
    connect(SaveBtn, &QPushButton::clicked, this, [this] { guarded("SaveBtnClick", [this] { SaveBtnClick(); }); });
    connect(CloseBtn, &QPushButton::clicked, this, [this] { guarded("CloseBtnClick", [this] { CloseBtnClick(); }); });

    if (const QScreen* desktop = screen()) {
        const QRect available = desktop->availableGeometry();
        move(available.center() - rect().center());
    }

    placeDockedControls();
    Timer1->start();
    FormCreate(arguments);
}

TForm1::~TForm1()
{
    FormDestroy();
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
    if (platform::IsExistingFile(fn->FileName())) {
        zmiana = false;
        ShowChosenFile();
    }
}

void TForm1::Timer1Timer()
{
    if (zmiana) {
        // Cleared before anything modal can open, so that ticks arriving while a box is open
        // find nothing to do and a failure is reported once.
        zmiana = false;
        ShowChosenFile();
    }
}

void TForm1::ObróćBtnClick()
{
    // FIXME: the rotate command.
}

void TForm1::SaveBtnClick()
{
    // FIXME: the save command.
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
    if (!platform::IsExistingFile(name)) {
        rys->Clear();
        return;
    }
    rys->LoadFromFile(name);
    StatusBar1->SetPanelText(0, QStringLiteral("Plik: ") + name + QStringLiteral("  rozmiar: ") +
                                    QString::number(rys->Picture().Width()) + QStringLiteral(" x ") +
                                    QString::number(rys->Picture().Height()) + QStringLiteral("  pikseli."));
    ObróćBtn->setEnabled(true);
    SaveBtn->setEnabled(true);
}

bool TForm1::IsAcceptedExtension(const QString& fileName)
{
    std::string extension = images::FileExtension(fileName.toStdString());
    // Plain A to Z upper-casing is all the accepted extensions need.
    for (char& c : extension) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    if (!extension.empty() && extension.front() == '.') {
        extension.erase(0, 1);
    }
    return extension == "BMP" || extension == "JPG" || extension == "JPEG" || extension == "PNG" ||
           extension.starts_with("TIF");
}

} // namespace veltrask::app
