// SPDX-License-Identifier: MIT
// The window on an elevation model, offscreen: the stretched preview, the exact turn, the 16-bit PNG and the rounded BMP and JPEG.
#include "app/veltrask_u.h"

#include "app/image_view.h"
#include "app/status_bar.h"
#include "numeric/qt/Floatedit.h"
#include "platform/qt/error_report.h"
#include "platform/qt/save_dialog.h"
#include "tests/app/window_hooks.h"
#include "tests/gdal_probe.h"
#include "tests/platform/qt/qt_test_support.h"

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace veltrask::app {
namespace {

namespace fs = std::filesystem;

using images::SampleFormat;
using images::TBitmap;
using veltrask::testing::ModalWatcher;

constexpr int kWaitMs = 10000;
constexpr std::int32_t kWidth = 11;
constexpr std::int32_t kHeight = 7;
/// The nodata value, far above every height, so that a stretch that took it in would darken them all.
constexpr std::uint16_t kNoData = 65535;

/// Heights from 1000 at the top-left to 1700 at the bottom-right; nodata at (3, 2).
std::uint16_t heightAt(std::int32_t x, std::int32_t y)
{
    // Heights rise by 10 per column and 100 per row. At (10, 6) that is 1000 + 100 + 600 = 1700,
    // the highest, and at (5, 3) it is 1000 + 50 + 300 = 1350, exactly halfway between 1000 and
    // 1700. The preview test checks these two points. At (3, 2) the height would be 1230, but that
    // point holds nodata instead.
    return x == 3 && y == 2 ? kNoData : static_cast<std::uint16_t>(1000 + 10 * x + 100 * y);
}

/// Writes the model as a one-band 16-bit TIFF with GDAL's nodata tag, with libtiff.
void writeModel(const fs::path& path)
{
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    // Registers GDAL's nodata tag on this handle as ASCII text of any length. Without it, the
    // later TIFFSetField call for the tag would not be accepted.
    static const TIFFFieldInfo kNoDataField[] = {
        {TIFFTAG_GDAL_NODATA, -1, -1, TIFF_ASCII, FIELD_CUSTOM, 1, 0, const_cast<char*>("GDALNoDataValue")}};
    TIFFMergeFieldInfo(tiff, kNoDataField, 1);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLEFORMAT, SAMPLEFORMAT_UINT);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // Two rows per strip splits the 7 rows into 4 strips, the last with one row, so a reader must
    // join strips to get the picture.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 2);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    // The tag is ASCII, so the nodata value goes in as its decimal text.
    TIFFSetField(tiff, TIFFTAG_GDAL_NODATA, std::to_string(kNoData).c_str());
    // Rows are written top to bottom, one scanline each, in the order libtiff expects for a
    // compressed strip layout.
    for (std::int32_t y = 0; y < kHeight; ++y) {
        std::uint16_t row[kWidth];
        for (std::int32_t x = 0; x < kWidth; ++x) {
            row[x] = heightAt(x, y);
        }
        ASSERT_GE(TIFFWriteScanline(tiff, row, static_cast<std::uint32_t>(y), 0), 0);
    }
    // The file is complete only once closed, and it is closed before SetUp opens the window on it.
    TIFFClose(tiff);
}

/// Answers the save command's dialog with one name.
class AnsweringSaveDialog : public platform::SaveDialogProvider {
public:
    explicit AnsweringSaveDialog(fs::path target) : m_target(std::move(target)) {}
    // Ignores the request and the parent window and always answers with the same path. The second
    // member, 1, is passed unchanged.
    std::optional<platform::SaveDialogResult> run(const platform::SaveDialogRequest&, QWidget*) override
    {
        return platform::SaveDialogResult{QString::fromStdString(m_target.string()), 1};
    }

private:
    fs::path m_target;
};

// Each test gets a fresh temporary folder with the model written into it and the window already
// open on that model.
class MeasuredWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The hooks exist before the form is made and outlive it, so anything the form does while
        // it lives is seen by them.
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
        writeModel(path("dem.tif"));
        m_form = std::make_unique<TForm1>(QStringList{QString::fromStdString(path("dem.tif").string())});
        m_form->show();
        m_form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_form.get()));
        // A non-empty first status panel is the sign that the window has finished loading the
        // model.
        ASSERT_TRUE(QTest::qWaitFor([&] { return !m_form->StatusBar1->PanelText(0).isEmpty(); }, kWaitMs));
    }

    void TearDown() override
    {
        // The form goes first so that whatever it does on closing is still recorded before the
        // exit codes are checked.
        m_form.reset();
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        m_hooks.reset();
    }

    // path("") gives the folder itself, which the GDAL probes take as their second argument.
    fs::path path(const std::string& name) const { return fs::path(m_folder.path().toStdString()) / name; }

    /// The grey the preview shows at picture pixel (x, y) (the preview's top-left corner is form
    /// pixel (16, 75)).
    int shownGrey(int x, int y) const
    {
        // Grabs the whole form on every call. A point such as (200, 200) lies outside the 11 x 7
        // picture, so it reads the view's background.
        const QRgb pixel = m_form->grab().toImage().pixel(16 + x, 75 + y);
        EXPECT_TRUE(qRed(pixel) == qGreen(pixel) && qGreen(pixel) == qBlue(pixel)) << "not grey: " << std::hex << pixel;
        return qRed(pixel);
    }

    /// Presses "Zapisz", answers the dialog with `target`, and gives the error box's text, if one opened.
    std::string save(const fs::path& target)
    {
        // Only a box opened by this click counts. If the count has not grown, the save raised no
        // box.
        const std::size_t boxesBefore = m_watcher.seen().size();
        AnsweringSaveDialog dialog(target);
        m_form->SetSaveDialogProvider(&dialog);
        QTest::mouseClick(m_form->SaveBtn, Qt::LeftButton);
        // The provider is cleared before `dialog` goes out of scope, so the form keeps no pointer
        // to it.
        m_form->SetSaveDialogProvider(nullptr);
        if (m_watcher.seen().size() == boxesBefore) {
            return {};
        }
        return m_watcher.seen().back().text.toStdString();
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    // Records each modal box that opens, with its text, across every save in a test.
    ModalWatcher m_watcher;
    std::unique_ptr<TForm1> m_form;
};

TEST_F(MeasuredWindowTest, PreviewStretchesTheHeightsWithNodataLeftOut)
{
    // The preview keeps the model's 16-bit samples rather than narrowing them on load.
    ASSERT_EQ(m_form->rys->Picture().Graphic()->bitmap.Samples(), SampleFormat::UInt16);
    struct Case {
        std::string_view name;
        int x, y;
        int grey;
    };
    const Case kCases[] = {
        {"the lowest height is black", 0, 0, 0},
        {"the highest height is white, though nodata lies far above it", 10, 6, 255},
        {"a height halfway between them is mid grey", 5, 3, 128},
        {"nodata shows no picture, as the view's background beside the picture", 3, 2, shownGrey(200, 200)},
    };
    ASSERT_NE(shownGrey(200, 200), 0) << "the background is black: nodata would look like the lowest height";
    for (const Case& c : kCases) {
        EXPECT_EQ(shownGrey(c.x, c.y), c.grey) << c.name;
    }
}

TEST_F(MeasuredWindowTest, TurnKeepsTheHeightsAndSavesThemAsSixteenBitPngOrRoundedWithAWarning)
{
    // The field needs focus for the typed "30" to reach it.
    m_form->alfaEd->setFocus();
    QTest::keyClicks(m_form->alfaEd, QStringLiteral("30"));
    QTest::mouseClick(m_form->ObróćBtn, Qt::LeftButton);
    const TBitmap& turned = *m_form->dest;
    ASSERT_EQ(turned.Samples(), SampleFormat::UInt16);
    EXPECT_EQ(turned.NoData(), std::optional<double>(kNoData));
    std::uint16_t corner = 0;
    // Copies the top-left sample's two bytes in native order without assuming alignment of the
    // row.
    std::memcpy(&corner, turned.ScanLine(0), 2);
    EXPECT_EQ(corner, kNoData) << "the corners are nodata";
    // (1000, 600) lies outside the turned picture and shows the background.
    EXPECT_EQ(shownGrey(0, 0), shownGrey(1000, 600)) << "a nodata corner shows no picture, as the background";

    // An empty text means the PNG save opened no box.
    EXPECT_EQ(save(path("wynik.png")), "");
    const veltrask::testing::GdalProbe probe = veltrask::testing::probeWithGdal(path("wynik.png"), path(""), true);
    ASSERT_EQ(probe.error, "");
    EXPECT_EQ(probe["band1.type"], "UInt16");
    EXPECT_EQ(probe["band1.nodata"], "65535.0");
    // Two bytes per pixel, so each row is compared as 2 * Width bytes starting at offset 2 * y *
    // Width.
    ASSERT_EQ(probe.values.size(), 2 * static_cast<std::size_t>(turned.Width()) * static_cast<std::size_t>(turned.Height()));
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        ASSERT_EQ(std::memcmp(probe.values.data() + 2 * static_cast<std::size_t>(y * turned.Width()), turned.ScanLine(y),
                              2 * static_cast<std::size_t>(turned.Width())),
                  0)
            << "row " << y << " differs from the turn on show";
    }

    // BMP and JPEG hold 8-bit grey: the heights are rounded to it, and the window says so.
    for (const std::string name : {"wynik.bmp", "wynik.jpg"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save(path(name)), "Zapisano „" + name + "”, ale nie wszystko zostało zachowane:\nWartości 16-bitowe "
                                    "zostały w pliku „" + path(name).string() +
                                    "” zaokrąglone do 8 bitów na kanał: JPEG i BMP nie mieszczą więcej.");
        EXPECT_TRUE(fs::exists(path(name)));
    }
    // Only the BMP is compared value by value, since JPEG compression alters pixel values.
    const veltrask::testing::GdalProbe grey = veltrask::testing::probeWithGdal(path("wynik.bmp"), path(""), true);
    ASSERT_EQ(grey.error, "");
    // One byte per pixel in the 8-bit file.
    ASSERT_EQ(grey.values.size(), static_cast<std::size_t>(turned.Width()) * static_cast<std::size_t>(turned.Height()));
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        for (std::int32_t x = 0; x < turned.Width(); ++x) {
            std::uint16_t value = 0;
            std::memcpy(&value, turned.ScanLine(y) + 2 * x, 2);
            // Rounds 255 * value / 65535 to nearest, halves going down through integer division.
            // For 1000: (510000 + 65535) / 131070 = 4, and 255 * 1000 / 65535 ≈ 3.89. For 65535
            // the quotient is 255.5, which truncates to 255. All terms fit in int.
            ASSERT_EQ(grey.values[static_cast<std::size_t>(y * turned.Width() + x)], (2 * 255 * value + 65535) / (2 * 65535))
                << "at " << x << "," << y;
        }
    }
}

} // namespace
} // namespace veltrask::app
