/* SPDX-License-Identifier: BSD-3-Clause */
// Constant tables of the analysis-synthesis path: the high-pass filter
// coefficients (Q12) and the sine windows (Q15) of both rates. The exported
// C arrays are defined from these in analysis_tables.cpp.
#pragma once

#include <array>
#include <cstdint>

namespace tovra::tables {

// Second-order high-pass filter, Q12 (4096 = 1.0). A: feedback taps, entry 0
// unused. B: half of the feed-forward taps (the filter doubles its output).
inline constexpr std::array<int16_t, 3> kHpfCoefA8k = {-4096, 7919, -3831};
inline constexpr std::array<int16_t, 3> kHpfCoefB8k = {1980, -3962, 1980};
inline constexpr std::array<int16_t, 3> kHpfCoefA16k = {-4096, 8055, -3962};
inline constexpr std::array<int16_t, 3> kHpfCoefB16k = {2014, -4028, 2014};

// First half of the 320-point window, Q15, about 32768 * sin(pi * (k + 1) / 320).
inline constexpr std::array<int16_t, 160> kWindowHalf16k = {
    321,   642,   963,   1288,  1609,  1930,  2251,  2572,  2890,  3211,  3532,  3850,  4171,
    4489,  4807,  5125,  5443,  5761,  6078,  6393,  6708,  7022,  7337,  7648,  7963,  8274,
    8585,  8893,  9205,  9513,  9821,  10125, 10430, 10735, 11040, 11341, 11642, 11944, 12242,
    12540, 12835, 13130, 13425, 13720, 14012, 14300, 14588, 14877, 15162, 15447, 15729, 16010,
    16292, 16571, 16846, 17121, 17393, 17665, 17937, 18206, 18471, 18737, 18999, 19261, 19520,
    19779, 20034, 20287, 20539, 20788, 21037, 21280, 21525, 21768, 22007, 22243, 22479, 22712,
    22941, 23170, 23396, 23622, 23842, 24062, 24281, 24494, 24707, 24917, 25123, 25330, 25533,
    25733, 25933, 26126, 26319, 26509, 26696, 26883, 27066, 27247, 27424, 27597, 27771, 27938,
    28105, 28269, 28433, 28590, 28747, 28898, 29049, 29196, 29340, 29481, 29622, 29757, 29891,
    30022, 30150, 30274, 30396, 30514, 30628, 30743, 30851, 30959, 31064, 31166, 31261, 31356,
    31447, 31539, 31624, 31706, 31785, 31864, 31936, 32008, 32073, 32139, 32201, 32257, 32313,
    32365, 32414, 32460, 32503, 32542, 32578, 32611, 32640, 32666, 32689, 32712, 32729, 32742,
    32755, 32761, 32767, 32767};

// The full 320-point window: entries 160..318 mirror 158..0, entry 319 is 0.
[[nodiscard]] constexpr std::array<int16_t, 320> makeWindow16k() {
    std::array<int16_t, 320> w{};
    for (int k = 0; k < 160; ++k) w[k] = kWindowHalf16k[k];
    for (int k = 160; k < 319; ++k) w[k] = kWindowHalf16k[318 - k];
    w[319] = 0;
    return w;
}
inline constexpr std::array<int16_t, 320> kWindow16k = makeWindow16k();

// The 160-point window takes every odd entry of the 320-point one.
[[nodiscard]] constexpr std::array<int16_t, 160> makeWindow8k() {
    std::array<int16_t, 160> w{};
    for (int k = 0; k < 160; ++k) w[k] = kWindow16k[2 * k + 1];
    return w;
}
inline constexpr std::array<int16_t, 160> kWindow8k = makeWindow8k();

static_assert(kWindow16k[158] == 32767 && kWindow16k[159] == 32767 && kWindow16k[160] == 32767);
static_assert(kWindow16k[318] == 321 && kWindow16k[319] == 0);
static_assert(kWindow8k[0] == 642 && kWindow8k[1] == 1288 && kWindow8k[2] == 1930);
static_assert(kWindow8k[79] == 32767 && kWindow8k[159] == 0);

}  // namespace tovra::tables
