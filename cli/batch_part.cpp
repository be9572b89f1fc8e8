// SPDX-License-Identifier: MIT
// The K-th of N parts of a batch: which maps one task of a cluster takes, the same on every machine.
#include "cli/batch_part.h"

#include <charconv>
#include <system_error>

namespace veltrask::cli {
namespace {

/// The whole of `text` as a number, without a sign.
std::optional<std::uint32_t> wholeNumber(std::string_view text)
{
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return number;
}

} // namespace

std::optional<BatchPart> batchPartFromText(std::string_view text)
{
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> index = wholeNumber(text.substr(0, slash));
    const std::optional<std::uint32_t> count = wholeNumber(text.substr(slash + 1));
    if (!index || !count || *index < 1 || *index > *count) {
        return std::nullopt;
    }
    return BatchPart{*index, *count};
}

std::string batchPartText(const BatchPart& part)
{
    return std::to_string(part.index) + '/' + std::to_string(part.count);
}

std::uint32_t batchPartOf(std::string_view key, std::uint32_t count)
{
    // FNV-1a spreads the bytes of a name; its low bits follow the bytes' low bits closely, so
    // SplitMix64's finaliser mixes every bit into every other before the modulo takes the low
    // ones. Both are fixed arithmetic on 64-bit numbers: the same on every machine and compiler,
    // which std::hash is not.
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (const char c : key) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    hash ^= hash >> 30;
    hash *= 0xbf58476d1ce4e5b9u;
    hash ^= hash >> 27;
    hash *= 0x94d049bb133111ebu;
    hash ^= hash >> 31;
    return static_cast<std::uint32_t>(hash % count) + 1;
}

} // namespace veltrask::cli
