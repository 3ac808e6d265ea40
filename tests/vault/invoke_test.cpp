// The vault through the real command table, in a separate process.
#include <gtest/gtest.h>

#include "platform/json.h"
#include "vault/vault_fixture.h"

namespace quorvane::vault::test {
namespace {

using testing::invoke;
using testing::write_file;

// Runs each command in its own process with HOME inside a temporary folder, and QUORVANE_TEST_NOW
// fixes the clock, so the vault name and both timestamps in the replies are known exactly.
TEST(VaultInvoke, MoveListAndRestoreRoundTrip) {
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  fs::create_directories(home);
  const std::map<std::string, std::string> env{{"HOME", home.string()},
                                               {"QUORVANE_TEST_NOW", "2026-01-14T15:30:45+00:00"}};
  std::string bytes;
  // Every byte value from 0 to 255 appears once, so a round trip that altered any byte, a zero or
  // a newline included, fails the comparison after the restore.
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  fs::path file = home / "Downloads" / "fixture.bin";
  write_file(file, bytes);

  EXPECT_EQ(invoke("init_vault", "", env).reply(), R"({"ok":true,"value":null})");

  Json args{{"path", file.string()}, {"retentionDays", 14}, {"category", "Downloads"}};
  auto moved = invoke("vault_move", args.dump(), env);
  ASSERT_EQ(moved.exit_code, 0) << moved.reply();
  // The entry's name is the move time as date_time followed by the original name:
  // 2026-01-14T15:30:45 gives 20260114_153045_fixture.bin.
  const std::string vault_path = (home / ".quorvane" / "vault" / "20260114_153045_fixture.bin").string();
  // expires_at is moved_at plus retentionDays: 14 days after January 14 is January 28, at the same
  // time of day.
  const std::string item = R"({"id":1,"original_path":")" + file.string() + R"(","vault_path":")" + vault_path +
                           R"(","name":"fixture.bin","size_bytes":256,"moved_at":"2026-01-14T15:30:45+00:00",)"
                           R"("expires_at":"2026-01-28T15:30:45+00:00","category":"Downloads"})";
  EXPECT_EQ(moved.reply(), R"({"ok":true,"value":)" + item + "}");
  EXPECT_FALSE(fs::exists(file));

  EXPECT_EQ(invoke("vault_list", "", env).reply(), R"({"ok":true,"value":[)" + item + "]}");
  EXPECT_EQ(invoke("vault_restore", R"({"id":1})", env).reply(), R"({"ok":true,"value":null})");
  EXPECT_EQ(read_all(file), bytes);
  // The restore also removes the record, so the list comes back empty.
  EXPECT_EQ(invoke("vault_list", "", env).reply(), R"({"ok":true,"value":[]})");
}

// Downloads is one of the home's scan locations, so moving the folder itself is refused with exit
// code 1, and the file inside stays where it was.
TEST(VaultInvoke, TheRowProtectsTheScanLocationsOfTheHomeFolder) {
  testing::TempDir tmp;
  fs::path home = tmp.path() / "home";
  write_file(home / "Downloads" / "a.zip", "zip");
  const std::map<std::string, std::string> env{{"HOME", home.string()}};
  ASSERT_EQ(invoke("init_vault", "", env).exit_code, 0);
  Json args{{"path", (home / "Downloads").string()}, {"retentionDays", 14}, {"category", "Downloads"}};
  auto r = invoke("vault_move", args.dump(), env);
  EXPECT_EQ(r.exit_code, 1);
  Json expected{{"ok", false},
                {"error", "Refusing to move " + (home / "Downloads").string() +
                              ": it is a folder the storage scan looks at; move the items inside it instead"}};
  EXPECT_EQ(r.reply(), expected.dump());
  EXPECT_EQ(read_all(home / "Downloads" / "a.zip"), "zip");

  // The byte-count commands answer bare numbers.
  EXPECT_EQ(invoke("vault_purge", "", env).reply(), R"({"ok":true,"value":0})");
  // Nothing went into the vault, so both purges free zero bytes.
  EXPECT_EQ(invoke("vault_purge_all", "", env).reply(), R"({"ok":true,"value":0})");
}

}  // namespace
}  // namespace quorvane::vault::test
