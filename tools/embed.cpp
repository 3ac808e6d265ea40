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

#include "platform/digest.h"
#include "platform/walk.h"
#include "shell/assets.h"

namespace fs = std::filesystem;

namespace {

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
      auto d = quorvane::platform::Sha256::of(files[i].original);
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
