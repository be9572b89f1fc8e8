// SPDX-License-Identifier: MIT
// The window and a picture's metadata: the status panel names an EXIF orientation, and a turn
// saved from the window keeps the colour profile and the EXIF block.
#include "app/status_bar.h"
#include "app/veltrask_u.h"
#include "images/codecs/exif.h"
#include "images/codecs/png.h"
#include "images/picture.h"
#include "numeric/qt/Floatedit.h"
#include "tests/app/window_fixtures.h"
#include "tests/app/window_hooks.h"
#include "tests/metadata_files.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

namespace veltrask::app {
namespace {

using veltrask::testing::Bytes;

constexpr int kWaitMs = 20000;

// Holds only the folder and the hooks. Each test opens its own windows with showWindow.
class MetadataWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
    }
    void TearDown() override
    {
        // Checked after each test's windows are already gone, since they are locals of the test
        // body.
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        m_hooks.reset();
    }

    /// A PNG of 12 x 8 pixels carrying a profile and an EXIF block with `orientation`.
    QString pngWithMetadata(const QString& name, std::uint16_t orientation)
    {
        // The same profile name is compared again after saving, so the saved profile must be
        // byte-equal to this one.
        images::EmbeddedMetadata metadata;
        metadata.iccProfile = testing::iccProfile("Profil okna", true);
        metadata.exif = testing::cameraExif(false, orientation, 12, 8);
        // Encodes the 12 x 8 picture as PNG, then adds chunks carrying the profile and the EXIF
        // block.
        const Bytes png = testing::withPngChunks(images::encodePng(testing::numberedPicture(12, 8)), testing::pngChunksOf(metadata));
        return testing::writeBytes(m_folder.filePath(name), png);
    }

    QTemporaryDir m_folder;
    std::optional<testing::WindowHooks> m_hooks;
};

TEST_F(MetadataWindowTest, StatusPanelNamesAnOrientationThatAsksForATurn)
{
    // With orientation 6 the panel must name a 90° turn to the right, yet the picture stays 12
    // wide, as stored.
    auto form = testing::showWindow({pngWithMetadata(QStringLiteral("obrocony.png"), 6)}, kWaitMs);
    const QString panel = form->StatusBar1->PanelText(0);
    EXPECT_TRUE(panel.endsWith(QStringLiteral("  pikseli.  Plik prosi o pokazanie go tak: obrót o 90° w prawo "
                                              "(orientacja EXIF); pokazano i obracano go tak, jak jest zapisany.")))
        << panel.toStdString();
    EXPECT_EQ(form->rys->Picture().Width(), 12) << "the picture is shown as stored";

    // Orientation 1 asks for nothing, so the panel ends right after the pixel count with no note.
    auto plain = testing::showWindow({pngWithMetadata(QStringLiteral("prosty.png"), 1)}, kWaitMs);
    EXPECT_TRUE(plain->StatusBar1->PanelText(0).endsWith(QStringLiteral("  pikseli.")))
        << plain->StatusBar1->PanelText(0).toStdString();
}

TEST_F(MetadataWindowTest, SavedTurnKeepsTheProfileAndTheExifBlock)
{
    // Orientation 3 is in the source, yet each saved file must carry 1.
    auto form = testing::showWindow({pngWithMetadata(QStringLiteral("mapa.png"), 3)}, kWaitMs);
    form->alfaEd->setText(QStringLiteral("30"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    // The turn is taken as done once the result is no longer empty.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->dest->Empty(); }, kWaitMs));
    // PNG, TIFF and JPEG are each written and then read back through TPicture.
    for (const QString& name : {QStringLiteral("wynik.png"), QStringLiteral("wynik.tif"), QStringLiteral("wynik.jpg")}) {
        const QString path = m_folder.filePath(name);
        testing::ChosenName target(path);
        form->SetSaveDialogProvider(&target);
        QTest::mouseClick(form->SaveBtn, Qt::LeftButton);
        form->SetSaveDialogProvider(nullptr);
        images::TPicture saved;
        saved.LoadFromFile(path.toStdString());
        const auto& metadata = saved.Graphic()->bitmap.Metadata();
        // An ASSERT here ends the whole test at the first format that lost its metadata.
        ASSERT_TRUE(metadata) << name.toStdString();
        EXPECT_EQ(metadata->iccProfile, testing::iccProfile("Profil okna", true)) << name.toStdString();
        ASSERT_FALSE(metadata->exif.empty()) << name.toStdString();
        EXPECT_EQ(images::exifOrientation(metadata->exif), 1) << name.toStdString();
        // The width matches the turned result, so what was written is the turn and not the source.
        EXPECT_EQ(saved.Width(), form->dest->Width());
    }
}

// A BMP keeps neither: the save says so in Polish, once the picture is written.
TEST_F(MetadataWindowTest, BmpSaveWarnsThatTheProfileAndMetadataAreNotKept)
{
    auto form = testing::showWindow({pngWithMetadata(QStringLiteral("mapa.png"), 1)}, kWaitMs);
    form->alfaEd->setText(QStringLiteral("90"));
    QTest::mouseClick(form->ObróćBtn, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->dest->Empty(); }, kWaitMs));
    const QString path = m_folder.filePath(QStringLiteral("wynik.bmp"));
    testing::ChosenName target(path);
    form->SetSaveDialogProvider(&target);
    // Made before the click so that it sees the warning box and answers it with its default
    // button.
    testing::ModalWatcher watcher(testing::ModalWatcher::answerByDefault);
    QTest::mouseClick(form->SaveBtn, Qt::LeftButton);
    form->SetSaveDialogProvider(nullptr);
    // Exactly one box opens, and it carries both notices.
    ASSERT_EQ(watcher.seen().size(), 1u);
    EXPECT_EQ(watcher.seen().front().text,
              QStringLiteral("Zapisano „wynik.bmp”, ale nie wszystko zostało zachowane:\n"
                             "Profil kolorów nie został zapisany: format BMP go nie przechowuje.\n"
                             "Metadane EXIF, XMP i IPTC nie zostały zapisane: format BMP ich nie przechowuje."));
    // The warning comes after writing, so the file exists despite it.
    EXPECT_TRUE(QFile::exists(path));
}

} // namespace
} // namespace veltrask::app
