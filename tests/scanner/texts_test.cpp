// The texts of the classification rules are the system's own: each quoted
// text, written down once from the rules in quoted_texts.txt, must appear in
// the text files exactly once, as a string literal. This check does not rely
// on the code agreeing with itself.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

namespace {

const char* const kTextFiles[] = {"src/scanner/categories.h", "src/scanner/path_patterns.h",
                                  "src/scanner/safety_texts.h", "src/scanner/verdict_texts.h"};

std::string read_file(const std::string& rel) {
  std::ifstream in(std::string(QUORVANE_SOURCE_DIR) + "/" + rel, std::ios::binary);
  EXPECT_TRUE(in.good()) << rel;
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> quoted_texts() {
  std::vector<std::string> out;
  std::istringstream in(read_file("tests/scanner/quoted_texts.txt"));
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    out.push_back(line);
  }
  return out;
}

std::string as_literal(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\"";
}

size_t count(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + 1)) ++n;
  return n;
}

TEST(ClassificationTexts, EveryQuotedTextExactlyOnce) {
  std::string all;
  for (const char* f : kTextFiles) all += read_file(f);
  const auto texts = quoted_texts();
  EXPECT_GT(texts.size(), 450u);
  for (const auto& text : texts) EXPECT_EQ(count(all, as_literal(text)), 1u) << text;
}

TEST(ClassificationTexts, NoTextOfItsOwn) {
  const auto texts = quoted_texts();
  const std::set<std::string> known(texts.begin(), texts.end());
  // The texts the rules leave to us: the host of the public crate registry;
  // what stands where git gave no whole answer, or shows commits on no remote.
  const std::set<std::string> ours = {
      "crates.io",
      "Git project not touched in {} days. All changes are committed, but git does not show every commit on a "
      "remote: some may exist only in this folder. Safe to archive to external storage \u2014 keep the copy, it "
      "may be the only one.",
      "\U0001F6AB NO \u2014 Uncommitted changes not ruled out",
      "Git could not check this project for uncommitted changes, so it may hold work that hasn't been pushed. "
      "DO NOT delete.",
      "Git could not check {} of the {} repositories in this folder for uncommitted changes, so they may hold "
      "work that hasn't been pushed. DO NOT delete.",
      "\u2717 Could not check for uncommitted changes",
      "\u2717 No remote copy confirmed \u2014 some commits may exist only in this folder",
      // The advice of an item kept for the work git shows uncommitted.
      "Work that is not committed is lost unless it is backed up", "{} is a Git project that holds your own work.",
      "Has uncommitted code changes", "Uncommitted changes not ruled out",
      "Commit or back up the work before removing",
      "Git shows work in this folder that is not committed. Quorvane recommends keeping it until that work is "
      "committed or backed up.",
      "Git could not tell whether the work in this folder is committed. Quorvane recommends keeping it until you "
      "have checked.",
      // What stands where the folder holds another system's repository, or was
      // not read to the bottom.
      "This folder holds a Mercurial, Jujutsu or Fossil repository, which Quorvane cannot check, so it may hold "
      "work that exists nowhere else. DO NOT delete.",
      "\u26A0\uFE0F REVIEW \u2014 Not every folder inside could be checked",
      "Part of this folder lies deeper than the scan looks, or could not be read, so Quorvane cannot tell what it "
      "holds: it may hold work that exists nowhere else. Check it before removing.",
      "{} holds a Mercurial, Jujutsu or Fossil repository that Quorvane cannot check.", "Work in it not checked",
      "Quorvane cannot ask Mercurial, Jujutsu or Fossil whether the work in this folder is kept anywhere else. "
      "Quorvane recommends keeping it until you have checked.",
      "\u2717 Not every folder inside could be checked", "{} holds folders Quorvane could not look into.",
      "Not every folder inside could be checked", "What they hold may exist nowhere else",
      "Check what it holds before removing",
      "Part of this folder lies deeper than the scan looks, or could not be read, so Quorvane cannot tell what it "
      "holds. Quorvane recommends keeping it until you have checked.",
      // What stands where the process list or Docker gave no answer.
      "Quorvane could not check whether Docker has running containers. Stop any first with 'docker stop $(docker "
      "ps -q)' then clean. Or run 'docker system prune -a' to clean only unused data.",
      "Any running containers will be destroyed. Stop them first.",
      // What an engine that runs nothing keeps in its data.
      "\u26A0\uFE0F CHECK CONTAINERS AND VOLUMES FIRST",
      "Docker is running with no active container, but it keeps {} here, and what they hold, such as a database or "
      "uploads, is deleted with this data. See them with 'docker ps -a' and 'docker volume ls' before removing "
      "anything.",
      "stopped containers", "volumes", "stopped containers and volumes",
      "Docker is running with no active container, but Quorvane could not check whether it keeps stopped "
      "containers or volumes here. What they hold would be deleted with this data. Check with 'docker ps -a' and "
      "'docker volume ls' before removing anything.",
      "Stopped containers and volumes that Docker keeps here are deleted with it, and what they hold cannot be "
      "re-downloaded.",
      // What stands for anything in Gradle's home that is not one of its caches.
      "{} \u2014 kept in Gradle's folder, but not one of its caches",
      "Unknown. Besides its caches, Gradle's folder keeps what you put there, such as signing keys, init scripts, "
      "settings with credentials or local repositories, and those cannot be downloaded again.",
      "\u26A0\uFE0F REVIEW \u2014 Not one of Gradle's caches",
      "Gradle keeps its caches in caches, wrapper, daemon, native and jdks. This is something else in its folder, "
      "often your own signing keys, init scripts, settings or a local repository. Check what it holds before "
      "removing it.",
      "Quorvane could not check whether {} is running. Quit it first, then clean. Cache rebuilds next time you open "
      "it.",
      "\U0001F6AB NO \u2014 Could not check whether the app is running",
      "Quorvane could not check whether {} is running right now. Deleting its data while it runs could corrupt it. "
      "Quit the app first if you want to clean this.",
      "\u2717 Could not check whether the app is running",
      "\u2717 Could not check for active containers",
      "\u2717 Containers may depend on this data",
      "Could not check for active containers \u2014 stop any first",
      "Quorvane could not check whether Xcode is open. Close it first, then clean. It rebuilds in 2-5 minutes on "
      "next open.",
      "Quorvane could not check whether Xcode is open, and it may be using simulator data. Close Xcode, then clean.",
      "\U0001F6AB NO \u2014 Could not check whether it is running",
      "Quorvane could not check whether {} is running right now. You can't remove a running application.",
      "\u2717 Could not check whether Xcode is open",
      // What stands where Docker did not answer: its containers and volumes
      // could not be listed.
      "Docker did not answer, so Quorvane could not list the containers and volumes it keeps here. What they hold, "
      "such as a database or uploads, is deleted with this data. Start Docker and check with 'docker ps -a' and "
      "'docker volume ls' before removing anything.",
      "Any containers and volumes Docker keeps here are deleted with it, and what they hold cannot be "
      "re-downloaded.",
      // The marks of the tools' own folders: Xcode's layout, an application's resources.
      "ModuleCache.noindex", "info.plist", "WorkspacePath", "resources",
      // What makes a mark the tool's own content: compiled modules in
      // Xcode's module cache, packages a lock file lists.
      ".pcm", "packages",
      // What stands for anything in a project's Gradle folder that Gradle
      // does not make there.
      "{} \u2014 kept in a project's Gradle folder, but not made by Gradle",
      "Gradle makes a folder per Gradle version and a few working folders in a project's .gradle folder. This is "
      "something else, often your own signing keys or settings with credentials. Check what it holds before "
      "removing it.",
      // What stands for a tool's folder that holds commits git shows on no remote.
      "{} \u2014 holds Git commits that may exist only here",
      "Commits that git does not show on any remote are deleted with it, and no download brings them back.",
      "From a backup only. Push the commits to a remote, or archive the folder, before removing it.",
      // What stands for an item that holds a credential file.
      "{} \u2014 holds a password, token or key",
      "The credential it holds is deleted with it: a token, a password or a signing key that no download brings "
      "back.",
      "From a backup only. A token can be issued again by its service; a lost signing key often cannot be "
      "replaced.",
      "\u26A0\uFE0F REVIEW \u2014 Holds a password, token or key",
      "A file in it holds a credential (such as an npmrc with a token, a gradle.properties with a password, or a "
      "key store). It is yours, not a tool's cache: move it somewhere safe before removing the rest."};
  const std::regex literal(R"re(constexpr std::string_view \w+ = "((?:[^"\\]|\\.)*)";)re");
  size_t literals = 0;
  for (const char* f : kTextFiles) {
    const std::string body = read_file(f);
    for (auto it = std::sregex_iterator(body.begin(), body.end(), literal); it != std::sregex_iterator(); ++it) {
      std::string text;
      const std::string raw = (*it)[1];
      for (size_t i = 0; i < raw.size(); ++i) text.push_back(raw[i] == '\\' ? raw[++i] : raw[i]);
      EXPECT_TRUE(known.count(text) || ours.count(text)) << f << ": " << text;
      ++literals;
    }
  }
  EXPECT_EQ(literals, texts.size() + ours.size());
}

}  // namespace
