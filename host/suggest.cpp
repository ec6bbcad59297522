#include "vrelhost/suggest.h"

#include <algorithm>
#include <cctype>

namespace vh {

namespace {

// Levenshtein distance, case-insensitive, with a swap of two neighbours
// counted as one edit.
size_t edit_distance(const std::string& a, const std::string& b) {
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) &&
          lower(a[i - 2]) == lower(b[j - 1]))
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  return d[a.size()][b.size()];
}

}  // namespace

std::string closest_name(const std::string& name, const std::vector<std::string>& candidates) {
  // Names this long are not worth comparing letter by letter (and would
  // cost a table of their length squared).
  constexpr size_t kLongest = 256;
  if (name.empty() || name.size() > kLongest) return "";
  std::string best;
  size_t best_distance = 0;
  for (const auto& c : candidates) {
    if (c.size() > kLongest) continue;
    const size_t dist = edit_distance(name, c);
    if (best.empty() || dist < best_distance) {
      best = c;
      best_distance = dist;
    }
  }
  // Close enough: at most a third of the name's letters wrong (one edit for
  // short names); a name that differs only in letter case counts as 0.
  const size_t allowed = std::max<size_t>(1, name.size() / 3);
  if (best.empty() || best == name || best_distance > allowed) return "";
  return best;
}

std::string did_you_mean(const std::string& name, const std::vector<std::string>& candidates) {
  const std::string best = closest_name(name, candidates);
  return best.empty() ? "" : " (did you mean \"" + best + "\"?)";
}

}  // namespace vh
