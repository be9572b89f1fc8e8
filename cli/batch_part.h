// SPDX-License-Identifier: MIT
// The K-th of N parts of a batch: which maps one task of a cluster takes, the same on every machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace veltrask::cli {

/// One part of a batch split into `count` parts; `index` counts from 1.
struct BatchPart {
    std::uint32_t index = 1;
    std::uint32_t count = 1;
};

/// "K/N" as --part takes it: two whole decimal numbers, 1 <= K <= N. Nothing for anything else
/// ("0/3", "4/3", "a/b", "1/0", "1/3 ", "+1/3").
std::optional<BatchPart> batchPartFromText(std::string_view text);

/// "K/N".
std::string batchPartText(const BatchPart& part);

/// The part, from 1 to `count`, that an item of `key` belongs to: a 64-bit FNV-1a hash of the
/// key's bytes, mixed by SplitMix64's finaliser, modulo `count`. It depends on the key alone,
/// not on the other items, their order or the machine, so every task of a split batch that
/// reads the same names makes the same parts, and together they are the whole batch.
std::uint32_t batchPartOf(std::string_view key, std::uint32_t count);

/// Whether an item of `key` belongs to `part`.
inline bool inBatchPart(std::string_view key, const BatchPart& part)
{
    return batchPartOf(key, part.count) == part.index;
}

} // namespace veltrask::cli
