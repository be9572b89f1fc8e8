// SPDX-License-Identifier: MIT
// TPointEntryDialog: asks for the map position of a control point, and once per sheet for the system it is in.
#pragma once

#include "images/map/georeference.h"

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace veltrask::app {

/// What the user gave for one point.
struct PointEntry {
    double x = 0;
    double y = 0;
    /// The coordinate reference system, when the dialog asked for it; already checked.
    std::optional<images::PointsSystem> system;
};

/// A small modal dialog "Punkt kontrolny N": the point's X (east) and Y (north) with the
/// user's decimal separator (a dot is taken too) and, when `askSystem`, the coordinate reference
/// system as an EPSG code ("2180" or "EPSG:2180") or a projection file chosen with "Plik .prj…".
/// OK closes it only when both numbers read and the system is one PROJ knows; otherwise a Polish
/// box says what is wrong and the dialog stays.
class TPointEntryDialog : public QDialog {
public:
    TPointEntryDialog(int number, bool askSystem, QWidget* parent);

    /// Runs the dialog; nothing when it was cancelled.
    static std::optional<PointEntry> ask(int number, bool askSystem, QWidget* parent);

    void accept() override;

    QLineEdit* XEd = nullptr;
    QLineEdit* YEd = nullptr;
    /// Present only when the dialog asks for the system.
    QLineEdit* UkładEd = nullptr;
    QPushButton* PrjBtn = nullptr;

private:
    void choosePrj();

    PointEntry m_entry;
};

} // namespace veltrask::app
