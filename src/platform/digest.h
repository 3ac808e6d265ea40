/*
 * Callers feed bytes with update, then call finish for the 32-byte digest; of does both for one
 * string. The OpenSSL state stays behind the private Context pointer.
 */
#pragma once
// SHA-256, fed in pieces (OpenSSL's implementation).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace quorvane::platform {

class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void update(const void* data, std::size_t size);
  Digest finish();

  static Digest of(std::string_view data);

 private:
  struct Context;
  std::unique_ptr<Context> ctx_;
};

}  // namespace quorvane::platform
