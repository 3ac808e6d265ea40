/*
 * Checks that scan records turn into JSON with a fixed key order. ScanItem, SafetyLevel and
 * ScanResult are each wrapped in Json(...) and rendered by dump_compact, and the output is
 * compared with the expected text character for character. sample_item gives every ScanItem field
 * a distinct value, and kItemJson is its expected rendering. The ScanResult test reuses kItemJson
 * for both the category's item list and the flat item list.
 */
#include <gtest/gtest.h>

#include "platform/json.h"
#include "scanner/records.h"

namespace quorvane::scanner {
namespace {

// Every field gets a value, so a key the serialiser drops or reorders changes the output. Some
// strings hold non-ASCII characters such as the em dash and check marks, and kItemJson expects
// them written out raw rather than escaped.
ScanItem sample_item() {
  ScanItem item;
  item.path = "C:\\Users\\demo\\Downloads\\setup.exe";
  item.name = "setup.exe";
  item.size_bytes = 5242880;
  item.category = "Downloads";
  item.subcategory = "Downloads";
  item.safety = SafetyLevel::Safe;
  item.safety_score = 9;
  item.last_accessed_days = 120;
  item.description = "setup.exe — downloaded file";
  item.impact = "The file is removed.";
  item.recovery_method = "Re-download";
  item.owner = "You (Downloads)";
  item.verdict = "✅ YES — Not opened in 3+ months";
  item.verdict_reason = "Old";
  item.file_count = 1;
  item.largest_files = {"a.bin — 5 MB"};
  item.depends_on = {};
  item.clean_command = "";
  item.recommendation = "Clean";
  item.action_label = "Clean Cache";
  item.risk_level = "None";
  item.time_to_rebuild = "Automatic";
  item.side_effects = "None expected";
  item.why_here = "why";
  item.reasoning = {"r1", "r2"};
  item.confidence = 99;
  item.evidence = {"✓ ok", "✗ not"};
  item.why_recommended = "because";
  item.what_if_wrong = "vault";
  return item;
}

// The adjacent raw literals are joined by the compiler. The j delimiter is needed because the text
// contains )" as in "You (Downloads)". Each backslash of the path appears doubled because JSON
// escapes it.
constexpr const char* kItemJson =
    R"j({"path":"C:\\Users\\demo\\Downloads\\setup.exe","name":"setup.exe","size_bytes":5242880,)j"
    R"j("category":"Downloads","subcategory":"Downloads","safety":"Safe","safety_score":9,)j"
    R"j("last_accessed_days":120,"description":"setup.exe — downloaded file","impact":"The file is removed.",)j"
    R"j("recovery_method":"Re-download","owner":"You (Downloads)","verdict":"✅ YES — Not opened in 3+ months",)j"
    R"j("verdict_reason":"Old","file_count":1,"largest_files":["a.bin — 5 MB"],"depends_on":[],)j"
    R"j("clean_command":"","recommendation":"Clean","action_label":"Clean Cache","risk_level":"None",)j"
    R"j("time_to_rebuild":"Automatic","side_effects":"None expected","why_here":"why","reasoning":["r1","r2"],)j"
    R"j("confidence":99,"evidence":["✓ ok","✗ not"],"why_recommended":"because","what_if_wrong":"vault"})j";

TEST(ScanRecords, ItemSerialisesAllKeysInOrder) {
  EXPECT_EQ(dump_compact(Json(sample_item())), kItemJson);
}

TEST(ScanRecords, UnreadableAccessTimeIsNullButPresent) {
  ScanItem item = sample_item();
  // Once the optional is reset, the key must still be written with null in its place, keeping its
  // position after safety_score.
  item.last_accessed_days.reset();
  item.safety = SafetyLevel::Protected;
  const std::string text = dump_compact(Json(item));
  EXPECT_NE(text.find(R"j("safety":"Protected","safety_score":9,"last_accessed_days":null,)j"), std::string::npos);
}

TEST(ScanRecords, LevelNamesInOrder) {
  EXPECT_EQ(dump_compact(Json(std::vector<SafetyLevel>{SafetyLevel::Safe, SafetyLevel::Review, SafetyLevel::Archive,
                                                       SafetyLevel::Protected})),
            R"j(["Safe","Review","Archive","Protected"])j");
  // Protected equal to 3 and a one-byte size pin the enum's numbering and storage, while the array
  // check above pins each value's name.
  EXPECT_EQ(static_cast<int>(SafetyLevel::Protected), 3);
  EXPECT_EQ(sizeof(SafetyLevel), 1u);
}

TEST(ScanRecords, ResultSerialisesAllKeysInOrder) {
  ScanResult result;
  result.total_bytes = 4000;
  result.used_bytes = 3000;
  result.free_bytes = 1000;
  result.safe_recovery_bytes = 5242880;
  result.review_recovery_bytes = 0;
  result.archive_recovery_bytes = 0;
  // The same item sits under its category and in the flat list, so kItemJson appears twice in the
  // expected text.
  result.categories = {CategoryGroup{"Downloads", 5242880, {sample_item()}}};
  result.items = {sample_item()};
  result.scan_duration_ms = 1999;
  result.health_score = 30;
  result.health_grade = "F";
  result.health_factors = {"f1", "f2", "f3"};
  // Starting with std::string makes the + chain concatenate strings rather than add pointers to
  // literals.
  const std::string expected = std::string(R"j({"total_bytes":4000,"used_bytes":3000,"free_bytes":1000,)j") +
                               R"j("safe_recovery_bytes":5242880,"review_recovery_bytes":0,"archive_recovery_bytes":0,)j" +
                               R"j("categories":[{"name":"Downloads","size_bytes":5242880,"items":[)j" + kItemJson +
                               "]}],\"items\":[" + kItemJson +
                               R"j(],"scan_duration_ms":1999,"health_score":30,"health_grade":"F",)j" +
                               R"j("health_factors":["f1","f2","f3"]})j";
  EXPECT_EQ(dump_compact(Json(result)), expected);
}

// A default ScanResult still writes every key: numbers as 0, the grade as an empty string and
// lists as [], with nothing omitted for being empty.
TEST(ScanRecords, EmptyScanHasEmptyListsAndZeroSums) {
  EXPECT_EQ(dump_compact(Json(ScanResult{})),
            R"j({"total_bytes":0,"used_bytes":0,"free_bytes":0,"safe_recovery_bytes":0,"review_recovery_bytes":0,)j"
            R"j("archive_recovery_bytes":0,"categories":[],"items":[],"scan_duration_ms":0,"health_score":0,)j"
            R"j("health_grade":"","health_factors":[]})j");
}

}  // namespace
}  // namespace quorvane::scanner
