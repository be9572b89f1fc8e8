// SPDX-License-Identifier: MIT
// The window's save command onto links, protected files and folders and a full disk, offscreen.
#include "localisation/localise.h"
#include "app/status_bar.h"
#include "app/veltrask_u.h"

#include "images/image_file.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/application.h"
#include "platform/qt/error_report.h"
#include "platform/qt/save_dialog.h"
#include "tests/app/window_hooks.h"
#include "tests/images/save_targets.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <sys/fsuid.h>

#include <memory>
#include <optional>
#include <string>

namespace veltrask::app {
namespace {

using images::TBitmap;
using platform::SaveDialogRequest;
using platform::SaveDialogResult;
using namespace veltrask::testing;

constexpr int kWaitMs = 10000;

/// Answers the save command's dialog with one name.
class AnsweringSaveDialog : public platform::SaveDialogProvider {
public:
    explicit AnsweringSaveDialog(const fs::path& target) : m_target(target) {}
    std::optional<SaveDialogResult> run(const SaveDialogRequest& /*request*/, QWidget* /*parent*/) override
    {
        return SaveDialogResult{QString::fromStdString(m_target.string()), 1};
    }

private:
    fs::path m_target;
};

/// While it lives, this thread touches files as the ordinary user: the file-system user and
/// group ids are the user's, and with them root's privileges over files are gone. The window
/// writes on this thread, so its save runs as the user would run it.
class ActingAs {
public:
    explicit ActingAs(Saver saver) : m_switched(saver == Saver::OrdinaryUser && runningAsRoot())
    {
        if (m_switched) {
            const UserIds user = ordinaryUser();
            ::setfsgid(user.gid);
            ::setfsuid(user.uid);
        }
    }
    ~ActingAs()
    {
        if (m_switched) {
            ::setfsuid(0);
            ::setfsgid(0);
        }
    }
    ActingAs(const ActingAs&) = delete;
    ActingAs& operator=(const ActingAs&) = delete;

private:
    bool m_switched;
};

/// The window on a noisy picture turned by a quarter, its result saved once to a new file.
class WindowSaveTargets : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error box appends to the report, also while the ordinary user saves.
        fs::permissions(m_reports.path(), fs::perms(0777));
        m_hooks.emplace(QString::fromStdString(m_reports.path().string()));

        const fs::path source = m_sources.path() / "source.png";
        images::saveImageFile(noise(160, 120, 7), source, images::ImageFileType::Png);
        m_form = std::make_unique<TForm1>(QStringList{QString::fromStdString(source.string())});
        m_form->show();
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_form->StatusBar1->PanelText(0).isEmpty(); }, kWaitMs));
        m_form->alfaEd->setFocus();
        QTest::keyClicks(m_form->alfaEd, QStringLiteral("90"));
        QTest::mouseClick(m_form->ObróćBtn, Qt::LeftButton);
        ASSERT_EQ(m_form->dest->Width(), 120);

        const fs::path reference = m_sources.path() / "reference.png";
        ASSERT_EQ(save(reference, Saver::Root), "");
        m_newPicture = readBytes(reference);
        ASSERT_GT(m_newPicture.size(), 1000u);
    }

    void TearDown() override
    {
        m_form.reset();
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        m_hooks.reset();
    }

    // Presses "Zapisz", answers the dialog with `target` and gives the error box's text, if one
    // opened.
    std::string save(const fs::path& target, Saver saver)
    {
        const std::size_t boxesBefore = m_watcher.seen().size();
        AnsweringSaveDialog dialog(target);
        m_form->SetSaveDialogProvider(&dialog);
        {
            const ActingAs actingAs(saver);
            QTest::mouseClick(m_form->SaveBtn, Qt::LeftButton);
        }
        m_form->SetSaveDialogProvider(nullptr);
        if (m_watcher.seen().size() == boxesBefore) {
            return {};
        }
        EXPECT_EQ(m_watcher.seen().size(), boxesBefore + 1);
        EXPECT_EQ(m_watcher.seen().back().objectName, QString::fromUtf8(platform::kErrorBoxName));
        return m_watcher.seen().back().text.toStdString();
    }

    ScratchFolder m_sources;
    ScratchFolder m_reports;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    ModalWatcher m_watcher;
    std::unique_ptr<TForm1> m_form;
    std::string m_newPicture;
};

TEST_F(WindowSaveTargets, EachFileSystemCase)
{
    if (!runningAsRoot()) {
        GTEST_SKIP() << "these cases give files to other users and groups, which needs root";
    }
    for (const SaveTargetCase& c : saveTargetCases()) {
        SCOPED_TRACE(std::string(c.name));
        ScratchFolder folder;
        c.prepare(folder.path());
        const Snapshot before = snapshotOf(folder.path());
        const std::string message = save(folder.path() / c.target, c.saver);
        expectSaveOutcome(c, folder.path(), before, message, m_newPicture);
    }
}

TEST_F(WindowSaveTargets, FullFileSystemKeepsTheOldFileAndLeavesNothing)
{
    for (const std::string name : {"map.png", "map.tif"}) {
        SCOPED_TRACE(name);
        expectFullFileSystemKeepsTheOldFile([&](const fs::path& target) { return save(target, Saver::Root); }, name);
    }
}

} // namespace
} // namespace veltrask::app
