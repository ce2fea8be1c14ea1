/*
 * Checks that the names made are recognised, and that near misses are not. Made names go through
 * the checks directly; the refused ones are mostly written out by hand, each a small departure
 * from the form.
 */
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
  // The explicit length of 32 keeps the embedded NUL, so the size is right and only the twelfth
  // letter is wrong.
  EXPECT_FALSE(IsTemporaryName(std::string("md5.txt.sumwalk-abcdefghijk\0.tmp", 32)));
}

// A record's temporaries too: what a run writes in its cache folder, wherever that lies.
TEST(TemporaryName, OfARecordIsLeftOutAndNamesItsRecord) {
  const std::string record = RecordName(0x0123456789abcdef);
  EXPECT_EQ(record, "0123456789abcdef.record");
  EXPECT_TRUE(IsRecordName(record));
  EXPECT_FALSE(IsLeftOut(record)) << "a record is listed as any file is";
  const std::string temporary = TemporaryName(record);
  std::string_view of;
  EXPECT_TRUE(IsRecordTemporaryName(temporary, &of)) << temporary;
  EXPECT_EQ(of, record);
  EXPECT_TRUE(IsLeftOut(temporary));
  EXPECT_FALSE(IsRecordTemporaryName(TemporaryName()));
  // In turn: upper case, 15 digits, 17 digits, a longer ending. None is a record, so a well-formed
  // temporary ending does not get them left out.
  for (const char* name : {"0123456789ABCDEF.record", "0123456789abcde.record", "0123456789abcdefg.record",
                           "0123456789abcdef.records"}) {
    EXPECT_FALSE(IsRecordName(name)) << name;
    EXPECT_FALSE(IsLeftOut(std::string(name) + ".sumwalk-abcdefghijkl.tmp")) << name;
  }
  // In turn: 11 letters, which shifts the mark by one place; upper-case letters; another ending; a
  // target that is neither list nor record.
  for (const char* name : {"0123456789abcdef.record.sumwalk-abcdefghijk.tmp", "0123456789abcdef.record.sumwalk-ABCDEFGHIJKL.tmp",
                           "0123456789abcdef.record.tmp-12345", "notes.txt.sumwalk-abcdefghijkl.tmp"}) {
    EXPECT_FALSE(IsLeftOut(name)) << name;
  }
}

}  // namespace
}  // namespace Util
