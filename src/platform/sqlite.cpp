/*
 * Wraps the SQLite C interface in two move-only owners. Database holds a connection and makes
 * Statements through prepare. Each Statement holds one compiled statement, plus the connection's
 * raw handle, which it borrows only to read error text. A statement is used by binding its
 * parameters, stepping it with step or run, reading the current row through the typed column
 * readers, and calling reset before running it again. Failures come back as Results carrying
 * either the library's message or a text made here.
 */
#include "platform/sqlite.h"

#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

#include <sqlite3.h>

#include "platform/folders.h"
#include "platform/text.h"

namespace quorvane::platform::sqlite {

Result<Database> Database::open(const std::filesystem::path& file, std::chrono::milliseconds busy_wait) {
  sqlite3* h = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &h,
                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                           nullptr);
  if (rc != SQLITE_OK) {
    // Without a handle SQLite could not even allocate one.
    std::string msg = h != nullptr ? sqlite3_errmsg(h) : sqlite3_errstr(rc);
    // SQLite usually hands back a handle even when the open fails, and that handle must still be
    // released; closing a null handle does nothing.
    sqlite3_close_v2(h);
    return Err{msg};
  }
  if (busy_wait.count() > 0) {
    // sqlite3_busy_timeout takes an int, so a wait such as 3,000,000,000 ms is clamped to INT_MAX
    // rather than wrapping negative.
    const auto ms = std::min<std::chrono::milliseconds::rep>(busy_wait.count(), std::numeric_limits<int>::max());
    sqlite3_busy_timeout(h, static_cast<int>(ms));
  }
  return Database(h);
}

Result<Database> Database::open_private(const std::filesystem::path& file, std::chrono::milliseconds busy_wait) {
  // What cannot be reached, and a folder at the name, the library's open
  // refuses with its own text.
  auto check = [&]() -> Status {
    struct stat st{};
    // A missing name or a folder passes here so that the library's open reports it; anything else
    // must pass check_private_file.
    if (::lstat(file.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return ok_status();
    return check_private_file(file);
  };
  if (auto s = check(); !s) return Err{s.error()};
  // Made here, before the library makes it with the umask's mode; never
  // through a link put at its name meanwhile.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  // O_EXCL makes this open fail when the name already exists, and that failure is ignored: the
  // second check and the open decide the outcome.
  if (fd >= 0) ::close(fd);
  // Checked again because something may have been put at the name between the first check and the
  // creation.
  if (auto s = check(); !s) return Err{s.error()};
  return open(file, busy_wait);
}

Database& Database::operator=(Database&& o) noexcept {
  if (this != &o) {
    close();
    h_ = o.h_;
    o.h_ = nullptr;
  }
  return *this;
}

Status Database::exec(const std::string& sql) {
  char* err = nullptr;
  int rc = sqlite3_exec(h_, sql.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    // sqlite3_exec allocates the message, so it is copied before sqlite3_free; freeing a null
    // pointer does nothing.
    std::string msg = err != nullptr ? err : message();
    sqlite3_free(err);
    return Err{msg};
  }
  return ok_status();
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* s = nullptr;
  int rc = sqlite3_prepare_v2(h_, sql.data(), static_cast<int>(sql.size()), &s, nullptr);
  // SQLite returns OK with no statement when the text holds only white space or comments. Only the
  // first statement in the text is compiled.
  if (rc != SQLITE_OK || s == nullptr) {
    sqlite3_finalize(s);
    return Err{rc != SQLITE_OK ? message() : std::string("empty statement")};
  }
  return Statement(s, h_);
}

std::int64_t Database::last_insert_id() const { return sqlite3_last_insert_rowid(h_); }

std::string Database::message() const { return h_ != nullptr ? sqlite3_errmsg(h_) : "no connection"; }

void Database::close() {
  if (h_ != nullptr) {
    sqlite3_close_v2(h_);
    h_ = nullptr;
  }
}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    finalize();
    s_ = o.s_;
    db_ = o.db_;
    o.s_ = nullptr;
  }
  return *this;
}

void Statement::finalize() {
  if (s_ != nullptr) {
    sqlite3_finalize(s_);
    s_ = nullptr;
  }
}

std::string Statement::message() const { return db_ != nullptr ? sqlite3_errmsg(db_) : "no connection"; }

namespace {
Status bound(int rc, const Statement& st) {
  if (rc != SQLITE_OK) return Err{st.message()};
  return ok_status();
}
}  // namespace

Status Statement::bind_text(int index, std::string_view v) {
  // SQLITE_TRANSIENT makes SQLite copy the bytes, so the view may end right after this call.
  return bound(sqlite3_bind_text64(s_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8), *this);
}

Status Statement::bind_i64(int index, std::int64_t v) { return bound(sqlite3_bind_int64(s_, index, v), *this); }

Status Statement::bind_u64(int index, std::uint64_t v) {
  // 2^63 = 9223372036854775808 is the first value refused; 2^63-1 still binds.
  if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return Err{fill("value {} is out of range for a database integer (at most 9223372036854775807)",
                    {format_uint(v)})};
  }
  return bind_i64(index, static_cast<std::int64_t>(v));
}

Status Statement::bind_f64(int index, double v) { return bound(sqlite3_bind_double(s_, index, v), *this); }

Status Statement::bind_opt_f64(int index, const std::optional<double>& v) {
  if (!v) return bound(sqlite3_bind_null(s_, index), *this);
  return bind_f64(index, *v);
}

Step Statement::step() {
  int rc = sqlite3_step(s_);
  if (rc == SQLITE_ROW) return Step::Row;
  if (rc == SQLITE_DONE) return Step::Done;
  return Step::Error;
}

Status Statement::run() {
  // Only one step is taken, so a statement that yields a row also counts as success.
  if (step() == Step::Error) return Err{message()};
  return ok_status();
}

void Statement::reset() {
  sqlite3_reset(s_);
  // Without clearing, the next run would reuse the old values; cleared parameters bind as NULL.
  sqlite3_clear_bindings(s_);
}

std::optional<std::int64_t> Statement::column_i64(int col) const {
  // The type check stops SQLite's own conversion, so a stored TEXT "12" gives nullopt rather than
  // 12.
  if (sqlite3_column_type(s_, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(s_, col);
}

std::optional<std::uint64_t> Statement::column_u64(int col) const {
  auto v = column_i64(col);
  if (!v || *v < 0) return std::nullopt;
  return static_cast<std::uint64_t>(*v);
}

std::optional<std::uint32_t> Statement::column_u32(int col) const {
  auto v = column_u64(col);
  if (!v || *v > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<double> Statement::column_f64(int col) const {
  switch (sqlite3_column_type(s_, col)) {
    case SQLITE_FLOAT: return sqlite3_column_double(s_, col);
    case SQLITE_INTEGER: return static_cast<double>(sqlite3_column_int64(s_, col));
    default: return std::nullopt;
  }
}

std::optional<std::optional<double>> Statement::column_opt_f64(int col) const {
  // NULL gives a set outer optional with an empty inner one, a number gives both set, and any
  // other type gives nullopt.
  if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::optional<double>{};
  auto v = column_f64(col);
  if (!v) return std::nullopt;
  return std::optional<double>{*v};
}

std::optional<std::string> Statement::column_raw_text(int col) const {
  if (sqlite3_column_type(s_, col) != SQLITE_TEXT) return std::nullopt;
  const unsigned char* p = sqlite3_column_text(s_, col);
  int n = sqlite3_column_bytes(s_, col);
  if (p == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(n));
}

std::optional<std::string> Statement::column_text(int col) const {
  auto s = column_raw_text(col);
  // Sanitizing changes the text only when it holds invalid UTF-8, so any difference means the
  // stored bytes are rejected.
  if (!s || sanitize_utf8(*s) != *s) return std::nullopt;
  return s;
}

std::optional<std::uint64_t> single_u64(Statement& st) {
  if (st.step() != Step::Row) return std::nullopt;
  return st.column_u64(0);
}

}  // namespace quorvane::platform::sqlite
