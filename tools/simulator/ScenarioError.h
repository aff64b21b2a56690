#pragma once

#include <stdexcept>
#include <string>

namespace zem::simulator {

// A scenario file that breaks a rule: where (a JSON path such as "events[3].at", or a line and
// column for text that is not JSON; empty for the file as a whole) and which rule.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string path, std::string rule)
      : std::runtime_error(path.empty() ? rule : path + ": " + rule),
        path_(std::move(path)),
        rule_(std::move(rule)) {}

  const std::string& path() const { return path_; }
  const std::string& rule() const { return rule_; }

 private:
  std::string path_;
  std::string rule_;
};

}  // namespace zem::simulator
