// SPDX-License-Identifier: MIT
// Fuzz target of the metadata readers: any input, read as JPEG, PNG and TIFF, gives sound blocks
// or leaves them out with a warning, never an error or more than the limit; what it gives is
// laid out again for the three writers.
#include "images/codecs/icc_profile.h"
#include "images/codecs/metadata_reader.h"
#include "images/codecs/metadata_writer.h"

#include "fuzz_common.h"

#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrask::images;
    for (const GraphicKind kind : {GraphicKind::Jpeg, GraphicKind::Png, GraphicKind::Tiff}) {
        std::string warning;
        const auto metadata = readEmbeddedMetadata(kind, {data, size}, warning);
        if (!metadata) {
            continue;
        }
        for (const auto* block : {&metadata->iccProfile, &metadata->exif, &metadata->xmp, &metadata->iptc}) {
            if (block->size() > kMaxMetadataBlockBytes) {
                std::abort();
            }
        }
        if (!metadata->iccProfile.empty() && !isSoundIccProfile(metadata->iccProfile)) {
            std::abort();
        }
        iccDescription(metadata->iccProfile);
        TBitmap bitmap = TBitmap::CreateDib(3, 2, 24);
        bitmap.SetMetadata(metadata);
        jpegMetadataSegments(bitmap);
        pngMetadataChunks(bitmap);
        tiffMetadata(bitmap);
    }
    return 0;
}
