// SPDX-License-Identifier: MIT
// TForm1: the main window with its controls, the choice and preview of a file, and its commands.
#pragma once

#include "images/bitmap.h"
#include "images/picture.h"
#include "images/map/georeference.h"
#include "images/map/world_file.h"

#include <QFont>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QLabel;
class QPushButton;
class QTimer;

namespace veltrask::numeric {
class TVEdit;
}

namespace veltrask::platform {
class SaveDialogProvider;
class TFilenameEdit;
}

namespace veltrask::images {
class Progress;
}

namespace veltrask::app {

class CommandGuard;
class TControlPointsPanel;
class TImage;
class TPointMarkers;
class TStatusBar;

/// The filter of the browse dialog: description, then patterns, the first entry preselected.
inline constexpr char16_t kFileFilter[] =
    u"Pliki graficzne  bmp,png,jpg,tif|*.bmp;*.jpg*;*.jpeg;*.png;*.tif*|Pliki JPEG|*.jpg|Pliki PNG|*.png|"
    u"Pliki TIFF|*.tif*|Plik BMP|*.bmp";

/// The filter of the save dialog; the position of a type in it (from 1) is the type's index.
inline constexpr char16_t kSaveFilter[] = u"Pliki JPG|*.jpg|Pliki PNG|*.png|Pliki BMP|*.bmp|Obraz TIFF|*.tif";

/// The window's design values.
inline constexpr int kClientWidth = 1055;
inline constexpr int kClientHeight = 762;
inline constexpr int kTimerIntervalMs = 200;

/// The main window. Its controls and fields are public, as the commands of the window and its
/// tests read them; each control's object name is its field's name.
///
/// The window checks the file-name box on a timer rather than on every change: a change only
/// sets `zmiana`, and the next tick shows the file, so that a name typed key by key or changed
/// several times within one tick is dealt with once per tick.
class TForm1 : public QWidget {
public:
    /// Builds the window from its design values and runs FormCreate with the program's
    /// arguments (the program's own name not included). The window is not shown.
    explicit TForm1(const QStringList& arguments, QWidget* parent = nullptr);
    /// Runs FormDestroy.
    ~TForm1() override;

    /// Centres the window on its screen at the design size where that fits; on a small screen,
    /// or at a large scale factor, shrinks it to the screen's free area, so that its title bar
    /// and every control are within reach. The program's start calls it before showing it.
    void FitToScreen();

    /// The window's font: Tahoma at 12 pixels, or the closest sans-serif font there is.
    static QFont DesignFont();

    // Controls.
    QLabel* Label1 = nullptr;
    platform::TFilenameEdit* fn = nullptr;
    QLabel* Label3 = nullptr;
    numeric::TVEdit* alfaEd = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* ObróćBtn = nullptr;
    QPushButton* SaveBtn = nullptr;
    QPushButton* CloseBtn = nullptr;
    TImage* rys = nullptr;
    /// The preview's context-menu entry (and Ctrl+K) that finds the angle that straightens the file's picture.
    QAction* WykryjKątItem = nullptr;
    /// The preview's context-menu switch (off at the start) that makes the next "Obróć" leave
    /// the corners of the enlarged canvas transparent rather than filled: for a map whose
    /// corners must not count as data, or a picture with alpha. Such a result saves as PNG or TIFF only.
    QAction* PrzezroczysteNarożnikiItem = nullptr;
    /// Escape: stops the command that runs (a load, a turn, a save, the skew search); on only
    /// while one runs, like the "Przerwij" button beside the progress bar.
    QAction* PrzerwijItem = nullptr;
    /// F1: a short help of the gestures and commands.
    QAction* PomocItem = nullptr;
    /// The preview's context-menu switch (and Ctrl+G) of the point mode: a click on the file
    /// shown places a control point, and PunktyPanel lists them with how well they place it.
    QAction* PunktyKontrolneItem = nullptr;
    /// Delete over the preview or the list: removes the chosen control point.
    QAction* UsuńPunktItem = nullptr;
    TControlPointsPanel* PunktyPanel = nullptr;
    TPointMarkers* PunktyRys = nullptr;
    TStatusBar* StatusBar1 = nullptr;
    QTimer* Timer1 = nullptr;

    // Fields.
    /// Set by every change of the box's text; cleared once the named file has been dealt with.
    bool zmiana = false;
    /// The picture the rotate command loads; the preview never uses it.
    std::unique_ptr<images::TPicture> obraz;
    /// The last rotation's result, kept until the next rotation.
    std::unique_ptr<images::TBitmap> dest;

    // Handlers. They may throw; the connections run each one through the report of unhandled
    // errors, and the browse button's event runs through the box.
    void FormCreate(const QStringList& arguments);
    void FormDestroy();
    void fnChange();
    void fnButtonClick();
    void Timer1Timer();
    void ObróćBtnClick();
    void SaveBtnClick();
    void CloseBtnClick();
    /// A line drawn with Shift over the preview: its straightening turn goes into "Kąt obrotu".
    void rysLevelLine(double angleDegrees);
    void WykryjKątItemClick();
    void PrzerwijItemClick();
    void PomocItemClick();
    void PunktyKontrolneItemClick();
    void UsuńPunktClick();
    /// Writes the position the points give beside the file shown (world file and system).
    void ZapiszPołożenieClick();
    /// Writes the fit's north-up turn into "Kąt obrotu", so that the next "Obróć" gives an
    /// exactly north-up result in the points' system.
    void ObróćNaPółnocClick();

    /// The control points of the file shown, in the order placed.
    const std::vector<images::ControlPoint>& Points() const { return m_points; }

    /// Checks and shows the file named in the box.
    void ShowChosenFile();
    /// The extension test: bmp, jpg, jpeg, png and anything beginning with tif, any letter case.
    static bool IsAcceptedExtension(const QString& fileName);

    /// The dialog the save command runs; the window does not own it. Null selects Qt's own.
    void SetSaveDialogProvider(platform::SaveDialogProvider* provider) { m_saveDialogProvider = provider; }

    /// Whether a command runs (its work beside the GUI thread, the window live meanwhile).
    bool Busy() const { return m_command != nullptr; }
    /// The program's own status panel: the zoom, then the last message or the program's name.
    void ShowMessage(const QString& message);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    /// Brings the chosen file's picture into `obraz`, as it is stored now: from the preview or
    /// `obraz` itself when either already holds it unchanged, else read again, with progress.
    /// Returns false when the user stopped the reading.
    bool loadChosenFile();
    /// Writes a turn into "Kąt obrotu" by the field's own rules, rounded to hundredths.
    void setAngle(double angleDegrees);
    /// Fits the preview and the status bar to the client area.
    void placeDockedControls();
    /// The last step of the rotate command, run also when it fails: the default cursor and the
    /// size of `dest` in panel 1.
    void finishRotation();
    /// Turns off the commands that cannot run beside a long one, until the guard goes.
    std::unique_ptr<CommandGuard> guardCommand();
    /// Runs `work` beside the GUI thread with the status bar's bar showing `text` (runBeside).
    /// Returns false when the user stopped it; any other error leaves as it came.
    bool runWork(const QString& text, const std::function<void(images::Progress&)>& work);
    /// Shows a warning of a load or a save in a Polish box and in the status panel.
    void showWarning(const QString& what, const std::string& warning);
    void showZoom();

    /// The point mode's controls and their connections (control_points_commands.cpp).
    void createPointMode();
    /// A file has been shown: points placed on another file are dropped.
    void pointsFileShown(const QString& fileName);
    void placePoint(QPointF picturePoint);
    void movePoint(int index, QPointF picturePoint);
    void selectPoint(int index);
    /// Fits the points again and shows the fit in the list and on the preview.
    void refitPoints();
    /// The turn "Obróć na północ" prepared, when the field still holds its angle for the file named.
    struct NorthUpTurn {
        QString fileName;
        long double angleDegrees = 0;
        images::MapPosition position;
        /// The fit's pixel size for a similarity, whose turned result is exactly north-up.
        std::optional<double> pixelSize;
    };
    const NorthUpTurn* northUpTurn(long double angleDegrees) const;

    platform::SaveDialogProvider* m_saveDialogProvider = nullptr;
    /// Where `dest` lies in the world, from the files beside the picture it was turned from;
    /// written beside it when it is saved.
    images::MapPosition m_destPosition;
    /// Whether `dest` was turned with transparent corners, which JPEG and BMP cannot hold.
    bool m_destTransparent = false;
    /// The turn `dest` has against the file it was turned from, clockwise positive.
    long double m_destTurnDegrees = 0;
    /// The command that runs; null while none does.
    CommandGuard* m_command = nullptr;
    /// The window was asked to close while a command ran: it closes once the command has stopped.
    bool m_closeWhenDone = false;
    QString m_message;
    // The point mode: the file the points lie on, the points, the system they are in (asked with
    // the first point), and their fit or why there is none.
    QString m_pointsFile;
    std::vector<images::ControlPoint> m_points;
    std::optional<images::PointsSystem> m_pointsSystem;
    std::optional<images::ControlPointFit> m_fit;
    QString m_fitProblem;
    std::optional<NorthUpTurn> m_northUp;
};

} // namespace veltrask::app
