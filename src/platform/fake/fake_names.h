// How the fake reads names: in any letter case, with wildcards. Internal to the fake.
#pragma once

#include <string_view>

namespace fake {

inline char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

constexpr std::string_view kWildcards = "*?";

inline bool HasWildcard(std::string_view name) { return name.find_first_of(kWildcards) != std::string_view::npos; }

}  // namespace fake
