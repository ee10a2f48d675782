// The identity texts the simulated unit reports through UsbDrDaqGetUnitInfo, one per info code.
// Every text says plainly that no real unit is attached and fits a 20-byte buffer with its zero.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace simulator {

// Indexed by info code: driver version, USB version, hardware version, model, serial number,
// calibration date, and a free description.
inline constexpr std::array<std::string_view, 7> identity_texts = {
    "1.0.0-sim",           // 0 driver version
    "USB 2.0 (simulated)", // 1 USB version
    "1",                   // 2 hardware version
    "SIMULATED DAQ",       // 3 model
    "SIM-00000",           // 4 serial number
    "01Jan26",             // 5 calibration date
    "Simulated unit",      // 6 description
};

inline constexpr std::uint32_t info_code_count = static_cast<std::uint32_t>(identity_texts.size());

// The longest identity text, so that a caller's 20-byte buffer always holds text and zero.
inline constexpr std::size_t longest_identity_text = 19;

constexpr bool identity_texts_fit()
{
    for (std::string_view text : identity_texts)
        if (text.size() > longest_identity_text)
            return false;
    return true;
}
static_assert(identity_texts_fit(), "an identity text would not fit a 20-byte buffer");

} // namespace simulator
