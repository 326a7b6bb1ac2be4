#pragma once
// The first issue of each id, found in constant time: both exports look every finding up.

#include <string_view>
#include <unordered_map>
#include <vector>

#include "commands/app_state.h"

namespace td {

class FirstIssueIndex {
 public:
  explicit FirstIssueIndex(const std::vector<IssueRecord>& issues) {
    first_.reserve(issues.size());
    for (const IssueRecord& issue : issues) first_.try_emplace(issue.id, &issue);
  }

  [[nodiscard]] const IssueRecord* find(std::string_view id) const {
    auto it = first_.find(id);
    return it == first_.end() ? nullptr : it->second;
  }

 private:
  std::unordered_map<std::string_view, const IssueRecord*> first_;
};

}  // namespace td
