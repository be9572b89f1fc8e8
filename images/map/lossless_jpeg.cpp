// SPDX-License-Identifier: MIT
// JPEG maps turned or copied on their compressed blocks, saved with their side files as the map
// job saves them.
#include "images/map/lossless_jpeg.h"

#include "images/codecs/jpeg.h"
#include "images/codecs/jpeg_transform.h"
#include "images/files/file_writer.h"
#include "images/files/mapped_file.h"
#include "images/picture.h"
#include "images/rotate/rotate.h"

#include <cmath>
#include <utility>

namespace veltrask::images {
namespace {

/// The largest angle, in degrees, taken as a quarter turn; see quarterTurnsOf.
constexpr long double kMaxQuarterTurnDegrees = 1e6L;

/// Whether the file at `path` is read as JPEG: by its extension, as TPicture::LoadFromFile
/// chooses its reader.
bool readAsJpeg(const std::filesystem::path& path)
{
    const std::string withDot = fileExtension(path.string());
    return !withDot.empty() && graphicKindForExtension(withDot.substr(1)) == GraphicKind::Jpeg;
}

/// The JPEG file at `path` made into a result by `quarterTurns` on its blocks, with what the
/// map job needs of the source; nothing when decodeJpeg would refuse the file or TurboJPEG
/// cannot turn it perfectly.
std::optional<LosslessJpeg> losslessResult(const std::filesystem::path& path, int quarterTurns,
                                           JpegFrame& frame)
{
    const MappedFile file(path);
    const std::optional<JpegFrame> decodable = decodableJpegFrame(file.bytes());
    if (!decodable) {
        return std::nullopt;
    }
    frame = *decodable;
    std::optional<std::vector<std::uint8_t>> bytes = turnJpegLosslessly(file.bytes(), quarterTurns);
    if (!bytes) {
        return std::nullopt;
    }
    LosslessJpeg result;
    result.bytes = std::move(*bytes);
    // decodeJpeg's bitmaps carry no nodata value: grey is one band, colour three.
    result.noData = {.value = std::nullopt, .bands = frame.grey ? 1 : 3};
    // A JPEG holds no position of its own: only the files beside it give one.
    result.position = readMapPosition(path, GeoTiffPosition{}, result.warning);
    return result;
}

} // namespace

std::optional<int> quarterTurnsOf(long double angleDegrees)
{
    if (!std::isfinite(angleDegrees) || std::fabs(angleDegrees) > kMaxQuarterTurnDegrees ||
        std::fmod(angleDegrees, 90.0L) != 0) {
        return std::nullopt;
    }
    const auto turns = static_cast<long long>(angleDegrees / 90);
    return static_cast<int>((turns % 4 + 4) % 4);
}

std::optional<LosslessJpeg> turnJpegFileLosslessly(const std::filesystem::path& input, long double angleDegrees,
                                                   ImageFileType type, const TurnAndSaveOptions& options)
{
    const std::optional<int> quarterTurns = quarterTurnsOf(angleDegrees);
    if (!quarterTurns || type != ImageFileType::Jpeg || !readAsJpeg(input) || options.transparentCorners ||
        options.northUpPixelSize) {
        return std::nullopt;
    }
    JpegFrame frame;
    std::optional<LosslessJpeg> result = losslessResult(input, *quarterTurns, frame);
    if (!result) {
        return std::nullopt;
    }
    const bool sidesSwap = *quarterTurns % 2 == 1;
    const std::int32_t turnedWidth = sidesSwap ? frame.height : frame.width;
    const std::int32_t turnedHeight = sidesSwap ? frame.width : frame.height;
    LosslessJpeg::Turn turn{.sourceWidth = frame.width,
                            .sourceHeight = frame.height,
                            .angleRadians = rotationRadiansFromDegrees(angleDegrees),
                            .crop = std::nullopt};
    if (options.canvas != Canvas::Fit) {
        // The canvas is kept only when it is the whole turn, as for a half turn cut to the
        // source's size.
        const CropRect crop = canvasCrop(options.canvas, frame.width, frame.height, turnedWidth, turnedHeight,
                                         turn.angleRadians);
        if (crop.left != 0 || crop.top != 0 || crop.width != turnedWidth || crop.height != turnedHeight) {
            return std::nullopt;
        }
        turn.crop = crop;
    }
    result->turn = turn;
    return result;
}

std::optional<LosslessJpeg> copyJpegFileLosslessly(const std::filesystem::path& input, ImageFileType type)
{
    if (type != ImageFileType::Jpeg || !readAsJpeg(input)) {
        return std::nullopt;
    }
    JpegFrame frame;
    return losslessResult(input, 0, frame);
}

std::string saveLosslessJpeg(const LosslessJpeg& result, const std::filesystem::path& path)
{
    MapPosition position = result.position;
    if (result.turn) {
        const LosslessJpeg::Turn& turn = *result.turn;
        position = turnedMapPosition(position, turn.sourceWidth, turn.sourceHeight, turn.angleRadians);
        if (turn.crop) {
            position = croppedPosition(position, *turn.crop);
        }
    }
    // The side files are made ready before the picture is written, and put in place after it.
    PreparedPosition sideFiles = prepareMapPosition(position, path, ImageFileType::Jpeg, result.noData);
    AtomicFileWriter file(path);
    file.write(result.bytes);
    file.commit();
    sideFiles.files.commit();
    return sideFiles.warning;
}

} // namespace veltrask::images
