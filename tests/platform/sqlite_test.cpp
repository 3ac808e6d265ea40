/*
 * Checks the SQLite wrapper's contract. Each column reader accepts only the storage type it is
 * for. Binding an unsigned value above the signed 64-bit range is refused. exec runs every
 * statement in a script. Failures carry the library's own message. Each test gets a fresh database
 * file in its own temporary directory.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/sqlite.h"
#include "support/test_support.h"

namespace quorvane::platform::sqlite {
namespace {

using quorvane::testing::TempDir;

class Sqlite : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(tmp_.path() / "t.db");
    ASSERT_TRUE(opened) << opened.error();
    db_ = std::move(opened).value();
  }

  // Members are destroyed in reverse order, so db_ closes before the directory holding its file is
  // removed.
  TempDir tmp_;
  Database db_;
};

TEST_F(Sqlite, ColumnReadersTakeOnlyTheirOwnStoredType) {
  struct Case {
    const char* value;
    std::optional<std::int64_t> i64;
    std::optional<std::uint64_t> u64;
    std::optional<std::uint32_t> u32;
    std::optional<double> f64;
    std::optional<std::optional<double>> opt_f64;
    std::optional<std::string> text;
    std::optional<std::string> raw_text;
  };
  // On NULL, column_opt_f64 gives an engaged outer optional holding an empty inner one. Every
  // other non-numeric value leaves the outer optional empty.
  const std::optional<double> null{};
  // 4294967296 is 2^32, one past the u32 range, so column_u32 refuses it while i64 and u64 accept
  // it. A blob (x'00') is read by none of the readers. Text that is not valid UTF-8 is returned
  // only by column_raw_text.
  const Case cases[] = {
      {"5", 5, 5u, 5u, 5.0, std::optional<double>{5.0}, {}, {}},
      {"-5", -5, {}, {}, -5.0, std::optional<double>{-5.0}, {}, {}},
      {"4294967296", 4'294'967'296, 4'294'967'296u, {}, 4'294'967'296.0, std::optional<double>{4'294'967'296.0}, {},
       {}},
      {"2.5", {}, {}, {}, 2.5, std::optional<double>{2.5}, {}, {}},
      {"NULL", {}, {}, {}, {}, null, {}, {}},
      // Text that reads as a number stays text.
      {"'12'", {}, {}, {}, {}, {}, "12", "12"},
      {"CAST(x'ff' AS TEXT)", {}, {}, {}, {}, {}, {}, "\xff"},
      {"x'00'", {}, {}, {}, {}, {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto st = db_.prepare(std::string("SELECT ") + c.value);
    ASSERT_TRUE(st) << st.error();
    Statement& q = st.value();
    ASSERT_EQ(q.step(), Step::Row);
    EXPECT_EQ(q.column_i64(0), c.i64);
    EXPECT_EQ(q.column_u64(0), c.u64);
    EXPECT_EQ(q.column_u32(0), c.u32);
    EXPECT_EQ(q.column_f64(0), c.f64);
    EXPECT_EQ(q.column_opt_f64(0), c.opt_f64);
    EXPECT_EQ(q.column_text(0), c.text);
    EXPECT_EQ(q.column_raw_text(0), c.raw_text);
  }
}

TEST_F(Sqlite, UnsignedValuesAboveTheSignedRangeAreRefusedNotWrapped) {
  ASSERT_TRUE(db_.exec("CREATE TABLE t (v INTEGER, w REAL)"));
  auto st = db_.prepare("INSERT INTO t VALUES (?1, ?2)");
  ASSERT_TRUE(st) << st.error();
  Statement& ins = st.value();
  // 9223372036854775808 is 2^63, one above the largest signed 64-bit integer.
  Status big = ins.bind_u64(1, 9'223'372'036'854'775'808ULL);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error(),
            "value 9223372036854775808 is out of range for a database integer (at most 9223372036854775807)");
  ASSERT_TRUE(ins.bind_u64(1, 9'223'372'036'854'775'807ULL));
  ASSERT_TRUE(ins.bind_opt_f64(2, std::nullopt));
  ASSERT_TRUE(ins.run());
  // A reset statement starts again without the old bindings.
  ins.reset();
  ASSERT_TRUE(ins.run());

  auto read = db_.prepare("SELECT v, w FROM t ORDER BY rowid");
  ASSERT_TRUE(read) << read.error();
  ASSERT_EQ(read.value().step(), Step::Row);
  EXPECT_EQ(read.value().column_u64(0), 9'223'372'036'854'775'807ULL);
  EXPECT_EQ(read.value().column_opt_f64(1), std::optional<std::optional<double>>(std::optional<double>{}));
  ASSERT_EQ(read.value().step(), Step::Row);
  EXPECT_EQ(read.value().column_opt_f64(0), std::optional<std::optional<double>>(std::optional<double>{}));
  EXPECT_EQ(read.value().step(), Step::Done);
}

TEST_F(Sqlite, ExecRunsEveryStatementAndFailuresGiveTheLibrarysText) {
  ASSERT_TRUE(db_.exec("CREATE TABLE t (v INTEGER); INSERT INTO t VALUES (1); INSERT INTO t VALUES (2);"));
  auto count = db_.prepare("SELECT COUNT(*) FROM t");
  ASSERT_TRUE(count);
  EXPECT_EQ(single_u64(count.value()), 2u);

  // exec accepts a script of several statements, so its errors come from whichever statement
  // fails.
  EXPECT_EQ(db_.exec("SELEC 1").error(), "near \"SELEC\": syntax error");
  EXPECT_EQ(db_.prepare("SELECT * FROM missing").error(), "no such table: missing");
  EXPECT_EQ(db_.prepare("").error(), "empty statement");
  // The trigger's RAISE message becomes the error that run() returns.
  ASSERT_TRUE(db_.exec("CREATE TRIGGER no BEFORE INSERT ON t BEGIN SELECT RAISE(ABORT, 'refused here'); END"));
  auto ins = db_.prepare("INSERT INTO t VALUES (3)");
  ASSERT_TRUE(ins);
  EXPECT_EQ(ins.value().run().error(), "refused here");

  // A directory at the database path makes open fail.
  std::filesystem::create_directories(tmp_.path() / "folder.db");
  EXPECT_EQ(Database::open(tmp_.path() / "folder.db").error(), "unable to open database file");
}

}  // namespace
}  // namespace quorvane::platform::sqlite
