// SPDX-License-Identifier: MIT
// The metadata blocks of JPEG, PNG and TIFF files, each size read from the file checked before it is used.
#include "images/codecs/metadata_reader.h"

#include "images/codecs/byte_reader.h"
#include "images/codecs/exif.h"
#include "images/codecs/icc_profile.h"
#include "images/codecs/png_chunks.h"
#include "platform/core/errors.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

namespace veltrask::images {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Each name pairs with one of Found's bad flags; addWarning puts it into the warning clause that
// readEmbeddedMetadata builds for that flag.
constexpr std::string_view kExifName = "EXIF block";
constexpr std::string_view kProfileName = "colour profile";
constexpr std::string_view kXmpName = "XMP packet";
constexpr std::string_view kIptcName = "IPTC block";

/// What the readers found, and which blocks they had to leave out.
struct Found {
    // The blocks kept so far. A bad flag still becomes a warning clause even when a sound block of
    // the same kind was also kept.
    EmbeddedMetadata metadata;
    bool badProfile = false;
    bool badExif = false;
    bool badXmp = false;
    bool badIptc = false;
};

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix)
{
    // The comparison is on raw bytes for prefix.size() bytes, so callers pass identifiers such as
    // "Exif\0\0" as string_views with an explicit length. A plain literal would end at its first
    // NUL.
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

/// Inflates a zlib stream into at most kMaxMetadataBlockBytes; false for a damaged stream, a
/// larger result, or a stream that ends early.
bool inflateBounded(std::span<const std::uint8_t> input, Bytes& output)
{
    // The stream is zero-initialised, so zalloc, zfree and opaque are null and zlib uses its
    // default allocator. next_in and avail_in also start at null and 0.
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) {
        return false;
    }
    stream.next_in = const_cast<Bytef*>(input.data()); // zlib only reads its input
    stream.avail_in = static_cast<uInt>(input.size());
    // Each inflate round writes at most this 64 KiB into the buffer before it is appended to
    // output.
    std::array<std::uint8_t, 64 * 1024> buffer{};
    int result = Z_OK;
    output.clear();
    // The loop runs while inflate reports progress. Z_STREAM_END leaves it with success, and any
    // error code leaves it with failure.
    while (result == Z_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = static_cast<uInt>(buffer.size());
        result = inflate(&stream, Z_NO_FLUSH);
        const std::size_t made = buffer.size() - stream.avail_out;
        // The room left is the limit minus what is already held, and min keeps the subtraction
        // from wrapping. With a limit of 100 and 90 bytes held, a round that made 20 bytes exceeds
        // the room of 10 and fails.
        if (made > kMaxMetadataBlockBytes - std::min(output.size(), kMaxMetadataBlockBytes)) {
            result = Z_MEM_ERROR;
            break;
        }
        output.insert(output.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(made));
        // A Z_BUF_ERROR that still produced bytes counts as progress. One that produced nothing
        // means the input ran out before the stream's end, so the function returns false.
        if (result == Z_BUF_ERROR && made != 0) {
            result = Z_OK;
        }
    }
    inflateEnd(&stream);
    // Only a stream that reached its end succeeds. On failure, output may hold partial data, which
    // callers drop.
    return result == Z_STREAM_END;
}

/// Keeps an EXIF block that is sound, else marks it left out.
void takeExif(Found& found, std::span<const std::uint8_t> block)
{
    // Only the first EXIF block is weighed. Once one is kept or rejected, later blocks are
    // ignored, so a later sound block never replaces a rejected one.
    if (!found.metadata.exif.empty() || found.badExif) {
        return;
    }
    try {
        if (block.size() > kMaxMetadataBlockBytes) {
            throw EInvalidGraphic("EXIF block is too large");
        }
        // The size check throws the same exception type that checkExif throws, so the single catch
        // marks both cases as bad.
        checkExif(block);
        found.metadata.exif.assign(block.begin(), block.end());
    } catch (const EInvalidGraphic&) {
        found.badExif = true;
    }
}

void takeProfile(Found& found, Bytes profile)
{
    // Replaces any profile already kept. The PNG reader calls this only while no profile is kept.
    if (isSoundIccProfile(profile)) {
        found.metadata.iccProfile = std::move(profile);
    } else {
        found.badProfile = true;
    }
}

// --- JPEG ---------------------------------------------------------------------------------------

/// The IPTC data sets of a Photoshop resource block ("Photoshop 3.0\0" taken off): resource
/// 0x0404; false when the block is damaged, true with nothing when it holds none.
bool iptcOfPhotoshop(std::span<const std::uint8_t> block, Bytes& iptc)
{
    // Each resource is "8BIM", a 2-byte id, a Pascal name padded to an even length, a 4-byte
    // big-endian size, and data padded to an even length. With an empty name the size sits at at+8
    // and the data at at+12, hence the 12-byte minimum.
    std::size_t at = 0;
    while (at + 12 <= block.size()) {
        if (!startsWith(block.subspan(at), "8BIM")) {
            return false;
        }
        const int id = block[at + 4] << 8 | block[at + 5];
        // The name's length byte is counted too. A name of 3 bytes takes 4 bytes, and one of 4
        // bytes takes 5, rounded up to 6.
        std::size_t name = 1 + std::size_t{block[at + 6]};
        name += name & 1;
        const std::size_t sizeAt = at + 6 + name;
        if (sizeAt + 4 > block.size()) {
            return false;
        }
        const std::uint32_t size = loadBigEndian32(block.data() + sizeAt);
        // Comparing against the bytes left, rather than adding, keeps sizeAt + 4 + size from
        // overflowing. The check above guarantees sizeAt + 4 fits.
        if (size > block.size() - sizeAt - 4) {
            return false;
        }
        if (id == 0x0404) {
            iptc.assign(block.begin() + static_cast<std::ptrdiff_t>(sizeAt + 4),
                        block.begin() + static_cast<std::ptrdiff_t>(sizeAt + 4 + size));
            // The first 0x0404 resource is taken, and any later one is not looked at.
            return true;
        }
        // The next resource starts after the pad byte of odd-sized data. A tail shorter than 12
        // bytes ends the loop without an error.
        at = sizeAt + 4 + size + (size & 1);
    }
    return true;
}

void readJpeg(std::span<const std::uint8_t> file, Found& found)
{
    // Without the FF D8 start-of-image marker, nothing is read and no block is flagged.
    if (file.size() < 4 || file[0] != 0xFF || file[1] != 0xD8) {
        return;
    }
    struct ProfileChunk {
        int sequence;
        std::span<const std::uint8_t> bytes;
    };
    std::vector<ProfileChunk> chunks;
    // The count comes from the first ICC chunk, and every later chunk must carry the same count.
    int chunkCount = 0;
    std::size_t at = 2;
    // The marker and its length take 4 bytes. A shorter tail ends the walk, and the blocks found
    // so far are kept.
    while (at + 4 <= file.size()) {
        if (file[at] != 0xFF) {
            break;
        }
        const std::uint8_t marker = file[at + 1];
        if (marker == 0xFF) {
            // In a run of FF bytes, each extra FF is skipped until a real marker code follows.
            ++at; // fill byte
            continue;
        }
        // These markers have no length field: start of image, TEM and RST0 to RST7.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) {
            break; // the markers end where the image data begins
        }
        // The length counts its own two bytes but not the marker. A length of 16 gives 14 data
        // bytes at at+4, and the next marker sits at at+18. The bound uses subtraction, which
        // cannot wrap because at + 4 <= size.
        const std::size_t length = std::size_t{file[at + 2]} << 8 | file[at + 3];
        if (length < 2 || length > file.size() - at - 2) {
            break;
        }
        const std::span<const std::uint8_t> data = file.subspan(at + 4, length - 2);
        at += 2 + length;
        if (marker == 0xE1 && startsWith(data, std::string_view("Exif\0\0", 6))) {
            // The six identifier bytes are dropped, so the EXIF block starts at its TIFF header.
            takeExif(found, data.subspan(6));
        } else if (marker == 0xE1 && startsWith(data, std::string_view("http://ns.adobe.com/xap/1.0/\0", 29))) {
            // The first XMP segment is kept. Later APP1 segments with this identifier are ignored.
            if (found.metadata.xmp.empty()) {
                found.metadata.xmp.assign(data.begin() + 29, data.end());
            }
        } else if (marker == 0xE2 && startsWith(data, std::string_view("ICC_PROFILE\0", 12)) && data.size() >= 14) {
            if (chunkCount == 0) {
                chunkCount = data[13];
            }
            // A chunk whose count disagrees, or whose sequence is 0 or above the count, flags the
            // profile. The flag then makes the check after the walk drop every chunk.
            if (data[13] != chunkCount || data[12] == 0 || data[12] > chunkCount) {
                found.badProfile = true;
            }
            chunks.push_back({data[12], data.subspan(14)});
        } else if (marker == 0xED && startsWith(data, std::string_view("Photoshop 3.0\0", 14)) && found.metadata.iptc.empty()) {
            if (!iptcOfPhotoshop(data.subspan(14), found.metadata.iptc)) {
                found.badIptc = true;
                found.metadata.iptc.clear();
            }
        }
    }
    if (chunks.empty() || found.badProfile) {
        return;
    }
    // Every chunk from 1 to the count once, joined in their order whatever the file's order.
    std::sort(chunks.begin(), chunks.end(), [](const ProfileChunk& a, const ProfileChunk& b) { return a.sequence < b.sequence; });
    Bytes profile;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].sequence != static_cast<int>(i) + 1) {
            found.badProfile = true;
            return;
        }
        profile.insert(profile.end(), chunks[i].bytes.begin(), chunks[i].bytes.end());
    }
    // This catches missing trailing chunks: sequences 1,2 are in order, but with a count of 3 they
    // still fail here.
    if (static_cast<int>(chunks.size()) != chunkCount) {
        found.badProfile = true;
        return;
    }
    takeProfile(found, std::move(profile));
}

// --- PNG ----------------------------------------------------------------------------------------

/// The text up to the first NUL of `data` from `at`, at most 79 bytes as PNG's keywords; moves
/// `at` past the NUL. False when there is no NUL in reach.
bool keywordAt(std::span<const std::uint8_t> data, std::size_t& at, std::string& keyword)
{
    // The caller must keep at within the data. An at equal to data.size() finds no NUL and returns
    // false.
    const auto end = std::find(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), 0);
    if (end == data.end()) {
        return false;
    }
    // The keyword is taken whatever its length. readPngIccp is the caller that enforces the
    // 79-byte limit.
    keyword.assign(data.begin() + static_cast<std::ptrdiff_t>(at), end);
    at = static_cast<std::size_t>(end - data.begin()) + 1;
    return true;
}

void readPngIccp(std::span<const std::uint8_t> data, Found& found)
{
    std::size_t at = 0;
    std::string name;
    // An iCCP chunk is the name, a NUL, a compression method that must be 0, and then the
    // zlib-compressed profile.
    if (!keywordAt(data, at, name) || name.empty() || name.size() > 79 || at >= data.size() || data[at] != 0) {
        found.badProfile = true;
        return;
    }
    Bytes profile;
    if (!inflateBounded(data.subspan(at + 1), profile)) {
        found.badProfile = true;
        return;
    }
    takeProfile(found, std::move(profile));
    // The name is kept only beside a profile that takeProfile accepted.
    if (!found.metadata.iccProfile.empty()) {
        found.metadata.iccName = name;
    }
}

void readPngXmp(std::span<const std::uint8_t> data, Found& found)
{
    std::size_t at = 0;
    std::string keyword;
    // Other iTXt keywords are ignored without a flag, and so is a second XMP chunk once one is
    // kept.
    if (!keywordAt(data, at, keyword) || keyword != "XML:com.adobe.xmp" || !found.metadata.xmp.empty()) {
        return;
    }
    std::string language;
    std::string translated;
    // After the keyword come a compression flag, a method byte, a language tag with its NUL, a
    // translated keyword with its NUL, and then the text.
    if (at + 2 > data.size()) {
        found.badXmp = true;
        return;
    }
    const std::uint8_t compressed = data[at];
    const std::uint8_t method = data[at + 1];
    at += 2;
    // A compressed text must use method 0. Uncompressed text is taken whatever the method byte
    // holds.
    if (!keywordAt(data, at, language) || !keywordAt(data, at, translated) || (compressed != 0 && method != 0)) {
        found.badXmp = true;
        return;
    }
    const std::span<const std::uint8_t> text = data.subspan(at);
    if (compressed == 0) {
        found.metadata.xmp.assign(text.begin(), text.end());
    } else if (!inflateBounded(text, found.metadata.xmp)) {
        // Drops whatever partial output inflateBounded left behind.
        found.metadata.xmp.clear();
        found.badXmp = true;
    }
}

void readPng(std::span<const std::uint8_t> file, Found& found)
{
    using png_detail::chunkType;
    std::size_t at = 8;
    png_detail::Chunk chunk;
    bool crcRight = false;
    while (png_detail::findChunk(file, at, chunk, crcRight)) {
        // The position advances before any check, so continue moves on to the next chunk.
        at = chunk.next;
        // The blocks come before the image data (PNG asks it of iCCP and eXIf, and editors
        // write XMP there too): the chunks of a huge picture's data are never walked.
        if (chunk.type == chunkType("IDAT") || chunk.type == chunkType("IEND")) {
            break;
        }
        const std::span<const std::uint8_t> data = file.subspan(chunk.dataAt, chunk.length);
        const bool iccp = chunk.type == chunkType("iCCP");
        const bool exif = chunk.type == chunkType("eXIf");
        const bool itxt = chunk.type == chunkType("iTXt");
        // A chunk with a bad CRC or an oversized chunk flags only the kind it would have supplied.
        // startsWith compares just the 17 bytes of the XMP keyword here.
        if (!crcRight || data.size() > kMaxMetadataBlockBytes) {
            found.badProfile = found.badProfile || iccp;
            found.badExif = found.badExif || exif;
            found.badXmp = found.badXmp || (itxt && startsWith(data, "XML:com.adobe.xmp"));
            continue;
        }
        // A second iCCP chunk is skipped once a profile is kept. takeExif and readPngXmp do their
        // own first-block checks.
        if (iccp && found.metadata.iccProfile.empty()) {
            readPngIccp(data, found);
        } else if (exif) {
            // Some writers keep JPEG's identifier in front of the block.
            takeExif(found, startsWith(data, std::string_view("Exif\0\0", 6)) ? data.subspan(6) : data);
        } else if (itxt) {
            readPngXmp(data, found);
        }
    }
}

// --- TIFF ---------------------------------------------------------------------------------------

void readTiff(std::span<const std::uint8_t> file, Found& found)
{
    // Each tag is read on its own, so a failure on one tag flags only its own block.
    static constexpr std::uint16_t kBlockTags[] = {kTiffXmpTag, kTiffIptcTag, kTiffIccProfileTag};
    static constexpr std::uint16_t kImageTags[] = {270, 271, 272, kExifOrientationTag, 305, 306, 315, 33432, kExifIfdTag};
    std::uint64_t first = 0;
    try {
        first = firstTiffDirectory(file);
    } catch (const EInvalidGraphic&) {
        return; // the decoder says what is wrong with the file
    }
    for (const std::uint16_t tag : kBlockTags) {
        // This picks the flag that a failure of this tag sets.
        bool& bad = tag == kTiffIccProfileTag ? found.badProfile : tag == kTiffXmpTag ? found.badXmp : found.badIptc;
        std::vector<ExifField> fields;
        try {
            fields = readTiffDirectory(file, first, kMaxMetadataBlockBytes, std::span(&tag, 1));
        } catch (const EInvalidGraphic&) {
            bad = true;
            continue;
        }
        for (ExifField& field : fields) {
            if (tag == kTiffIccProfileTag) {
                takeProfile(found, std::move(field.value));
            } else if (tag == kTiffXmpTag) {
                found.metadata.xmp = std::move(field.value);
            } else {
                // Stored as 32-bit numbers, the data sets may end in padding zeros.
                while (!field.value.empty() && field.value.back() == 0) {
                    field.value.pop_back();
                }
                found.metadata.iptc = std::move(field.value);
            }
        }
    }
    try {
        std::vector<ExifField> image = readTiffDirectory(file, first, kMaxMetadataBlockBytes, kImageTags);
        std::vector<ExifField> exif;
        const auto pointer = std::find_if(image.begin(), image.end(), [](const ExifField& f) { return f.tag == kExifIfdTag; });
        if (pointer != image.end()) {
            std::uint64_t offset = 0;
            // The pointer must be a single value 4 or 8 bytes wide, which is copied as a native
            // integer of that width.
            if (pointer->count != 1 || (pointer->value.size() != 4 && pointer->value.size() != 8)) {
                throw EInvalidGraphic("EXIF block is damaged");
            }
            if (pointer->value.size() == 4) {
                std::uint32_t value = 0;
                std::memcpy(&value, pointer->value.data(), 4);
                offset = value;
            } else {
                std::memcpy(&offset, pointer->value.data(), 8);
            }
            // A pointer back to the first directory is treated as damage rather than being read
            // again as the EXIF directory.
            if (offset == first) {
                throw EInvalidGraphic("EXIF block is damaged");
            }
            exif = readTiffDirectory(file, offset, kMaxMetadataBlockBytes);
        }
        // A directory with none of these tags gives no EXIF block and no flag.
        if (pointer == image.end() && image.empty()) {
            return;
        }
        // A TIFF's own directory holds its description tags whether or not it has EXIF; they
        // make an EXIF block only beside an EXIF directory or an orientation to keep.
        const bool oriented = std::any_of(image.begin(), image.end(), [](const ExifField& f) { return f.tag == kExifOrientationTag; });
        if (!exif.empty() || oriented) {
            const std::vector<std::uint8_t> block = exifBlockOf(image, exif);
            takeExif(found, block);
        }
    } catch (const EInvalidGraphic&) {
        // Any read or pointer error, and any failure of exifBlockOf, flags the EXIF block.
        // takeExif catches its own errors.
        found.badExif = true;
    }
}

void addWarning(std::string& warning, bool bad, std::string_view name)
{
    if (!bad) {
        return;
    }
    if (!warning.empty()) {
        warning += "; ";
    }
    // A clause of 3 or more pieces is appended after "; " when the warning already holds text,
    // including text the caller put there.
    warning.append("the ").append(name).append(" ").append(kMetadataLeftOut);
}

} // namespace

std::shared_ptr<const EmbeddedMetadata> readEmbeddedMetadata(GraphicKind kind, std::span<const std::uint8_t> file,
                                                             std::string& warning)
{
    Found found;
    switch (kind) {
    case GraphicKind::Jpeg: readJpeg(file, found); break;
    case GraphicKind::Png: readPng(file, found); break;
    case GraphicKind::Tiff: readTiff(file, found); break;
    // For other kinds the result is null and the warning is left untouched.
    default: return nullptr;
    }
    // XMP and IPTC from JPEG and TIFF are not size-checked while being read. Oversized ones are
    // dropped here without a warning.
    for (Bytes* block : {&found.metadata.xmp, &found.metadata.iptc}) {
        if (block->size() > kMaxMetadataBlockBytes) {
            block->clear();
        }
    }
    // Warnings always come in this order: profile, EXIF, XMP, IPTC.
    addWarning(warning, found.badProfile, kProfileName);
    addWarning(warning, found.badExif, kExifName);
    addWarning(warning, found.badXmp, kXmpName);
    addWarning(warning, found.badIptc, kIptcName);
    // Flags alone produce no result, so a null return can come with a warning.
    if (found.metadata.empty()) {
        return nullptr;
    }
    return std::make_shared<const EmbeddedMetadata>(std::move(found.metadata));
}

} // namespace veltrask::images
