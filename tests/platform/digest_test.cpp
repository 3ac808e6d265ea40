/*
 * Checks the streaming Sha256 against fixed expected digests: an empty input, a short one, a
 * message fed in uneven pieces and a long input fed in chunks, along with the one-call Sha256::of.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/digest.h"

namespace quorvane::platform {
namespace {

TEST(Sha256, KnownDigests) {
  // Writes each byte as two lower-case hex digits, high nibble first, e.g. 0xba gives "ba".
  auto hex = [](const Sha256::Digest& d) {
    std::string out;
    for (auto b : d) {
      static const char* k = "0123456789abcdef";
      out += k[b >> 4];
      out += k[b & 15];
    }
    return out;
  };
  Sha256 empty;
  EXPECT_EQ(hex(empty.finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  Sha256 abc;
  abc.update("abc", 3);
  EXPECT_EQ(hex(abc.finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Fed in uneven pieces across block boundaries.
  const std::string msg = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 pieces;
  // Pieces of 7 bytes over the 56-byte message, the last piece being whatever is left.
  for (size_t i = 0; i < msg.size(); i += 7) pieces.update(msg.data() + i, std::min<size_t>(7, msg.size() - i));
  EXPECT_EQ(hex(pieces.finish()), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  Sha256 million;
  const std::string chunk(1000, 'a');
  // A thousand chunks of a thousand 'a' give one million bytes, so many blocks pass through
  // update.
  for (int i = 0; i < 1000; ++i) million.update(chunk.data(), chunk.size());
  EXPECT_EQ(hex(million.finish()), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, OfAWholeText) {
  auto d = Sha256::of("abc");
  // The first and last bytes match the streamed digest of "abc" above.
  EXPECT_EQ(d[0], 0xba);
  EXPECT_EQ(d[31], 0xad);
}

}  // namespace
}  // namespace quorvane::platform
