#include "app/call_text.h"

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvane::app {

namespace {

struct TextShape {
  int depth = 0;             // the deepest its brackets nest
  std::size_t members = 0;   // the name separators (':') outside strings
};

// The brackets' depth and the members of `text`, strings passed over. For
// JSON these are exactly its value's depth and member count; for any other
// text they bound how deep and how far a parser could get before it fails.
TextShape shape_of(std::string_view text) {
  TextShape s;
  int depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > s.depth) s.depth = depth;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    } else if (c == ':') {
      ++s.members;
    }
  }
  return s;
}

// Builds the value as the library's own reader would (a repeated name keeps
// its first place and takes its last value), but finds an object's names in
// a hash table instead of the ordered object's list, which its reader
// searches once per member.
class Builder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return false; }  // JSON text holds none

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& f = frames_.back();
    auto& members = static_cast<Json::object_t::Container&>(*f.value->get_ptr<Json::object_t*>());
    auto [at, fresh] = f.names.try_emplace(name, members.size());
    if (fresh) {
      members.emplace_back(std::move(name), Json());
      slot_ = &members.back().second;
    } else {
      slot_ = &members[at->second].second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json* value;
    std::unordered_map<std::string, std::size_t> names;  // an object's, to their places
  };

  // Where the next value goes: the top, the open array's end or the member
  // just named. A container's place stays put while it is open, since
  // nothing is added to the one holding it until it closes.
  Json* place(Json v) {
    if (frames_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& top = *frames_.back().value;
    if (top.is_array()) {
      top.get_ref<Json::array_t&>().push_back(std::move(v));
      return &top.get_ref<Json::array_t&>().back();
    }
    *slot_ = std::move(v);
    return slot_;
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json v) {
    frames_.push_back(Frame{place(std::move(v)), {}});
    return true;
  }
  bool close() {
    frames_.pop_back();
    return true;
  }

  Json root_;
  std::vector<Frame> frames_;
  Json* slot_ = nullptr;
};

// `levels_around` is how many levels the text adds around the arguments.
Result<Json> parse_bounded(std::string_view text, int levels_around) {
  if (text.size() > kMaxCallBytes) {
    return Err{"Refused: the call is longer than " + std::to_string(kMaxCallBytes) + " bytes"};
  }
  const TextShape shape = shape_of(text);
  if (shape.depth > kMaxArgumentDepth + levels_around) {
    return Err{"Refused: the call's arguments are nested more than " + std::to_string(kMaxArgumentDepth) +
               " levels deep"};
  }
  if (shape.members > kMaxCallMembers) {
    return Err{"Refused: the call holds more than " + std::to_string(kMaxCallMembers) + " members"};
  }
  Builder builder;
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true, false)) {
    return Json(Json::value_t::discarded);
  }
  return builder.take();
}

}  // namespace

// The call's own object adds one level around the arguments.
Result<Json> parse_call_text(std::string_view text) { return parse_bounded(text, 1); }

Result<Json> parse_arguments_text(std::string_view text) { return parse_bounded(text, 0); }

}  // namespace quorvane::app
