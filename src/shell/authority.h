#pragma once
// Which of the shell's own operations the page may call: families of
// operations, each with a default set, and the grants that hand such sets to
// windows. Built once from the built-in permissions and only read afterwards.
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json.h"

namespace quorvane::shell {

// A compiled window pattern: '*' any run of characters, '?' one character,
// '[...]' a class ('!' or '^' first negates it, 'a-z' ranges); '\' quotes.
class Glob {
 public:
  // Throws std::invalid_argument for a pattern that does not compile.
  static Glob compile(std::string_view pattern);
  bool matches(std::string_view text) const;
  const std::string& pattern() const { return pattern_; }

 private:
  std::string pattern_;
};

struct OperationFamily {
  std::vector<std::string> operations;
  std::set<std::string> default_set;
};

struct Grant {
  std::string identifier;
  bool local_only = true;
  std::vector<Glob> windows;
  std::set<std::string> allowed;  // "family|operation"
};

class Authority {
 public:
  // Throws std::invalid_argument when the permissions are malformed: an
  // unknown family or operation, a default set outside its family, a window
  // pattern that does not compile.
  static Authority from_json(const Json& permissions);

  // The access check: the operation is granted to a window whose label
  // matches the grant, and the calling page is served from the program's own
  // assets when the grant says so.
  bool allows(std::string_view family, std::string_view operation, std::string_view window_label,
              bool local_page) const;
  bool knows(std::string_view family, std::string_view operation) const;

  // The opener's scope: a URL may go to the system's handler only when it
  // matches an allowed pattern and no refused one.
  bool url_in_scope(std::string_view url) const;

  const std::map<std::string, OperationFamily>& families() const { return families_; }
  const std::vector<Grant>& grants() const { return grants_; }

 private:
  std::map<std::string, OperationFamily> families_;
  std::vector<Grant> grants_;
  std::vector<Glob> url_allow_;
  std::vector<Glob> url_deny_;
};

}  // namespace quorvane::shell
