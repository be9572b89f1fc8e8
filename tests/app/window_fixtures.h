// SPDX-License-Identifier: MIT
// What the window tests share: the window opened on a file, a Shift-drag on the preview, a file written, a save dialog that answers.
#pragma once

#include "app/image_view.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"
#include "platform/qt/save_dialog.h"

#include <QFile>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace veltrask::testing {

/// The window, shown and active; with a file among `arguments`, once it shows the file (within
/// `waitMs`).
inline std::unique_ptr<app::TForm1> showWindow(const QStringList& arguments, int waitMs)
{
    auto form = std::make_unique<app::TForm1>(arguments);
    form->show();
    form->activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    if (!arguments.isEmpty()) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form->StatusBar1->PanelText(0).isEmpty(); }, waitMs))
            << "the file was not shown";
    }
    return form;
}

/// A line drawn on the preview with Shift held, from `from` to `to`.
inline void shiftDrag(app::TForm1& form, QPointF from, QPointF to)
{
    QTest::mousePress(form.rys, Qt::LeftButton, Qt::ShiftModifier, from.toPoint());
    QTest::mouseMove(form.rys, ((from + to) / 2).toPoint());
    QTest::mouseMove(form.rys, to.toPoint());
    QTest::mouseRelease(form.rys, Qt::LeftButton, Qt::ShiftModifier, to.toPoint());
}

/// Writes `bytes` to `path`, which it returns.
inline QString writeBytes(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << "cannot write " << path.toStdString();
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
}

/// A save dialog that answers `path` with the third file type chosen.
class ChosenName : public platform::SaveDialogProvider {
public:
    explicit ChosenName(QString path) : m_path(std::move(path)) {}
    std::optional<platform::SaveDialogResult> run(const platform::SaveDialogRequest&, QWidget*) override
    {
        return platform::SaveDialogResult{m_path, 2};
    }

private:
    QString m_path;
};

} // namespace veltrask::testing
