// SPDX-License-Identifier: MIT
// The window on a scan of 16 bits a channel, offscreen: the 8-bit preview, the exact turn and PNG, the rounded BMP with its warning.
#include "app/veltrask_u.h"

#include "app/image_view.h"
#include "app/status_bar.h"
#include "numeric/qt/Floatedit.h"
#include "platform/core/format_settings.h"
#include "tests/app/window_fixtures.h"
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

using images::TBitmap;
using veltrask::testing::ModalWatcher;

// Ten seconds for the window to show the scan named on its command line; showWindow fails the test
// through EXPECT if panel 0 is still empty after that.
constexpr int kWaitMs = 10000;
// Eleven by seven pixels keep small the checks below that compare every turned pixel, while a turn
// by 33.3 degrees still makes the result wider than kWidth.
constexpr std::int32_t kWidth = 11;
constexpr std::int32_t kHeight = 7;

/// Sample `channel` (red, green, blue) of the scan at (x, y): spread over the whole range, with
/// low bytes that make rounding and taking the high byte differ.
std::uint16_t sampleAt(std::int32_t x, std::int32_t y, int channel)
{
    // The low byte 0x93 makes rounding and taking the high byte disagree: (0, 0, 0) gives 147,
    // which rounds to level 1 but has high byte 0. Sums above 65535 wrap modulo 65536 in the cast,
    // so (10, 6, 2) gives 95547 and is stored as 30011.
    return static_cast<std::uint16_t>(5000 * x + 900 * y + 20000 * channel + 0x93);
}

/// v x 255 / 65535 to the nearest whole number.
int roundedLevel(std::uint16_t value)
{
    // Adding 65535, half the divisor 2 x 65535, before the integer division rounds halves up: 147
    // gives (74970 + 65535) / 131070 = 1, and 65535 gives 255. The largest numerator, 33488385,
    // fits in unsigned.
    return static_cast<int>((2 * 255 * static_cast<unsigned>(value) + 65535) / (2 * 65535));
}

/// Writes the scan as a 48-bit RGB TIFF with libtiff.
void writeScan(const fs::path& path)
{
    // If the file cannot be created, ASSERT_NE can only return from this helper; it does not end
    // the test.
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, static_cast<std::uint32_t>(kWidth));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, static_cast<std::uint32_t>(kHeight));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    // Three rows a strip split the seven rows into strips of 3, 3 and 1. With LZW, the window has
    // to read a short last strip and compressed 16-bit samples.
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    for (std::int32_t y = 0; y < kHeight; ++y) {
        // Samples are interleaved per pixel (PLANARCONFIG_CONTIG): 3 x 11 = 33 samples, 66 bytes a
        // row.
        std::uint16_t row[3 * kWidth];
        for (std::int32_t x = 0; x < kWidth; ++x) {
            for (int c = 0; c < 3; ++c) {
                row[3 * x + c] = sampleAt(x, y, c);
            }
        }
        // TIFFWriteScanline returns -1 on failure. Rows go out in order 0 to 6, which libtiff
        // requires for a compressed file.
        ASSERT_GE(TIFFWriteScanline(tiff, row, static_cast<std::uint32_t>(y), 0), 0);
    }
    // Closing writes the last strip and the directory, so the file is complete before SetUp hands
    // its path to the window.
    TIFFClose(tiff);
}

/// Sample `channel` (red, green, blue) of pixel (x, y) of a 48-bit bitmap (blue, green, red).
std::uint16_t bitmapSample(const TBitmap& bitmap, std::int32_t x, std::int32_t y, int channel)
{
    std::uint16_t value = 0;
    // Each pixel takes 6 bytes in blue, green, red order. Channel 0 (red) therefore sits at offset
    // 4 and blue at 0; red of pixel 5 is byte 34. memcpy reads the bytes in host order and needs
    // no aligned uint16 pointer.
    std::memcpy(&value, bitmap.ScanLine(y) + 6 * x + 2 * (2 - channel), 2);
    return value;
}

class WideWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The hooks go in before the window exists, so any report it writes lands in the test
        // folder and any box that would end the program is recorded instead.
        m_hooks.emplace(m_folder.filePath(QStringLiteral("raporty")));
        writeScan(path("skan.tif"));
        // The scan must already be on disk here, because the window loads the path it gets as an
        // argument.
        m_form = veltrask::testing::showWindow({QString::fromStdString(path("skan.tif").string())}, kWaitMs);
    }

    void TearDown() override
    {
        // The window is destroyed before exitCodes is checked and before the hooks are removed, so
        // whatever it does on closing is still recorded.
        m_form.reset();
        EXPECT_TRUE(m_hooks->exitCodes().empty()) << "no box may end the program";
        m_hooks.reset();
    }

    fs::path path(const std::string& name) const { return fs::path(m_folder.path().toStdString()) / name; }

    /// Presses "Zapisz", answers the dialog with `target`, and gives the text of the box that
    /// opened, if one did.
    std::string save(const fs::path& target)
    {
        // Counting the boxes first tells a box from this save apart from earlier ones.
        const std::size_t boxesBefore = m_watcher.seen().size();
        veltrask::testing::ChosenName dialog(QString::fromStdString(target.string()));
        // The provider is set only for this click and cleared straight after, before `dialog` goes
        // out of scope.
        m_form->SetSaveDialogProvider(&dialog);
        QTest::mouseClick(m_form->SaveBtn, Qt::LeftButton);
        m_form->SetSaveDialogProvider(nullptr);
        if (m_watcher.seen().size() == boxesBefore) {
            return {};
        }
        return m_watcher.seen().back().text.toStdString();
    }

    QTemporaryDir m_folder;
    std::optional<veltrask::testing::WindowHooks> m_hooks;
    ModalWatcher m_watcher;
    std::unique_ptr<TForm1> m_form;
};

TEST_F(WideWindowTest, PreviewShowsEachSampleRoundedTo8Bits)
{
    // The loaded picture keeps all 48 bits. Only the preview is reduced to 8 bits.
    ASSERT_EQ(m_form->rys->Picture().Graphic()->bitmap.BitsPerPixel(), 48);
    // The preview's top-left corner is form pixel (16, 75).
    const QImage shown = m_form->grab().toImage();
    for (const auto& [x, y] : {std::pair{0, 0}, std::pair{5, 3}, std::pair{10, 6}}) {
        const QRgb pixel = shown.pixel(16 + x, 75 + y);
        // The preview must round: at (0, 0) red is 147, which is shown as 1, not as its high byte
        // 0.
        EXPECT_EQ(qRed(pixel), roundedLevel(sampleAt(x, y, 0))) << "at " << x << "," << y;
        EXPECT_EQ(qGreen(pixel), roundedLevel(sampleAt(x, y, 1))) << "at " << x << "," << y;
        EXPECT_EQ(qBlue(pixel), roundedLevel(sampleAt(x, y, 2))) << "at " << x << "," << y;
    }
}

TEST_F(WideWindowTest, TurnSavesExactlyAsPngAndRoundedAsBmpWithAWarning)
{
    m_form->alfaEd->setFocus();
    // The angle is typed with the user's decimal separator, so "33" and "3" around it read as 33.3
    // wherever the field parses it.
    QTest::keyClicks(m_form->alfaEd, QStringLiteral("33") + QChar(platform::UserDecimalSeparator()) + QStringLiteral("3"));
    QTest::mouseClick(m_form->ObróćBtn, Qt::LeftButton);
    const TBitmap& turned = *m_form->dest;
    ASSERT_EQ(turned.BitsPerPixel(), 48);
    // Turning an 11 x 7 picture by 33.3 degrees gives a larger bounding box, with corners that the
    // source does not cover.
    ASSERT_GT(turned.Width(), kWidth);
    // The corners are white at 16 bits: 65535 in every channel.
    EXPECT_EQ(bitmapSample(turned, 0, 0, 0), 65535);

    // An empty string means that saving as PNG opened no box at all.
    EXPECT_EQ(save(path("wynik.png")), "");
    const veltrask::testing::GdalProbe png = veltrask::testing::probeWithGdal(path("wynik.png"), path(""), true);
    ASSERT_EQ(png.error, "");
    EXPECT_EQ(png["bands"], "3");
    EXPECT_EQ(png["band1.type"], "UInt16");
    const auto pixels = static_cast<std::size_t>(turned.Width()) * static_cast<std::size_t>(turned.Height());
    // GDAL returns two bytes for each of the 3 bands and each pixel.
    ASSERT_EQ(png.values.size(), 3 * 2 * pixels);
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        for (std::int32_t x = 0; x < turned.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                std::uint16_t value = 0;
                // The values are band-sequential: all of band c, then row by row. Pixel (x, y) of
                // band c is sample c x pixels + y x width + x.
                std::memcpy(&value, png.values.data() + 2 * (static_cast<std::size_t>(c) * pixels +
                                                             static_cast<std::size_t>(y * turned.Width() + x)), 2);
                ASSERT_EQ(value, bitmapSample(turned, x, y, c)) << "band " << c + 1 << " at " << x << "," << y;
            }
        }
    }

    // The expected box names the file by its bare name and then by its full path.
    EXPECT_EQ(save(path("wynik.bmp")), "Zapisano „wynik.bmp”, ale nie wszystko zostało zachowane:\nWartości 16-bitowe "
                                       "zostały w pliku „" + path("wynik.bmp").string() +
                                       "” zaokrąglone do 8 bitów na kanał: JPEG i BMP nie mieszczą więcej.");
    const veltrask::testing::GdalProbe bmp = veltrask::testing::probeWithGdal(path("wynik.bmp"), path(""), true);
    ASSERT_EQ(bmp.error, "");
    EXPECT_EQ(bmp["band1.type"], "Byte");
    // One byte per sample in a Byte raster.
    ASSERT_EQ(bmp.values.size(), 3 * pixels);
    for (std::int32_t y = 0; y < turned.Height(); ++y) {
        for (std::int32_t x = 0; x < turned.Width(); ++x) {
            for (int c = 0; c < 3; ++c) {
                // Each BMP byte must equal the rounded 16-bit sample, so a save that only kept the
                // high byte would fail at (0, 0) or anywhere else the low byte is 0x80 or more.
                ASSERT_EQ(bmp.values[static_cast<std::size_t>(c) * pixels + static_cast<std::size_t>(y * turned.Width() + x)],
                          roundedLevel(bitmapSample(turned, x, y, c)))
                    << "band " << c + 1 << " at " << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace veltrask::app
