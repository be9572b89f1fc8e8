// SPDX-License-Identifier: MIT
// ICC colour profiles: the check of their header and tag table, and the description they give themselves.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace veltrask::images {

/// Whether `profile` is a sound ICC profile: at least its 128-byte header and tag count, the
/// size its header states equal to its length, the 'acsp' signature, and a tag table whose
/// tags all lie inside it.
bool isSoundIccProfile(std::span<const std::uint8_t> profile);

/// The description a sound profile gives itself (its 'desc' tag, of type 'desc' or 'mluc', the
/// first record of 'mluc'), as UTF-8 with control characters replaced by '?'; empty when it has
/// none or the tag is damaged.
std::string iccDescription(std::span<const std::uint8_t> profile);

} // namespace veltrask::images
