#pragma once
// A thin owner of SQLite connections and statements for the two history
// databases. Every value reaches SQL through a bound parameter; the readers
// refuse a column of the wrong type instead of converting it, so a damaged row
// is skipped rather than misread.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "platform/result.h"

namespace quorvane::healthlog {

class Statement;

class Db {
 public:
  Db() = default;
  ~Db() { close(); }
  Db(Db&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Db& operator=(Db&& o) noexcept {
    if (this != &o) {
      close();
      h_ = o.h_;
      o.h_ = nullptr;
    }
    return *this;
  }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  // Read-write, created when missing, URI names accepted, no per-connection
  // mutex. The error is the database layer's own text.
  static Result<Db> open(const std::filesystem::path& file);

  // Runs statements without parameters (the schema); the error text otherwise.
  Status exec(const char* sql);
  // The error is the database layer's own text.
  Result<Statement> prepare(std::string_view sql);

  std::string errmsg() const;
  void close();
  sqlite3* handle() const { return h_; }

 private:
  explicit Db(sqlite3* h) : h_(h) {}
  sqlite3* h_ = nullptr;
};

enum class Step { Row, Done, Error };

class Statement {
 public:
  Statement() = default;
  ~Statement() { finalize(); }
  Statement(Statement&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept {
    if (this != &o) {
      finalize();
      s_ = o.s_;
      db_ = o.db_;
      o.s_ = nullptr;
    }
    return *this;
  }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Status bind_i64(int index, std::int64_t v);
  // SQLite integers are signed: a value above 2^63-1 is refused here rather
  // than wrapped into a negative number.
  Status bind_u64(int index, std::uint64_t v);
  Status bind_f64(int index, double v);
  Status bind_opt_f64(int index, const std::optional<double>& v);
  Status bind_text(int index, std::string_view v);

  Step step();
  // Steps a statement that yields no rows; the error text otherwise.
  Status run();

  // Column readers: nullopt when the stored value breaks the rule.
  std::optional<std::uint64_t> column_u64(int col) const;  // INTEGER, not negative
  std::optional<std::uint32_t> column_u32(int col) const;  // INTEGER within 0..2^32-1
  std::optional<double> column_f64(int col) const;         // REAL or INTEGER
  // NULL gives an absent value (the outer optional set, the inner empty).
  std::optional<std::optional<double>> column_opt_f64(int col) const;
  std::optional<std::string> column_text(int col) const;   // TEXT, valid UTF-8

  std::string errmsg() const;
  void finalize();

 private:
  friend class Db;
  Statement(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The first column of the first row as a non-negative integer; nullopt when
// the statement fails, yields no row, or holds anything else.
std::optional<std::uint64_t> single_u64(Statement& st);

}  // namespace quorvane::healthlog
