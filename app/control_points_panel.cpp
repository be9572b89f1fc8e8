// SPDX-License-Identifier: MIT
// TControlPointsPanel: fills the list of control points and the line on the fit in the window's Polish.
#include "app/control_points_panel.h"

#include "app/window_texts.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace veltrask::app {
namespace {

// Column indexes in display order; ColumnCount ends the list and gives the count, 7.
enum Column { Nr, Kolumna, Wiersz, X, Y, Odchyłka, BezPunktu, ColumnCount };

// Shown in a cell that has no value.
const QString kNone = QStringLiteral("–");

// Cells are selectable but not editable and are right-aligned so that the digits line up.
QTableWidgetItem* cell(const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

// The first line gives the model, pixel size and north-up angle, plus the shear for an affine fit.
// The second gives either "brak kontroli" with pointsUsed or the RMS and expected errors, which
// are dereferenced only on a checked fit. Each suspect then adds a line, with 0 when its left-out
// residual is missing.
QString summaryOf(const images::ControlPointFit& fit)
{
    const bool helmert = fit.model == images::FitModel::Helmert;
    QString text = QStringLiteral("Model: ") +
                   (helmert ? QStringLiteral("Helmerta (przesunięcie, obrót, skala)") : QStringLiteral("afiniczny")) +
                   QStringLiteral(", wybrany samoczynnie; piksel ") + pointNumberText(fit.pixelSize, 4) +
                   QStringLiteral(" jedn. mapy; obrót na północ ") + degreesText(fit.northUpDegrees);
    if (!helmert) {
        text += QStringLiteral("; ścięcie ") + degreesText(fit.shearDegrees);
    }
    text += QLatin1Char('\n');
    if (!fit.checked) {
        return text + QStringLiteral("brak kontroli: ") + QString::number(fit.pointsUsed) +
               QStringLiteral(" punkty to najmniej, ile model potrzebuje; dodaj punkty, aby sprawdzić dopasowanie.");
    }
    text += QStringLiteral("Błąd średni: ") + pointNumberText(*fit.rmsPixels, 2) + QStringLiteral(" px (") +
            pointNumberText(*fit.rmsMap, 3) + QStringLiteral(" jedn. mapy); Oczekiwany błąd na arkuszu: ") +
            pointNumberText(*fit.expectedPixels, 2) + QStringLiteral(" px (") + pointNumberText(*fit.expectedMap, 3) +
            QStringLiteral(" jedn. mapy)");
    for (const std::size_t suspect : fit.suspects) {
        const std::optional<images::PointResidual>& residual = fit.residuals[suspect];
        text += QStringLiteral("\nPunkt ") + QString::number(suspect + 1) +
                QStringLiteral(" odstaje: pozostałe punkty stawiają go ") +
                pointNumberText(residual && residual->leftOutPixels ? *residual->leftOutPixels : 0, 1) +
                QStringLiteral(" px dalej; pewnie błędnie wpisana współrzędna.");
    }
    return text;
}

} // namespace

// Qt::Tool and non-modal, so the main window stays usable. The final empty ShowPoints sets the
// hint and leaves every button off.
TControlPointsPanel::TControlPointsPanel(QWidget* parent) : QDialog(parent, Qt::Tool)
{
    setObjectName(QStringLiteral("PunktyKontrolne"));
    setWindowTitle(QStringLiteral("Punkty kontrolne"));
    setModal(false);
    PunktyTabela = new QTableWidget(0, ColumnCount, this);
    PunktyTabela->setObjectName(QStringLiteral("PunktyTabela"));
    PunktyTabela->setHorizontalHeaderLabels({QStringLiteral("Nr"), QStringLiteral("Kolumna"), QStringLiteral("Wiersz"),
                                             QStringLiteral("X"), QStringLiteral("Y"), QStringLiteral("Odchyłka [px]"),
                                             QStringLiteral("Bez punktu [px]")});
    PunktyTabela->verticalHeader()->hide();
    PunktyTabela->setSelectionBehavior(QAbstractItemView::SelectRows);
    PunktyTabela->setSelectionMode(QAbstractItemView::SingleSelection);
    PunktyTabela->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    OpisLbl = new QLabel(QStringLiteral("Kliknij na podglądzie, aby postawić punkt."), this);
    OpisLbl->setObjectName(QStringLiteral("OpisLbl"));
    OpisLbl->setWordWrap(true);
    UsuńPunktBtn = new QPushButton(QStringLiteral("Usuń punkt"), this);
    UsuńPunktBtn->setObjectName(QStringLiteral("UsuńPunktBtn"));
    ZapiszPołożenieBtn = new QPushButton(QStringLiteral("Zapisz położenie"), this);
    ZapiszPołożenieBtn->setObjectName(QStringLiteral("ZapiszPołożenieBtn"));
    ObróćNaPółnocBtn = new QPushButton(QStringLiteral("Obróć na północ"), this);
    ObróćNaPółnocBtn->setObjectName(QStringLiteral("ObróćNaPółnocBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(UsuńPunktBtn);
    buttons->addStretch();
    buttons->addWidget(ZapiszPołożenieBtn);
    buttons->addWidget(ObróćNaPółnocBtn);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(PunktyTabela);
    layout->addWidget(OpisLbl);
    layout->addLayout(buttons);
    resize(640, 300);
    // Only a row the user picks runs OnSelect. Filling and SelectRow set m_filling, and a cleared
    // selection runs nothing.
    connect(PunktyTabela, &QTableWidget::itemSelectionChanged, this, [this] {
        if (!m_filling && OnSelect && SelectedRow() >= 0) {
            OnSelect(SelectedRow());
        }
    });
    PunktyTabela->installEventFilter(this);
    ShowPoints({}, std::nullopt, {});
}

bool TControlPointsPanel::eventFilter(QObject* watched, QEvent* event)
{
    // Delete in the table is consumed and runs OnDelete; other keys, or Delete with no OnDelete
    // set, go on to QDialog.
    if (watched == PunktyTabela && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && OnDelete) {
        OnDelete();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

int TControlPointsPanel::SelectedRow() const
{
    // With single row selection, every selected item shares one row, so the first item's row is
    // the answer.
    const QList<QTableWidgetItem*> chosen = PunktyTabela->selectedItems();
    return chosen.isEmpty() ? -1 : chosen.constFirst()->row();
}

void TControlPointsPanel::SelectRow(int row)
{
    m_filling = true;
    if (row < 0) {
        PunktyTabela->clearSelection();
    } else {
        PunktyTabela->selectRow(row);
    }
    m_filling = false;
}

void TControlPointsPanel::ShowPoints(const std::vector<images::ControlPoint>& points,
                                     const std::optional<images::ControlPointFit>& fit, const QString& problem)
{
    // The selection is remembered before refilling; setRowCount drops surplus rows when the list
    // shrinks.
    const int chosen = SelectedRow();
    m_filling = true;
    PunktyTabela->setRowCount(static_cast<int>(points.size()));
    for (std::size_t i = 0; i < points.size(); ++i) {
        const int row = static_cast<int>(i);
        const images::ControlPoint& point = points[i];
        // Pointed at rather than copied: GCC 12 at -O3 takes a copied optional for uninitialised.
        const images::PointResidual* residual = fit && fit->residuals[i] ? &*fit->residuals[i] : nullptr;
        const bool suspect = fit && std::find(fit->suspects.begin(), fit->suspects.end(), i) != fit->suspects.end();
        // A suspect gets " !" after its number and an orange background over all columns; other
        // rows get the default brush.
        PunktyTabela->setItem(row, Nr, cell(QString::number(i + 1) + (suspect ? QStringLiteral(" !") : QString())));
        PunktyTabela->setItem(row, Kolumna, cell(pointNumberText(point.column, 2)));
        PunktyTabela->setItem(row, Wiersz, cell(pointNumberText(point.row, 2)));
        PunktyTabela->setItem(row, X, cell(pointNumberText(point.x, 3)));
        PunktyTabela->setItem(row, Y, cell(pointNumberText(point.y, 3)));
        // The residual is the length of its column and row parts, shown only on a checked fit: 3
        // and 4 px give 5.00. The left-out residual shows whenever it exists.
        PunktyTabela->setItem(
            row, Odchyłka,
            cell(residual && fit->checked ? pointNumberText(std::hypot(residual->columns, residual->rows), 2) : kNone));
        PunktyTabela->setItem(
            row, BezPunktu,
            cell(residual && residual->leftOutPixels ? pointNumberText(*residual->leftOutPixels, 2) : kNone));
        for (int column = 0; column < ColumnCount; ++column) {
            PunktyTabela->item(row, column)->setBackground(suspect ? QColor(255, 210, 160) : QBrush());
        }
    }
    m_filling = false;
    // A row is reselected only if it still exists: with row 2 chosen and two points left, the
    // selection clears.
    SelectRow(chosen < static_cast<int>(points.size()) ? chosen : -1);
    // The label shows the fit summary, otherwise the problem in dark red, otherwise the hint.
    // Delete needs points; saving and north-up need a fit.
    if (fit) {
        OpisLbl->setStyleSheet({});
        OpisLbl->setText(summaryOf(*fit));
    } else if (!problem.isEmpty()) {
        OpisLbl->setStyleSheet(QStringLiteral("color: #b00000"));
        OpisLbl->setText(problem);
    } else {
        OpisLbl->setStyleSheet({});
        OpisLbl->setText(
            QStringLiteral("Kliknij na podglądzie, aby postawić punkt: przytrzymaj przycisk, aby wycelować w lupie."));
    }
    UsuńPunktBtn->setEnabled(!points.empty());
    ZapiszPołożenieBtn->setEnabled(fit.has_value());
    ObróćNaPółnocBtn->setEnabled(fit.has_value());
}

} // namespace veltrask::app
