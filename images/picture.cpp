// SPDX-License-Identifier: MIT
// TPicture: the loading of files into the image classes the extension table names.
#include "images/picture.h"

#include "images/codecs/bmp.h"
#include "images/codecs/ico.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/metadata_reader.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff.h"
#include "images/codecs/tiff_pages.h"
#include "images/image_file.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <algorithm>
#include <string_view>
#include <utility>

namespace veltrask::images {
namespace {

/// Passes a decoder's reports on, and gives back the memory of the part of the file that the
/// decoder has passed, so that reading a large picture holds the picture and not the file
/// besides. The decoders read from front to back; the share of their work done, applied to the
/// file's length, stays at or before the place they read, and a margin covers readers whose
/// work runs a little ahead of their reading (a page given back too early is only read again).
class ReleasingProgress final : public Progress {
public:
    ReleasingProgress(const MappedFile& file, Progress* next) : m_file(file), m_next(next) {}

    void advance(std::uint64_t done, std::uint64_t total) noexcept override
    {
        const std::uint64_t size = m_file.bytes().size();
        if (total != 0 && size != 0) {
            const auto passed = static_cast<std::uint64_t>(static_cast<long double>(size) * done / total);
            if (passed > m_released + kReleaseStep + kMargin) {
                m_released = passed - kMargin;
                m_file.releaseBefore(static_cast<std::size_t>(m_released));
            }
        }
        reportProgress(m_next, done, total);
    }

private:
    static constexpr std::uint64_t kReleaseStep = std::uint64_t{32} << 20;
    static constexpr std::uint64_t kMargin = std::uint64_t{8} << 20;

    const MappedFile& m_file;
    Progress* m_next;
    std::uint64_t m_released = 0;
};

/// Decodes file contents as the given kind, the TIFF position with its pixels.
TGraphic decodeGraphic(GraphicKind kind, std::span<const std::uint8_t> data, Progress* progress, int threads)
{
    TGraphic graphic;
    graphic.kind = kind;
    switch (kind) {
    case GraphicKind::Bitmap: graphic.bitmap = decodeBmp(data, progress, threads); break;
    case GraphicKind::Jpeg: graphic.bitmap = decodeJpeg(data, progress); break;
    case GraphicKind::Png: graphic.bitmap = decodePng(data, progress, threads); break;
    case GraphicKind::Tiff:
        graphic.bitmap = decodeTiff(data, progress, &graphic.geoTiff);
        graphic.pages = static_cast<std::int32_t>(std::max<std::size_t>(1, tiffPageOffsets(data).size()));
        break;
    case GraphicKind::Icon: graphic.bitmap = decodeIcon(data); break;
    case GraphicKind::Metafile: graphic.metafile = readMetafileHeader(data); break;
    }
    // Read after the pixels: a file the decoder refuses is not searched for metadata.
    graphic.bitmap.SetMetadata(readEmbeddedMetadata(kind, data, graphic.metadataWarning));
    return graphic;
}

} // namespace

const char* graphicClassName(GraphicKind kind)
{
    switch (kind) {
    case GraphicKind::Bitmap: return "TBitmap";
    case GraphicKind::Jpeg: return "TJPEGImage";
    case GraphicKind::Png: return "TPngImage";
    case GraphicKind::Tiff: return "TWICImage";
    case GraphicKind::Metafile: return "TMetafile";
    case GraphicKind::Icon: return "TIcon";
    }
    return "TGraphic";
}

std::optional<GraphicKind> graphicKindForExtension(std::string_view extensionWithoutDot)
{
    const FileFormat* format = findFileFormat(extensionWithoutDot);
    return format != nullptr ? std::optional(format->reader) : std::nullopt;
}

std::int32_t TGraphic::Width() const
{
    return kind == GraphicKind::Metafile ? metafile.width : bitmap.Width();
}

std::int32_t TGraphic::Height() const
{
    return kind == GraphicKind::Metafile ? metafile.height : bitmap.Height();
}

void TPicture::LoadFromFile(const std::filesystem::path& path, Progress* progress, int threads)
{
    const std::string withDot = fileExtension(path.string());
    const std::string extension = withDot.empty() ? std::string() : withDot.substr(1);
    const std::optional<GraphicKind> kind = graphicKindForExtension(extension);
    if (!kind) {
        throw EInvalidGraphic(platform::formatStockText(platform::LoadResString(platform::SUnknownExtension), {extension}));
    }
    const MappedFile file(path);
    ReleasingProgress releasing(file, progress);
    // Decode into a new graphic first: the one held now is replaced only after success.
    auto graphic = std::make_unique<TGraphic>(decodeGraphic(*kind, file.bytes(), &releasing, threads));
    m_graphic = std::move(graphic);
    m_loadedPath = path;
    m_loadedStamp = file.stamp();
}

void TPicture::Clear()
{
    m_graphic.reset();
    m_loadedPath.clear();
    m_loadedStamp.reset();
}

bool TPicture::HoldsUnchangedFile(const std::filesystem::path& path) const
{
    return m_graphic && m_loadedStamp && path == m_loadedPath && currentFileStamp(path) == m_loadedStamp;
}

void TPicture::Assign(const TPicture& other)
{
    if (this == &other) {
        return;
    }
    m_graphic = other.m_graphic ? std::make_unique<TGraphic>(*other.m_graphic) : nullptr;
    m_loadedPath = other.m_loadedPath;
    m_loadedStamp = other.m_loadedStamp;
}

TBitmap& TPicture::Bitmap()
{
    if (!m_graphic) {
        m_graphic = std::make_unique<TGraphic>();
    } else if (m_graphic->kind == GraphicKind::Metafile) {
        TBitmap rendered;
        AssignTo(rendered); // throws: a metafile cannot become a bitmap
    } else {
        // Raster images already hold their rendering; the picture just becomes a Bitmap picture.
        m_graphic->kind = GraphicKind::Bitmap;
    }
    m_loadedPath.clear();
    m_loadedStamp.reset();
    return m_graphic->bitmap;
}

void TPicture::AssignBitmap(const TBitmap& bitmap)
{
    auto graphic = std::make_unique<TGraphic>();
    graphic->bitmap = bitmap;
    m_graphic = std::move(graphic);
    m_loadedPath.clear();
    m_loadedStamp.reset();
}

void TPicture::AssignTo(TBitmap& target) const
{
    if (!m_graphic) {
        target = TBitmap();
        return;
    }
    if (m_graphic->kind == GraphicKind::Metafile) {
        throw EConvertError(platform::formatStockText(platform::LoadResString(platform::SAssignError),
                                                      {graphicClassName(GraphicKind::Metafile), "TBitmap"}));
    }
    target = m_graphic->bitmap;
}

} // namespace veltrask::images
