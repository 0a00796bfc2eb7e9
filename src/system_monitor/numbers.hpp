#pragma once
// Text-to-number rules of the GPU figures and the conversions of the snapshot.

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.hpp"

namespace velto::sysmon {

// Trims Unicode white space, then reads an optional sign and a decimal number (digits with at
// most one '.', optional exponent) or inf / infinity / nan in any letter case; nothing else.
std::optional<double> parse_number(std::string_view text);

// An optional '+', then one or more ASCII digits, at most 4294967295; nothing else.
std::optional<uint32_t> parse_u32(std::string_view text);

// Truncates toward zero; NaN and negatives give 0, values beyond the range its largest value.
uint64_t saturating_u64(double value);

// The number, or null when it is not finite.
Json finite_or_null(double value);

}  // namespace velto::sysmon
