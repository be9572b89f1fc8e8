// SPDX-License-Identifier: MIT
// TControlPointsPanel: the list of control points, their residuals and fit, and its commands.
#pragma once

#include "images/map/control_point_fit.h"

#include <QDialog>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

namespace veltrask::app {

/// A window beside the main one (not modal) that lists the control points of the sheet shown:
/// number, column and row, X and Y, the residual and the residual with the point left out, in
/// pixels; a suspect point's row is marked. Below it one line tells the model chosen and the
/// root mean square and expected error over the sheet, "brak kontroli" while the points are
/// the fewest the model needs, or why the points place nothing. Its buttons are wired by the
/// main window.
class TControlPointsPanel : public QDialog {
public:
    explicit TControlPointsPanel(QWidget* parent);

    /// Shows `points` with `fit` (nothing when they place nothing, `problem` saying why).
    void ShowPoints(const std::vector<images::ControlPoint>& points, const std::optional<images::ControlPointFit>& fit,
                    const QString& problem);
    /// The chosen row (from 0), -1 for none; choosing a row runs OnSelect.
    int SelectedRow() const;
    void SelectRow(int row);

    std::function<void(int row)> OnSelect;
    /// The key Delete in the list.
    std::function<void()> OnDelete;

    QTableWidget* PunktyTabela = nullptr;
    QLabel* OpisLbl = nullptr;
    QPushButton* UsuńPunktBtn = nullptr;
    QPushButton* ZapiszPołożenieBtn = nullptr;
    QPushButton* ObróćNaPółnocBtn = nullptr;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Set while the list is being filled, so that a row chosen by the program runs no OnSelect.
    bool m_filling = false;
};

} // namespace veltrask::app
