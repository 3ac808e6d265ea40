/*
 * Exercises the platform layer through its public calls: locale-independent text handling, RFC
 * 3339 and file-time conversion clamped to a signed nanosecond range, Windows-style path mapping,
 * per-user folders, the program runner and the two directory walkers. Each test builds its
 * fixtures in a TempDir and sets environment variables through ScopedEnv, so process state returns
 * when the scope ends. The runner tests put small shell or perl scripts on PATH and check exit
 * codes, captured output, output bounds, time limits and the shared command budget. They also
 * check that no child or descriptor is left behind. The walker tests use walk's entries, in order,
 * as the reference that walk_tree must match.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <map>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "platform/folders.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/walk.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::platform {
namespace {

using quorvane::testing::ScopedEnv;
using quorvane::testing::TempDir;
using quorvane::testing::write_fake_program;
using quorvane::testing::write_file;

TEST(Text, TrimAndLowerCaseAreUnicodeAware) {
  struct {
    std::string in, trimmed, lowered;
  } cases[] = {
      {"  Hello\t\r\n", "Hello", "  hello\t\r\n"},
      {"\u00a0\u2003Caf\u00c9\u3000", "Caf\u00c9", "\u00a0\u2003caf\u00e9\u3000"},
      {"ÄÖÜ STRASSE ẞ", "ÄÖÜ STRASSE ẞ", "äöü strasse ß"},
      {"İstanbul", "İstanbul", "i̇stanbul"},
      {"ΣΟΦΟΣ", "ΣΟΦΟΣ", "σοφος"},
      {"straße", "straße", "straße"},
      {"C:\\Users\\DEMO\\AppData", "C:\\Users\\DEMO\\AppData", "c:\\users\\demo\\appdata"},
      {"", "", ""},
      {" \u2028 ", "", " \u2028 "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim(c.in), c.trimmed) << c.in;
    EXPECT_EQ(to_lower(c.in), c.lowered) << c.in;
  }
  // Uppercasing can lengthen text: ß becomes SS, and the lowercase dz digraph becomes its full
  // capital, not its title form.
  EXPECT_EQ(to_upper("straße ǆ"), "STRASSE Ǆ");
  // Each invalid byte becomes one U+FFFD, three bytes in UTF-8, so two bad bytes add four bytes of
  // output; an incomplete sequence at the end is replaced the same way.
  EXPECT_EQ(sanitize_utf8("ok\xff\xfe!"), "ok\xEF\xBF\xBD\xEF\xBF\xBD!");
  EXPECT_EQ(to_lower("A\xC3"), "a\xEF\xBF\xBD");
}

// Only ASCII decimal digits, with at most a leading plus, are accepted. Minus signs, spaces, a
// decimal point, non-ASCII digits and values past UINT64_MAX (18446744073709551615) all give
// nullopt.
TEST(Text, UnsignedNumbersAndCommaFields) {
  struct {
    const char* in;
    std::optional<std::uint64_t> out;
  } cases[] = {{"0", 0},
               {"+42", 42},
               {"18446744073709551615", UINT64_MAX},
               {"18446744073709551616", std::nullopt},
               {"", std::nullopt},
               {"+", std::nullopt},
               {"-1", std::nullopt},
               {" 1", std::nullopt},
               {"1 ", std::nullopt},
               {"1.0", std::nullopt},
               {"٣", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_unsigned(c.in), c.out) << c.in;
  // The 32-bit form stops at 4294967295; the next value is refused, not wrapped.
  EXPECT_EQ(parse_unsigned32("4294967295"), 4294967295u);
  EXPECT_EQ(parse_unsigned32("4294967296"), std::nullopt);
  // Quotes do not group, so the comma inside "b,c" still splits, and a trailing comma adds an
  // empty last field; empty input gives one empty field, not none.
  EXPECT_EQ(split_commas("a,,\"b,c\","), (std::vector<std::string>{"a", "", "\"b", "c\"", ""}));
  EXPECT_EQ(split_commas(""), (std::vector<std::string>{""}));
}

TEST(Text, LinesAndPlaceholders) {
  // A line ends at "\n", with one "\r" before it dropped, so "c\r\r\n" keeps one "\r". A final
  // line ending adds no empty line, and empty text yields no lines.
  EXPECT_EQ(split_lines("a\r\nb\n\nc\r\r\n"), (std::vector<std::string>{"a", "b", "", "c\r"}));
  EXPECT_EQ(split_lines("one\n"), (std::vector<std::string>{"one"}));
  EXPECT_EQ(split_lines(""), (std::vector<std::string>{}));
  // Placeholders are filled left to right, once each: braces inside an argument stay literal, and
  // placeholders beyond the arguments stay as written.
  EXPECT_EQ(fill("{} and {}", {"x{}", "y"}), "x{} and y");
  EXPECT_EQ(fill("{} {} {}", {"a"}), "a {} {}");
}

TEST(Text, NumbersIgnoreTheLocale) {
  // A GTK program sets the user's locale; a comma locale must change nothing.
  quorvane::testing::ScopedCommaLocale comma;
  ASSERT_TRUE(comma.active());
  ASSERT_EQ(std::localeconv()->decimal_point, std::string(","));
  // Results follow the double's exact value with ties to even: 1.25 and 2.5 are exact halves and
  // go to 1.2 and 2, while 1.35 is stored slightly above 1.35 and goes to 1.4.
  EXPECT_EQ(format_fixed(1.25, 1), "1.2");
  EXPECT_EQ(format_fixed(1.35, 1), "1.4");
  EXPECT_EQ(format_fixed(2.5, 0), "2");
  EXPECT_EQ(format_fixed(1234567.891, 2), "1234567.89");
  EXPECT_EQ(format_shortest(0.1), "0.1");
  EXPECT_EQ(format_int(-42), "-42");
  EXPECT_EQ(format_uint(UINT64_MAX), "18446744073709551615");
}

TEST(Time, Rfc3339Forms) {
  using namespace std::chrono;
  TimePoint base = from_unix_seconds(1'700'000'000);  // 2023-11-14T22:13:20Z
  // The fraction takes three, six or nine digits, the fewest that hold it exactly. 5 ms needs
  // three, 123400 µs six because it is not a whole millisecond, and 7 ns nine; whole seconds get
  // none. Every form must parse back to the same point.
  struct {
    TimePoint t;
    const char* text;
  } cases[] = {
      {base, "2023-11-14T22:13:20+00:00"},
      {base + milliseconds(5), "2023-11-14T22:13:20.005+00:00"},
      {base + microseconds(123400), "2023-11-14T22:13:20.123400+00:00"},
      {base + nanoseconds(7), "2023-11-14T22:13:20.000000007+00:00"},
      {from_unix_seconds(0), "1970-01-01T00:00:00+00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(rfc3339(c.t), c.text);
    EXPECT_EQ(parse_rfc3339(c.text), c.t) << c.text;
  }
  EXPECT_EQ(format_utc(base, "%Y%m%d_%H%M%S"), "20231114_221320");
  // Input may end in "Z", though output always writes +00:00; text after the date is refused.
  EXPECT_EQ(parse_rfc3339("2023-11-14T22:13:20Z"), base);
  EXPECT_EQ(parse_rfc3339("2023-11-14 junk"), std::nullopt);
  // Signs are no digits, and years the clock cannot hold are no time.
  for (const char* bad : {"2023-11-14T-1:13:20Z", "2023-11-14T22:-3:20Z", "2023-11-14T22:13:-1Z",
                          "+023-11-14T22:13:20Z", "2526-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
                          "1600-01-01T00:00:00Z", "2262-04-11T23:47:16.854775808Z"}) {
    EXPECT_EQ(parse_rfc3339(bad), std::nullopt) << bad;
  }
  // The last whole nanosecond round-trips: 9'223'372'036 s plus 854'775'807 ns is INT64_MAX ns,
  // one below the refused case above.
  EXPECT_EQ(rfc3339(*parse_rfc3339("2262-04-11T23:47:16.854775807Z")), "2262-04-11T23:47:16.854775807+00:00");
  EXPECT_EQ(rfc3339(*parse_rfc3339("1700-01-01T00:00:00Z")), "1700-01-01T00:00:00+00:00");
  // Ages floor to whole units, so 47 hours is one day; a time after the reference has no age.
  EXPECT_EQ(whole_days_since(base - hours(47), base), 1u);
  EXPECT_EQ(whole_days_since(base + seconds(1), base), std::nullopt);

  // set_test_now fixes what now() returns; nullopt goes back to the real clock, which has moved
  // past base.
  set_test_now(base);
  EXPECT_EQ(now(), base);
  set_test_now(std::nullopt);
  EXPECT_NE(now(), base);
}

// Nanosecond counts hold about 1677-09-21 to 2262-04-11; file systems keep
// times well beyond both ends.
TEST(Time, FileTimesBeyondTheRangeHoldAtItsEnds) {
  using namespace std::chrono;
  // Seconds since the epoch for the start of each year, both outside the nanosecond range.
  const std::int64_t y2400 = sys_days(year(2400) / 1 / 1).time_since_epoch() / seconds(1);
  const std::int64_t y1600 = sys_days(year(1600) / 1 / 1).time_since_epoch() / seconds(1);
  EXPECT_EQ(file_time(1'700'000'000, 5), from_unix_seconds(1'700'000'000) + nanoseconds(5));
  // Seconds and nanoseconds combine as in a timespec: -1 s plus 999'999'999 ns is one nanosecond
  // before the epoch.
  EXPECT_EQ(file_time(-1, 999'999'999), TimePoint(nanoseconds(-1)));
  // Values past either end, including the extreme seconds and the sum one past INT64_MAX ns, clamp
  // to max() or min() instead of overflowing.
  EXPECT_EQ(file_time(y2400, 0), TimePoint::max());
  EXPECT_EQ(file_time(INT64_MAX, 999'999'999), TimePoint::max());
  EXPECT_EQ(file_time(9'223'372'036, 854'775'808), TimePoint::max());  // one past the last nanosecond
  EXPECT_EQ(file_time(9'223'372'036, 854'775'807), TimePoint::max());
  EXPECT_EQ(file_time(y1600, 0), TimePoint::min());
  EXPECT_EQ(file_time(INT64_MIN, 0), TimePoint::min());

  // Ages from the ends are exact, though the ends lie further apart than a
  // nanosecond count reaches.
  const TimePoint base = from_unix_seconds(1'767'225'600);  // 2026-01-01
  // From min (about -9'223'372'036.85 s) to base (1'767'225'600 s) is 10'990'597'636.85 s, floored
  // to whole seconds; divided by 86'400 it floors to 127'205 days.
  EXPECT_EQ(whole_days_since(TimePoint::min(), base), 127'205u);
  EXPECT_EQ(whole_seconds_since(TimePoint::min(), base), 10'990'597'636u);
  // Min to max spans INT64_MAX - INT64_MIN nanoseconds, about 18'446'744'073.7 s, which only an
  // unsigned result can hold; it floors to 18'446'744'073.
  EXPECT_EQ(whole_seconds_since(TimePoint::min(), TimePoint::max()), 18'446'744'073u);
  EXPECT_EQ(whole_seconds_since(base - milliseconds(1500), base), 1u);
  // Max lies after base, so it has no age.
  EXPECT_EQ(whole_days_since(TimePoint::max(), base), std::nullopt);

  TempDir tmp;
  write_file(tmp.path() / "future", "x");
  // Sets access and modification times to the far-future second; flags 0 follows a link at the
  // path.
  struct timespec times[2] = {{y2400, 0}, {y2400, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (tmp.path() / "future").c_str(), times, 0), 0);
  struct stat st{};
  ASSERT_EQ(::stat((tmp.path() / "future").c_str(), &st), 0);
  // Some file systems store another time, so the clamp is checked only when the second written was
  // kept.
  if (st.st_mtim.tv_sec != y2400) GTEST_SKIP() << "the file system here does not keep the year 2400";
  auto meta = read_metadata(tmp.path() / "future", true);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->modified, TimePoint::max());
  EXPECT_EQ(meta->accessed, TimePoint::max());
}

TEST(Paths, WindowsFormsMapUnderTheHomeOrTheDriveRoot) {
  // Backslashes separate components under the base; repeated and trailing ones add no empty
  // components.
  EXPECT_EQ(join_windows_relative("/home/u", "AppData\\Local\\Temp"), fs::path("/home/u/AppData/Local/Temp"));
  EXPECT_EQ(join_windows_relative("/home/u", "Downloads"), fs::path("/home/u/Downloads"));
  EXPECT_EQ(join_windows_relative("/home/u", "a\\\\b\\"), fs::path("/home/u/a/b"));
  // The drive letter is dropped and the rest maps under the root; spaces and parentheses stay in
  // names.
  EXPECT_EQ(map_windows_absolute("C:\\Windows\\Temp"), fs::path("/Windows/Temp"));
  EXPECT_EQ(map_windows_absolute("C:\\Program Files (x86)"), fs::path("/Program Files (x86)"));
  // No component may keep a backslash as a literal character.
  for (const auto& part : join_windows_relative("/h", "A\\B\\C")) {
    EXPECT_EQ(part.string().find('\\'), std::string::npos);
  }
  EXPECT_EQ(path_text(fs::path("/tmp/bad\xff")), "/tmp/bad\xEF\xBF\xBD");
}

TEST(Folders, HomeDataAndLocalAppData) {
  TempDir t;
  {
    // Local app data falls back to .local/share under HOME, so XDG_DATA_HOME is absent in this
    // scope; the data folder is .quorvane under HOME, and the scan starts at HOME.
    ScopedEnv env({{"HOME", t.path().string()}}, {"XDG_DATA_HOME"});
    EXPECT_EQ(home_folder(), t.path());
    EXPECT_EQ(local_app_data_folder(), t.path() / ".local" / "share");
    EXPECT_EQ(data_folder().value(), t.path() / ".quorvane");
    EXPECT_EQ(scan_home(), t.path());
  }
  {
    // A set XDG_DATA_HOME is used as given, with nothing appended.
    ScopedEnv env({{"HOME", t.path().string()}, {"XDG_DATA_HOME", (t.path() / "xdg").string()}});
    EXPECT_EQ(local_app_data_folder(), t.path() / "xdg");
  }
}

TEST(Folders, PrivateFolderIsRefusedWhenUnsafe) {
  TempDir t;
  fs::path fresh = t.path() / "fresh";
  // A new folder gets owner-only permissions, checked as 0700 after masking st_mode.
  ASSERT_TRUE(ensure_private_dir(fresh).ok());
  struct stat st{};
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // A link to a good private folder is still refused, and the error names why.
  fs::path link = t.path() / "link";
  fs::create_directory_symlink(fresh, link);
  auto r = ensure_private_dir(link);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("symbolic link"), std::string::npos);

  fs::path file = t.path() / "file";
  write_file(file, "x");
  EXPECT_FALSE(ensure_private_dir(file).ok());

  fs::path foreign = t.path() / "foreign";
  fs::create_directory(foreign);
  // chown to another uid needs privilege; when it fails, the ownership case goes unchecked.
  if (::chown(foreign.c_str(), 65534, 65534) == 0) {
    auto f = ensure_private_dir(foreign);
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.error().find("another user"), std::string::npos);
  }
}

TEST(Process, RunsProgramsDirectly) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  // The fake wmic prints a header, a row and an invalid byte, each CRLF-ended, and exits with 3.
  write_fake_program(bin, "wmic", "Caption  FreeSpace\r\nC:       123\r\n\xff\r\n", 3);
  write_file(bin / "forever", "#!/bin/sh\necho started\nexec sleep 1000\n");
  ::chmod((bin / "forever").c_str(), 0755);
  // env-echo prints both variables and its folder, echoes a stdin line only if one arrives, and
  // writes to stderr.
  write_file(bin / "env-echo", "#!/bin/sh\necho \"$QV_A|$QV_B|$(pwd)\"\nread x && echo \"stdin:$x\"\necho err >&2\n");
  ::chmod((bin / "env-echo").c_str(), 0755);
  write_file(bin / "not-exec", "#!/bin/sh\necho no\n");
  // QV_B is set here so that unset_env below has something to remove.
  ScopedEnv env({{"PATH", "relative-dir:" + bin.string() + ":/usr/bin:/bin"}, {"QV_B", "gone"}});

  auto r = run_program("wmic", {"logicaldisk", "get"});
  EXPECT_TRUE(r.started);
  EXPECT_EQ(r.exit_code, 3);
  // lines() drops the CR of each CRLF and replaces the invalid byte.
  EXPECT_EQ(r.lines(), (std::vector<std::string>{"Caption  FreeSpace", "C:       123", "\xEF\xBF\xBD"}));

  // A name absent from PATH, or a file without execute permission, is reported as not started, not
  // as a failed exit.
  EXPECT_FALSE(run_program("tasklist", {}).started);
  EXPECT_FALSE(run_program("not-exec", {}).started);

  RunOptions opts;
  // At the 500 ms limit the script is ended, and what it printed before stays in out.
  opts.time_limit = std::chrono::milliseconds(500);
  auto slow = run_program("forever", {}, opts);
  EXPECT_TRUE(slow.timed_out);
  EXPECT_EQ(slow.out, "started\n");

  RunOptions with_env;
  with_env.extra_env = {{"QV_A", "set"}};
  with_env.unset_env = {"QV_B"};
  with_env.working_dir = t.path();
  auto e = run_program("env-echo", {}, with_env);
  // QV_B is empty because it was unset, and pwd is the working folder. No stdin line appears, so
  // the child's stdin ends at once, and no "err", so stderr is kept out of out.
  EXPECT_EQ(e.out, "set||" + t.path().string() + "\n");
}

// A program that exits 0 after warning may not have done all it was asked:
// a caller can tell, and what it complains costs no memory, however much.
TEST(Process, StandardErrorCanBeWatched) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  write_file(bin / "warns", "#!/bin/sh\necho out\necho 'warning: could not open directory' >&2\n");
  write_file(bin / "quiet", "#!/bin/sh\necho out\n");
  // complains leaves a background yes writing to stderr forever and writes 50'000'000 bytes of its
  // own there before printing done.
  write_file(bin / "complains", "#!/bin/sh\nyes complaint >&2 &\nhead -c 50000000 /dev/zero | tr '\\0' x >&2\necho done\n");
  for (const char* p : {"warns", "quiet", "complains"}) ::chmod((bin / p).c_str(), 0755);
  ScopedEnv env({{"PATH", bin.string() + ":/usr/bin:/bin"}});
  RunOptions watch;
  watch.watch_errors = true;
  watch.time_limit = std::chrono::seconds(20);
  const auto warned = run_program("warns", {}, watch);
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_EQ(warned.out, "out\n");
  EXPECT_TRUE(warned.printed_errors);
  EXPECT_FALSE(run_program("quiet", {}, watch).printed_errors);
  // Not watched: standard error goes nowhere and is not reported.
  EXPECT_FALSE(run_program("warns", {}).printed_errors);
  // A program that floods standard error ends and is read to its end; one
  // it left behind, still writing, does not hold the runner.
  const auto flood = run_program("complains", {}, watch);
  // The run ends when the shell does, though the leftover yes still holds stderr open.
  EXPECT_FALSE(flood.timed_out);
  EXPECT_EQ(flood.out, "done\n");
  EXPECT_TRUE(flood.printed_errors);
}

// Callers tell a program that is not there from one that could not run now.
TEST(Process, SaysWhyAProgramDidNotStart) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  write_fake_program(bin, "tool", "ok\n");
  write_file(bin / "no-interpreter", "#!/no/such/interpreter\n");
  ::chmod((bin / "no-interpreter").c_str(), 0755);
  write_file(bin / "not-a-program", "\x7f" "ELF garbage\n");
  ::chmod((bin / "not-a-program").c_str(), 0755);
  write_file(bin / "not-exec", "#!/bin/sh\necho no\n");
  ScopedEnv env({{"PATH", bin.string() + ":/usr/bin:/bin"}});

  auto ok = run_program("tool", {});
  EXPECT_TRUE(ok.started);
  EXPECT_EQ(ok.not_started, std::nullopt);
  // Missing names, non-executable files and missing absolute paths are NotFound. Files that exist
  // but cannot be executed, such as a missing interpreter or a malformed ELF, are CannotStart.
  EXPECT_EQ(run_program("no-such-tool", {}).not_started, NotStarted::NotFound);
  EXPECT_EQ(run_program("not-exec", {}).not_started, NotStarted::NotFound);
  EXPECT_EQ(run_program((bin / "gone").string(), {}).not_started, NotStarted::NotFound);
  EXPECT_EQ(run_program("no-interpreter", {}).not_started, NotStarted::CannotStart);
  EXPECT_EQ(run_program("not-a-program", {}).not_started, NotStarted::CannotStart);

  RunOptions elsewhere;
  // A missing working folder, or one that is a file, is NoWorkingFolder, and nothing starts.
  elsewhere.working_dir = t.path() / "no-such-folder";
  auto lost = run_program("tool", {}, elsewhere);
  EXPECT_FALSE(lost.started);
  EXPECT_EQ(lost.not_started, NotStarted::NoWorkingFolder);
  elsewhere.working_dir = bin / "tool";
  EXPECT_EQ(run_program("tool", {}, elsewhere).not_started, NotStarted::NoWorkingFolder);

  // No descriptor to spare for the program's output.
  struct rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  // With a soft descriptor limit of zero no pipe can be opened. The limit is restored before any
  // assertion, so a failure cannot starve the rest of the run.
  struct rlimit few = before;
  few.rlim_cur = 0;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto starved = run_program("tool", {});
  ::setrlimit(RLIMIT_NOFILE, &before);
  EXPECT_FALSE(starved.started);
  EXPECT_EQ(starved.not_started, NotStarted::NoResources);

  {
    // A zero budget is already spent, so an existing program is refused.
    CommandBudget budget(std::chrono::milliseconds(0));
    EXPECT_EQ(run_program("tool", {}).not_started, NotStarted::BudgetSpent);
    // A missing program is missing whatever the budget.
    EXPECT_EQ(run_program("no-such-tool", {}).not_started, NotStarted::NotFound);
  }
}

// A script in `dir` named `name` running `body` under /bin/sh.
void write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  write_file(dir / name, "#!/bin/sh\n" + body + "\n");
  ::chmod((dir / name).c_str(), 0755);
}

// Whether the process is gone (a zombie waiting for its reaper counts as
// gone); waits a while for its reaper.
bool process_gone(pid_t pid) {
  // Up to 500 tries 10 ms apart, about five seconds.
  for (int i = 0; i < 500; ++i) {
    // Signal 0 only tests for existence; ESRCH means no such process.
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string stat;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::getline(in, stat);
    // The state letter follows ") " after the command name; rfind copes with a name that itself
    // holds ')'.
    size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    ::usleep(10000);
  }
  return false;
}

size_t open_descriptors() {
  size_t n = 0;
  // The iterator's own descriptor is counted too, but once per call, so two counts compare fairly.
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(Process, OutputPastTheBoundsEndsTheProgramAndKeepsWholeLines) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  const std::string line(1000, 'x');
  // Far more than the bound, each line whole; a helper in the same process
  // group records its pid and waits for ever.
  write_script(bin, "long-lines",
               "/bin/sleep 1000 & echo $! > '" + (t.path() / "helper.pid").string() + "'\n"
               "i=0; while [ $i -lt 6000 ]; do echo " + line + "; i=$((i+1)); done");
  // no-break writes 5'000'000 bytes with no line end; empty-lines writes 1'000'000 empty lines.
  write_script(bin, "no-break", "/usr/bin/head -c 5000000 /dev/zero | /usr/bin/tr '\\0' 'x'");
  write_script(bin, "empty-lines", "/usr/bin/head -c 1000000 /dev/zero | /usr/bin/tr '\\0' '\\n'");
  // Invalid bytes grow threefold when replaced: the bound holds for the text kept.
  write_script(bin, "invalid-bytes",
               "i=0; while [ $i -lt 400000 ]; do printf '\\377\\377\\377\\377\\377\\377\\377\\377\\377\\n'; "
               "i=$((i+1)); done");
  write_script(bin, "small", "echo one; printf 'two'");
  // Each yes line becomes an 11-byte NUL-ended record: "name", tab, "value", NUL.
  write_script(bin, "records", "exec /usr/bin/yes 'name\tvalue' | /usr/bin/tr '\\n' '\\0'");
  ScopedEnv env({{"PATH", bin.string()}});
  const size_t fds_before = open_descriptors();

  auto longs = run_program("long-lines", {});
  EXPECT_TRUE(longs.started);
  EXPECT_TRUE(longs.truncated);
  EXPECT_FALSE(longs.timed_out);
  EXPECT_LE(longs.out.size(), kMaxOutputBytes);
  // Only whole 1001-byte lines are kept, so the text falls short of the bound by less than two
  // lines.
  EXPECT_GT(longs.out.size(), kMaxOutputBytes - 2 * (line.size() + 1));
  ASSERT_FALSE(longs.out.empty());
  EXPECT_EQ(longs.out.back(), '\n');
  for (const auto& l : longs.lines()) ASSERT_EQ(l, line);
  pid_t helper = 0;
  std::ifstream(t.path() / "helper.pid") >> helper;
  ASSERT_GT(helper, 0);
  // The background sleep shares the script's process group, so its end shows the whole group was
  // ended.
  EXPECT_TRUE(process_gone(helper)) << "the program's process group outlived its run";

  auto nobreak = run_program("no-break", {});
  EXPECT_TRUE(nobreak.truncated);
  EXPECT_EQ(nobreak.out, "");  // a line never finished within the bound is no line

  auto empties = run_program("empty-lines", {});
  EXPECT_TRUE(empties.truncated);
  // The line-count bound applies here: exactly kMaxOutputLines line feeds are kept.
  EXPECT_EQ(empties.out, std::string(kMaxOutputLines, '\n'));

  auto invalid = run_program("invalid-bytes", {});
  EXPECT_TRUE(invalid.truncated);
  EXPECT_LE(invalid.out.size(), kMaxOutputBytes);
  // A size that is a multiple of 28 (9 × 3 + 1) shows no line was cut partway.
  EXPECT_EQ(invalid.out.size() % 28, 0u);  // nine replacement characters and a line feed each

  // NUL-ended records ("-z" output) are kept whole as well.
  auto records = run_program("records", {});
  EXPECT_TRUE(records.truncated);
  // NUL ends a record as a line feed ends a line, so kMaxOutputLines records of 11 bytes are kept.
  EXPECT_EQ(records.out.size(), kMaxOutputLines * 11);
  EXPECT_EQ(records.out.substr(records.out.size() - 11), std::string("name\tvalue\0", 11));

  auto small = run_program("small", {});
  EXPECT_FALSE(small.truncated);
  // A final line without a line feed is kept when the program ends on its own within the bounds.
  EXPECT_EQ(small.out, "one\ntwo");

  // Descriptors are back to their first count, and waitpid finds no child at all: every pipe
  // closed, every child reaped.
  EXPECT_EQ(open_descriptors(), fds_before);
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
}

// A program that leaves its own process group for this process's group is
// still ended at its limit, not waited for until it stops by itself.
TEST(Process, AProgramThatLeavesItsGroupIsStillEnded) {
  if (!find_program("/usr/bin/perl")) GTEST_SKIP() << "perl is not installed";
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  const fs::path outlived = t.path() / "outlived";
  // Each one joins the runner's group, then keeps at it for a while and
  // leaves a mark if it was not ended first.
  auto perl_script = [&](const std::string& name, const std::string& work) {
    // Each script ignores SIGPIPE so a closed output does not end it, joins its parent's process
    // group, and loops ten seconds before writing the mark.
    write_file(bin / name, "#!/usr/bin/perl\n$SIG{PIPE} = 'IGNORE';\nsetpgrp(0, getpgrp(getppid())) or die;\n"
                           "$| = 1;\nmy $end = time + 10;\n" + work + " while time < $end;\nopen(my $f, '>', '" +
                               outlived.string() + "');\n");
    ::chmod((bin / name).c_str(), 0755);
  };
  perl_script("hangs", "sleep 1");
  perl_script("floods", "print 'x' x 999, qq(\\n)");
  ScopedEnv env({{"PATH", bin.string()}});
  struct Case {
    const char* program;
    std::chrono::milliseconds limit;
    bool timed_out, truncated;
  } cases[] = {{"hangs", std::chrono::milliseconds(300), true, false},
               {"floods", std::chrono::seconds(60), false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    // The previous case's mark is removed so each case is judged alone.
    fs::remove(outlived);
    RunOptions o;
    o.time_limit = c.limit;
    auto r = run_program(c.program, {}, o);
    EXPECT_TRUE(r.started);
    EXPECT_EQ(r.timed_out, c.timed_out);
    EXPECT_EQ(r.truncated, c.truncated);
    EXPECT_FALSE(fs::exists(outlived)) << "the runner waited for the program to stop by itself";
  }
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "a child was left unreaped";
}

TEST(Process, OneBudgetForEveryProgramOfACommand) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  const fs::path marker = t.path() / "started";
  write_script(bin, "hangs", "echo x >> '" + marker.string() + "'\nexec /bin/sleep 1000");
  write_script(bin, "quick", "echo x >> '" + marker.string() + "'\necho done");
  ScopedEnv env({{"PATH", bin.string()}});
  // Counts the starts in the marker, one line each.
  auto starts = [&] {
    std::ifstream in(marker);
    return static_cast<int>(std::count(std::istreambuf_iterator<char>(in), {}, '\n'));
  };

  EXPECT_EQ(command_budget_left(), std::nullopt);
  {
    CommandBudget budget(std::chrono::milliseconds(300));
    ASSERT_TRUE(command_budget_left().has_value());
    // The budget only shrinks from its 300 ms.
    EXPECT_LE(command_budget_left()->count(), 300);
    // Its own limit is a minute; the budget cuts it short.
    auto hung = run_program("hangs", {});
    EXPECT_TRUE(hung.started);
    EXPECT_TRUE(hung.timed_out);
    // The hung run used up the whole budget, which stays at zero rather than going negative.
    EXPECT_EQ(command_budget_left(), std::chrono::milliseconds(0));
    // Spent: the next one cannot be started, whatever its own limit.
    auto late = run_program("quick", {});
    EXPECT_FALSE(late.started);
    EXPECT_EQ(late.not_started, NotStarted::BudgetSpent);
    EXPECT_EQ(late.out, "");
    {
      // A nested budget cannot lengthen the spent one.
      CommandBudget inner(std::chrono::seconds(60));
      EXPECT_FALSE(run_program("quick", {}).started);
    }
    // Only the hung run can have written to the marker; refused runs never started their script.
    EXPECT_LE(starts(), 1);
    // What belongs to no command is not held to it.
    RunOptions own;
    own.outside_command = true;
    // An outside_command run is neither charged against nor stopped by the spent budget.
    EXPECT_EQ(run_program("quick", {}, own).out, "done\n");
  }
  // The budget ends with its scope, and runs fall back to their own limits.
  EXPECT_EQ(command_budget_left(), std::nullopt);
  EXPECT_EQ(run_program("quick", {}).out, "done\n");
}

TEST(Process, TheBudgetIsSpentOnlyWhileProgramsRun) {
  TempDir t;
  fs::path bin = t.path() / "bin";
  fs::create_directories(bin);
  write_script(bin, "hangs", "exec /bin/sleep 1000");
  write_script(bin, "quick", "echo done");
  ScopedEnv env({{"PATH", bin.string()}});

  CommandBudget budget(std::chrono::milliseconds(300));
  // The command's own work (a walk, say) costs none of it.
  ::usleep(400'000);
  EXPECT_EQ(run_program("quick", {}).out, "done\n");
  // Programs side by side (the scan's pool) share it: both end with it.
  RunResult a, b;
  // Two runs at once draw on one budget; both time out, and afterward none can start.
  std::thread other([&] { a = run_program("hangs", {}); });
  b = run_program("hangs", {});
  other.join();
  EXPECT_TRUE(a.timed_out);
  EXPECT_TRUE(b.timed_out);
  EXPECT_FALSE(run_program("quick", {}).started);
}

TEST(Process, ARelativeNameRunsTheProgramThatWasFound) {
  TempDir t;
  write_script(t.path() / "bin", "tool", "echo checked");
  // The working folder holds a program by the same relative name.
  write_script(t.path() / "work" / "bin", "tool", "echo other");
  fs::path old = fs::current_path();
  // The current folder and the working folder each hold a bin/tool; the old path is restored
  // before asserting.
  fs::current_path(t.path());
  RunOptions o;
  o.working_dir = t.path() / "work";
  auto r = run_program("bin/tool", {}, o);
  fs::current_path(old);
  // "checked" shows the name was resolved against the current folder before the child moved.
  EXPECT_EQ(r.out, "checked\n");
}

TEST(Process, ProgramsInRelativePathEntriesAreNotFound) {
  TempDir t;
  write_fake_program(t.path() / "rel", "sneaky", "x");
  fs::path old = fs::current_path();
  fs::current_path(t.path());
  {
    // PATH holds a relative entry, "." and an empty entry, which conventionally means the current
    // folder; none is searched, though rel/sneaky exists.
    ScopedEnv env(std::map<std::string, std::string>{{"PATH", "rel:.:"}});
    EXPECT_FALSE(find_program("sneaky").has_value());
  }
  fs::current_path(old);
}

TEST(Walk, OrderDepthLinksAndMetadata) {
  TempDir t;
  fs::path root = t.path() / "root";
  write_file(root / "a" / "deep" / "deeper" / "f3", "333");
  write_file(root / "a" / "f1", "1");
  write_file(root / "b.txt", "22");
  fs::create_directory_symlink(root / "a", root / "link-to-a");
  fs::create_directory_symlink(root, t.path() / "root-link");

  std::vector<std::pair<std::string, int>> seen;
  std::uint64_t bytes = 0;
  walk(t.path() / "root-link", {.max_depth = 3}, [&](const WalkEntry& e) {
    seen.emplace_back(e.path.lexically_relative(t.path() / "root-link").string(), e.depth);
    // Only file-like entries with metadata add bytes, so folders and links add nothing.
    if (e.is_file_like() && e.meta) bytes += e.meta->size;
    // Only link-to-a reports Symlink; the starting link is reported as what it points to.
    EXPECT_EQ(e.type == EntryType::Symlink, e.path.filename() == "link-to-a");
    return Visit::Continue;
  });
  // The starting link is followed; the link below it is listed, not descended;
  // depth 3 stops before "f3".
  std::map<std::string, int> as_map(seen.begin(), seen.end());
  // Seven entries: the root, a, a/f1, a/deep, a/deep/deeper, b.txt and link-to-a; f1 (1 byte) plus
  // b.txt (2 bytes) give 3.
  EXPECT_EQ(as_map.size(), 7u);
  EXPECT_EQ(as_map["."], 0);
  EXPECT_EQ(as_map["a/deep/deeper"], 3);
  EXPECT_EQ(as_map.count("a/deep/deeper/f3"), 0u);
  EXPECT_EQ(as_map.count("link-to-a/f1"), 0u);
  EXPECT_EQ(bytes, 3u);
  // A folder comes before its contents.
  auto pos = [&](const std::string& n) {
    return std::find_if(seen.begin(), seen.end(), [&](auto& p) { return p.first == n; }) - seen.begin();
  };
  EXPECT_LT(pos("a"), pos("a/f1"));
  EXPECT_LT(pos("a/deep"), pos("a/deep/deeper"));

  // f3, f1 and b.txt once each, 3 + 1 + 2 = 6, so link-to-a is not followed into a second f1.
  EXPECT_EQ(tree_size(root), 6u);
  EXPECT_EQ(tree_size(root / "b.txt"), 2u);
  EXPECT_EQ(tree_size(root / "missing"), 0u);
}

TEST(Walk, ReadsTheAccessTimeBeforeDescendingAndStops) {
  TempDir t;
  fs::path dir = t.path() / "old";
  write_file(dir / "inside" / "x", "x");
  quorvane::testing::set_age_days(dir / "inside", 400, 400);
  std::optional<TimePoint> accessed;
  int visits = 0;
  walk(dir, {}, [&](const WalkEntry& e) {
    ++visits;
    // Were inside listed before its metadata was read, the listing could refresh its access time.
    if (e.path.filename() == "inside") accessed = e.meta->accessed;
    return Visit::Continue;
  });
  ASSERT_TRUE(accessed);
  EXPECT_GE(*whole_days_since(*accessed, now()), 399u);
  // Three visits: old, inside and x.
  EXPECT_EQ(visits, 3);

  visits = 0;
  // Returning Stop at the second visit ends the walk with no further callbacks.
  walk(dir, {}, [&](const WalkEntry&) { return ++visits == 2 ? Visit::Stop : Visit::Continue; });
  EXPECT_EQ(visits, 2);
}

TEST(Walk, DeepTreesStayWithinTheHandleLimit) {
  TempDir t;
  fs::path p = t.path();
  // The walk root is depth 0, d0 depth 1, d29 depth 30, and the leaf depth 31.
  for (int i = 0; i < 30; ++i) p /= "d" + std::to_string(i);
  write_file(p / "leaf", "leaf");
  int files = 0, deepest = 0;
  // Holding at most three folders open, the walk must still reach the bottom.
  walk(t.path(), {.max_depth = std::nullopt, .max_open = 3}, [&](const WalkEntry& e) {
    if (e.is_file_like()) ++files;
    deepest = std::max(deepest, e.depth);
    return Visit::Continue;
  });
  EXPECT_EQ(files, 1);
  EXPECT_EQ(deepest, 31);
}


// The handle-relative walker visits what walk() visits, in the same order,
// with the same paths, depths, types and sizes, whatever the handle limit
// (a limit of 1 sends every folder below the first through full paths).
TEST(Walk, TreeWalkAgreesWithThePathWalk) {
  TempDir t;
  fs::path root = t.path() / "root";
  fs::path p = root;
  // file-i holds i + 1 bytes, so the fourteen files hold 1 + 2 + … + 14 = 105.
  for (int i = 0; i < 14; ++i) {
    p /= "level" + std::to_string(i);
    write_file(p / ("file-" + std::to_string(i)), std::string(static_cast<size_t>(i) + 1, 'x'));
  }
  write_file(root / "b" / "two", "22");
  write_file(root / std::string(200, 'n') / "long-name", "333");
  fs::create_directory_symlink(root / "b", root / "link-to-b");
  // Neither link is followed, so the file link adds no bytes.
  fs::create_symlink(root / "b" / "two", root / "link-to-two");

  struct Seen {
    std::string path;
    int depth;
    EntryType type;
    std::uint64_t size;
    bool operator==(const Seen&) const = default;
  };
  // For each start, with and without a trailing slash, and each depth bound, walk_tree must match
  // walk exactly.
  for (const std::string& start : {root.string(), root.string() + "/"}) {
    for (std::optional<int> depth : {std::optional<int>(), std::optional<int>(5)}) {
      std::vector<Seen> expected;
      walk(start, {.max_depth = depth}, [&](const WalkEntry& e) {
        expected.push_back({e.path.string(), e.depth, e.type, e.is_file_like() && e.meta ? e.meta->size : 0});
        return Visit::Continue;
      });
      for (int max_open : {1, 3, 10}) {
        for (bool dir_metadata : {true, false}) {
          std::vector<Seen> got;
          TreeWalkOptions options{.max_depth = depth, .max_open = max_open, .dir_metadata = dir_metadata};
          walk_tree(start, options, [&](const TreeEntry& e) {
            got.push_back({e.path(), e.depth, e.type, e.is_file_like() && e.meta ? e.meta->size : 0});
            // Both ways of reaching the entry name the same file.
            auto at = read_metadata_at(e.dirfd, e.at_name(), false);
            // Lookup through the entry's folder handle and name must succeed, and match the inode
            // when the entry carries metadata.
            EXPECT_TRUE(at && e.meta ? at->ino == e.meta->ino : at.has_value()) << e.path();
            return Visit::Continue;
          });
          EXPECT_EQ(got, expected) << start << " open " << max_open << " dirs " << dir_metadata;
        }
      }
    }
  }

  // Below an open folder: the folder's entries start at depth 1.
  int fd = open_dir_at(AT_FDCWD, t.path().c_str(), true);
  ASSERT_GE(fd, 0);
  std::uint64_t bytes = 0;
  int shallowest = 99;
  // Walks root below an open handle to the temp folder; a name absent there makes the call return
  // false.
  EXPECT_TRUE(walk_tree_below(fd, "root", root.string(), {}, [&](const TreeEntry& e) {
    if (e.is_file_like() && e.meta) bytes += e.meta->size;
    shallowest = std::min(shallowest, e.depth);
    return Visit::Continue;
  }));
  EXPECT_FALSE(walk_tree_below(fd, "missing", (t.path() / "missing").string(), {}, [](const TreeEntry&) {
    return Visit::Continue;
  }));
  ::close(fd);
  EXPECT_EQ(bytes, tree_size(root));
  // 105 from the level files, plus 2 and 3.
  EXPECT_EQ(bytes, 105u + 2 + 3);
  // No entry at depth 0: the named folder itself is not visited.
  EXPECT_EQ(shallowest, 1);
}

}  // namespace
}  // namespace quorvane::platform
