// SPDX-License-Identifier: MIT
// Fuzz target of the TIFF reader: any input decodes to 24- or 32-bit pixels or fails with our own
// error.
#include "images/codecs/tiff.h"
#include "platform/errors.h"

#include <cstdlib>

namespace {

// A small limit keeps inputs that claim huge pictures from spending the fuzzer's memory.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using veltrask::images::PixelFormat;
    veltrask::images::SetMaxImageBytes(kFuzzMaxImageBytes);
    try {
        const veltrask::images::TBitmap bitmap = veltrask::images::decodeTiff({data, size});
        const PixelFormat format = bitmap.GetPixelFormat();
        if (bitmap.Empty() || (format != PixelFormat::pf24bit && format != PixelFormat::pf32bit) ||
            bitmap.AlphaPremultiplied() != (format == PixelFormat::pf32bit)) {
            std::abort();
        }
    } catch (const veltrask::Exception&) {
    }
    return 0;
}
