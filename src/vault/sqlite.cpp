/*
 * Wraps SQLite's C handles in move-only owners that close or finalize them when destroyed.
 * Failures come back as Err carrying SQLite's own message, read from the connection, or from the
 * result code when no connection exists. A Stmt keeps the raw connection pointer, so its Db must
 * outlive it.
 */
#include "vault/sqlite.h"

namespace quorvane::vault {

Result<Db> Db::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open may still hand back a handle, whose message is more specific. It is closed
    // either way, and closing a null handle does nothing.
    std::string msg = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return Err{msg};
  }
  return Db(db);
}

Db::~Db() {
  if (db_ != nullptr) sqlite3_close_v2(db_);
}

std::string Db::message() const { return sqlite3_errmsg(db_); }

Status Db::exec(std::string_view sql) const {
  auto st = Stmt::prepare(*this, sql);
  if (!st) return Err{st.error()};
  // Steps only once, so both Row and Done count as success; a statement that yields rows stops at
  // its first row.
  if (st.value().step() == Step::Error) return Err{st.value().message()};
  return ok_status();
}

Result<Stmt> Stmt::prepare(const Db& db, std::string_view sql) {
  sqlite3_stmt* st = nullptr;
  // The explicit byte count allows a view that is not null-terminated. Only the first statement in
  // sql is compiled and the rest is ignored.
  int rc = sqlite3_prepare_v2(db.handle(), sql.data(), static_cast<int>(sql.size()), &st, nullptr);
  // Empty or comment-only SQL yields a null statement, which is treated as an error here.
  if (rc != SQLITE_OK || st == nullptr) {
    sqlite3_finalize(st);
    return Err{db.message()};
  }
  return Stmt(db.handle(), st);
}

Stmt::~Stmt() {
  if (st_ != nullptr) sqlite3_finalize(st_);
}

Status Stmt::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  if (sqlite3_bind_text64(st_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) != SQLITE_OK)
    return Err{message()};
  return ok_status();
}

Status Stmt::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(st_, index, value) != SQLITE_OK) return Err{message()};
  return ok_status();
}

Step Stmt::step() {
  int rc = sqlite3_step(st_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

void Stmt::reset() {
  // Resetting alone keeps the old bindings; clearing them makes a parameter left unbound run as
  // NULL rather than reuse the last value.
  sqlite3_reset(st_);
  sqlite3_clear_bindings(st_);
}

std::optional<std::string> Stmt::text(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(st_, col);
  int n = sqlite3_column_bytes(st_, col);
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::int64_t> Stmt::integer(int col) const {
  if (sqlite3_column_type(st_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(st_, col);
}

std::optional<std::uint64_t> Stmt::unsigned_integer(int col) const {
  auto v = integer(col);
  // A negative stored value yields nothing instead of wrapping, so -1 never reads as 2^64-1.
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

}  // namespace quorvane::vault
