// SPDX-License-Identifier: MIT
// forEachIndex: shares a count of independent pieces of work out to threads.
#pragma once

#include "images/threads.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <thread>
#include <vector>

namespace veltrask::images::skew {

/// The number of threads forEachIndex uses for `count` pieces on `threads`
/// threads: never more than the pieces, nor than kMaxThreads, and at least one.
inline std::size_t workersFor(std::size_t count, int threads) {
  return std::max<std::size_t>(
      1, std::min({count, static_cast<std::size_t>(std::max(1, threads)),
                   static_cast<std::size_t>(kMaxThreads)}));
}

/// Calls `work(index, worker)` once for each index below `count`, on
/// workersFor(count, threads) threads (the calling one among them); `worker`
/// (below that number) lets each thread keep its own scratch memory. The pieces
/// are handed out one at a time, so uneven pieces still keep every thread busy.
/// Unlike OrderedWork, no order and no consumer: the pieces are independent and
/// the caller merges each worker's scratch afterwards. `work` must not throw.
template <typename Work>
void forEachIndex(std::size_t count, int threads, Work &&work) {
  const std::size_t used = workersFor(count, threads);
  std::atomic<std::size_t> next{0};
  const auto run = [&](std::size_t worker) {
    for (std::size_t index = next++; index < count; index = next++) {
      work(index, worker);
    }
  };
  std::vector<std::jthread> helpers;
  helpers.reserve(used - 1);
  for (std::size_t worker = 1; worker < used; ++worker) {
    helpers.emplace_back(run, worker);
  }
  run(0);
}

} // namespace veltrask::images::skew
