// SPDX-License-Identifier: MIT
// Fuzz target of the icon reader: any input decodes to premultiplied 32-bit pixels or fails with
// our own error.
#include "images/codecs/ico.h"
#include "platform/errors.h"

#include <cstdlib>

namespace {

// PNG entries are inflated by libpng; a small limit keeps inputs that claim huge pictures from
// spending the fuzzer's memory.
constexpr std::uint64_t kFuzzMaxImageBytes = std::uint64_t{64} << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    veltrask::images::SetMaxImageBytes(kFuzzMaxImageBytes);
    try {
        const veltrask::images::TBitmap bitmap = veltrask::images::decodeIcon({data, size});
        if (bitmap.GetPixelFormat() != veltrask::images::PixelFormat::pf32bit || !bitmap.AlphaPremultiplied()) {
            std::abort();
        }
    } catch (const veltrask::Exception&) {
    }
    return 0;
}
