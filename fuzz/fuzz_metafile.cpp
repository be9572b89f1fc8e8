// SPDX-License-Identifier: MIT
// Fuzz target of the metafile header reader: any input is sized or fails with our own error.
#include "images/codecs/metafile.h"

#include "fuzz_common.h"

namespace {

bool hasNoNegativeSide(const veltrask::images::MetafileInfo& info)
{
    return info.width >= 0 && info.height >= 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    return veltrask::fuzz::checkDecoded([&] { return veltrask::images::readMetafileHeader({data, size}); },
                                        hasNoNegativeSide);
}
