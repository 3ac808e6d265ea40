#pragma once
// JSON for replies and events: keys keep the order they are written in, so a
// record's to_json lists its fields in declaration order.
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace quorvane {

using Json = nlohmann::ordered_json;

// Compact text; invalid UTF-8 inside strings becomes U+FFFD instead of throwing.
inline std::string dump_compact(const Json& j) {
  return j.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// A float that is not finite is written as null.
inline Json json_number(double d) { return std::isfinite(d) ? Json(d) : Json(nullptr); }

template <class T>
Json json_optional(const std::optional<T>& v) {
  if (!v) return Json(nullptr);
  if constexpr (std::is_floating_point_v<T>) return json_number(*v);
  else return Json(*v);
}

inline void to_json(Json& j, const Unit&) { j = nullptr; }

// A list of records: every record type provides to_json(Json&, const T&) in its
// own namespace, found by argument-dependent lookup.
template <class T>
Json json_list(const std::vector<T>& items) {
  Json arr = Json::array();
  for (const auto& item : items) arr.push_back(Json(item));
  return arr;
}

}  // namespace quorvane
