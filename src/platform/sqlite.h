#pragma once
// The one owner of SQLite connections and statements, for every database the
// program keeps. Values reach SQL only through bound parameters, and the
// column readers refuse a stored value of the wrong type instead of
// converting it, so a damaged row is skipped rather than misread.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quorvane::platform::sqlite {

class Statement;

class Database {
 public:
  // Read-write, created when missing, URI names accepted, no per-connection
  // mutex. With a `busy_wait`, a file another process holds for a moment is
  // waited for that long instead of failing at once. The error is the
  // database library's own text.
  static Result<Database> open(const std::filesystem::path& file, std::chrono::milliseconds busy_wait = {});
  // As open, for a data file of this user's alone: refused as
  // check_private_file refuses (a link, a file of several names, another
  // user's), access for others taken away, made 0600 when missing (its
  // journal takes the same mode). The error is the refusal or the library's
  // text.
  static Result<Database> open_private(const std::filesystem::path& file, std::chrono::milliseconds busy_wait = {});

  Database() = default;
  ~Database() { close(); }
  Database(Database&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Database& operator=(Database&& o) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Runs statements without parameters and without rows (a schema, a
  // transaction's start or end); the error text otherwise.
  Status exec(const std::string& sql);
  // The error is the database library's own text.
  Result<Statement> prepare(std::string_view sql);

  std::int64_t last_insert_id() const;
  std::string message() const;
  void close();

 private:
  explicit Database(sqlite3* h) : h_(h) {}
  sqlite3* h_ = nullptr;
};

enum class Step { Row, Done, Error };

class Statement {
 public:
  Statement() = default;
  ~Statement() { finalize(); }
  Statement(Statement&& o) noexcept : s_(o.s_), db_(o.db_) { o.s_ = nullptr; }
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Binding fails only on a misuse or an oversized value; the error says why.
  Status bind_text(int index, std::string_view v);
  Status bind_i64(int index, std::int64_t v);
  // Database integers are signed: a value above 2^63-1 is refused here
  // rather than wrapped into a negative number.
  Status bind_u64(int index, std::uint64_t v);
  Status bind_f64(int index, double v);
  // Nothing binds NULL.
  Status bind_opt_f64(int index, const std::optional<double>& v);

  Step step();
  // Steps a statement that yields no rows; the error text otherwise.
  Status run();
  // Clears the last run and its bindings so the statement can run again.
  void reset();

  // Column readers: nullopt when the stored value breaks the rule.
  std::optional<std::int64_t> column_i64(int col) const;   // INTEGER
  std::optional<std::uint64_t> column_u64(int col) const;  // INTEGER, not negative
  std::optional<std::uint32_t> column_u32(int col) const;  // INTEGER within 0..2^32-1
  std::optional<double> column_f64(int col) const;         // REAL or INTEGER
  // NULL gives an absent value (the outer optional set, the inner empty).
  std::optional<std::optional<double>> column_opt_f64(int col) const;
  std::optional<std::string> column_text(int col) const;   // TEXT, valid UTF-8
  std::optional<std::string> column_raw_text(int col) const;  // TEXT, its bytes as stored

  std::string message() const;
  void finalize();

 private:
  friend class Database;
  Statement(sqlite3_stmt* s, sqlite3* db) : s_(s), db_(db) {}
  sqlite3_stmt* s_ = nullptr;
  sqlite3* db_ = nullptr;
};

// The first column of the first row as a non-negative integer; nullopt when
// the statement fails, yields no row, or holds anything else.
std::optional<std::uint64_t> single_u64(Statement& st);

}  // namespace quorvane::platform::sqlite
