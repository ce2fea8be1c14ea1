#include "platform/win32/pause.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(WaitsForAKey, OnlyInAConsoleOfItsOwn) {
  const struct {
    const char* how;
    ConsoleFacts facts;
    bool waits;
  } kCases[] = {
      {"from Explorer", {1, true, true, false}, true},
      {"from cmd, PowerShell or a script", {2, true, true, false}, false},
      {"from cmd, its output redirected", {2, true, false, false}, false},
      {"own console, output redirected", {1, true, false, false}, false},
      {"own console, input redirected", {1, false, true, false}, false},
      {"without a console", {0, false, false, false}, false},
      {"under Wine, from a terminal", {1, true, true, true}, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(WaitsForAKey(c.facts), c.waits) << c.how;
}

}  // namespace
}  // namespace platform
