#pragma once
// Whether a place answers at all, asked without waiting on it. A network
// share whose server went quiet, or a FUSE file system whose process is
// stopped, hangs every call that reaches it, the first metadata read of the
// place itself included, and nothing can cut such a call short. So the first
// look at a place a command reads (a scanned location, a drilled folder, the
// folder of an item to move) is taken on a helper thread: the command waits
// for it a few seconds at most and then goes on without the place. A look
// that never comes back is abandoned, never waited for again: while it
// hangs, a later look at the same file system answers at once that it does
// not answer, so a dead share costs one helper and one wait per process.
#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// How long a command waits for the first look at a place.
inline constexpr std::chrono::milliseconds kPlaceAnswerBound{3000};

// Whether `path` answered within the bound: its metadata read (links
// followed) and, for a folder, its opening and first listing came back,
// with success or with an error. A path that does not exist answers; so
// does a relative or empty one (the caller's own checks refuse it).
bool place_answers(const std::string& path);

// The same for several places at once, all looked at side by side within
// one bound: true for each that answered. Each that did not is noted in the
// log, since the answers that leave such places out cannot say so.
std::vector<bool> places_answer(const std::vector<std::string>& paths);

// The place to name for `path` when it did not answer: the mount point it
// lies below (or is), as the mount table says, or else the path itself.
std::string silent_place(const std::string& path);

// "{place} does not answer (the file system it lies on stopped
// responding)", with silent_place(path).
std::string silent_place_text(const std::string& path);

// Notes that `path` (a place that stopped answering, named as
// silent_place() names it) was left out of the answer being made: the one
// record of left-out places, which the commands' answers draw on.
void note_left_out_place(const std::string& path);

// Whether a file system of `type` (as the mount table names it) is one whose
// server may stop answering: a network file system, or one a process serves
// (FUSE). An unknown type may.
bool may_stop_answering(std::string_view type);

}  // namespace quorvane::platform
