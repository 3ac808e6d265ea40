// quorvane-embed: a build step. Turns the page's build folder into the asset
// table compiled into the program (each file Brotli-compressed, with its
// content type and the digest of every script), and other build-time files
// into constant byte blobs.
//
//   quorvane-embed OUT.cpp [--assets FUNCTION DIR] [--blob FUNCTION FILE]...
//
// --assets defines `quorvane::shell::AssetTable FUNCTION()`; --blob defines
// `std::string_view quorvane::shell::FUNCTION()` holding the file's bytes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "platform/walk.h"
#include "shell/assets.h"

namespace fs = std::filesystem;

namespace {

// SHA-256 (FIPS 180-4), for the script digests.
std::array<std::uint8_t, 32> sha256(const std::string& data) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string msg = data;
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  msg.push_back(static_cast<char>(0x80));
  while (msg.size() % 64 != 56) msg.push_back('\0');
  for (int i = 7; i >= 0; --i) msg.push_back(static_cast<char>((bits >> (i * 8)) & 0xff));
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (size_t off = 0; off < msg.size(); off += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      const auto* p = reinterpret_cast<const unsigned char*>(msg.data() + off + i * 4);
      w[i] = (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
    }
    for (int i = 16; i < 64; ++i) {
      std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      std::uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      std::uint32_t ch = (e & f) ^ (~e & g);
      std::uint32_t t1 = hh + S1 + ch + k[i] + w[i];
      std::uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      std::uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
      std::uint32_t t2 = S0 + maj;
      hh = g; g = f; f = e; e = d + t1; d = c; c = b; b = a; a = t1 + t2;
    }
    h[0] += a; h[1] += b; h[2] += c; h[3] += d; h[4] += e; h[5] += f; h[6] += g; h[7] += hh;
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 4; ++j) out[i * 4 + j] = static_cast<std::uint8_t>(h[i] >> (24 - j * 8));
  }
  return out;
}

std::string base64(const std::uint8_t* p, size_t n) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < n; i += 3) {
    std::uint32_t v = std::uint32_t(p[i]) << 16;
    if (i + 1 < n) v |= std::uint32_t(p[i + 1]) << 8;
    if (i + 2 < n) v |= p[i + 2];
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < n ? abc[(v >> 6) & 63] : '=';
    out += i + 2 < n ? abc[v & 63] : '=';
  }
  return out;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& data) {
  std::string out(BrotliEncoderMaxCompressedSize(data.size()) + 16, '\0');
  size_t n = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &n,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("Brotli compression failed");
  }
  out.resize(n);
  return out;
}

// Bytes as a C++ string literal: printable characters as they are, the rest
// as three-digit octal escapes (which never swallow a following digit).
void write_literal(std::ostream& out, const std::string& bytes) {
  out << "\n    \"";
  size_t col = 0;
  for (unsigned char c : bytes) {
    if (col >= 96) {
      out << "\"\n    \"";
      col = 0;
    }
    if (c == '"' || c == '\\' || c == '?') {
      out << '\\' << c;
      col += 2;
    } else if (c >= 0x20 && c < 0x7f) {
      out << c;
      col += 1;
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out << buf;
      col += 4;
    }
  }
  out << '"';
}

std::string cpp_string(std::string_view s) {
  std::ostringstream o;
  write_literal(o, std::string(s));
  return o.str();
}

struct FileRecord {
  std::string path;
  std::string original;
};

void write_assets(std::ostream& out, const std::string& function, const fs::path& dir, int& counter) {
  std::vector<FileRecord> files;
  bool failed = false;
  quorvane::platform::walk(
      dir, {},
      [&](const quorvane::platform::WalkEntry& e) {
        if (e.depth == 0 || e.type != quorvane::platform::EntryType::File) return quorvane::platform::Visit::Continue;
        std::string rel = "/" + fs::relative(e.path, dir).generic_string();
        files.push_back({rel, read_file(e.path)});
        return quorvane::platform::Visit::Continue;
      },
      [&](const fs::path& p, int err) {
        std::cerr << "quorvane-embed: cannot read " << p << '\n';
        failed = true;
      });
  if (failed) throw std::runtime_error("the page's build folder could not be read whole");
  if (files.empty()) throw std::runtime_error("no files in " + dir.string());
  std::sort(files.begin(), files.end(), [](const FileRecord& a, const FileRecord& b) { return a.path < b.path; });

  const std::string prefix = function + "_";
  std::vector<std::string> digests;
  for (size_t i = 0; i < files.size(); ++i) {
    out << "const char " << prefix << i << "[] =";
    write_literal(out, compress(files[i].original));
    out << ";\n";
    std::string_view p = files[i].path;
    if (p.size() > 3 && p.substr(p.size() - 3) == ".js") {
      auto d = sha256(files[i].original);
      digests.push_back("'sha256-" + base64(d.data(), d.size()) + "'");
    }
  }
  out << "const Asset " << prefix << "files[] = {\n";
  for (size_t i = 0; i < files.size(); ++i) {
    out << "    {" << cpp_string(files[i].path) << ", " << cpp_string(quorvane::shell::mime_for_path(files[i].path))
        << ",\n     reinterpret_cast<const std::uint8_t*>(" << prefix << i << "), sizeof " << prefix << i << " - 1, "
        << files[i].original.size() << "},\n";
  }
  out << "};\n";
  out << "const std::string_view " << prefix << "digests[] = {";
  for (const auto& d : digests) out << cpp_string(d) << ",";
  if (digests.empty()) out << "\"\"";
  out << "};\n";
  out << "}  // namespace\n\n";
  out << "AssetTable " << function << "() {\n  return AssetTable{std::span<const Asset>(" << prefix << "files), "
      << "std::span<const std::string_view>(" << prefix << "digests, " << digests.size() << ")};\n}\n\n";
  out << "namespace {\n";
  ++counter;
}

void write_blob(std::ostream& out, const std::string& function, const fs::path& file) {
  std::string bytes = read_file(file);
  out << "const char " << function << "_bytes[] =";
  write_literal(out, bytes);
  out << ";\n}  // namespace\n\n";
  out << "std::string_view " << function << "() { return std::string_view(" << function << "_bytes, sizeof "
      << function << "_bytes - 1); }\n\nnamespace {\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: quorvane-embed OUT.cpp [--assets FUNCTION DIR] [--blob FUNCTION FILE]...\n";
    return 2;
  }
  const fs::path out_path = argv[1];
  std::ostringstream out;
  out << "// Generated by quorvane-embed at build time; do not edit.\n"
      << "#include <cstdint>\n#include <span>\n#include <string_view>\n\n#include \"shell/assets.h\"\n\n"
      << "namespace quorvane::shell {\n\nnamespace {\n";
  int counter = 0;
  try {
    for (int i = 2; i < argc; i += 3) {
      if (i + 2 >= argc) throw std::runtime_error("an option lacks its arguments");
      std::string opt = argv[i];
      if (opt == "--assets") write_assets(out, argv[i + 1], argv[i + 2], counter);
      else if (opt == "--blob") write_blob(out, argv[i + 1], argv[i + 2]);
      else throw std::runtime_error("unknown option " + opt);
    }
  } catch (const std::exception& e) {
    std::cerr << "quorvane-embed: " << e.what() << '\n';
    return 1;
  }
  out << "}  // namespace\n\n}  // namespace quorvane::shell\n";
  // Written through a temporary name so that a failed run leaves no half file.
  fs::path tmp = out_path;
  tmp += ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << out.str();
    if (!f) {
      std::cerr << "quorvane-embed: cannot write " << tmp << '\n';
      return 1;
    }
  }
  fs::rename(tmp, out_path);
  return 0;
}
