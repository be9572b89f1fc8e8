// SPDX-License-Identifier: MIT
// veltrask-cli carrying colour profiles, EXIF, XMP and IPTC from its sources to its results, read back with Pillow.
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff_writer.h"
#include "tests/cli/cli_fixture.h"
#include "tests/cog_probe.h"
#include "tests/metadata_files.h"
#include "tests/metadata_probe.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace veltrask::testing {
namespace {

using images::TBitmap;

void writeFile(const std::filesystem::path& path, const Bytes& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

/// A source of 40 x 30 pixels carrying everything: a profile of three JPEG chunks, a big-endian
/// EXIF block with orientation 6, XMP and IPTC. JPEG and PNG sources get their blocks put in by
/// hand as cameras store them (PNG keeps no IPTC); TIFF by our writer, which stores orientation 1.
std::shared_ptr<images::EmbeddedMetadata> sourceMetadata()
{
    auto metadata = std::make_shared<images::EmbeddedMetadata>(*fullMetadata(40, 30));
    metadata->iccProfile = iccProfile("Veltrask test RGB", true, 140000);
    return metadata;
}

void writeSource(const std::filesystem::path& path, const std::string& type)
{
    const TBitmap picture = numberedPicture(40, 30);
    const auto metadata = sourceMetadata();
    if (type == "jpg") {
        writeFile(path, withJpegSegments(images::encodeJpeg(picture), jpegSegmentsOf(*metadata)));
    } else if (type == "png") {
        metadata->iptc.clear();
        writeFile(path, withPngChunks(images::encodePng(picture), pngChunksOf(*metadata)));
    } else {
        TBitmap carrying = picture;
        carrying.SetMetadata(metadata);
        writeFile(path, images::encodeTiff(carrying));
    }
}

struct Output {
    const char* name;
    std::vector<std::string> options;
    bool keepsIptc;
};

class MetadataTest : public CliFixture {};

// Each source type to each result type, turned by 0°, 90° and an odd angle: the profile byte
// for byte, every EXIF tag as it was but the sizes (the result's) and the orientation (1), the
// XMP packet and the IPTC data sets as they were; PNG results say they keep no IPTC.
TEST_F(MetadataTest, EveryResultTypeCarriesTheSourcesBlocks)
{
    const Output outputs[] = {
        {"out.jpg", {}, true},
        {"out.png", {}, false},
        {"out.tif", {}, true},
        {"out-cog.tif", {"--cog"}, true},
    };
    for (const std::string source : {"jpg", "png", "tif"}) {
        const std::filesystem::path input = file("source." + source);
        writeSource(input, source);
        const MetadataProbe before = probeMetadata(input, dir());
        ASSERT_EQ(before.count("error"), 0u) << before.at("error");
        ASSERT_EQ(before.at("icc"), hexOf(sourceMetadata()->iccProfile)) << source << ": the fixture itself";
        ASSERT_EQ(before.at("exif.33434"), "0.004") << source;
        ASSERT_EQ(before.count("xmp"), 1u) << source;
        for (const Output& output : outputs) {
            for (const std::string angle : {"0", "90", "17"}) {
                const std::string what = source + " -> " + output.name + " by " + angle;
                std::vector<std::string> arguments = {"rotate", "--angle=" + angle};
                arguments.insert(arguments.end(), output.options.begin(), output.options.end());
                arguments.push_back(input.string());
                arguments.push_back(file(output.name).string());
                const ProgramRun result = run(arguments);
                ASSERT_EQ(result.exitCode, 0) << what << ": " << result.err;
                const bool iptcInSource = before.count("iptc.2:5") != 0;
                EXPECT_EQ(result.err.find("PNG cannot hold the IPTC block: it is not kept") != std::string::npos,
                          !output.keepsIptc && iptcInSource)
                    << what << ": " << result.err;
                const TBitmap turned = loadBitmap(file(output.name));
                const MetadataProbe after = probeMetadata(file(output.name), dir());
                ASSERT_EQ(after.count("error"), 0u) << after.at("error");
                EXPECT_EQ(after.at("size"), std::to_string(turned.Width()) + "x" + std::to_string(turned.Height()));
                for (const auto& [key, value] : before) {
                    const bool tiffSize = after.at("format") == "TIFF" && (key == "exif0.256" || key == "exif0.257");
                    if (key == "format" || key == "size" || key == "icc_chunks" || tiffSize ||
                        (key.starts_with("iptc.") && !output.keepsIptc)) {
                        continue;
                    }
                    const auto found = after.find(key);
                    ASSERT_NE(found, after.end()) << what << ": " << key << " is missing";
                    if (key == "exif0.274") {
                        EXPECT_EQ(found->second, "1") << what << ": the result stands as it is to be shown";
                    } else if (key == "exif0.256" || key == "exif.40962") {
                        EXPECT_EQ(found->second, std::to_string(turned.Width())) << what << ": " << key;
                    } else if (key == "exif0.257" || key == "exif.40963") {
                        EXPECT_EQ(found->second, std::to_string(turned.Height())) << what << ": " << key;
                    } else {
                        EXPECT_EQ(found->second, value) << what << ": " << key;
                    }
                }
                if (!output.keepsIptc) {
                    EXPECT_EQ(after.count("iptc.2:5"), 0u) << what;
                }
                if (std::string(output.name) == "out.jpg") {
                    EXPECT_EQ(after.at("icc_chunks"), "3") << what << ": 140 kB of profile in chunks of 65519 bytes";
                }
            }
        }
    }
}

// A Cloud Optimized GeoTIFF with overviews carries the blocks on its full picture's directory,
// the EXIF directory among that directory's values, and stays one GDAL's validator accepts.
TEST_F(MetadataTest, CloudOptimizedResultWithOverviewsStaysValid)
{
    auto metadata = sourceMetadata();
    writeFile(file("large.jpg"), withJpegSegments(images::encodeJpeg(numberedPicture(900, 700)), jpegSegmentsOf(*metadata)));
    const ProgramRun result = run({"rotate", "--angle=17", "--cog", file("large.jpg").string(), file("large.tif").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    const auto cog = probeCog(file("large.tif"), dir(), CogProbe::StructureOnly);
    EXPECT_EQ(cog.at("errors"), "");
    EXPECT_EQ(cog.at("warnings"), "");
    EXPECT_NE(cog.at("overviews"), "0");
    const MetadataProbe after = probeMetadata(file("large.tif"), dir());
    EXPECT_EQ(after.at("icc"), hexOf(metadata->iccProfile));
    EXPECT_EQ(after.at("exif.36867"), "2024:01:02 03:04:05");
    EXPECT_EQ(after.at("exif.40962"), after.at("size").substr(0, after.at("size").find('x')));
}

// BMP keeps neither the profile nor the metadata, and says so; the picture is written all the same.
TEST_F(MetadataTest, BmpResultsSayWhatTheyCannotKeep)
{
    writeSource(file("source.jpg"), "jpg");
    const ProgramRun result = run({"rotate", "--angle=90", file("source.jpg").string(), file("out.bmp").string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err,
              "veltrask-cli: warning: BMP cannot hold the colour profile: it is not kept; BMP cannot hold EXIF, XMP or "
              "IPTC metadata: they are not kept\n");
    EXPECT_EQ(loadBitmap(file("out.bmp")).Width(), 30);
    // A source without metadata gets no warning.
    images::TBitmap plain = numberedPicture(4, 3);
    writeFile(file("plain.png"), images::encodePng(plain));
    const ProgramRun quiet = run({"rotate", "--angle=90", file("plain.png").string(), file("plain.bmp").string()});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.err, "");
}

// info names the profile by its description (either tag type), the blocks with their sizes,
// and an orientation that asks viewers to turn the picture; a picture standing as stored has
// no orientation line, and one without metadata none of them.
TEST_F(MetadataTest, InfoNamesProfileBlocksAndOrientation)
{
    auto metadata = std::make_shared<images::EmbeddedMetadata>(*fullMetadata(40, 30, 8, false));
    metadata->iccProfile = iccProfile("Old style profile", false);
    writeFile(file("a.jpg"), withJpegSegments(images::encodeJpeg(numberedPicture(40, 30)), jpegSegmentsOf(*metadata)));
    metadata->exif = cameraExif(true, 1, 40, 30);
    metadata->iccProfile = iccProfile("Nowy profil", true);
    writeFile(file("b.jpg"), withJpegSegments(images::encodeJpeg(numberedPicture(40, 30)), jpegSegmentsOf(*metadata)));
    writeFile(file("c.png"), images::encodePng(numberedPicture(4, 3)));
    const ProgramRun info = run({"info", file("a.jpg").string(), file("b.jpg").string(), file("c.png").string()});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const std::string sizes = "  metadata: EXIF (" + std::to_string(cameraExif(true, 1, 40, 30).size()) + " bytes), XMP (" +
                              std::to_string(xmpPacket().size()) + " bytes), IPTC (" + std::to_string(iptcDataSets().size()) +
                              " bytes)\n";
    EXPECT_NE(info.out.find("a.jpg: 40 x 30, pf24bit (24 bits per pixel), palette 0 entries, no transparent colour, no "
                            "premultiplied alpha\n  resolution: none\n  colour profile: \"Old style profile\" (" +
                            std::to_string(iccProfile("Old style profile", false).size()) + " bytes)\n" + sizes +
                            "  orientation: 8, the file asks viewers to show it turned by 90° anticlockwise; it is read "
                            "and turned as stored (rotate --auto-orient applies it first)\n  position: none\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("  colour profile: \"Nowy profil\" (" + std::to_string(iccProfile("Nowy profil", true).size()) +
                            " bytes)\n" + sizes + "  position: none\n"),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("c.png: 4 x 3, pf24bit (24 bits per pixel), palette 0 entries, no transparent colour, no "
                            "premultiplied alpha\n  resolution: none\n  position: none\n"),
              std::string::npos)
        << info.out;
}

// rotate --auto-orient shows each of the eight orientations as viewers would, every pixel an
// exact copy, and the result's orientation is 1; without the option the picture is turned as
// stored.
TEST_F(MetadataTest, AutoOrientAppliesAllEightOrientations)
{
    const int width = 5;
    const int height = 3;
    const TBitmap picture = numberedPicture(width, height);
    // Where viewers show stored pixel (x, y), for each orientation: column and row of the shown picture.
    struct Shown {
        int orientation;
        bool swapped;
        int (*column)(int x, int y);
        int (*row)(int x, int y);
    };
    const Shown cases[] = {
        {1, false, [](int x, int) { return x; }, [](int, int y) { return y; }},
        {2, false, [](int x, int) { return 4 - x; }, [](int, int y) { return y; }},
        {3, false, [](int x, int) { return 4 - x; }, [](int, int y) { return 2 - y; }},
        {4, false, [](int x, int) { return x; }, [](int, int y) { return 2 - y; }},
        {5, true, [](int, int y) { return y; }, [](int x, int) { return x; }},
        {6, true, [](int, int y) { return 2 - y; }, [](int x, int) { return x; }},
        {7, true, [](int, int y) { return 2 - y; }, [](int x, int) { return 4 - x; }},
        {8, true, [](int, int y) { return y; }, [](int x, int) { return 4 - x; }},
    };
    for (const Shown& shown : cases) {
        const std::string name = "o" + std::to_string(shown.orientation);
        images::EmbeddedMetadata metadata;
        metadata.exif = cameraExif(shown.orientation % 2 == 0, static_cast<std::uint16_t>(shown.orientation), width, height);
        writeFile(file(name + ".png"), withPngChunks(images::encodePng(picture), pngChunksOf(metadata)));
        const ProgramRun result = run({"rotate", "--angle=0", "--auto-orient", file(name + ".png").string(), file(name + "-r.png").string()});
        ASSERT_EQ(result.exitCode, 0) << result.err;
        const TBitmap oriented = loadBitmap(file(name + "-r.png"));
        ASSERT_EQ(oriented.Width(), shown.swapped ? height : width) << name;
        ASSERT_EQ(oriented.Height(), shown.swapped ? width : height) << name;
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* want = picture.ScanLine(y) + 3 * x;
                const std::uint8_t* got = oriented.ScanLine(shown.row(x, y)) + 3 * shown.column(x, y);
                ASSERT_TRUE(std::equal(want, want + 3, got)) << name << ": stored pixel " << x << ", " << y;
            }
        }
        const MetadataProbe after = probeMetadata(file(name + "-r.png"), dir());
        EXPECT_EQ(after.at("exif0.274"), "1") << name;
        EXPECT_EQ(after.at("exif.40962"), std::to_string(oriented.Width())) << name;
        EXPECT_EQ(after.at("exif0.257"), std::to_string(oriented.Height())) << name;

        // Without the option the picture stands as stored, and its EXIF says so.
        const ProgramRun plain = run({"rotate", "--angle=0", file(name + ".png").string(), file(name + "-p.png").string()});
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        const TBitmap stored = loadBitmap(file(name + "-p.png"));
        ASSERT_EQ(stored.Width(), width);
        EXPECT_EQ(std::memcmp(stored.ScanLine(2), picture.ScanLine(2), 3 * width), 0) << name;
        EXPECT_EQ(probeMetadata(file(name + "-p.png"), dir()).at("exif0.274"), "1") << name;
    }
}

/// One damaged or hostile source: its bytes, and the warning a run that reads it gives.
struct Hostile {
    const char* name;
    Bytes bytes;
    std::string warning;
};

Bytes plainJpeg()
{
    return images::encodeJpeg(numberedPicture(8, 6));
}

Bytes plainPng()
{
    return images::encodePng(numberedPicture(8, 6));
}

/// A little-endian EXIF block whose first directory points to itself as the next one.
Bytes loopingExif()
{
    Bytes block = cameraExif(false, 6, 8, 6);
    // The first directory's pointer to the next one, after its 7 entries: back to itself.
    const std::size_t next = 8 + 2 + 12 * 7;
    block[next] = 8;
    return block;
}

/// An EXIF block whose EXIF directory lies past its end.
Bytes exifPointingOutside()
{
    Bytes block = cameraExif(true, 6, 8, 6);
    // The pointer is the first directory's last entry (34665 sorts last).
    const std::size_t value = 8 + 2 + 12 * 6 + 8;
    putBig32(block, value, 0x7FFFFFF0);
    return block;
}

/// An EXIF block whose first directory claims 65535 entries and a value of 2^30 bytes.
Bytes exifWithHugeCounts()
{
    Bytes block = cameraExif(true, 6, 8, 6);
    block[8] = 0xFF;
    block[9] = 0xFF;
    return block;
}

Bytes hugeCountValue()
{
    Bytes block = cameraExif(true, 6, 8, 6);
    putBig32(block, 8 + 2 + 12 * 2 + 4, 0x40000000); // Make's count
    return block;
}

std::vector<Hostile> hostileSources()
{
    const std::string exifLeftOut = "the EXIF block is damaged or too large: it is left out";
    const std::string profileLeftOut = "the colour profile is damaged or too large: it is left out";
    const std::string xmpLeftOut = "the XMP packet is damaged or too large: it is left out";
    std::vector<Hostile> cases;
    for (const auto& [name, block] : {std::pair{"looping-exif", loopingExif()}, std::pair{"exif-outside", exifPointingOutside()},
                                      std::pair{"exif-65535-entries", exifWithHugeCounts()},
                                      std::pair{"exif-huge-count", hugeCountValue()}}) {
        cases.push_back({name, withJpegSegments(plainJpeg(), {{0xE1, prefixed(std::string_view("Exif\0\0", 6), block)}}), exifLeftOut});
    }
    // A profile of two chunks of which one is missing, and a profile whose size field lies.
    images::EmbeddedMetadata twoChunks;
    twoChunks.iccProfile = iccProfile("Two chunks", true, 70000);
    auto segments = jpegSegmentsOf(twoChunks);
    segments.pop_back();
    cases.push_back({"profile-chunk-missing", withJpegSegments(plainJpeg(), segments), profileLeftOut});
    Bytes lying = iccProfile("Lying", true);
    putBig32(lying, 0, 0x10000000);
    cases.push_back({"profile-size-lies.png",
                     withPngChunks(plainPng(), {pngChunk("iCCP", prefixed(std::string_view("p\0\0", 3), deflated(lying)))}),
                     profileLeftOut});
    // A profile whose deflated data is no zlib stream, and one that inflates to 64 MiB of zeros.
    cases.push_back({"profile-not-zlib.png",
                     withPngChunks(plainPng(), {pngChunk("iCCP", prefixed(std::string_view("p\0\0", 3), Bytes(40, 0x55)))}),
                     profileLeftOut});
    cases.push_back({"profile-bomb.png",
                     withPngChunks(plainPng(), {pngChunk("iCCP", prefixed(std::string_view("p\0\0", 3), deflated(Bytes(64u << 20, 0))))}),
                     profileLeftOut});
    // XMP deflated to more than the limit, and an eXIf that is no EXIF block.
    cases.push_back({"xmp-bomb.png",
                     withPngChunks(plainPng(), {pngChunk("iTXt", prefixed(std::string_view("XML:com.adobe.xmp\0\1\0\0\0", 22),
                                                                          deflated(Bytes(20u << 20, ' '))))}),
                     xmpLeftOut});
    cases.push_back({"exif-garbage.png", withPngChunks(plainPng(), {pngChunk("eXIf", Bytes(64, 0x49))}), exifLeftOut});
    return cases;
}

// Damaged or hostile metadata: the picture is turned and saved without the block, and the run
// names what it left out; the program's memory stays small whatever the blocks claim.
TEST_F(MetadataTest, DamagedBlocksAreLeftOutWithAWarning)
{
    for (const Hostile& source : hostileSources()) {
        const std::string name = source.name;
        const std::string input = file(name.ends_with(".png") ? name : name + ".jpg").string();
        writeFile(input, source.bytes);
        const ProgramRun result = run({"rotate", "--angle=90", input, file("out.tif").string()});
        ASSERT_EQ(result.exitCode, 0) << name << ": " << result.err;
        EXPECT_NE(result.err.find("veltrask-cli: warning: " + source.warning), std::string::npos) << name << ": " << result.err;
        EXPECT_LT(result.peakMiB, 400) << name;
        const MetadataProbe after = probeMetadata(file("out.tif"), dir());
        EXPECT_EQ(after.count("icc") + after.count("xmp") + after.count("exif.33434"), 0u) << name;
        const ProgramRun info = run({"info", input});
        EXPECT_EQ(info.exitCode, 0) << name;
        EXPECT_NE(info.out.find("  warning: " + source.warning + "\n  position: none\n"), std::string::npos) << name << ": " << info.out;
    }
}

// Blocks that claim sizes far past the file: a PNG's iTXt claiming 4 GiB and a TIFF's XMP
// claiming 4 GiB. The file is refused with a clear error, or read without the block.
TEST_F(MetadataTest, BlocksClaimingGigabytesNeverTakeTheMemory)
{
    Bytes png = plainPng();
    const Bytes claim = pngChunk("iTXt", prefixed(std::string_view("XML:com.adobe.xmp\0\0\0\0\0", 22), Bytes(16, 'x')), 0xFFFFFFF0);
    png.insert(png.end() - 12, claim.begin(), claim.end());
    writeFile(file("claims.png"), png);

    TBitmap carrying = numberedPicture(8, 6);
    auto metadata = std::make_shared<images::EmbeddedMetadata>();
    metadata->xmp = xmpPacket();
    carrying.SetMetadata(metadata);
    Bytes tiff = images::encodeTiff(carrying);
    // The XMP entry's count becomes 4 GiB - 16.
    const std::uint32_t first = static_cast<std::uint32_t>(tiff[4] | tiff[5] << 8 | tiff[6] << 16 | tiff[7] << 24);
    const std::size_t entries = static_cast<std::size_t>(tiff[first] | tiff[first + 1] << 8);
    for (std::size_t i = 0; i < entries; ++i) {
        const std::size_t at = first + 2 + 12 * i;
        if ((tiff[at] | tiff[at + 1] << 8) == 700) {
            tiff[at + 4] = 0xF0;
            tiff[at + 5] = tiff[at + 6] = tiff[at + 7] = 0xFF;
        }
    }
    writeFile(file("claims.tif"), tiff);

    for (const std::string input : {"claims.png", "claims.tif"}) {
        const ProgramRun result = run({"rotate", "--angle=90", file(input).string(), file("out.png").string()});
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1) << input << ": " << result.err;
        if (result.exitCode == 1) {
            EXPECT_TRUE(result.err.starts_with("veltrask-cli: " + file(input).string() + ": ")) << result.err;
        } else if (input.ends_with(".tif")) {
            EXPECT_NE(result.err.find("the XMP packet is damaged or too large: it is left out"), std::string::npos) << result.err;
        }
        EXPECT_LT(result.peakMiB, 400) << input;
    }
}

} // namespace
} // namespace veltrask::testing
