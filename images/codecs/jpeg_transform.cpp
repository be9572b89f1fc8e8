// SPDX-License-Identifier: MIT
// Lossless quarter turns of JPEG files with TurboJPEG, and the marker segments the results carry.
#include "images/codecs/jpeg_transform.h"

#include "images/codecs/exif.h"
#include "platform/core/errors.h"

#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <string_view>
#include <utility>

#include <turbojpeg.h>

namespace veltrask::images {
namespace {

constexpr std::uint8_t kMarkerPrefix = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kComment = 0xFE;
/// The most a segment can hold after its two length bytes.
constexpr std::size_t kMaxSegmentData = 65533;

bool carriesMetadata(std::uint8_t code)
{
    return (code >= 0xE0 && code <= 0xEF) || code == kComment;
}

/// Start-of-frame markers of progressive coding (Huffman and arithmetic, plain and
/// hierarchical).
bool startsProgressiveFrame(std::uint8_t code)
{
    return code == 0xC2 || code == 0xC6 || code == 0xCA || code == 0xCE;
}

/// One marker segment before the first scan: where its bytes lie in the stream, from the
/// first 0xFF before its code (fill bytes included) to its end, and where its contents begin.
struct Segment {
    std::uint8_t code = 0;
    std::size_t begin = 0;
    std::size_t data = 0;
    std::size_t end = 0;
};

/// The segments of a stream between its start-of-image marker and its first scan.
struct StreamHeader {
    bool startsWithSoi = false;
    std::vector<Segment> segments;
    /// Where the rest of the stream begins: the first scan's marker, or the first byte that is
    /// not a marker segment.
    std::size_t rest = 0;
};

StreamHeader readStreamHeader(std::span<const std::uint8_t> jpeg)
{
    StreamHeader header;
    if (jpeg.size() < 2 || jpeg[0] != kMarkerPrefix || jpeg[1] != kStartOfImage) {
        return header;
    }
    header.startsWithSoi = true;
    std::size_t at = 2;
    while (at < jpeg.size() && jpeg[at] == kMarkerPrefix) {
        std::size_t codeAt = at;
        while (codeAt < jpeg.size() && jpeg[codeAt] == kMarkerPrefix) {
            ++codeAt;
        }
        if (codeAt + 2 >= jpeg.size()) {
            break;
        }
        const std::uint8_t code = jpeg[codeAt];
        // The first scan (SOS), the end of the image, and markers without a length (SOI, RSTn,
        // TEM, a stuffed zero) end the header.
        if (code == 0xDA || code == 0xD9 || (code >= 0xD0 && code <= 0xD8) || code == 0x01 || code == 0x00) {
            break;
        }
        const std::size_t length = std::size_t{jpeg[codeAt + 1]} << 8 | jpeg[codeAt + 2];
        if (length < 2 || length > jpeg.size() - codeAt - 1) {
            break;
        }
        header.segments.push_back({.code = code, .begin = at, .data = codeAt + 3, .end = codeAt + 1 + length});
        at = codeAt + 1 + length;
    }
    header.rest = at;
    return header;
}

/// Owns a TurboJPEG transformer and the buffer it gives back.
struct Transformer {
    tjhandle handle = tjInitTransform();
    unsigned char* output = nullptr;
    unsigned long outputBytes = 0;
    Transformer() = default;
    Transformer(const Transformer&) = delete;
    Transformer& operator=(const Transformer&) = delete;
    ~Transformer()
    {
        tjFree(output);
        if (handle != nullptr) {
            tjDestroy(handle);
        }
    }
};

} // namespace

std::vector<JpegMarker> jpegMarkers(std::span<const std::uint8_t> jpeg)
{
    std::vector<JpegMarker> markers;
    for (const Segment& segment : readStreamHeader(jpeg).segments) {
        if (carriesMetadata(segment.code)) {
            markers.push_back({.code = segment.code,
                               .data = std::vector<std::uint8_t>(jpeg.begin() + static_cast<std::ptrdiff_t>(segment.data),
                                                                 jpeg.begin() + static_cast<std::ptrdiff_t>(segment.end))});
        }
    }
    return markers;
}

std::vector<std::uint8_t> withJpegMarkers(std::span<const std::uint8_t> jpeg, const std::vector<JpegMarker>& markers)
{
    const StreamHeader header = readStreamHeader(jpeg);
    if (!header.startsWithSoi) {
        return {jpeg.begin(), jpeg.end()};
    }
    std::vector<std::uint8_t> result;
    result.reserve(jpeg.size());
    result.insert(result.end(), {kMarkerPrefix, kStartOfImage});
    for (const JpegMarker& marker : markers) {
        // A segment's length field cannot say more; resultMarkers never makes one that long.
        assert(marker.data.size() <= kMaxSegmentData);
        if (marker.data.size() > kMaxSegmentData) {
            continue;
        }
        const std::size_t length = marker.data.size() + 2;
        result.insert(result.end(), {kMarkerPrefix, marker.code, static_cast<std::uint8_t>(length >> 8),
                                     static_cast<std::uint8_t>(length & 0xFF)});
        result.insert(result.end(), marker.data.begin(), marker.data.end());
    }
    for (const Segment& segment : header.segments) {
        if (!carriesMetadata(segment.code)) {
            result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(segment.begin),
                          jpeg.begin() + static_cast<std::ptrdiff_t>(segment.end));
        }
    }
    result.insert(result.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(header.rest), jpeg.end());
    return result;
}

std::vector<JpegMarker> resultMarkers(std::vector<JpegMarker> sourceMarkers, std::uint32_t width, std::uint32_t height)
{
    constexpr std::uint8_t kApp1 = 0xE1;
    constexpr std::string_view kExifName("Exif\0\0", 6);
    for (JpegMarker& marker : sourceMarkers) {
        if (marker.code != kApp1 || marker.data.size() < kExifName.size() ||
            !std::equal(kExifName.begin(), kExifName.end(), marker.data.begin())) {
            continue;
        }
        const std::vector<std::uint8_t> exif = exifForResult(
            std::span<const std::uint8_t>(marker.data).subspan(kExifName.size()), width, height);
        if (exif.size() + kExifName.size() > kMaxSegmentData) {
            throw EInvalidGraphic("EXIF block is damaged");
        }
        marker.data.resize(kExifName.size());
        marker.data.insert(marker.data.end(), exif.begin(), exif.end());
    }
    return sourceMarkers;
}

std::optional<std::vector<std::uint8_t>> turnJpegLosslessly(std::span<const std::uint8_t> jpeg, int quarterTurns)
{
    assert(quarterTurns >= 0 && quarterTurns <= 3);
    const StreamHeader header = readStreamHeader(jpeg);
    static_assert(sizeof(unsigned long) >= sizeof(std::size_t), "TurboJPEG takes the stream's length as unsigned long");
    if (!header.startsWithSoi) {
        return std::nullopt;
    }
    bool progressive = false;
    for (const Segment& segment : header.segments) {
        progressive = progressive || startsProgressiveFrame(segment.code);
    }
    // TurboJPEG's turns are clockwise, as jpegtran's -rotate.
    constexpr int kOperations[] = {TJXOP_NONE, TJXOP_ROT90, TJXOP_ROT180, TJXOP_ROT270};
    tjtransform transform{};
    transform.op = kOperations[quarterTurns];
    // The source's own markers go in afterwards, through resultMarkers; TurboJPEG's would be
    // copied unseen. Without a turn the coefficients are only read, to find damage.
    transform.options = TJXOPT_PERFECT | TJXOPT_COPYNONE | (progressive ? TJXOPT_PROGRESSIVE : 0) |
                        (quarterTurns == 0 ? TJXOPT_NOOUTPUT : 0);
    Transformer transformer;
    // TurboJPEG fails on warnings too (data the library recovered from): such a file goes the
    // ordinary way, which decodes what it can as before. A stream of thousands of tiny scans,
    // which would take minutes, is refused.
    if (transformer.handle == nullptr ||
        tjTransform(transformer.handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), 1, &transformer.output,
                    &transformer.outputBytes, &transform, TJFLAG_LIMITSCANS) != 0) {
        return std::nullopt;
    }
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(transformer.handle, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &width, &height,
                            &subsampling, &colourspace) != 0) {
        return std::nullopt;
    }
    if (quarterTurns % 2 == 1) {
        std::swap(width, height);
    }
    const std::vector<JpegMarker> source = jpegMarkers(jpeg);
    std::vector<JpegMarker> markers;
    try {
        markers = resultMarkers(source, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height));
    } catch (const EInvalidGraphic&) {
        // A damaged EXIF block goes the ordinary way, which leaves it out with a warning.
        return std::nullopt;
    }
    if (quarterTurns == 0) {
        // A plain copy is the perfect transform that keeps every byte.
        return markers == source ? std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()) : withJpegMarkers(jpeg, markers);
    }
    return withJpegMarkers(std::span<const std::uint8_t>(transformer.output, transformer.outputBytes), markers);
}

} // namespace veltrask::images
