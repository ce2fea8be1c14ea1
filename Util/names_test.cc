#include "Util/names.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace Util {
namespace {

// The walk leaves out every name that a run may be writing, and nothing else.
TEST(TemporaryName, HasTheOneFormThatIsLeftOut) {
  std::set<std::string> names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = TemporaryName();
    ASSERT_TRUE(IsTemporaryName(name)) << name;
    ASSERT_TRUE(IsLeftOut(name)) << name;
    ASSERT_EQ(name.size(), 32u) << name;
    names.insert(name);
  }
  EXPECT_EQ(names.size(), 1000u);
  EXPECT_FALSE(IsTemporaryName("md5.txt"));
  EXPECT_FALSE(IsTemporaryName(std::string("md5.txt.sumwalk-abcdefghijk\0.tmp", 32)));
}

}  // namespace
}  // namespace Util
