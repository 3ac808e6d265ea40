#pragma once
// A small owner of SQLite handles for the vault's commands: one connection per
// command, every statement prepared once and fed bound parameters only.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "platform/result.h"

namespace quorvane::vault {

class Db {
 public:
  // Opens `path` for reading and writing, creating the file when missing; the
  // error is the database library's message.
  static Result<Db> open(const std::filesystem::path& path);

  Db(Db&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Db& operator=(Db&&) = delete;
  Db(const Db&) = delete;
  ~Db();

  sqlite3* handle() const { return db_; }
  std::string message() const;
  // Runs a statement without parameters and without rows.
  Status exec(std::string_view sql) const;
  std::int64_t last_insert_id() const { return sqlite3_last_insert_rowid(db_); }

 private:
  explicit Db(sqlite3* db) : db_(db) {}
  sqlite3* db_;
};

enum class Step { Row, Done, Error };

class Stmt {
 public:
  static Result<Stmt> prepare(const Db& db, std::string_view sql);

  Stmt(Stmt&& other) noexcept : db_(other.db_), st_(other.st_) { other.st_ = nullptr; }
  Stmt& operator=(Stmt&&) = delete;
  Stmt(const Stmt&) = delete;
  ~Stmt();

  // Binding fails only on a misuse or an oversized value; the message says why.
  Status bind(int index, std::string_view text);
  Status bind(int index, std::int64_t value);
  Step step();
  // Clears the last run and its bindings so the statement can run again.
  void reset();
  std::string message() const { return sqlite3_errmsg(db_); }

  // Typed column reads: nothing when the stored value has another type (no
  // silent conversion between text and numbers).
  std::optional<std::string> text(int col) const;
  std::optional<std::int64_t> integer(int col) const;
  std::optional<std::uint64_t> unsigned_integer(int col) const;

 private:
  Stmt(sqlite3* db, sqlite3_stmt* st) : db_(db), st_(st) {}
  sqlite3* db_;
  sqlite3_stmt* st_;
};

}  // namespace quorvane::vault
