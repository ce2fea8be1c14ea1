/*
 * Exercises the parts of the disk interface that can be checked without touching a real file
 * system: joining paths, picking a free name and keeping a sorted listing. The name tests hand
 * CreateBeside a counting name source and a lambda that plays the file creation, so its retries
 * and its stopping show in the names drawn and the error returned. The listing tests add entries,
 * sort them, and only then look up, cut and compare, since positions mean something only in sorted
 * order.
 */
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

// The source holds the counter by reference, so the counter must outlive it; the caller reads from
// it how many names were drawn.
NameSource Counting(int& calls) {
  return [&calls] { return "name-" + std::to_string(calls++); };
}

TEST(PathIn, OneSeparatorBetweenTheFolderAndTheName) {
  const std::string sep(1, kPathSeparator);
  EXPECT_EQ(PathIn("dir", "md5.txt"), "dir" + sep + "md5.txt");
  EXPECT_EQ(PathIn("dir" + sep, "md5.txt"), "dir" + sep + "md5.txt");
  EXPECT_EQ(PathIn(sep, "md5.txt"), sep + "md5.txt");
}

TEST(CreateBeside, TriesFreshNamesWhileTheyAreTaken) {
  int calls = 0;
  std::set<std::string> tried;
  auto result = CreateBeside(Counting(calls), [&](std::string name, bool& taken)
                                                  -> Result<std::unique_ptr<ReplacementFile>> {
    tried.insert(name);
    // The set grows only by new names, so a repeated one would not count: name-0 and name-1 are
    // refused, and name-2 brings the size to 3.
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
  // The lambda left `taken` unset, so the first error ended the search after one name.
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


TEST(Listing, SortsByBytesAndFindsItsPlaces) {
  Listing listing;
  // Bytes compare as unsigned: 0xC3 sorts after "~" (0x7E), where signed chars would put it first.
  for (const char* name : {"b", "\xc3\xa9", "a", "A", "a.txt", "a b", "~"}) {
    ASSERT_TRUE(listing.Add(name, EntryType::kFile));
  }
  listing.Add("sub", EntryType::kDirectory);
  listing.Sort();
  EXPECT_EQ(Names(listing),
            (std::vector<std::string>{"A", "a", "a b", "a.txt", "b", "sub", "~", "\xc3\xa9"}));
  EXPECT_EQ(listing.type(5), EntryType::kDirectory);
  EXPECT_EQ(listing.LowerBound("a.txt"), 3u);
  // No entry has this name, so the answer is the first one above it, "b" at 4.
  EXPECT_EQ(listing.LowerBound("a.u"), 4u);
  EXPECT_EQ(listing.LowerBound("\xff"), 8u);

  listing.KeepFirst(3);
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"A", "a", "a b"}));
  EXPECT_FALSE(listing.Add(std::string(70000, 'x'), EntryType::kFile));
  EXPECT_EQ(listing.size(), 3u);
  EXPECT_EQ(listing.where(0), std::nullopt) << "kept where no one asked";
}

// Where each entry is held goes with it through the sort and the cut.
TEST(Listing, KeepsWhereEachEntryIsHeld) {
  Listing listing;
  listing.KeepWhere();
  for (const auto& [name, where] : {std::pair{"c", 30}, {"a", 10}, {"d", 40}, {"b", 20}}) {
    ASSERT_TRUE(listing.Add(name, EntryType::kFile, where));
  }
  listing.Sort();
  for (std::size_t i = 0; i < listing.size(); ++i) {
    // The first letter gives the expected place: "c" is (2 + 1) * 10 = 30.
    EXPECT_EQ(listing.where(i), (listing.name(i)[0] - 'a' + 1) * 10) << listing.name(i);
  }
  listing.KeepFirst(2);
  EXPECT_EQ(Names(listing), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(listing.where(1), 20u);
}

}  // namespace
}  // namespace platform
