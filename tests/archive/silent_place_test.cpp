// A project or a destination on a share that stopped answering: the archive
// refuses within the bound and names the share, never waits on it, and
// nothing is copied. Run in a child with a time limit, so that a command
// that waits fails the test.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <thread>

#include "app/dispatch.h"
#include "platform/json.h"
#include "platform/reach.h"
#include "support/stalled_mount.h"
#include "support/test_support.h"

namespace fs = std::filesystem;

namespace quorvane::archive::test {
namespace {

// Long enough for a command that waits on the bound a few times over;
// one that waits on the share fails the test instead of holding it.
constexpr auto kLimit = std::chrono::duration_cast<std::chrono::seconds>(5 * quorvane::platform::kPlaceAnswerBound);

struct ArchiveCase {
  const char* what;
  const char* mount;        // where the share is mounted, from the test's folder
  const char* source;       // the project, from the test's folder
  const char* destination;  // from the test's folder
  bool into;                // the refusal names the destination
};

constexpr ArchiveCase kArchiveCases[] = {
    {"the destination is the share", "volume", "home/Projects/app", "volume", true},
    {"the destination lies below the share", "volume", "home/Projects/app", "volume/backups/2026", true},
    {"the project is the share", "home/Projects/nas", "home/Projects/nas", "volume", false},
    {"the project lies on the share", "home/Projects/nas", "home/Projects/nas/app", "volume", false},
};

TEST(SilentPlaces, AProjectOrDestinationOnAShareThatStoppedIsRefusedAndNamed) {
  for (const ArchiveCase& c : kArchiveCases) {
    SCOPED_TRACE(c.what);
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    testing::write_file(home / "Projects" / "app" / "main.c", "int main() {}\n");
    fs::create_directories(tmp.path() / "volume");
    const std::map<std::string, std::string> env{{"HOME", home.string()}};
    testing::StalledMount share(tmp.path() / "shared", tmp.path() / c.mount);
    if (!share.stalled()) GTEST_SKIP() << share.reason();
    const fs::path source = tmp.path() / c.source;
    const fs::path destination = tmp.path() / c.destination;
    const auto started = std::chrono::steady_clock::now();
    auto a = testing::answer_within(kLimit, "archive_project",
                                    Json{{"sourcePath", source.string()}, {"destinationDir", destination.string()}}.dump(),
                                    env);
    const auto took = std::chrono::steady_clock::now() - started;
    if (!a.answered) {
      ADD_FAILURE() << "no answer within the limit";
      continue;
    }
    EXPECT_LT(took, 3 * platform::kPlaceAnswerBound);
    const std::string silent = (tmp.path() / c.mount).string() +
                               " does not answer (the file system it lies on stopped responding)";
    const std::string expected = c.into ? "Refusing to archive into " + destination.string() + ": " + silent
                                        : "Refusing to archive " + source.string() + ": " + silent;
    EXPECT_EQ(Json::parse(a.reply, nullptr, false), (Json{{"ok", false}, {"error", expected}}));
    EXPECT_EQ(testing::tree_snapshot(home / "Projects" / "app").size(), 1u);
  }
}


// In one long-lived process, as the window runs its commands.
Json in_process(const std::string& command, const Json& args = Json::object()) {
  struct Quiet : app::EventSink {
    void emit(std::string_view, const Json&) override {}
  };
  auto reply = std::make_shared<std::promise<std::string>>();
  auto answered = reply->get_future();
  std::thread([reply, command, args] {
    Quiet sink;
    reply->set_value(app::serve(command, app::Payload{args, false}, sink).object_text_open() + "}");
  }).detach();
  if (answered.wait_for(kLimit) != std::future_status::ready) {
    ADD_FAILURE() << command << " " << args.dump() << " did not answer within " << kLimit.count() << " s";
    return Json();
  }
  return Json::parse(answered.get(), nullptr, false);
}

// The files of a tree, relative to it, with their contents.
std::map<std::string, std::string> files_in(const fs::path& top) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  if (!fs::is_directory(top, ec)) return found;
  for (auto it = fs::recursive_directory_iterator(top, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec) break;
    if (it->is_regular_file(ec)) found[fs::relative(it->path(), top, ec).string()] = testing::read_all(it->path());
  }
  return found;
}

// A project on a share that answers the first look and stops when the run
// opens a folder deep inside it (as it checks what the destination can
// hold, copies, measures, compares): the command refuses within the bound
// from its last progress, naming the share, and once the share answers
// again the given-up run leaves no archive and nothing of its own behind;
// the next run archives the project whole.
TEST(SilentPlaces, AProjectWhoseShareStopsDeepInsideIsRefusedAndLeavesNoArchive) {
  int cut_off = 0;
  for (int stop_at = 1; stop_at <= 4; ++stop_at) {
    SCOPED_TRACE("the share stops at the opening " + std::to_string(stop_at) + " of the deep folder");
    testing::TempDir tmp;
    const fs::path home = tmp.path() / "home";
    const fs::path shared = tmp.path() / "shared";
    const fs::path deep = shared / "proj" / "a" / "b" / "c" / "deep";
    const fs::path destination = tmp.path() / "dest";
    fs::create_directories(destination);
    for (int k = 0; k < 10; ++k) testing::write_file(shared / "proj" / "a" / ("f" + std::to_string(k)), "a" + std::to_string(k));
    // Much is left to read below the deep folder once the share stops there.
    for (int k = 0; k < 5; ++k)
      for (int f = 0; f < 5; ++f)
        testing::write_file(deep / ("s" + std::to_string(k)) / ("d" + std::to_string(f)), "d" + std::to_string(k * 5 + f));
    const auto whole = files_in(shared / "proj");
    testing::ScopedEnv env{{{"HOME", home.string()}}};
    testing::StalledMount share(shared, home / "Projects" / "share", false);
    if (!share.mounted_and_answering()) GTEST_SKIP() << share.reason();
    const int watch = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (watch < 0 || ::inotify_add_watch(watch, deep.c_str(), IN_OPEN) < 0) GTEST_SKIP() << "inotify is not available here";
    std::atomic<bool> quit{false};
    std::thread watcher([&] {
      int opened = 0;
      while (!quit) {
        struct pollfd p{watch, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        alignas(struct inotify_event) char buf[4096];
        const ssize_t n = ::read(watch, buf, sizeof buf);
        for (ssize_t at = 0; at < n;) {
          const auto* ev = reinterpret_cast<const struct inotify_event*>(buf + at);
          // The folder's own opening, not that of a file in it.
          if (ev->len == 0 && ++opened == stop_at) {
            share.stop();
            return;
          }
          at += static_cast<ssize_t>(sizeof(struct inotify_event) + ev->len);
        }
      }
    });
    const fs::path project = home / "Projects" / "share" / "proj";
    const Json args{{"sourcePath", project.string()}, {"destinationDir", destination.string()}};
    const auto started = std::chrono::steady_clock::now();
    const Json archived = in_process("archive_project", args);
    const auto took = std::chrono::steady_clock::now() - started;
    quit = true;
    watcher.join();
    ::close(watch);
    if (!share.stalled() || archived["ok"] == true) {
      // The run opened the deep folder fewer times, or was done with the
      // share before the stop took hold: nothing to cut off.
      EXPECT_EQ(archived["ok"], true) << archived.dump();
      EXPECT_EQ(files_in(destination / "proj"), whole);
      break;
    }
    ++cut_off;
    if (!archived.is_null()) {
      EXPECT_LT(took, 2 * platform::kPlaceAnswerBound);
      EXPECT_EQ(archived, (Json{{"ok", false},
                                {"error", "Refusing to archive " + project.string() + ": " +
                                              (home / "Projects" / "share").string() +
                                              " does not answer (the file system it lies on stopped responding); "
                                              "nothing was archived"}}));
    }
    // The share answers again: the given-up run makes no archive and
    // removes what it copied.
    share.resume();
    bool tidy = false;
    for (auto until = std::chrono::steady_clock::now() + kLimit; !tidy && std::chrono::steady_clock::now() < until;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      tidy = fs::is_empty(destination);
    }
    EXPECT_TRUE(tidy) << "the given-up run left something in the destination";
    EXPECT_EQ(files_in(shared / "proj"), whole) << "the project changed";
    const Json again = in_process("archive_project", args);
    EXPECT_EQ(again, (Json{{"ok", true}, {"value", (destination / "proj").string()}}));
    EXPECT_EQ(files_in(destination / "proj"), whole);
  }
  EXPECT_GE(cut_off, 2) << "the run was cut off too seldom to tell";
}

}  // namespace
}  // namespace quorvane::archive::test
