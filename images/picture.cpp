// SPDX-License-Identifier: MIT
// TPicture: the loading of files into the image classes the extension table names.
#include "images/picture.h"

#include "images/codecs/bmp.h"
#include "images/codecs/ico.h"
#include "images/codecs/jpeg.h"
#include "images/codecs/png.h"
#include "images/codecs/tiff.h"
#include "images/image_file.h"
#include "platform/core/errors.h"
#include "platform/core/stock_texts.h"

#include <string_view>
#include <utility>

namespace veltrask::images {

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

std::optional<GraphicKind> graphicKindForExtension(const std::string& extensionWithoutDot)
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

TGraphic decodeGraphic(GraphicKind kind, std::span<const std::uint8_t> data)
{
    TGraphic graphic;
    graphic.kind = kind;
    switch (kind) {
    case GraphicKind::Bitmap: graphic.bitmap = decodeBmp(data); break;
    case GraphicKind::Jpeg: graphic.bitmap = decodeJpeg(data); break;
    case GraphicKind::Png: graphic.bitmap = decodePng(data); break;
    case GraphicKind::Tiff: graphic.bitmap = decodeTiff(data); break;
    case GraphicKind::Icon: graphic.bitmap = decodeIcon(data); break;
    case GraphicKind::Metafile: graphic.metafile = readMetafileHeader(data); break;
    }
    return graphic;
}

void TPicture::LoadFromFile(const std::filesystem::path& path)
{
    // The extension is what follows the file name's last dot; a name without one has none.
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    const std::optional<GraphicKind> kind = graphicKindForExtension(extension);
    if (!kind) {
        throw EInvalidGraphic(platform::formatStockText(platform::LoadResString(platform::SUnknownExtension), {extension}));
    }
    const MappedFile file(path);
    // Decode into a new graphic first: the one held now is replaced only after success.
    auto graphic = std::make_unique<TGraphic>(decodeGraphic(*kind, file.bytes()));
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
