// SPDX-License-Identifier: MIT
// JPEG files turned by quarter turns on their compressed blocks (TurboJPEG's tjTransform), with
// the markers that carry the file's metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace veltrask::images {

/// One marker segment of a JPEG file that travels beside the picture: APP0 to APP15 (JFIF, Exif,
/// ICC profile, XMP, Photoshop's IPTC, Adobe …) or COM, a comment.
struct JpegMarker {
    std::uint8_t code = 0;          ///< 0xE0 to 0xEF, or 0xFE
    std::vector<std::uint8_t> data; ///< what follows the segment's length (at most 65533 bytes)

    bool operator==(const JpegMarker&) const = default;
};

/// The APPn and COM segments of the JPEG stream `jpeg` before its first scan, in the file's
/// order. A stream that breaks off or holds something else than marker segments there gives the
/// segments found before that.
std::vector<JpegMarker> jpegMarkers(std::span<const std::uint8_t> jpeg);

/// `jpeg` (a whole stream) with its APPn and COM segments before the first scan left out and
/// `markers` written right after the start-of-image marker instead; everything else byte for
/// byte.
std::vector<std::uint8_t> withJpegMarkers(std::span<const std::uint8_t> jpeg, const std::vector<JpegMarker>& markers);

/// The markers of a JPEG result of `width` x `height` pixels turned on its compressed blocks,
/// from the source's markers. Every marker of the source goes into the result, as jpegtran's
/// "-copy all" copies them, except that an Exif block gives the result's size and orientation 1
/// (exifForResult): the result's pixels stand as they are to be shown, as in every other result.
/// Throws EInvalidGraphic "EXIF block is damaged" for an Exif block that cannot be brought into
/// line, or that would no longer fit its segment.
std::vector<JpegMarker> resultMarkers(std::vector<JpegMarker> sourceMarkers, std::uint32_t width, std::uint32_t height);

/// The JPEG stream `jpeg` turned clockwise by `quarterTurns` (1 to 3) with TurboJPEG on its
/// compressed blocks, so that no sample is quantised again: the frame's components, sampling
/// and quantisation tables stay, the coding becomes Huffman, progressive when the source was,
/// and the markers are resultMarkers' of the source's. A quarter turn of 0 reads the whole
/// stream the same way and gives it back unchanged but for resultMarkers. Nothing when the
/// turn cannot be perfect (the picture's size is not a whole number of blocks on a side the
/// turn moves to the top or left), or when TurboJPEG does not read the stream cleanly (damage,
/// also damage libjpeg recovers from with a warning, a sampling it does not know, more than 500
/// scans); never throws for the stream.
std::optional<std::vector<std::uint8_t>> turnJpegLosslessly(std::span<const std::uint8_t> jpeg, int quarterTurns);

} // namespace veltrask::images
