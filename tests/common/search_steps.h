// Searches run to their end through the services, as the walk runs them; for
// the host tests of every host.
#pragma once

#include <string>
#include <vector>

#include "platform/services.h"

// One step of a search: its code and, when it delivered one, the entry.
struct SearchStep {
  APIRET code = NO_ERROR;
  std::string name;
  ULONG attributes = 0;
};

// Runs a search to its end as the walk does and gives every step.
std::vector<SearchStep> Search(const char* spec, ULONG attributes);

// The names a search delivers, sorted; any failed step fails the test.
std::vector<std::string> Found(const char* spec, ULONG attributes);
