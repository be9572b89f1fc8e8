// SPDX-License-Identifier: MIT
// Tests of the EXIF rewriting, ICC profiles, the metadata readers and writers, and the EXIF orientations.
#include "images/codecs/cog_writer.h"
#include "images/codecs/exif.h"
#include "images/codecs/icc_profile.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/metadata_reader.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff_writer.h"
#include "images/rotate/orientation.h"
#include "platform/core/errors.h"
#include "tests/metadata_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace veltrask::images {
namespace {

using testing::Bytes;

// The result's block is the source's, byte for byte, except the sizes and the orientation, in
// either byte order; a size past 16 bits turns its SHORT entry into a LONG.
TEST(ExifForResult, SetsSizesAndOrientationAndKeepsEveryOtherByte)
{
    // false and true choose the byte order of the test block, so both little- and big-endian
    // blocks are rewritten.
    for (const bool big : {false, true}) {
        const Bytes source = testing::cameraExif(big, 6, 40, 30);
        // A width of 70000 does not fit in a SHORT, so that entry has to become a LONG.
        const Bytes result = exifForResult(source, 70000, 41);
        // The sizes match because a TIFF entry's 4-byte value field holds one SHORT or one LONG in
        // place, so the type can change without moving any data.
        ASSERT_EQ(result.size(), source.size());
        EXPECT_EQ(exifOrientation(source), 6);
        EXPECT_EQ(exifOrientation(result), 1);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < result.size(); ++i) {
            differing += result[i] != source[i] ? 1u : 0u;
        }
        // A ceiling of 23 bytes: the sum of the type and value fields of the rewritten size and
        // orientation entries.
        EXPECT_LE(differing, 2u + 4 + 2 + 4 + 2 + 4 + 1 + 4) << "only the entries of the sizes and the orientation change";
        const ExifTiffFields fields = exifTiffFields(result);
        // Reads a tag's type and number, 2 bytes for a SHORT (type 3) and 4 bytes otherwise. It
        // gives {0, 0} when the tag is absent, so a missing tag fails the comparisons below.
        const auto number = [&](const std::vector<ExifField>& list, std::uint16_t tag) {
            for (const ExifField& field : list) {
                if (field.tag == tag) {
                    std::uint32_t value = 0;
                    if (field.type == 3) {
                        std::uint16_t shortValue = 0;
                        std::memcpy(&shortValue, field.value.data(), 2);
                        value = shortValue;
                    } else {
                        std::memcpy(&value, field.value.data(), 4);
                    }
                    return std::pair{field.type, value};
                }
            }
            return std::pair<std::uint16_t, std::uint32_t>{0, 0};
        };
        // Both dimensions must be LONG (type 4), and the width holds the full 70000.
        EXPECT_EQ(number(fields.exif, kExifPixelXDimensionTag), (std::pair<std::uint16_t, std::uint32_t>{4, 70000}));
        EXPECT_EQ(number(fields.exif, kExifPixelYDimensionTag), (std::pair<std::uint16_t, std::uint32_t>{4, 41}));
        // The orientation stays a SHORT, now 1, because the result is stored upright.
        EXPECT_EQ(number(fields.image, kExifOrientationTag), (std::pair<std::uint16_t, std::uint32_t>{3, 1}));
        // Tag 33434 is ExposureTime, a RATIONAL (type 5); it stands for the fields the rewrite
        // must carry over untouched.
        EXPECT_EQ(number(fields.exif, 33434).first, 5) << "the other fields come along";
        // The same fields make a sound block of their own, which reads back to the same fields.
        const Bytes rebuilt = exifBlockOf(fields.image, fields.exif);
        const ExifTiffFields again = exifTiffFields(rebuilt);
        ASSERT_EQ(again.exif.size(), fields.exif.size());
        for (std::size_t i = 0; i < again.exif.size(); ++i) {
            EXPECT_EQ(again.exif[i].value, fields.exif[i].value) << again.exif[i].tag;
        }
    }
}

// Blocks that are no sound EXIF are refused with one clear error, whatever they claim.
TEST(ExifForResult, RefusesDamagedBlocks)
{
    // A big-endian block. Each TIFF entry is 12 bytes (tag 2, type 2, count 4, value 4) after the
    // 8-byte header and the 2-byte entry count; the offsets below are derived from that layout.
    const Bytes good = testing::cameraExif(true, 6, 8, 6);
    // Each damaged block starts as a copy of the good one, so every case differs from it by one
    // change.
    const auto changed = [&](const std::function<void(Bytes&)>& change) {
        Bytes block = good;
        change(block);
        return block;
    };
    // 8 + 2 + 24 + 4 is the third entry's count and + 8 its value offset. 8 + 2 + 72 + 4 and + 8
    // are the seventh entry's (the EXIF pointer's) count and value. 8 + 2 + 84 is the
    // next-directory offset after seven entries; pointing it at 8 loops back to the first
    // directory.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"no byte order", changed([](Bytes& b) { b[0] = 'X'; })},
        {"BigTIFF header", changed([](Bytes& b) { b[3] = 43; })},
        {"first directory outside", changed([](Bytes& b) { testing::putBig32(b, 4, 0xFFFFFFF0); })},
        {"directory cut short", Bytes(good.begin(), good.begin() + 40)},
        {"65535 entries", changed([](Bytes& b) { b[8] = b[9] = 0xFF; })},
        {"value count of 2^30", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 24 + 4, 0x40000000); })},
        {"value outside", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 24 + 8, 0x7FFFFFFF); })},
        {"EXIF directory outside", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 72 + 8, 0x7FFFFFF0); })},
        {"EXIF directory is the first", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 72 + 8, 8); })},
        {"next directory loops", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 84, 8); })},
        {"pointer of two values", changed([](Bytes& b) { testing::putBig32(b, 8 + 2 + 72 + 4, 2); })},
    };
    // Every case must throw EInvalidGraphic with the same message. Returning is a failure, and any
    // other exception escapes and fails the test.
    for (const auto& [name, block] : cases) {
        try {
            exifForResult(block, 10, 10);
            ADD_FAILURE() << name << ": accepted";
        } catch (const EInvalidGraphic& error) {
            EXPECT_STREQ(error.what(), "EXIF block is damaged") << name;
        }
    }
}

TEST(IccProfile, DescriptionOfEitherTypeAndSoundnessChecks)
{
    EXPECT_EQ(iccDescription(testing::iccProfile("Mapa RGB", true)), "Mapa RGB");
    EXPECT_EQ(iccDescription(testing::iccProfile("Old RGB", false)), "Old RGB");
    // The newline comes back as '?', so a description cannot break a line of text it is shown in.
    EXPECT_EQ(iccDescription(testing::iccProfile("Line\nbreak", true)), "Line?break") << "control characters are not passed on";
    const Bytes good = testing::iccProfile("x", true, 100);
    EXPECT_TRUE(isSoundIccProfile(good));
    Bytes lying = good;
    // The ICC header's size field at offset 0 claims one byte more than there is.
    testing::putBig32(lying, 0, static_cast<std::uint32_t>(good.size() + 1));
    Bytes noSignature = good;
    // Offset 36 holds the "acsp" signature, so changing one of its bytes makes the data no
    // profile.
    noSignature[36] = 'b';
    Bytes tagOutside = good;
    // Offset 148 lies in the tag table that starts at 132, in a tag entry's offset field, which
    // now points far outside the data.
    testing::putBig32(tagOutside, 148, 0x7FFFFFFF);
    Bytes manyTags = good;
    // Offset 128 is the tag count; 2^28 tags could not fit in the data.
    testing::putBig32(manyTags, 128, 0x10000000);
    // A profile cut to 100 bytes is also refused, and every refused profile gives an empty
    // description.
    for (const Bytes& bad : {lying, noSignature, tagOutside, manyTags, Bytes(good.begin(), good.begin() + 100)}) {
        EXPECT_FALSE(isSoundIccProfile(bad));
        EXPECT_EQ(iccDescription(bad), "");
    }
}

// What the writers store, read back by the readers: every block byte for byte (the EXIF block
// rewritten for the size), also in BigTIFF's EXIF directory and in a Cloud Optimized GeoTIFF.
TEST(MetadataRoundTrip, WritersAndReadersAgree)
{
    TBitmap picture = testing::numberedPicture(20, 10);
    // The metadata claims orientation 6. Every writer is expected to store the EXIF block
    // rewritten for the 20 x 10 result, which sets orientation 1.
    const auto metadata = testing::fullMetadata(20, 10, 6, true);
    picture.SetMetadata(metadata);
    const Bytes exif = exifForResult(metadata->exif, 20, 10);
    struct Case {
        const char* name;
        GraphicKind kind;
        Bytes file;
        bool keepsIptc;
    };
    // keepsIptc is false only for PNG, whose reader is expected to return no IPTC block.
    const Case cases[] = {
        {"JPEG", GraphicKind::Jpeg, encodeJpeg(picture), true},
        {"PNG", GraphicKind::Png, encodePng(picture), false},
        {"TIFF", GraphicKind::Tiff, encodeTiff(picture), true},
        {"BigTIFF", GraphicKind::Tiff, encodeTiff(picture, {.header = TiffHeader::BigTiff}), true},
        {"COG", GraphicKind::Tiff, encodeCog(picture), true},
        {"BigTIFF COG", GraphicKind::Tiff, encodeCog(picture, {.header = TiffHeader::BigTiff}), true},
    };
    for (const Case& c : cases) {
        std::string warning;
        const auto read = readEmbeddedMetadata(c.kind, c.file, warning);
        ASSERT_TRUE(read) << c.name;
        EXPECT_EQ(warning, "") << c.name;
        EXPECT_EQ(read->iccProfile, metadata->iccProfile) << c.name;
        EXPECT_EQ(read->xmp, metadata->xmp) << c.name;
        EXPECT_EQ(read->iptc, c.keepsIptc ? metadata->iptc : Bytes()) << c.name;
        // A TIFF writer spreads the EXIF block into directories, and the reader rebuilds it, so
        // the fields are compared rather than the bytes.
        if (c.kind == GraphicKind::Tiff) {
            // A TIFF holds the EXIF fields in its own directories: the block is made again.
            const ExifTiffFields want = exifTiffFields(exif);
            const ExifTiffFields got = exifTiffFields(read->exif);
            ASSERT_EQ(got.exif.size(), want.exif.size()) << c.name;
            for (std::size_t i = 0; i < want.exif.size(); ++i) {
                EXPECT_EQ(got.exif[i].tag, want.exif[i].tag) << c.name;
                EXPECT_EQ(got.exif[i].value, want.exif[i].value) << c.name << " tag " << want.exif[i].tag;
            }
            EXPECT_EQ(exifOrientation(read->exif), 1) << c.name;
        } else {
            // JPEG and PNG carry the block itself, so it must come back byte for byte.
            EXPECT_EQ(read->exif, exif) << c.name;
        }
    }
    // PNG keeps the profile's name.
    std::string warning;
    // PNG's iCCP chunk stores a profile name beside the profile, and the reader returns it.
    EXPECT_EQ(readEmbeddedMetadata(GraphicKind::Png, encodePng(picture), warning)->iccName, "Veltrask RGB");
}

// A bitmap without metadata is written exactly as before: no chunk, segment or tag is added.
TEST(MetadataRoundTrip, NoMetadataAddsNothing)
{
    TBitmap plain = testing::numberedPicture(20, 10);
    TBitmap empty = plain;
    // Metadata that is present but empty must be treated exactly like none at all.
    empty.SetMetadata(std::make_shared<EmbeddedMetadata>());
    EXPECT_EQ(encodeJpeg(empty), encodeJpeg(plain));
    EXPECT_EQ(encodePng(empty), encodePng(plain));
    EXPECT_EQ(encodeTiff(empty), encodeTiff(plain));
    EXPECT_EQ(encodeCog(empty), encodeCog(plain));
    std::string warning;
    // The reader returns nullptr, not an empty object, when a file holds no metadata.
    EXPECT_EQ(readEmbeddedMetadata(GraphicKind::Png, encodePng(plain), warning), nullptr);
}

/// The pixel value at (x, y) of any depth, as a number.
std::uint64_t pixelAt(const TBitmap& bitmap, int x, int y)
{
    // Works for 1 to 64 bits per pixel.
    const int bits = bitmap.BitsPerPixel();
    const std::uint8_t* row = bitmap.ScanLine(y);
    if (bits < 8) {
        const int bit = x * bits;
        // Packed pixels start at a byte's most significant bits: with 2 bits and x = 5, bit 10 is
        // in byte 1, shifted right by 8 - 2 - 2 = 4 and masked with 3.
        return (row[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
    }
    std::uint64_t value = 0;
    // The bytes are copied in the machine's order into a zeroed 64-bit number, so 48- and 64-bit
    // pixels compare whole.
    std::memcpy(&value, row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bits / 8), static_cast<std::size_t>(bits / 8));
    return value;
}

// Every orientation at every depth, packed pixels included: each shown pixel is the stored
// pixel viewers put there, and the resolution's numbers follow the sides.
TEST(Orientation, EveryOrientationAtEveryDepthCopiesPixelsExactly)
{
    // Odd, unequal sides make a mirror or swap error land on a different pixel.
    const int width = 7;
    const int height = 3;
    for (const int bits : {1, 2, 4, 8, 16, 24, 32, 48, 64}) {
        TBitmap source = TBitmap::CreateDib(width, height, bits);
        // A linear congruential generator seeded with 99 fills every byte of each row, padding
        // included, so neighbouring pixels hardly ever match by chance.
        std::uint32_t state = 99;
        for (std::int32_t y = 0; y < height; ++y) {
            for (std::size_t i = 0; i < source.StrideBytes(); ++i) {
                state = state * 1664525u + 1013904223u;
                source.ScanLine(y)[i] = static_cast<std::uint8_t>(state >> 24);
            }
        }
        // Unequal resolutions show whether they are swapped along with the sides.
        source.SetPixelResolution({300, 150, ResolutionUnit::Inch});
        for (int orientation = 1; orientation <= 8; ++orientation) {
            const TBitmap shown = orientedBitmap(source, orientation);
            // Orientations 5 to 8 swap width and height.
            const bool swapped = orientation >= 5;
            ASSERT_EQ(shown.Width(), swapped ? height : width);
            ASSERT_EQ(shown.BitsPerPixel(), bits);
            EXPECT_EQ(shown.PixelResolution().x, swapped ? 150 : 300);
            for (int y = 0; y < height; ++y) {
                for (int x = 0; x < width; ++x) {
                    // Where viewers put stored pixel (x, y).
                    int sx = x;
                    int sy = y;
                    switch (orientation) {
                    case 2: sx = width - 1 - x; break;
                    case 3: sx = width - 1 - x; sy = height - 1 - y; break;
                    case 4: sy = height - 1 - y; break;
                    case 5: sx = y; sy = x; break;
                    case 6: sx = height - 1 - y; sy = x; break;
                    case 7: sx = height - 1 - y; sy = width - 1 - x; break;
                    case 8: sx = y; sy = width - 1 - x; break;
                    default: break;
                    }
                    ASSERT_EQ(pixelAt(shown, sx, sy), pixelAt(source, x, y))
                        << bits << " bits, orientation " << orientation << ", pixel " << x << "," << y;
                }
            }
            // The position follows: the shown pixel's centre lies where the stored one's did.
            const Affine place{2, 0.5, 100, -0.25, -3, 700};
            const Affine moved = orientedAffine(place, orientation, width, height);
            const auto world = [](const Affine& a, double column, double row) {
                return std::pair{a.a * column + a.b * row + a.c, a.d * column + a.e * row + a.f};
            };
            // Stored pixel (width - 1, 0) and where it is shown.
            int sx = width - 1;
            int sy = 0;
            switch (orientation) {
            case 2: sx = 0; break;
            case 3: sx = 0; sy = height - 1; break;
            case 4: sy = height - 1; break;
            case 5: sx = 0; sy = width - 1; break;
            case 6: sx = height - 1; sy = width - 1; break;
            case 7: sx = height - 1; sy = 0; break;
            case 8: sx = 0; sy = 0; break;
            default: break;
            }
            // Exact equality holds because the coefficients are binary fractions and the pixel
            // positions whole numbers.
            EXPECT_EQ(world(moved, sx, sy), world(place, width - 1, 0)) << "orientation " << orientation;
        }
    }
}

} // namespace
} // namespace veltrask::images
