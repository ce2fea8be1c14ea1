/*
 * Checks the decision to wait for a key. WaitsForAKey works on facts passed in, so no real console
 * or Explorer is needed. The first row is the one that waits, and for each of the six facts
 * another row changes that fact alone, so dropping a condition fails a named row.
 */
#include "platform/win32/pause.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WaitsForAKey, OnlyFromExplorerInAConsoleOfItsOwn) {
  const struct {
    const char* how;
    // Filled by position: reordering the bool fields of ConsoleFacts would still compile but shift
    // the values to other facts.
    ConsoleFacts facts;
    bool waits;
  } kCases[] = {
      // processes, input, output, started by Explorer, outlives the tool, a window
      {"from Explorer", {1, true, true, true, false, true}, true},
      {"from Task Scheduler, a service, pythonw or wscript", {1, true, true, false, false, true}, false},
      {"from cmd, PowerShell or a script", {2, true, true, false, false, true}, false},
      {"from cmd that Explorer started", {2, true, true, true, false, true}, false},
      {"from cmd, its output redirected", {2, true, false, false, false, true}, false},
      {"from Explorer, output redirected", {1, true, false, true, false, true}, false},
      {"from Explorer, input redirected", {1, false, true, true, false, true}, false},
      {"without a console", {0, false, false, true, false, false}, false},
      {"from Explorer, in a console without a window", {1, true, true, true, false, false}, false},
      {"under Wine, from a terminal", {1, true, true, true, true, true}, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(WaitsForAKey(c.facts), c.waits) << c.how;
}

}  // namespace
}  // namespace platform
