#pragma once
// Whether a place answers at all, asked without waiting on it. A network
// share whose server went quiet, or a FUSE file system whose process is
// stopped, hangs every call that reaches it, the first metadata read of the
// place itself included, and nothing can cut such a call short. So the first
// look at a place a command reads (a scanned location, a drilled folder, the
// folder of an item to move) is taken on a helper thread: the command waits
// for it while it makes progress, a step at most kPlaceAnswerBound, and then
// goes on without the place.
//
// The helper goes to the place one name at a time, links followed, and
// before each call it knows which mounted file system the call asks (the
// mount the kernel records for the folder it holds, never the text of the
// path): a look that hangs is known by the mount it hung in. While it hangs,
// a later look that would ask that same mount stops before it and answers at
// once that the place does not answer; a look that never comes near it (a
// folder beside the share's link, a share mounted afresh at the same place)
// is taken as any other. So a dead share costs one helper and one wait per
// process, and costs nothing to any other place.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// How long a place may take over one step of a look (and, in a walk, over
// one step of the walk) before it counts as not answering: longer than a
// disk spinning up or a network share waking (several seconds), measured
// from the last step that came back, never from the start.
inline constexpr std::chrono::milliseconds kPlaceAnswerBound{10000};

// Whether `path` answered: its metadata read (links followed) and, for a
// folder, its opening and first listing came back, with success or with an
// error. A path that does not exist answers; so does a relative or empty one
// (the caller's own checks refuse it). One that did not is noted as left out
// of the command's answer (platform/left_out.h), with the place that stopped.
bool place_answers(const std::string& path);

// The same for several places at once, all looked at side by side: true for
// each that answered.
std::vector<bool> places_answer(const std::vector<std::string>& paths);

// The same, with the place to name for each that did not answer: the mount
// point of the file system its look hung in (none for a place that answered).
std::vector<std::optional<std::string>> silent_places(const std::vector<std::string>& paths);

// The place to name for `path` when it did not answer: the mount point of
// the file system the last look at `path` hung in; for a path not looked at
// since, the mount point it lies below (or is), as the mount table says, or
// else the path itself.
std::string silent_place(const std::string& path);

// "{place} does not answer (the file system it lies on stopped
// responding)", with silent_place(path).
std::string silent_place_text(const std::string& path);

// What an answer says of a place that does not answer, after its name.
inline constexpr std::string_view kDoesNotAnswer = "does not answer (the file system it lies on stopped responding)";

// Notes that `path` (a place that stopped answering, named as
// silent_place() names it) was left out of the answer being made, in the
// command's record of left-out places (platform/left_out.h).
void note_left_out_place(const std::string& path);

// Whether a file system of `type` (as the mount table names it) is one whose
// server may stop answering: a network file system, or one a process serves
// (FUSE). An unknown type may.
bool may_stop_answering(std::string_view type);

}  // namespace quorvane::platform
