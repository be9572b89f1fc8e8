// SPDX-License-Identifier: MIT
// Fuzz target of the EXIF reader: any block is rewritten for a result or refused with our own
// error; a rewritten block keeps its length, reads back sound with orientation 1, and its
// fields placed as a TIFF's EXIF directory take the bytes the layout promised.
#include "images/codecs/exif.h"

#include "fuzz_common.h"

#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace veltrask::images;
    const std::span<const std::uint8_t> block(data, size);
    std::vector<std::uint8_t> rewritten;
    try {
        rewritten = exifForResult(block, 70000, 3);
    } catch (const veltrask::Exception&) {
        return 0;
    }
    if (rewritten.size() != size || exifOrientation(rewritten) != 1) {
        std::abort();
    }
    const ExifTiffFields fields = exifTiffFields(rewritten);
    for (const bool big : {false, true}) {
        if (placedExifDirectory(fields.exif, 1000, big).size() != exifDirectoryBytes(fields.exif, big)) {
            std::abort();
        }
    }
    checkExif(exifBlockOf(fields.image, fields.exif));
    return 0;
}
