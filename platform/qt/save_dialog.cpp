// SPDX-License-Identifier: MIT
// Qt's own save dialog set up from a SaveDialogRequest.
#include "platform/qt/save_dialog.h"

#include <QFileDialog>

namespace veltrask::platform {

std::optional<SaveDialogResult> QtSaveDialogProvider::run(const SaveDialogRequest& request, QWidget* parent)
{
    QFileDialog dialog(parent);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // AnyFile lets any name through, in a folder that exists or not; a name whose folder is
    // missing then fails when the file is created, with the error that names it.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
    dialog.setNameFilters(request.nameFilters);
    const int selected = request.filterIndex - 1;
    if (selected >= 0 && selected < request.nameFilters.size()) {
        dialog.selectNameFilter(request.nameFilters[selected]);
    }
    if (!request.startFolder.isEmpty()) {
        dialog.setDirectory(request.startFolder);
    }
    dialog.setDefaultSuffix(request.defaultSuffix);
    if (!request.fileName.isEmpty()) {
        dialog.selectFile(request.fileName);
    }
    dialog.setSizeGripEnabled(request.resizable);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    const int chosenFilter = static_cast<int>(request.nameFilters.indexOf(dialog.selectedNameFilter()));
    return SaveDialogResult{dialog.selectedFiles().constFirst(),
                            chosenFilter < 0 ? request.filterIndex : chosenFilter + 1};
}

} // namespace veltrask::platform
