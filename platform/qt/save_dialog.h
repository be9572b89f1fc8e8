// SPDX-License-Identifier: MIT
// The save dialog: what a command asks of it, what it answers, and Qt's own dialog behind it.
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

class QWidget;

namespace veltrask::platform {

/// What a command asks of its save dialog. The dialog never tests that the chosen file or its
/// folder exists and offers no "read-only" choice; whatever name the user gives is answered.
struct SaveDialogRequest {
    QStringList nameFilters;       ///< in Qt's form, see nameFiltersFromFilter
    int filterIndex = 1;           ///< the file type preselected, 1-based into nameFilters
    QString startFolder;           ///< empty: the dialog's own default
    QString fileName;              ///< the name shown in the name field when the dialog opens
    QString defaultSuffix;         ///< appended by the dialog to a name without one; empty: never
    bool confirmOverwrite = true;  ///< ask before an existing file is chosen
    bool resizable = true;         ///< the dialog has a size grip
};

/// What the dialog answers on OK.
struct SaveDialogResult {
    QString path;         ///< the chosen name as a full path
    int filterIndex = 1;  ///< the file type chosen in the list, 1-based
};

/// Runs a save dialog. Commands reach the dialog only through this interface, so that tests can
/// answer it.
class SaveDialogProvider {
public:
    virtual ~SaveDialogProvider() = default;
    /// Runs the dialog modally over `parent`; nothing on Cancel.
    virtual std::optional<SaveDialogResult> run(const SaveDialogRequest& request, QWidget* parent) = 0;
};

/// The save dialog of the toolkit itself (Qt's own, not the desktop's, so that the options
/// behave the same on every desktop: a desktop dialog may add an extension or ask before
/// replacing a file whatever it is told).
class QtSaveDialogProvider final : public SaveDialogProvider {
public:
    std::optional<SaveDialogResult> run(const SaveDialogRequest& request, QWidget* parent) override;
};

} // namespace veltrask::platform
