/*
 * Provides UTF-8 text helpers that do not depend on the C locale. trim and the case mappings first
 * pass their input through sanitize_utf8, so they only ever see valid UTF-8, and any invalid byte
 * run appears as U+FFFD. Code points are decoded with U8_NEXT and classified or case-mapped with
 * ICU. Numbers are parsed and printed with from_chars and to_chars, which ignore the C locale.
 */
#include "platform/text.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

namespace quorvane::platform {

namespace {

// Decodes one code point at s[i]; returns -1 for an invalid sequence and
// advances i past the bytes it consumed (at least one).
UChar32 next_code_point(std::string_view s, int32_t& i) {
  UChar32 c;
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, static_cast<int32_t>(s.size()), c);
  return c;
}

bool is_unicode_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

}  // namespace

std::string sanitize_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  while (i < n) {
    int32_t start = i;
    UChar32 c = next_code_point(s, i);
    if (c < 0) {
      // Each invalid sequence becomes one U+FFFD. U8_NEXT has already moved i past at least one
      // byte, so the loop always advances.
      out += "\xEF\xBF\xBD";
    } else {
      out.append(s.data() + start, static_cast<size_t>(i - start));
    }
  }
  return out;
}

std::string trim(std::string_view s) {
  std::string clean = sanitize_utf8(s);
  std::string_view v(clean);
  int32_t begin = 0;
  const int32_t n = static_cast<int32_t>(v.size());
  // Skip leading white space.
  while (begin < n) {
    int32_t i = begin;
    UChar32 c = next_code_point(v, i);
    if (!is_unicode_space(c)) break;
    begin = i;
  }
  // Find the end of the last non-space code point.
  int32_t end = begin;
  int32_t i = begin;
  while (i < n) {
    UChar32 c = next_code_point(v, i);
    // end marks the byte just after the latest non-space code point, so trailing spaces fall
    // outside it; for "  ab  " begin is 2 and end is 4, giving "ab".
    if (!is_unicode_space(c)) end = i;
  }
  return std::string(v.substr(static_cast<size_t>(begin), static_cast<size_t>(end - begin)));
}

std::string to_lower(std::string_view s) {
  if (s.empty()) return {};
  std::string clean = sanitize_utf8(s);
  // Fast path: pure ASCII needs no ICU.
  bool ascii = true;
  for (unsigned char ch : clean) {
    if (ch >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    for (auto& ch : clean) {
      // Only A-Z change on this path; for ASCII, full Unicode lowering gives the same result.
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return clean;
  }
  UErrorCode err = U_ZERO_ERROR;
  int32_t ulen = 0;
  // The first call passes no buffer and only measures the UTF-16 length; the overflow error it
  // reports is reset before the real conversion.
  u_strFromUTF8(nullptr, 0, &ulen, clean.data(), static_cast<int32_t>(clean.size()), &err);
  std::u16string src(static_cast<size_t>(ulen), u'\0');
  err = U_ZERO_ERROR;
  u_strFromUTF8(reinterpret_cast<UChar*>(src.data()), ulen, nullptr, clean.data(),
                static_cast<int32_t>(clean.size()), &err);
  if (U_FAILURE(err)) return clean;
  // Lower-casing can lengthen the text, so the buffer is three times the source plus slack. On any
  // ICU failure the sanitized text is returned without lowering.
  std::u16string dst(src.size() * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  int32_t dlen = u_strToLower(reinterpret_cast<UChar*>(dst.data()), static_cast<int32_t>(dst.size()),
                              reinterpret_cast<const UChar*>(src.data()), ulen, "", &err);
  if (U_FAILURE(err)) return clean;
  // Each UTF-16 unit needs at most three UTF-8 bytes, and a surrogate pair (two units) needs four,
  // so dlen*3+4 always suffices.
  std::string out(static_cast<size_t>(dlen) * 3 + 4, '\0');
  int32_t olen = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, reinterpret_cast<const UChar*>(dst.data()),
              dlen, &err);
  if (U_FAILURE(err)) return clean;
  out.resize(static_cast<size_t>(olen));
  return out;
}

std::string to_upper(std::string_view s) {
  std::string clean = sanitize_utf8(s);
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(clean.data(), static_cast<int32_t>(clean.size())));
  // The root locale keeps the mapping the same whatever the user's language.
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::optional<std::uint64_t> parse_unsigned(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  // The digits are checked by hand so that from_chars sees only digits. from_chars then rejects
  // values past 2^64-1, such as 18446744073709551616.
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_unsigned32(std::string_view s) {
  auto v = parse_unsigned(s);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::vector<std::string> split_commas(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(',', start);
    if (pos == std::string_view::npos) {
      // The last field is added even when empty: "" gives one empty field, and "a," gives "a" and
      // "".
      out.emplace_back(s.substr(start));
      break;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + 1;
  }
  return out;
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  // An empty input gives no lines, and "a\r\nb\n" gives "a" and "b" with no trailing empty line.
  while (start < s.size()) {
    size_t pos = s.find('\n', start);
    std::string_view line = pos == std::string_view::npos ? s.substr(start) : s.substr(start, pos - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.emplace_back(line);
    if (pos == std::string_view::npos) break;
    start = pos + 1;
  }
  return out;
}

std::string format_fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buf[400];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  // When the text is longer than the buffer, as with a very large decimals, to_chars fails and "0"
  // is returned.
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

std::string format_shortest(double value) {
  if (!std::isfinite(value)) return std::isnan(value) ? "NaN" : (value > 0 ? "inf" : "-inf");
  char buf[64];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  if (ec != std::errc()) return "0";
  return std::string(buf, ptr);
}

std::string format_int(std::int64_t value) {
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ptr);
}

std::string format_uint(std::uint64_t value) {
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, ptr);
}

std::string fill(std::string_view tmpl, std::initializer_list<std::string_view> values) {
  std::string out;
  out.reserve(tmpl.size() + 32);
  auto it = values.begin();
  size_t i = 0;
  while (i < tmpl.size()) {
    // A "{}" is filled only while values remain, so with the single value "x", "{} of {}" becomes
    // "x of {}".
    if (it != values.end() && tmpl[i] == '{' && i + 1 < tmpl.size() && tmpl[i + 1] == '}') {
      out.append(*it++);
      i += 2;
    } else {
      out.push_back(tmpl[i++]);
    }
  }
  return out;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}
// substr clamps to the string's length, so a prefix longer than s simply fails to match.
bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }
bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace quorvane::platform
