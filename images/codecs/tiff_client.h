// SPDX-License-Identifier: MIT
// The parts of libtiff's client callbacks (TIFFClientOpenExt's procs) that the reader and the writer share.
#pragma once

#include <tiffio.h>

#include <cstdint>

namespace veltrask::images::tiff_detail {

/// libtiff's seek on a file held by the caller: `offset` from the start (SEEK_SET), from
/// `position` (SEEK_CUR) or from `end` (SEEK_END), stored in `position` and returned. Offsets
/// relative to the current position or the end may be negative, passed as their two's
/// complement; a result before the start or past 2^63, and any other `whence`, is refused with
/// -1 and leaves `position` as it was.
toff_t clientSeek(std::uint64_t& position, std::uint64_t end, toff_t offset, int whence);

/// The procs that do nothing, for either side: libtiff never owns the bytes it is handed.
tmsize_t clientNoRead(thandle_t, void*, tmsize_t);
tmsize_t clientNoWrite(thandle_t, void*, tmsize_t);
int clientClose(thandle_t);
int clientNoMap(thandle_t, void**, toff_t*);
void clientUnmap(thandle_t, void*, toff_t);

} // namespace veltrask::images::tiff_detail
