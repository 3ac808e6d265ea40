#pragma once
// The places a command had to leave out of its answer, and why: a share
// that does not answer, a folder that stopped answering mid-walk. Whatever
// part of the program leaves a place out notes it here, from any thread of
// the command; the command layer keeps one record around each command and
// sends what it holds with the command's answer, so that an answer without
// a place never passes for a whole one.
#include <string>
#include <vector>

namespace quorvane::platform {

struct LeftOutPlace {
  std::string place;   // the path to name: the folder, or the mount point of the file system it lies on
  std::string reason;  // what the answer says after the place: "does not answer (...)"
};

// The record of the command running now. Made around one command (the
// command layer does); one made while another is kept records nothing of its
// own: within a command the command's own record holds. Commands run one at
// a time, as their program budget assumes.
class LeftOutRecord {
 public:
  LeftOutRecord();
  ~LeftOutRecord();
  LeftOutRecord(const LeftOutRecord&) = delete;
  LeftOutRecord& operator=(const LeftOutRecord&) = delete;

  // What was noted so far, once per place, in the order first noted.
  std::vector<LeftOutPlace> places() const;

 private:
  bool owner_ = false;
};

// Notes that `place` was left out for `reason`. A place already noted during
// this command is not noted again. The log line is written in any case (with
// no command running, it is the only trace).
void note_left_out(const std::string& place, const std::string& reason);

}  // namespace quorvane::platform
