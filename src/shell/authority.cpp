/*
 * Checks which shell operations a page may call and which URLs the opener may pass on. from_json
 * reads the operation families first, then the grants, whose "family:operation" or
 * "family:default" entries are checked against those families and expanded into "family|operation"
 * keys, then the optional opener URL scope. Glob::compile validates each window and URL pattern
 * once, so the matcher can read past an escape without bounds checks. allows and url_in_scope only
 * read the tables built here.
 */
#include "shell/authority.h"

#include <stdexcept>

namespace quorvane::shell {

namespace {

// Validates a pattern: classes must close, a trailing '\' quotes nothing.
void check_pattern(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      // The matcher reads the character after every '\', so a pattern that ends in one is refused
      // here instead of being read past its end.
      if (i + 1 >= p.size()) throw std::invalid_argument("window pattern ends in an escape: " + std::string(p));
      ++i;
    } else if (p[i] == '[') {
      size_t j = i + 1;
      if (j < p.size() && (p[j] == '!' || p[j] == '^')) ++j;
      if (j < p.size() && p[j] == ']') ++j;  // a leading ']' is a member
      while (j < p.size() && p[j] != ']') ++j;
      if (j >= p.size()) throw std::invalid_argument("window pattern has an unclosed class: " + std::string(p));
      // i jumps to the closing ']', so a '*', '?' or '\' inside a class is never taken as a
      // wildcard or an escape.
      i = j;
    }
  }
}

// Matches one class starting at p[i] == '['; sets `next` past its ']'.
bool class_matches(std::string_view p, size_t i, char c, size_t& next) {
  size_t j = i + 1;
  bool negate = false;
  if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
    negate = true;
    ++j;
  }
  bool hit = false;
  bool first = true;
  // `first` lets a ']' right after '[' or after the negation mark count as a member, which agrees
  // with check_pattern; every later ']' ends the class.
  while (j < p.size() && (p[j] != ']' || first)) {
    first = false;
    char lo = p[j];
    // A '-' between two members makes a range, except just before the closing ']': in "[a-]" both
    // 'a' and '-' are members. Ranges compare char values, so "[a-z]" matches 'q' but not 'Q'.
    if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
      char hi = p[j + 2];
      if (c >= lo && c <= hi) hit = true;
      j += 3;
    } else {
      if (c == lo) hit = true;
      ++j;
    }
  }
  // The scan stops at the same ']' that check_pattern found, so `next` lands just past the class.
  next = j + 1;
  return hit != negate;
}

// Iterative matching with a single backtrack point: the latest '*' and the text position where it
// was taken. On a mismatch the star swallows one more character and matching resumes just after
// the star. For "main*" against "main-2", the star is taken at text index 4, the pattern then runs
// out, and two retries consume "-2" before the text ends.
bool glob_match(std::string_view p, std::string_view t) {
  size_t pi = 0, ti = 0;
  size_t star_p = std::string_view::npos, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      char pc = p[pi];
      if (pc == '*') {
        star_p = pi++;
        star_t = ti;
        continue;
      }
      if (pc == '?') {
        ++pi;
        ++ti;
        continue;
      }
      if (pc == '[') {
        size_t next = 0;
        if (class_matches(p, pi, t[ti], next)) {
          pi = next;
          ++ti;
          continue;
        }
      } else {
        char lit = pc;
        size_t step = 1;
        if (pc == '\\') {
          // compile refused a trailing '\', so p[pi + 1] exists; the escaped character is compared
          // literally, even when it is '*' or '?'.
          lit = p[pi + 1];
          step = 2;
        }
        if (lit == t[ti]) {
          pi += step;
          ++ti;
          continue;
        }
      }
    }
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    ti = ++star_t;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Only trailing stars may remain, so an empty text matches only an empty pattern or one made
  // wholly of '*'.
  return pi == p.size();
}

const Json& member(const Json& obj, const char* key) {
  if (!obj.is_object() || !obj.contains(key)) throw std::invalid_argument(std::string("permissions lack ") + key);
  return obj.at(key);
}

std::vector<std::string> strings(const Json& arr, const char* what) {
  if (!arr.is_array()) throw std::invalid_argument(std::string(what) + " is not a list");
  std::vector<std::string> out;
  for (const auto& v : arr) {
    if (!v.is_string()) throw std::invalid_argument(std::string(what) + " holds a value that is not text");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Glob Glob::compile(std::string_view pattern) {
  check_pattern(pattern);
  Glob g;
  g.pattern_ = std::string(pattern);
  return g;
}

bool Glob::matches(std::string_view text) const { return glob_match(pattern_, text); }

Authority Authority::from_json(const Json& permissions) {
  Authority a;
  const Json& families = member(permissions, "families");
  if (!families.is_object()) throw std::invalid_argument("families is not a map");
  for (const auto& [name, fam] : families.items()) {
    OperationFamily f;
    f.operations = strings(member(fam, "operations"), "operations");
    for (const auto& d : strings(member(fam, "default"), "default")) {
      bool known = false;
      for (const auto& op : f.operations) known = known || op == d;
      if (!known) throw std::invalid_argument("default set of " + name + " names an unknown operation " + d);
      f.default_set.insert(d);
    }
    a.families_.emplace(name, std::move(f));
  }
  for (const auto& g : member(permissions, "grants")) {
    Grant grant;
    grant.identifier = member(g, "identifier").get<std::string>();
    grant.local_only = member(g, "local").get<bool>();
    for (const auto& w : strings(member(g, "windows"), "windows")) grant.windows.push_back(Glob::compile(w));
    for (const auto& perm : strings(member(g, "permissions"), "permissions")) {
      // "family:default" grants the family's default set; "family:operation" one operation.
      size_t colon = perm.find(':');
      if (colon == std::string::npos) throw std::invalid_argument("permission without a family: " + perm);
      std::string fam = perm.substr(0, colon), what = perm.substr(colon + 1);
      auto it = a.families_.find(fam);
      if (it == a.families_.end()) throw std::invalid_argument("permission of an unknown family: " + perm);
      // "default" after the colon always selects the family's default set, which is expanded into
      // keys here; an operation with that name cannot be granted on its own.
      if (what == "default") {
        for (const auto& op : it->second.default_set) grant.allowed.insert(fam + "|" + op);
      } else {
        if (!a.knows(fam, what)) throw std::invalid_argument("permission of an unknown operation: " + perm);
        grant.allowed.insert(fam + "|" + what);
      }
    }
    a.grants_.push_back(std::move(grant));
  }
  // When scopes or its opener entry is absent, both URL lists stay empty and url_in_scope refuses
  // every URL.
  if (permissions.contains("scopes")) {
    const Json& scopes = permissions.at("scopes");
    if (scopes.contains("opener:open_url")) {
      const Json& s = scopes.at("opener:open_url");
      for (const auto& p : strings(member(s, "allow"), "allow")) a.url_allow_.push_back(Glob::compile(p));
      for (const auto& p : strings(member(s, "deny"), "deny")) a.url_deny_.push_back(Glob::compile(p));
    }
  }
  return a;
}

bool Authority::knows(std::string_view family, std::string_view operation) const {
  auto it = families_.find(std::string(family));
  if (it == families_.end()) return false;
  for (const auto& op : it->second.operations) {
    if (op == operation) return true;
  }
  return false;
}

bool Authority::allows(std::string_view family, std::string_view operation, std::string_view window_label,
                       bool local_page) const {
  const std::string key = std::string(family) + "|" + std::string(operation);
  // Grants form a union: one grant is enough if it lists the key and has a matching window
  // pattern. A local_only grant is skipped when the page is not local.
  for (const Grant& g : grants_) {
    if (g.local_only && !local_page) continue;
    if (!g.allowed.count(key)) continue;
    for (const Glob& w : g.windows) {
      if (w.matches(window_label)) return true;
    }
  }
  return false;
}

bool Authority::url_in_scope(std::string_view url) const {
  // Deny patterns are checked first, so a URL matched by both lists is refused.
  for (const Glob& d : url_deny_) {
    if (d.matches(url)) return false;
  }
  for (const Glob& a : url_allow_) {
    if (a.matches(url)) return true;
  }
  return false;
}

}  // namespace quorvane::shell
