/*
 * Keeps one record per process of the places left out of a command's answer, guarded by a mutex.
 * The first LeftOutRecord made owns the record and clears it, and note_left_out adds each place
 * once while a record is active.
 */
#include "platform/left_out.h"

#include <iostream>
#include <mutex>

namespace quorvane::platform {

namespace {

struct Record {
  std::mutex mutex;
  bool active = false;
  std::vector<LeftOutPlace> places;
};
// Never destroyed: a helper thread may note a place while the process ends.
Record& record() {
  static Record* const r = new Record;
  return *r;
}

}  // namespace

LeftOutRecord::LeftOutRecord() {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  // A nested record leaves owner_ false, so its destructor leaves the outer command's record
  // untouched.
  if (r.active) return;
  owner_ = true;
  r.active = true;
  r.places.clear();
}

LeftOutRecord::~LeftOutRecord() {
  if (!owner_) return;
  Record& r = record();
  std::lock_guard lock(r.mutex);
  r.active = false;
  r.places.clear();
}

std::vector<LeftOutPlace> LeftOutRecord::places() const {
  Record& r = record();
  std::lock_guard lock(r.mutex);
  return r.places;
}

void note_left_out(const std::string& place, const std::string& reason) {
  Record& r = record();
  {
    std::lock_guard lock(r.mutex);
    // With no active record nothing is kept, and only the log line below is written.
    if (r.active) {
      for (const LeftOutPlace& p : r.places)
        if (p.place == place) return;
      r.places.push_back(LeftOutPlace{place, reason});
    }
  }
  std::cerr << "quorvane: " << place << " " << reason << "; left out of the answer" << std::endl;
}

}  // namespace quorvane::platform
