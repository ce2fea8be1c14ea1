/*
 * Feeds whole command lines to ArgsOf and compares the argument lists, above all for a quoted
 * folder whose last backslash escapes the closing quote.
 */
#include "platform/win32/process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

// Through the system's own splitting of a command line.
TEST(ArgsOf, TrailingQuoteIsTheBackslashItStoodFor) {
  // In "D:\" the \" reads as a literal quote, giving D:" before it is turned back; in "D:\My
  // Photos\\" the doubled backslash already gives one and the quote closes.
  const struct {
    const wchar_t* command_line;
    std::vector<std::string> args;
  } kCases[] = {
      {LR"(sumwalk.exe "D:\My Photos\")", {"sumwalk.exe", R"(D:\My Photos\)"}},
      {LR"(sumwalk.exe "D:\")", {"sumwalk.exe", R"(D:\)"}},
      {LR"(sumwalk.exe "D:\My Photos")", {"sumwalk.exe", R"(D:\My Photos)"}},
      {LR"(sumwalk.exe "D:\My Photos\\")", {"sumwalk.exe", R"(D:\My Photos\)"}},
      {LR"(sumwalk.exe D:\data\)", {"sumwalk.exe", R"(D:\data\)"}},
      {LR"("C:\Program Files\sumwalk.exe" x)", {R"(C:\Program Files\sumwalk.exe)", "x"}},
      {L"sumwalk.exe \"D:\\\u7167\u7247\\\"", {"sumwalk.exe", "D:\\\xe7\x85\xa7\xe7\x89\x87\\"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(ArgsOf(c.command_line), c.args) << c.args.back();
}

}  // namespace
}  // namespace platform
