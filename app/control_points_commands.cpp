// SPDX-License-Identifier: MIT
// TForm1's point mode: points placed on the file shown, their fit, the position written beside it, the north-up turn.
#include "app/veltrask_u.h"

#include "app/control_points_panel.h"
#include "app/image_view.h"
#include "app/point_entry_dialog.h"
#include "app/point_markers.h"
#include "app/window_texts.h"
#include "images/file_formats.h"
#include "images/map/world_file.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/errors.h"
#include "platform/qt/error_report.h"
#include "platform/qt/file_name_edit.h"
#include "platform/qt/message_box.h"

#include <QAction>
#include <QFileInfo>
#include <QPushButton>
#include <QTableWidget>

#include <algorithm>

namespace veltrask::app {

using platform::guarded;

// Builds the point-mode entry (Ctrl+G, checkable, off until a file is shown), the Delete entry,
// the marker overlay and the panel. Every callback is wrapped in guarded under its own name.
void TForm1::createPointMode()
{
    PunktyKontrolneItem = new QAction(QStringLiteral("Punkty kontrolne"), rys);
    PunktyKontrolneItem->setObjectName(QStringLiteral("PunktyKontrolneItem"));
    PunktyKontrolneItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_G));
    PunktyKontrolneItem->setShortcutContext(Qt::WindowShortcut);
    PunktyKontrolneItem->setCheckable(true);
    PunktyKontrolneItem->setEnabled(false);
    rys->addAction(PunktyKontrolneItem);
    // Delete acts on the preview only, so that the file-name box and the angle field keep it.
    UsuńPunktItem = new QAction(QStringLiteral("Usuń punkt"), rys);
    UsuńPunktItem->setObjectName(QStringLiteral("UsuńPunktItem"));
    UsuńPunktItem->setShortcut(QKeySequence(Qt::Key_Delete));
    UsuńPunktItem->setShortcutContext(Qt::WidgetShortcut);
    UsuńPunktItem->setEnabled(false);
    rys->addAction(UsuńPunktItem);

    PunktyRys = new TPointMarkers(rys);
    // True only while the preview shows no turn and the file-name box still names m_pointsFile,
    // the file the points were placed on.
    PunktyRys->ShowsFile = [this] { return rys->ShownTurn() == 0 && fn->FileName() == m_pointsFile; };
    PunktyRys->OnNotFile = [this] {
        guarded("PunktyRysNotFile", [this] {
            ShowChosenFile();
            ShowMessage(QStringLiteral("Punkty stawia się na pliku, nie na wyniku obrotu: pokazano plik."));
        });
    };
    PunktyRys->OnPlace = [this](QPointF at) { guarded("PunktyRysPlace", [this, at] { placePoint(at); }); };
    PunktyRys->OnMove = [this](int index, QPointF at) {
        guarded("PunktyRysMove", [this, index, at] { movePoint(index, at); });
    };
    PunktyRys->OnSelect = [this](int index) {
        guarded("PunktyRysSelect", [this, index] { PunktyPanel->SelectRow(index); });
    };

    PunktyPanel = new TControlPointsPanel(this);
    PunktyPanel->OnSelect = [this](int row) { guarded("PunktyTabelaSelect", [this, row] { selectPoint(row); }); };
    PunktyPanel->OnDelete = [this] { guarded("UsuńPunktClick", [this] { UsuńPunktClick(); }); };
    connect(PunktyKontrolneItem, &QAction::triggered, this,
            [this] { guarded("PunktyKontrolneItemClick", [this] { PunktyKontrolneItemClick(); }); });
    connect(UsuńPunktItem, &QAction::triggered, this,
            [this] { guarded("UsuńPunktClick", [this] { UsuńPunktClick(); }); });
    connect(PunktyPanel->UsuńPunktBtn, &QPushButton::clicked, this,
            [this] { guarded("UsuńPunktClick", [this] { UsuńPunktClick(); }); });
    connect(PunktyPanel->ZapiszPołożenieBtn, &QPushButton::clicked, this,
            [this] { guarded("ZapiszPołożenieClick", [this] { ZapiszPołożenieClick(); }); });
    connect(PunktyPanel->ObróćNaPółnocBtn, &QPushButton::clicked, this,
            [this] { guarded("ObróćNaPółnocClick", [this] { ObróćNaPółnocClick(); }); });
    // Closing the list ends the point mode.
    connect(PunktyPanel, &QDialog::finished, this, [this] {
        // setChecked emits no triggered signal, so PunktyKontrolneItemClick does not run again
        // here. The remaining steps bring markers and Delete to the state that unchecking the
        // entry gives.
        guarded("PunktyPanelClose", [this] {
            PunktyKontrolneItem->setChecked(false);
            PunktyRys->SetActive(false);
            UsuńPunktItem->setEnabled(false);
        });
    });
}

// Reads the state after the toggle. Switching off hides the panel but keeps m_points, so switching
// on again for the same file shows them again.
void TForm1::PunktyKontrolneItemClick()
{
    const bool on = PunktyKontrolneItem->isChecked();
    PunktyRys->SetActive(on);
    if (!on) {
        PunktyPanel->hide();
        UsuńPunktItem->setEnabled(false);
        ShowMessage(QStringLiteral("Koniec trybu punktów kontrolnych."));
        return;
    }
    // The points lie on the file as it is stored: a result on show gives way to it.
    if (rys->ShownTurn() != 0 || fn->FileName() != m_pointsFile) {
        ShowChosenFile();
    }
    // The panel is placed only when hidden, so a visible panel stays where the user moved it.
    if (!PunktyPanel->isVisible()) {
        // Over the preview's bottom-right corner, away from where a picture shown from its
        // top-left corner starts.
        PunktyPanel->move(frameGeometry().bottomRight() -
                          QPoint(PunktyPanel->width() + 24, PunktyPanel->height() + 60));
        PunktyPanel->show();
    }
    // Refitting here also enables Delete, which depends on the markers now being active.
    refitPoints();
    ShowMessage(QStringLiteral(
        "Punkty kontrolne: kliknij punkt o znanych współrzędnych (przytrzymaj, aby wycelować w lupie)."));
}

// Runs for each file shown. The same name keeps its points and system. Another name drops both,
// and refitPoints then clears markers, panel and any prepared north-up turn.
void TForm1::pointsFileShown(const QString& fileName)
{
    PunktyKontrolneItem->setEnabled(true);
    if (fileName == m_pointsFile) {
        return;
    }
    m_pointsFile = fileName;
    m_points.clear();
    m_pointsSystem.reset();
    refitPoints();
}

// The edges count as inside: on a 100 x 80 picture, (100, 80) is accepted and (-0.5, 0) refused.
void TForm1::placePoint(QPointF picturePoint)
{
    const QSize size(rys->Picture().Width(), rys->Picture().Height());
    if (picturePoint.x() < 0 || picturePoint.y() < 0 || picturePoint.x() > size.width() ||
        picturePoint.y() > size.height()) {
        ShowMessage(QStringLiteral("Punkt leży poza obrazem: nie postawiono go."));
        return;
    }
    // Points are numbered from 1: with three points, the new one is 4 and goes in row 3. The
    // dialog asks for a coordinate system only while none is set.
    const int number = static_cast<int>(m_points.size()) + 1;
    const std::optional<PointEntry> entry = TPointEntryDialog::ask(number, !m_pointsSystem.has_value(), this);
    if (!entry) {
        ShowMessage(QStringLiteral("Nie postawiono punktu ") + QString::number(number) + QLatin1Char('.'));
        return;
    }
    // Only the first answer that carries a system sets it; later points reuse it.
    if (entry->system) {
        m_pointsSystem = entry->system;
    }
    m_points.push_back(
        {.column = picturePoint.x(), .row = picturePoint.y(), .x = entry->x, .y = entry->y, .enabled = true});
    // The fit and the panel are refilled before the selection, so row number-1 already exists.
    // SelectRow runs no OnSelect.
    refitPoints();
    PunktyPanel->SelectRow(number - 1);
    PunktyRys->SetSelected(number - 1);
    ShowMessage(QStringLiteral("Postawiono punkt ") + QString::number(number) + QLatin1Char('.'));
}

void TForm1::movePoint(int index, QPointF picturePoint)
{
    // at() throws std::out_of_range instead of touching memory when index is no point.
    images::ControlPoint& point = m_points.at(static_cast<std::size_t>(index));
    // Only the picture position changes; the entered map coordinates stay, and the refit
    // recomputes the residuals.
    point.column = picturePoint.x();
    point.row = picturePoint.y();
    refitPoints();
    ShowMessage(QStringLiteral("Przesunięto punkt ") + QString::number(index + 1) + QLatin1Char('.'));
}

void TForm1::selectPoint(int index)
{
    // The markers take the index as given, even -1; centring happens only for an existing point.
    PunktyRys->SetSelected(index);
    if (index >= 0 && index < static_cast<int>(m_points.size())) {
        const images::ControlPoint& point = m_points[static_cast<std::size_t>(index)];
        rys->CentreOn(QPointF(point.column, point.row));
    }
}

void TForm1::UsuńPunktClick()
{
    // The panel's selection wins over the marker's. When both are -1, only a message is shown.
    const int index = PunktyPanel->SelectedRow() >= 0 ? PunktyPanel->SelectedRow() : PunktyRys->Selected();
    if (index < 0 || index >= static_cast<int>(m_points.size())) {
        ShowMessage(QStringLiteral("Wybierz punkt do usunięcia na liście lub na podglądzie."));
        return;
    }
    // Erasing shifts later points down (point 5 becomes 4), so both selections are cleared rather
    // than left pointing at another point.
    m_points.erase(m_points.begin() + index);
    PunktyRys->SetSelected(-1);
    PunktyPanel->SelectRow(-1);
    refitPoints();
    ShowMessage(QStringLiteral("Usunięto punkt ") + QString::number(index + 1) +
                QStringLiteral("; następne mają numery o jeden mniejsze."));
}

void TForm1::refitPoints()
{
    // Every change of the points ends here. An empty list leaves no fit and no problem, so the
    // panel shows its click hint. A fit error becomes panel text instead of propagating.
    m_fit.reset();
    m_fitProblem.clear();
    // A new fit takes back a north-up turn prepared from the old one.
    m_northUp.reset();
    if (!m_points.empty()) {
        try {
            m_fit = images::fitControlPoints(m_points, images::FitModel::Auto, rys->Picture().Width(),
                                             rys->Picture().Height());
        } catch (const EControlPointError& error) {
            m_fitProblem = controlPointErrorText(error.what());
        }
    }
    std::vector<PointMarker> markers;
    for (std::size_t i = 0; i < m_points.size(); ++i) {
        PointMarker marker{
            .at = QPointF(m_points[i].column, m_points[i].row), .residual = std::nullopt, .suspect = false};
        // Residual arrows and suspect marks appear only on a checked fit and for points that have
        // a residual; suspects holds point indices.
        if (m_fit && m_fit->checked && m_fit->residuals[i]) {
            marker.residual = QPointF(m_fit->residuals[i]->columns, m_fit->residuals[i]->rows);
            marker.suspect = std::find(m_fit->suspects.begin(), m_fit->suspects.end(), i) != m_fit->suspects.end();
        }
        markers.push_back(marker);
    }
    PunktyRys->SetMarkers(std::move(markers));
    PunktyPanel->ShowPoints(m_points, m_fit, m_fitProblem);
    UsuńPunktItem->setEnabled(!m_points.empty() && PunktyRys->Active());
}

void TForm1::ZapiszPołożenieClick()
{
    // The buttons are on only with a fit, and without a coordinate system nothing is written
    // either. The output type follows from the file name; with none, a box explains it.
    if (!m_fit || !m_pointsSystem) {
        return;
    }
    const QString name = m_pointsFile;
    const QString shortName = QFileInfo(name).fileName();
    const std::optional<images::ImageFileType> type = images::outputTypeForName(name.toStdString());
    if (!type) {
        platform::MessageDlg(QStringLiteral("Nie zapisano położenia: dla pliku „") + shortName +
                                 QStringLiteral("” nie ma pliku georeferencji."),
                             platform::MsgDlgType::Warning, platform::mbOK, {}, this);
        return;
    }
    const images::MapPosition position = images::positionOfFit(*m_fit, *m_pointsSystem);
    const images::TGraphic* graphic = rys->Picture().Graphic();
    // A file that cannot be written beside the picture is the user's to put right (a folder
    // without write access, a full disk): refused in a box, not reported as a fault.
    const auto refuse = [&] {
        platform::MessageDlg(QStringLiteral("Nie zapisano położenia: nie można zapisać plików obok „") + shortName +
                                 QStringLiteral("” (brak uprawnień lub miejsca na dysku)."),
                             platform::MsgDlgType::Warning, platform::mbOK, {}, this);
    };
    // Only creation and write errors are turned into the refusal box; any other exception leaves
    // to the caller. A non-empty warning means the files were written but not completely.
    std::string warning;
    try {
        warning = images::writeMapPositionBeside(position, toPath(name), *type,
                                                 graphic != nullptr ? images::noDataMarkOf(graphic->bitmap)
                                                                    : images::NoDataMark{});
    } catch (const EFCreateError&) {
        refuse();
        return;
    } catch (const EWriteError&) {
        refuse();
        return;
    }
    // The message shows the base name followed by the world-file extension for the type.
    ShowMessage(QStringLiteral("Zapisano położenie: ") + QFileInfo(name).completeBaseName() +
                QString::fromUtf8(images::worldFileExtension(*type)));
    if (!warning.empty()) {
        showWarning(QStringLiteral("Zapisano położenie „") + shortName + QStringLiteral("”, ale nie wszystko"),
                    warning);
    }
}

void TForm1::ObróćNaPółnocClick()
{
    if (!m_fit || !m_pointsSystem) {
        return;
    }
    // The angle is read back from the field, so the stored angle is the value the field holds.
    // northUpTurn later compares it with exact equality.
    alfaEd->setValue(m_fit->northUpDegrees);
    const long double angle = alfaEd->value();
    // Only a Helmert fit keeps one pixel size and turns exactly to north. For an affine fit,
    // pixelSize stays empty and a box tells the shear left over.
    const bool similarity = m_fit->model == images::FitModel::Helmert;
    m_northUp = NorthUpTurn{.fileName = m_pointsFile,
                            .angleDegrees = angle,
                            .position = images::positionOfFit(*m_fit, *m_pointsSystem),
                            .pixelSize = similarity ? std::optional<double>(m_fit->pixelSize) : std::nullopt};
    if (similarity) {
        ShowMessage(QStringLiteral("Kąt na północ: ") + degreesText(angle) +
                    QStringLiteral("; „Obróć” da wynik z północą u góry."));
        return;
    }
    platform::MessageDlg(QStringLiteral("Punkty dają dopasowanie afiniczne ze ścięciem ") +
                             degreesText(m_fit->shearDegrees) +
                             QStringLiteral(": żaden obrót nie da dokładnie północy u góry. Wpisano kąt ") +
                             degreesText(angle) + QStringLiteral("; wynik zachowa resztę obrotu w swoim położeniu."),
                         platform::MsgDlgType::Information, platform::mbOK, {}, this);
}

const TForm1::NorthUpTurn* TForm1::northUpTurn(long double angleDegrees) const
{
    // Returns the prepared turn only while the name box still shows its file and the angle equals
    // the stored one exactly. The pointer holds until the next refit or north-up click resets
    // m_northUp.
    return m_northUp && m_northUp->fileName == fn->FileName() && m_northUp->angleDegrees == angleDegrees ? &*m_northUp
                                                                                                         : nullptr;
}

} // namespace veltrask::app
