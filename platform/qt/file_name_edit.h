// SPDX-License-Identifier: MIT
// TFilenameEdit: the file-name box with a browse button, and the open dialog it runs.
#pragma once

#include "platform/core/errors.h"

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QToolButton;

namespace veltrask::platform {

/// The file-name box refused a name; the text is "Invalid file name - <name>".
class EInvalidFileName : public Exception {
public:
    using Exception::Exception;
    const char* className() const noexcept override { return "EInvalidFileName"; }
};

/// Splits a text into words the way a command line is split: blanks (space, tab) outside
/// double quotes separate words; a double quote switches quoting on or off and is itself
/// dropped, so that "C:\Moje mapy\a.png" is one word. Backslashes are ordinary characters,
/// because in a file name they are path separators, not escapes.
QStringList splitCommandLine(const QString& text);

/// Turns a filter "description|pattern;pattern|description|pattern" into the name filters of
/// Qt's file dialog, "description (pattern pattern)", one per description. A trailing
/// description without patterns is dropped.
QStringList nameFiltersFromFilter(const QString& filter);

/// True when `name` names an existing file; a folder does not count.
bool isExistingFile(const QString& name);

/// What the box asks of its open dialog.
struct OpenDialogRequest {
    QStringList nameFilters;   ///< in Qt's form, see nameFiltersFromFilter
    int selectedFilter = 0;    ///< index into nameFilters preselected when the dialog opens
    QString startFolder;       ///< empty: the dialog's own default
    QString presetName;        ///< the file name shown in the name field when the dialog opens
    bool existingFilesOnly = true;
    bool hideReadOnly = true;  ///< no "open read-only" choice is offered
};

/// Runs the box's open dialog. The box reaches the dialog only through this interface, so that
/// tests can answer it.
class OpenDialogProvider {
public:
    virtual ~OpenDialogProvider() = default;
    /// Runs the dialog modally over `parent`; the chosen file's full name, or nothing on Cancel.
    virtual std::optional<QString> run(const OpenDialogRequest& request, QWidget* parent) = 0;
};

/// The open dialog of the toolkit itself (Qt's own, not the desktop's, so that the filter's
/// patterns and the existing-files-only rule behave the same on every desktop).
class QtOpenDialogProvider final : public OpenDialogProvider {
public:
    std::optional<QString> run(const OpenDialogRequest& request, QWidget* parent) override;
};

/// A line edit for a file name with a browse button at its right end.
///
/// The text is what the user sees; the file name is read from it (FileName) and written to it
/// (SetFileName) by the rules of the box: a name holding a blank is shown in double quotes,
/// and a text that names no existing file is read as a command line whose first word is the
/// name. Change() is emitted for every change of the text, typed or set, but not when the same
/// text is set again. Files cannot be dropped on the box.
class TFilenameEdit : public QWidget {
    Q_OBJECT

public:
    explicit TFilenameEdit(QWidget* parent = nullptr);

    /// The text as it stands.
    QString Text() const;
    /// Sets the text as it is, without the file-name rules.
    void SetText(const QString& text);

    /// The text when it names an existing file; otherwise the first word of the text split
    /// like a command line, without its quotes (empty for an empty text).
    QString FileName() const;
    /// An empty name empties the box. Any other name is checked as it stands when it names an
    /// existing file, else by its first word: when that is empty or holds <, >, [, ], | or a
    /// double quote, throws EInvalidFileName and leaves the box as it was. Otherwise the name
    /// becomes the text, in double quotes when it holds a blank and does not already begin
    /// with a double quote.
    void SetFileName(const QString& name);

    /// The dialog's filter, "description|patterns|..." with patterns separated by ';'.
    QString Filter() const { return m_filter; }
    void SetFilter(const QString& filter) { m_filter = filter; }

    /// The folder the next dialog opens in when the current name's folder does not exist; set
    /// to the chosen file's folder after each OK.
    QString InitialDir() const { return m_initialDir; }
    void SetInitialDir(const QString& folder) { m_initialDir = folder; }

    /// The browse button's glyph.
    void SetButtonGlyph(const QIcon& glyph);

    /// The dialog the browse button runs; the box does not own it. Null selects Qt's own.
    void SetOpenDialogProvider(OpenDialogProvider* provider) { m_provider = provider; }

    /// The button event: runs when the browse button is pressed, before the dialog opens. When
    /// it throws, the dialog is not run for that press and the error goes to the report of
    /// unhandled errors.
    std::function<void()> OnButtonClick;

    QLineEdit* Edit() const { return m_edit; }
    QToolButton* Button() const { return m_button; }

signals:
    void Change();

private:
    void buttonPressed();
    void runDialog();

    QLineEdit* m_edit = nullptr;
    QToolButton* m_button = nullptr;
    QString m_filter;
    QString m_initialDir;
    OpenDialogProvider* m_provider = nullptr;
};

} // namespace veltrask::platform
