// SPDX-License-Identifier: MIT
// The PNG writer's zlib stream, compressed in slices on several threads and joined into one stream.
#pragma once

#include "images/byte_sink.h"
#include "images/codecs/png_filtered_rows.h"
#include "images/progress.h"
#include "images/rows_ready.h"

namespace veltrask::images::png_detail {

/// Compresses the filtered rows on `threads` threads and hands the zlib stream (header, deflate
/// data, Adler-32) to `out` in order. Filtered data of more than 1 MiB is compressed in slices of
/// 1 MiB: each slice is primed with the 32 KiB before it and ends with a sync flush, and the
/// slices form one stream under one zlib header with the Adler-32 of the whole. Data of 1 MiB or
/// less is exactly zlib's serial stream at level 7. With `ready`, each slice's rows are waited
/// for by the thread that filters them.
void compressRows(const FilteredRows& rows, const RowsReady* ready, int threads, ByteSink& out, Progress* progress);

/// The threads compressRows runs on for a request of `threads` (0: every core).
int compressionThreads(int threads);

} // namespace veltrask::images::png_detail
