#pragma once
// Text helpers shared by every module. All of them are independent of the C
// locale: a GTK program sets one, and number texts must never change with it.
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// Removes white space in the Unicode sense from both ends (UTF-8 in and out).
std::string trim(std::string_view s);

// Full Unicode lower-casing (root locale), so "İ" and "ẞ" fold as they should.
std::string to_lower(std::string_view s);
// Full Unicode upper-casing (root locale): one character may become several.
std::string to_upper(std::string_view s);

// Replaces every byte sequence that is not valid UTF-8 with U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Unsigned decimal: optional leading '+', then one or more ASCII digits and
// nothing else, within range.
std::optional<std::uint64_t> parse_unsigned(std::string_view s);
std::optional<std::uint32_t> parse_unsigned32(std::string_view s);

// Splits at every comma; empty fields count, quotes protect nothing.
std::vector<std::string> split_commas(std::string_view s);

// Output split at '\n', one '\r' at a line's end dropped, a final '\n' starts
// no extra empty line.
std::vector<std::string> split_lines(std::string_view s);

// Fixed-point text with `decimals` digits after the point (round half to even
// on the exact binary value, as printf does), always with a '.'.
std::string format_fixed(double value, int decimals);
// Shortest text that reads back as the same double.
std::string format_shortest(double value);
std::string format_int(std::int64_t value);
std::string format_uint(std::uint64_t value);

// Fills each "{}" in order with the next value, in one pass: a value that
// itself holds "{}" is never filled again. Extra "{}" stay as written.
std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values);

bool contains(std::string_view haystack, std::string_view needle);
bool starts_with(std::string_view s, std::string_view prefix);
bool ends_with(std::string_view s, std::string_view suffix);

}  // namespace quorvane::platform
