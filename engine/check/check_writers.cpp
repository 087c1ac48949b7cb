/*
 * Two CheckWriter implementations, chosen by MakeCheckWriter: the words one prints each line as it
 * arrives, and the JSON one collects each parameter into an object and prints a single document at
 * Finish. Each parameter takes Begin, any number of Say calls and End, in that order, and Finish
 * comes once after the last.
 */
#include "check/check_writers.h"

#include <iostream>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/user_text.h"

namespace zelvar_host {

namespace {

class WordsWriter : public CheckWriter {
 public:
  void Begin(const Parameter& parameter) override { std::cout << '[' << parameter.name << "]\n"; }

  // The label in a column of its own.
  void Say(std::string_view label, std::string_view text) override {
    // Pads the label to ten columns; "library" (7) gets 3 spaces, and a label of ten or more still
    // gets one. The flush shows each line as the child sends it.
    std::cout << "  " << label << std::string(label.size() < 10 ? 10 - label.size() : 1, ' ') << text << '\n'
              << std::flush;
  }

  // Only a blank line between parameters; yields and findings reach the reader through Finish's
  // counts.
  void End(bool, size_t) override { std::cout << '\n'; }

  void Finish(size_t yielding, size_t count, size_t refused_policies, std::optional<size_t> with_findings) override {
    std::cout << "check: " << yielding << " of " << count << " parameters yield a value";
    // Each later part shows only when it applies, e.g. "check: 3 of 4 parameters yield a value; 1
    // with findings under stress".
    if (refused_policies != 0) std::cout << "; " << refused_policies << " with a policy run refuses";
    if (with_findings) std::cout << "; " << *with_findings << " with findings under stress";
    std::cout << '\n';
  }
};

// Any label the child says becomes a step: the steps are the lines in
// words, in their order.
class JsonWriter : public CheckWriter {
 public:
  void Begin(const Parameter& parameter) override {
    // Starts a fresh object for each parameter; "yields" stays false unless End sets it, and
    // "policy_refused" is true for a nonempty policy_error.
    current_ = {{"name", parameter.name},
                {"steps", Json::array()},
                {"yields", false},
                {"policy_refused", !parameter.policy_error.empty()}};
  }

  void Say(std::string_view label, std::string_view text) override {
    current_["steps"].push_back({{"label", label}, {"text", text}});
  }

  void End(bool yields, size_t findings) override {
    current_["yields"] = yields;
    current_["findings"] = findings;
    // current_ is moved out here, and the next Begin assigns it anew before any Say uses it.
    parameters_.push_back(std::move(current_));
  }

  void Finish(size_t yielding, size_t count, size_t refused_policies, std::optional<size_t> with_findings) override {
    // ordered_json keeps the keys in the order written here.
    Json document = {{"schema", "zelvar-host-check/1"},
                     {"parameters", parameters_},
                     {"yielding", yielding},
                     {"count", count},
                     {"refused_policies", refused_policies}};
    // The key appears only when Finish is given a count, so it is absent without stress.
    if (with_findings) document["with_findings"] = *with_findings;
    std::cout << JsonText(document) << '\n';
  }

 private:
  using Json = nlohmann::ordered_json;
  Json parameters_ = Json::array();
  Json current_;
};

}  // namespace

std::unique_ptr<CheckWriter> MakeCheckWriter(bool json) {
  if (json) return std::make_unique<JsonWriter>();
  return std::make_unique<WordsWriter>();
}

}  // namespace zelvar_host
