/*
 * Grades storage health from three measures and returns a 0 to 100 score, a letter grade and one
 * factor text per measure. The free-space share picks the starting score (100, 90, 75 or 60), the
 * safely cleanable share takes off 0, 10 or 20, and more than five Archive items take off 10. Both
 * shares go through whole_percent against the total size. A total of zero skips both shares and
 * starts at 60.
 */
#include "scanner/health_score.h"

#include <cmath>
#include <limits>

#include "platform/text.h"
#include "scanner/health_texts.h"

namespace quorvane::scanner {

std::uint32_t whole_percent(std::uint64_t part, std::uint64_t total) {
  // A zero total gives NaN (0/0) or infinity, which the next two checks turn into 0 or the u32
  // maximum; for example 3 of 40 gives 7.5, truncated to 7.
  double pct = static_cast<double>(part) / static_cast<double>(total) * 100.0;
  if (!(pct > 0.0)) return 0;  // also NaN
  if (pct >= 4294967295.0) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(pct);
}

namespace {

std::string_view grade_for(int score) {
  // 95 to 100 is "A+" and 85 to 94 is "A", so the bands split at different kinds of bound.
  if (score > 94) return "A+";
  if (score >= 85) return "A";
  if (score >= 70) return "B";
  if (score >= 55) return "C";
  if (score >= 40) return "D";
  return "F";
}

}  // namespace

HealthGrade compute_health(std::uint64_t total_bytes, std::uint64_t free_bytes, std::uint64_t safe_recovery_bytes,
                           const std::vector<ScanItem>& items) {
  namespace t = health_text;
  HealthGrade out;
  int score = 100;
  if (total_bytes == 0) {
    // Nothing was measured: no factor claims a check, and the score starts
    // where the fullest drive does, so the grade never reads healthy.
    score = 60;
    out.factors.emplace_back(t::kFreeUnknown);
  } else {
    std::uint32_t free_pct = whole_percent(free_bytes, total_bytes);
    if (free_pct < 5) {
      score = 60;
      out.factors.emplace_back(t::kCriticalFree);
    } else if (free_pct < 10) {
      score = 75;
      out.factors.emplace_back(t::kLowFree);
    } else if (free_pct < 20) {
      score = 90;
      out.factors.emplace_back(t::kBelowRecommendedFree);
    } else {
      out.factors.emplace_back(t::kHealthyFree);
    }
  }

  if (total_bytes == 0) {
    out.factors.emplace_back(t::kCleanableUnknown);
  } else {
    std::uint32_t cleanable_pct = whole_percent(safe_recovery_bytes, total_bytes);
    std::string pct = platform::format_uint(cleanable_pct);
    // For example, 12% cleanable falls in the second band and costs 10 points.
    if (cleanable_pct <= 5) {
      out.factors.emplace_back(t::kMinimalCleanable);
    } else if (cleanable_pct <= 15) {
      score -= 10;
      out.factors.push_back(platform::fill(t::kSomeCleanable, {pct}));
    } else {
      score -= 20;
      out.factors.push_back(platform::fill(t::kMuchCleanable, {pct}));
    }
  }

  std::uint64_t archive_count = 0;
  for (const ScanItem& item : items)
    if (item.safety == SafetyLevel::Archive) ++archive_count;
  // Exactly five Archive items cost nothing.
  if (archive_count > 5) {
    score -= 10;
    out.factors.push_back(platform::fill(t::kArchiveItems, {platform::format_uint(archive_count)}));
  } else {
    out.factors.emplace_back(t::kNoStaleItems);
  }

  // The lowest reachable score is 30 (60 − 20 − 10) and the highest is 100, so the narrowing cast
  // keeps the value.
  out.score = static_cast<std::uint8_t>(score);
  out.grade = std::string(grade_for(score));
  return out;
}

}  // namespace quorvane::scanner
