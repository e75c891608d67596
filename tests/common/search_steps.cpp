/*
 * Runs a search through the services and records each step. Search opens, advances and closes the
 * handle itself, so callers get copies and nothing to release. Found keeps the names from such a
 * record and sorts them, so tests need not know a host's order of delivery.
 */
#include "search_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

namespace {

// Far more steps than any test's directory has entries: a search that never ends stops here.
constexpr std::size_t kStepLimit = 10000;

}  // namespace

std::vector<SearchStep> Search(const char* spec, ULONG attributes) {
  std::vector<SearchStep> steps;
  HDIR handle = HDIR_CREATE;
  FILEFINDBUF3 entry{};
  ULONG count = 1;
  APIRET code = DosFindFirst(spec, &handle, attributes, &entry, sizeof entry, &count, FIL_STANDARD);
  for (;;) {
    SearchStep& step = steps.emplace_back();
    step.code = code;
    if (code == NO_ERROR) {
      EXPECT_EQ(count, 1U);
      EXPECT_EQ(entry.cchName, std::string(entry.achName).size());
      step.name = entry.achName;
      step.attributes = entry.attrFile;
    }
    // A failure other than the end does not stop the loop while there is a handle; one that
    // repeats ends it at step 10001.
    if (code == ERROR_NO_MORE_FILES || handle == HDIR_CREATE || steps.size() > kStepLimit) {
      break;
    }
    code = DosFindNext(handle, &entry, sizeof entry, &count);  // with the count as the last step left it
  }
  if (handle != HDIR_CREATE) {
    EXPECT_EQ(DosFindClose(handle), NO_ERROR);
  }
  return steps;
}

std::vector<std::string> Found(const char* spec, ULONG attributes) {
  std::vector<std::string> names;
  for (const SearchStep& step : Search(spec, attributes)) {
    if (step.code == NO_ERROR) {
      names.push_back(step.name);
    } else {
      EXPECT_EQ(step.code, ERROR_NO_MORE_FILES) << spec;
    }
  }
  std::sort(names.begin(), names.end());
  return names;
}
