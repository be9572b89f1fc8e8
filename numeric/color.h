// SPDX-License-Identifier: MIT
// TColor, the 32-bit colour value of controls: a plain RGB colour or a reference to a system colour.
#pragma once

#include <cstdint>

namespace veltrask::numeric {

/// A colour as controls store it. A plain colour holds 0x00BBGGRR; a reference to one of the
/// user's system colours holds 0xFF000000 plus the colour's index, and takes its value from
/// the toolkit's palette when it is drawn (see toQColor in numeric/qt/Floatedit.h).
struct TColor {
    uint32_t value = 0;

    static constexpr TColor Rgb(uint8_t red, uint8_t green, uint8_t blue)
    {
        return {uint32_t{red} | uint32_t{green} << 8 | uint32_t{blue} << 16};
    }
    static constexpr TColor System(uint8_t index) { return {kSystemFlag | index}; }

    constexpr bool IsSystem() const { return (value & kSystemFlag) == kSystemFlag; }
    constexpr uint8_t SystemIndex() const { return static_cast<uint8_t>(value); }
    constexpr uint8_t Red() const { return static_cast<uint8_t>(value); }
    constexpr uint8_t Green() const { return static_cast<uint8_t>(value >> 8); }
    constexpr uint8_t Blue() const { return static_cast<uint8_t>(value >> 16); }

    friend constexpr bool operator==(TColor, TColor) = default;

    static constexpr uint32_t kSystemFlag = 0xFF000000u;
};

inline constexpr TColor clBlack = TColor::Rgb(0, 0, 0);
inline constexpr TColor clRed = TColor::Rgb(255, 0, 0);
inline constexpr TColor clSilver = TColor::Rgb(192, 192, 192);
inline constexpr TColor clWindow = TColor::System(5);
inline constexpr TColor clWindowText = TColor::System(8);
inline constexpr TColor clInactiveBorder = TColor::System(11);
inline constexpr TColor clBtnFace = TColor::System(15);

} // namespace veltrask::numeric

// The colour type and the named colours the design uses are reachable without qualification.
using veltrask::numeric::clBtnFace;
using veltrask::numeric::clInactiveBorder;
using veltrask::numeric::clRed;
using veltrask::numeric::clSilver;
using veltrask::numeric::clWindow;
using veltrask::numeric::clWindowText;
using veltrask::numeric::TColor;
