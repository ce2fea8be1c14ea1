#include "platform/disk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace platform {
namespace {

class NullFile final : public ReplacementFile {
 public:
  Status Write(std::string_view) override { return {}; }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
  Status Commit() override { return {}; }
};

NameSource Counting(int& calls) {
  return [&calls] { return "name-" + std::to_string(calls++); };
}

TEST(CreateBeside, TriesFreshNamesWhileTheyAreTaken) {
  int calls = 0;
  std::set<std::string> tried;
  auto result = CreateBeside(Counting(calls), [&](std::string name, bool& taken)
                                                  -> Result<std::unique_ptr<ReplacementFile>> {
    tried.insert(name);
    if (tried.size() < 3) {
      taken = true;
      return Fail(std::make_error_code(std::errc::file_exists));
    }
    return std::make_unique<NullFile>();
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(tried, (std::set<std::string>{"name-0", "name-1", "name-2"}));
}

TEST(CreateBeside, StopsAtOtherErrorsAndWhenNoNameIsFree) {
  int calls = 0;
  auto denied = CreateBeside(Counting(calls), [](std::string, bool&)
                                                  -> Result<std::unique_ptr<ReplacementFile>> {
    return Fail(std::make_error_code(std::errc::permission_denied));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(denied.error(), std::errc::permission_denied);

  auto full = CreateBeside(Counting(calls), [](std::string, bool& taken)
                                                -> Result<std::unique_ptr<ReplacementFile>> {
    taken = true;
    return Fail(std::make_error_code(std::errc::file_exists));
  });
  EXPECT_EQ(full.error(), std::errc::file_exists);
}

std::vector<std::string> Names(const Listing& listing) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < listing.size(); ++i) names.emplace_back(listing.name(i));
  return names;
}

struct WholeCase {
  const char* name;
  std::size_t size;     // what the file's size says
  std::size_t holds;    // what it gives before its end
  std::size_t chunk;    // at most this much a read
};

void PrintTo(const WholeCase& c, std::ostream* os) { *os << c.name; }

class ReadWholeTest : public testing::TestWithParam<WholeCase> {};

TEST_P(ReadWholeTest, TakesWhatTheFileGivesWhateverItsSizeSays) {
  const WholeCase& c = GetParam();
  std::string content;
  for (std::size_t i = 0; i < c.holds; ++i) content.push_back(static_cast<char>('a' + i % 26));
  std::size_t at = 0;
  std::string bytes;
  ASSERT_TRUE(ReadWhole(c.size, [&](char* into, std::size_t room) -> Result<std::size_t> {
    const std::size_t n = std::min({room, c.chunk, content.size() - at});
    content.copy(into, n, at);
    at += n;
    return n;
  }, bytes));
  EXPECT_EQ(bytes, content);
}

INSTANTIATE_TEST_SUITE_P(Table, ReadWholeTest, testing::Values(
    WholeCase{"AsItsSizeSays", 100000, 100000, 70000},
    WholeCase{"ShorterThanItsSize", 4096, 1000, 4096},       // a kernel file
    WholeCase{"GrewAfterItsSize", 1000, 150000, 65536},      // a file that grows
    WholeCase{"NoSizeAtAll", 0, 200000, 4096},               // a pipe
    WholeCase{"Empty", 0, 0, 4096}),
    [](const testing::TestParamInfo<WholeCase>& p) { return std::string(p.param.name); });

TEST(ReadWhole, StopsAtAFailedRead) {
  std::string bytes;
  int reads = 0;
  const Status read = ReadWhole(10, [&](char*, std::size_t) -> Result<std::size_t> {
    if (++reads == 1) return 4;
    return Fail(std::make_error_code(std::errc::io_error));
  }, bytes);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), std::make_error_code(std::errc::io_error));
  EXPECT_EQ(reads, 2);
}

TEST(Listing, SortsByBytesAndFindsItsPlaces) {
  Listing listing;
  for (const char* name : {"b", "\xc3\xa9", "a", "A", "a.txt", "a b", "~"}) {
    ASSERT_TRUE(listing.Add(name, EntryType::kFile));
  }
  listing.Add("sub", EntryType::kDirectory);
  listing.Sort();
  EXPECT_EQ(Names(listing),
            (std::vector<std::string>{"A", "a", "a b", "a.txt", "b", "sub", "~", "\xc3\xa9"}));
  EXPECT_EQ(listing.type(5), EntryType::kDirectory);
  EXPECT_EQ(listing.LowerBound("a.txt"), 3u);
  EXPECT_EQ(listing.LowerBound("a.u"), 4u);
  EXPECT_EQ(listing.LowerBound("\xff"), 8u);

  listing.KeepFirst(3);
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"A", "a", "a b"}));
  EXPECT_FALSE(listing.Add(std::string(70000, 'x'), EntryType::kFile));
  EXPECT_EQ(listing.size(), 3u);
}

}  // namespace
}  // namespace platform
