// SPDX-License-Identifier: MIT
// The parts of libtiff's client callbacks that the reader and the writer share.
#include "images/codecs/tiff_client.h"

#include <cstdio>
#include <limits>

namespace veltrask::images::tiff_detail {

toff_t clientSeek(std::uint64_t& position, std::uint64_t end, toff_t offset, int whence)
{
    std::uint64_t base = 0;
    switch (whence) {
    case SEEK_SET: base = 0; break;
    case SEEK_CUR: base = position; break;
    case SEEK_END: base = end; break;
    default: return static_cast<toff_t>(-1);
    }
    const std::uint64_t target = base + offset;
    if (target > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return static_cast<toff_t>(-1);
    }
    position = target;
    return target;
}

tmsize_t clientNoRead(thandle_t, void*, tmsize_t)
{
    return -1; // a file being written is never read back
}

tmsize_t clientNoWrite(thandle_t, void*, tmsize_t)
{
    return 0; // a file being read is opened read-only
}

int clientClose(thandle_t)
{
    return 0;
}

int clientNoMap(thandle_t, void**, toff_t*)
{
    return 0;
}

void clientUnmap(thandle_t, void*, toff_t)
{
}

} // namespace veltrask::images::tiff_detail
