#include "text/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace text {
namespace {

TEST(SplitCommandLine, SystemRulesAndTheQuoteThatStoodForABackslash) {
  const struct {
    const char* line;
    std::vector<std::string> args;
  } kCases[] = {
      // The system's rules.
      {R"(sumwalk.exe D:\data)", {"sumwalk.exe", R"(D:\data)"}},
      {R"(sumwalk.exe  a	b )", {"sumwalk.exe", "a", "b"}},
      {R"(sumwalk.exe "D:\My Photos")", {"sumwalk.exe", R"(D:\My Photos)"}},
      {R"(sumwalk.exe "D:\My Photos\\")", {"sumwalk.exe", R"(D:\My Photos\)"}},
      {R"(sumwalk.exe D:\data\)", {"sumwalk.exe", R"(D:\data\)"}},
      {R"(sumwalk.exe a\\b c\\\\"d e")", {"sumwalk.exe", R"(a\\b)", R"(c\\d e)"}},
      {R"(sumwalk.exe a\"b "c""d" "")", {"sumwalk.exe", R"(a"b)", R"(c"d)", ""}},
      {R"(sumwalk.exe My" "Photos)", {"sumwalk.exe", "My Photos"}},
      {R"("C:\Program Files\sumwalk.exe" x)", {R"(C:\Program Files\sumwalk.exe)", "x"}},
      {R"(C:\bin\sumwalk.exe)", {R"(C:\bin\sumwalk.exe)"}},
      {"sumwalk.exe \"D:\\\xe7\x85\xa7\xe7\x89\x87\"", {"sumwalk.exe", "D:\\\xe7\x85\xa7\xe7\x89\x87"}},
      // A folder typed with its trailing backslash inside quotes.
      {R"(sumwalk.exe "D:\My Photos\")", {"sumwalk.exe", R"(D:\My Photos\)"}},
      {R"(sumwalk.exe "D:\")", {"sumwalk.exe", R"(D:\)"}},
      // What cmd hands over of "D:\My Photos\" > log.txt and of "D:\x\" & echo done.
      {R"(sumwalk.exe "D:\My Photos\"  )", {"sumwalk.exe", R"(D:\My Photos\)"}},
      {R"(sumwalk.exe "D:\x\" )", {"sumwalk.exe", R"(D:\x\)"}},
      // The quote that was to close the first argument no longer swallows the second.
      {R"(sumwalk-check.exe "D:\x\" "D:\x\md5.txt")", {"sumwalk-check.exe", R"(D:\x\)", R"(D:\x\md5.txt)"}},
      {R"(sumwalk-check.exe "D:\x\" "D:\y z\md5.txt")", {"sumwalk-check.exe", R"(D:\x\)", R"(D:\y z\md5.txt)"}},
      {R"(sumwalk-check.exe "D:\x\" D:\y\)", {"sumwalk-check.exe", R"(D:\x\)", R"(D:\y\)"}},
      {R"(sumwalk.exe -- "D:\x\")", {"sumwalk.exe", "--", R"(D:\x\)"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(SplitCommandLine(c.line), c.args) << c.line;
}

}  // namespace
}  // namespace text
