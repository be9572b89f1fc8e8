// SPDX-License-Identifier: MIT
// Fuzz target of the metafile header reader: any input is sized or fails with our own error.
#include "images/codecs/metafile.h"
#include "platform/errors.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    try {
        const veltrask::images::MetafileInfo info = veltrask::images::readMetafileHeader({data, size});
        if (info.width < 0 || info.height < 0) {
            std::abort();
        }
    } catch (const veltrask::Exception&) {
    }
    return 0;
}
