#pragma once
// The text of a call as it arrives (the page's message, the dev server's
// request body, the test tool's argument), read within bounds far beyond any
// real call. Beyond them a call is refused before anything is built from it,
// so that no call can hold the thread that reads it: copying and writing a
// JSON value recurse once per level, and every member costs its reader.
#include <cstddef>
#include <string_view>

#include "platform/json.h"
#include "platform/result.h"

namespace quorvane::app {

// How deep a call's arguments may nest.
inline constexpr int kMaxArgumentDepth = 512;
// How many object members a call may hold, at every level together.
inline constexpr std::size_t kMaxCallMembers = 10'000;
// How long a call's text may be.
inline constexpr std::size_t kMaxCallBytes = 256 * 1024;

// Reads the text of a call: an object whose "args" member holds the
// arguments. Text beyond a bound is refused with a text that says which
// ("Refused: the call's arguments are nested more than 512 levels deep");
// the bounds are measured on the text, in one pass and without recursion,
// before parsing. Otherwise the parsed value, discarded when the text is not
// JSON. Reading takes time in proportion to the text: an object's members
// are not looked up one by one as they are read.
Result<Json> parse_call_text(std::string_view text);

// The same for the arguments alone.
Result<Json> parse_arguments_text(std::string_view text);

}  // namespace quorvane::app
