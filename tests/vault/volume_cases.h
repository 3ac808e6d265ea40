#pragma once
// The cases of the parameterised vault tests that run a move or a restore,
// on one volume or across two, each with a variation of its own (when a
// swap comes, how a kill comes, whether an intruder comes).
#include <ostream>

namespace quorvane::vault::test {

enum class Op { Move, Restore };

template <class Variation>
struct VolumeCase {
  const char* name;
  Op op;
  bool other_volume;  // the item lies on another file system than the vault
  Variation variation;
};

template <class Variation>
void PrintTo(const VolumeCase<Variation>& c, std::ostream* os) {
  *os << c.name;
}

}  // namespace quorvane::vault::test
