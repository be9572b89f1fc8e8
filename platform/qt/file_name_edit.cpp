// SPDX-License-Identifier: MIT
// TFilenameEdit: reading and writing the file name by the box's rules, and the browse button.
#include "platform/qt/file_name_edit.h"

#include "platform/core/stock_texts.h"
#include "platform/qt/error_report.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QStyle>
#include <QToolButton>

namespace veltrask::platform {
namespace {

// Only space and tab end a word in splitCommandLine; any other whitespace, such as a newline,
// stays inside the word.
bool isBlank(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t');
}

// The characters the box refuses in a name that is set, wherever they stand in its first word.
bool holdsRefusedCharacter(const QString& name)
{
    // Every character of the string is checked, and SetFileName hands in only the name it would
    // read back, never the rest of the command line.
    static const QString kRefused = QStringLiteral("<>[]|\"");
    for (const QChar c : name) {
        if (kRefused.contains(c)) {
            return true;
        }
    }
    return false;
}

} // namespace

// Blanks outside quotes end a word and runs of blanks make no empty words; quote characters toggle
// quoting and are dropped; an unclosed quote runs to the end. Example: `"a b.tif" -x` gives ["a
// b.tif", "-x"], and `a ""` gives ["a", ""].
QStringList splitCommandLine(const QString& text)
{
    QStringList words;
    QString word;
    bool inWord = false;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == QLatin1Char('"')) {
            // A pair of quotes with nothing between them still makes a word, an empty one.
            quoted = !quoted;
            inWord = true;
        } else if (!quoted && isBlank(c)) {
            if (inWord) {
                words.append(word);
                word.clear();
                inWord = false;
            }
        } else {
            word.append(c);
            inWord = true;
        }
    }
    if (inWord) {
        words.append(word);
    }
    return words;
}

// The filter alternates description and patterns, separated by '|', with patterns split on ';' and
// joined by spaces. Example: "Obrazy|*.tif;*.png|Wszystkie|*.*" gives "Obrazy (*.tif *.png)" and
// "Wszystkie (*.*)". A last description without patterns is skipped, and an empty filter gives no
// entries.
QStringList nameFiltersFromFilter(const QString& filter)
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList result;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        const QStringList patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        result.append(parts[i] + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')'));
    }
    return result;
}

bool isExistingFile(const QString& name)
{
    // isFile is false for a folder, so a folder name is read as a command line instead.
    return !name.isEmpty() && QFileInfo(name).isFile();
}

std::optional<QString> QtOpenDialogProvider::run(const OpenDialogRequest& request, QWidget* parent)
{
    QFileDialog dialog(parent);
    // Qt's own dialog: it offers no "open read-only" choice at all, which is what hideReadOnly
    // asks for, and it matches patterns such as "*.tif*" the same way on every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(request.existingFilesOnly ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setNameFilters(request.nameFilters);
    // An index outside the list leaves Qt's own choice of filter.
    if (request.selectedFilter >= 0 && request.selectedFilter < request.nameFilters.size()) {
        dialog.selectNameFilter(request.nameFilters[request.selectedFilter]);
    }
    if (!request.startFolder.isEmpty()) {
        dialog.setDirectory(request.startFolder);
    }
    if (!request.presetName.isEmpty()) {
        dialog.selectFile(request.presetName);
    }
    // Cancel or an empty selection gives nullopt; otherwise only the first selected file is
    // returned.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    return dialog.selectedFiles().constFirst();
}

TFilenameEdit::TFilenameEdit(QWidget* parent) : QWidget(parent)
{
    m_edit = new QLineEdit(this);
    m_edit->setObjectName(QStringLiteral("edit"));
    m_edit->setAcceptDrops(false);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("browseButton"));
    m_button->setFocusPolicy(Qt::NoFocus);
    m_button->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    m_button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    m_button->setToolTip(QStringLiteral("Wybierz plik"));

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(m_edit, 1);
    layout->addWidget(m_button);

    setAcceptDrops(false);
    setFocusProxy(m_edit);
    setFocusPolicy(Qt::StrongFocus);

    // QLineEdit reports a change only when the text really differs, typed or set.
    connect(m_edit, &QLineEdit::textChanged, this, [this] { emit Change(); });
    connect(m_button, &QToolButton::clicked, this, [this] { buttonPressed(); });
}

QString TFilenameEdit::Text() const
{
    return m_edit->text();
}

void TFilenameEdit::SetText(const QString& text)
{
    m_edit->setText(text);
}

QString TFilenameEdit::FileName() const
{
    const QString text = Text();
    // Text that names an existing file is returned whole, spaces and all; otherwise the first
    // word, so `"/tmp/a b.png" -p` gives "/tmp/a b.png". Empty text gives an empty string.
    if (isExistingFile(text)) {
        return text;
    }
    return splitCommandLine(text).value(0);
}

void TFilenameEdit::SetFileName(const QString& name)
{
    // An empty name clears the box unchecked. Otherwise a name that would read back empty or with
    // a refused character throws EInvalidFileName, and the text stays as it was.
    if (!name.isEmpty()) {
        const QString checked = isExistingFile(name) ? name : splitCommandLine(name).value(0);
        if (checked.isEmpty() || holdsRefusedCharacter(checked)) {
            throw EInvalidFileName(formatStockText(LoadResString(SInvalidFileName), {name.toStdString()}));
        }
    }
    // Quoting keeps a name with spaces one word for FileName: "/tmp/a b.png" is stored as
    // "\"/tmp/a b.png\"" and read back without the quotes.
    const bool needsQuotes = name.contains(QLatin1Char(' ')) && !name.startsWith(QLatin1Char('"'));
    SetText(needsQuotes ? QLatin1Char('"') + name + QLatin1Char('"') : name);
}

void TFilenameEdit::SetButtonGlyph(const QIcon& glyph)
{
    m_button->setIcon(glyph);
}

void TFilenameEdit::buttonPressed()
{
    // Example: an object named "image" reports its errors as "imageButtonClick"; the byte array
    // outlives the guarded call.
    const QByteArray handler = objectName().toUtf8() + "ButtonClick";
    guarded(handler.constData(), [this] {
        // OnButtonClick and the dialog share one guarded body, so an error from the callback skips
        // the dialog.
        if (OnButtonClick) {
            OnButtonClick();
        }
        runDialog();
    });
}

void TFilenameEdit::runDialog()
{
    OpenDialogRequest request;
    request.nameFilters = nameFiltersFromFilter(m_filter);
    const QString current = FileName();
    if (!current.isEmpty()) {
        const QFileInfo info(current);
        // The current name's folder is used only when it exists; otherwise m_initialDir is, though
        // the file name is still preset.
        if (info.absoluteDir().exists()) {
            request.startFolder = info.absolutePath();
        }
        request.presetName = info.fileName();
    }
    if (request.startFolder.isEmpty()) {
        request.startFolder = m_initialDir;
    }

    QtOpenDialogProvider qtDialog;
    // Without a provider, the Qt dialog made above serves and lives only for this call.
    OpenDialogProvider& provider = m_provider ? *m_provider : qtDialog;
    const std::optional<QString> chosen = provider.run(request, window());
    m_edit->setFocus(Qt::OtherFocusReason);
    if (chosen) {
        // The folder is remembered before SetFileName, which can still throw for a refused name;
        // guarded in buttonPressed then reports it.
        m_initialDir = QFileInfo(*chosen).absolutePath();
        SetFileName(*chosen);
    }
}

} // namespace veltrask::platform
