/*
 * Wraps the SQLite C API in two move-only owners. Db::open yields a connection with a busy
 * timeout. prepare turns SQL text into a Statement, which keeps the raw connection pointer so its
 * errors can be read back from the connection. Callers bind values by 1-based parameter index,
 * step through rows, and read 0-based columns through readers. Each reader checks the stored type,
 * and sometimes the range, and returns nullopt on a mismatch instead of letting SQLite coerce the
 * value. Failures carry SQLite's own message text.
 */
#include "healthlog/db.h"

#include <limits>

#include "platform/text.h"

namespace quorvane::healthlog {

Result<Db> Db::open(const std::filesystem::path& file) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle SQLite could not even allocate one.
    std::string msg = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    // SQLite may hand back a handle even when opening fails, and it must still be released;
    // sqlite3_close accepts a null pointer, so both cases go through it.
    sqlite3_close(h);
    return Err{msg};
  }
  // Make a busy file wait briefly instead of failing at once: another of the
  // user's processes may hold it for a moment.
  sqlite3_busy_timeout(h, 2000);
  // The Db takes ownership of h, and its destructor closes it.
  return Db(h);
}

Status Db::exec(const char* sql) {
  char* err = nullptr;
  // sqlite3_exec runs each statement in the text in turn and stops at the first failure; err is
  // allocated by SQLite and must be released with sqlite3_free.
  int rc = sqlite3_exec(h_, sql, nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err != nullptr ? err : sqlite3_errmsg(h_);
    sqlite3_free(err);
    return Err{msg};
  }
  return ok_status();
}

Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  // The explicit byte count lets a string_view that is not null-terminated be compiled. Because
  // the tail pointer is not requested, only the first statement in sql is compiled and any text
  // after it is ignored.
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  // SQLite reports OK with a null statement when the text holds only whitespace or comments, so
  // that case gets its own message.
  if (rc != SQLITE_OK || s == nullptr) {
    sqlite3_finalize(s);
    return Err{rc != SQLITE_OK ? errmsg() : std::string("empty statement")};
  }
  return Statement(s, h_);
}

std::string Db::errmsg() const { return h_ != nullptr ? sqlite3_errmsg(h_) : "no connection"; }

void Db::close() {
  if (h_ != nullptr) {
    // sqlite3_close_v2 lets the close go ahead while statements are still unfinalized; clearing h_
    // makes a second close, such as the destructor's after an explicit close, do nothing.
    sqlite3_close_v2(h_);
    h_ = nullptr;
  }
}

void Statement::finalize() {
  if (s_ != nullptr) {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }
}

std::string Statement::errmsg() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no connection"; }

namespace {
// Turns a bind result code into a Status carrying the connection's message.
Status bound(int rc, const Statement& st) {
  if (rc != SQLITE_OK) return Err{st.errmsg()};
  return ok_status();
}
}  // namespace

Status Statement::bind_i64(int index, std::int64_t v) { return bound(sqlite3_bind_int64(s_, index, v), *this); }

Status Statement::bind_u64(int index, std::uint64_t v) {
  // Example: 9223372036854775807 passes and is cast unchanged, while 9223372036854775808 is
  // refused before anything is bound.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Err{platform::fill("value {} is out of range for a database integer (at most 9223372036854775807)",
                              {platform::format_uint(v)})};
  }
  return bind_i64(index, static_cast<std::int64_t>(v));
}

Status Statement::bind_f64(int index, double v) { return bound(sqlite3_bind_double(s_, index, v), *this); }

Status Statement::bind_opt_f64(int index, const std::optional<double>& v) {
  // An empty optional is bound as SQL NULL.
  if (!v) return bound(sqlite3_bind_null(s_, index), *this);
  return bind_f64(index, *v);
}

Status Statement::bind_text(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so v may view a temporary.
  return bound(sqlite3_bind_text64(s_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), *this);
}

// Every other code, such as BUSY after the timeout runs out, is Error; the caller reads the text
// through errmsg.
Step Statement::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

// Only one step is taken, and a statement that yields a row also counts as success.
Status Statement::run() {
  Step r = step();
  if (r == Step::Error) return Err{errmsg()};
  return ok_status();
}

std::optional<std::uint64_t> Statement::column_u64(int col) const {
  // The type is checked first so a TEXT or REAL value is never converted by sqlite3_column_int64.
  if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return std::nullopt;
  std::int64_t v = sqlite3_column_int64(s_, col);
  if (v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(v);
}

std::optional<std::uint32_t> Statement::column_u32(int col) const {
  auto v = column_u64(col);
  // Example: 4294967295 passes, 4294967296 gives nullopt.
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> Statement::column_f64(int col) const {
  switch (sqlite3_column_type(s_, col)) {
    case SQLITE_FLOAT: return sqlite3_column_double(s_, col);
    // INTEGER values are widened to double; magnitudes beyond 2^53 can lose precision.
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(s_, col));
    default: return std::nullopt;
  }
}

std::optional<std::optional<double>> Statement::column_opt_f64(int col) const {
  // There are three outcomes. NULL gives a set outer optional with an empty inner one, a number
  // gives both set, and any other type gives an empty outer optional, which marks the row as
  // unreadable.
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::optional<double>{};
  auto v = column_f64(col);
  if (!v) return std::nullopt;
  return std::optional<double>{*v};
}

std::optional<std::string> Statement::column_text(int col) const {
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  // A null pointer from SQLite becomes an empty string.
  std::string s = p != nullptr ? std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  // The text is kept only if sanitize_utf8 leaves it unchanged; any difference refuses the column.
  if (platform::sanitize_utf8(s) != s) return std::nullopt;
  return s;
}

std::optional<std::uint64_t> single_u64(Statement& st) {
  // A Done step and an Error step both give nullopt, and rows after the first are never read.
  if (st.step() != Step::Row) return std::nullopt;
  return st.column_u64(0);
}

}  // namespace quorvane::healthlog
