#include "platform/disk.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform {
namespace {

class NullFile final : public ReplacementFile {
 public:
  Status Write(std::string_view) override { return {}; }
  Status Sync() override { return {}; }
  Status Close() override { return {}; }
  Status Commit() override { return {}; }
};

TEST(CreateBeside, TriesFreshNamesBesideThePathWhileTheyAreTaken) {
  std::set<std::string> tried;
  auto result = CreateBeside("md5.txt", [&](std::string name, bool& taken)
                                            -> Result<std::unique_ptr<ReplacementFile>> {
    EXPECT_TRUE(IsTemporaryName(name, "md5.txt")) << name;
    tried.insert(name);
    if (tried.size() < 3) {
      taken = true;
      return Fail(std::make_error_code(std::errc::file_exists));
    }
    return std::make_unique<NullFile>();
  });
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(tried.size(), 3u);  // three different names
}

TEST(CreateBeside, StopsAtOtherErrorsAndWhenNoNameIsFree) {
  int calls = 0;
  auto denied = CreateBeside("md5.txt", [&](std::string, bool&)
                                            -> Result<std::unique_ptr<ReplacementFile>> {
    ++calls;
    return Fail(std::make_error_code(std::errc::permission_denied));
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(denied.error(), std::errc::permission_denied);

  auto full = CreateBeside("md5.txt", [](std::string, bool& taken)
                                          -> Result<std::unique_ptr<ReplacementFile>> {
    taken = true;
    return Fail(std::make_error_code(std::errc::file_exists));
  });
  EXPECT_EQ(full.error(), std::errc::file_exists);
}

// The walk leaves out every name that a run may be writing, and nothing else.
TEST(TemporaryName, HasTheOneFormThatIsLeftOut) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = TemporaryName("md5.txt");
    ASSERT_TRUE(IsTemporaryName(name, "md5.txt")) << name;
    ASSERT_EQ(name.size(), 32u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_FALSE(IsTemporaryName("md5.txt", "md5.txt"));
  EXPECT_FALSE(IsTemporaryName("md5.txt.sumwalk-abcdefghijkl.tmp", "list.txt"));
}

}  // namespace
}  // namespace platform
