#pragma once
// SHA-256, fed in pieces: the content digest that tells true copies apart.
#include <array>
#include <cstddef>
#include <cstdint>

namespace quorvane::probes {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  void update(const void* data, std::size_t size);
  Digest finish();

 private:
  void block(const std::uint8_t* p);

  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buffer_{};
  std::size_t buffered_ = 0;
  std::uint64_t length_ = 0;  // bytes fed so far
};

}  // namespace quorvane::probes
