// Suggestions for names that were not found: the closest of the names that
// exist, for messages such as `unknown key "camra" (did you mean "camera"?)`.
#pragma once

#include <string>
#include <vector>

namespace vh {

// The candidate closest to `name` by edit distance (letter case ignored),
// when it is close enough to be what was meant; otherwise "".
std::string closest_name(const std::string& name, const std::vector<std::string>& candidates);

// " (did you mean \"x\"?)" for the closest candidate, or "".
std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates);
template <class Names>
std::string did_you_mean(const std::string& name, const Names& candidates) {
  return did_you_mean(name, std::vector<std::string>(candidates.begin(), candidates.end()));
}

}  // namespace vh
