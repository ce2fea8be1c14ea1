/*
 * Runs Tidy on a real folder filled from a table that says which files should be gone at the end.
 * Two passes share the folder and differ only in the time they are given: the first should remove
 * just a record, the second just temporaries.
 */
#include "update/tidy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "Util/names.h"
#include "update/record_format.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;

// Names bound to a mount that is gone start with "mount:gone".
class FakeVolumes final : public platform::Volumes {
 public:
  // Tidy asks only Lasts; the other two overrides are there to complete the interface.
  const platform::Volume* VolumeOf(std::uint64_t) override { return nullptr; }
  std::string RootOnVolume() override { return ""; }
  bool Lasts(std::string_view name) override { return !name.starts_with("mount:gone"); }
};

TEST(TidyTest, RemovesWhatNoRunCanUseAndNothingElse) {
  const fs::path base = fs::temp_directory_path() / ("sumwalk-tidy-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // The seed in the name can repeat, so what an earlier run left is cleared first.
  fs::remove_all(base);
  fs::create_directories(base);
  auto folder = platform::OpenStateFolderIn(base.string(), "sumwalk", true);
  ASSERT_TRUE(folder) << folder.error().path;
  const fs::path dir = base / "sumwalk";
  struct File {
    std::string name;
    std::string bytes;
    bool removed;
  };
  const auto record = [](const std::string& binding) {
    std::string bytes = PutHeader({binding, {1, 2}, 1});
    PutEntry(bytes, {});
    return bytes;
  };
  const std::string a = Util::RecordName(0xa), b = Util::RecordName(0xb), c = Util::RecordName(0xc), d = Util::RecordName(0xd);
  const File kFiles[] = {
      {a, record("uuid:1234\nid:2"), false},
      {b, record("mount:gone:boot:x\npath:/"), true},
      {c, record("mount:7:boot:x\npath:/"), false},
      {d, "not a record, or one of another version", false},
      {Util::TemporaryName(a), "half a record", true},
      {a + ".tmp-1234567", "half of one of a run before", true},
      {Util::TemporaryName(), "a list's temporary: not the records'", false},
      {"notes.txt", "the user's", false},
      {a + ".tmp-", "no digits", false},
  };
  // Each stream is a temporary, closed at the end of its statement, so the bytes are written
  // before Tidy opens the file.
  for (const File& f : kFiles) std::ofstream(dir / f.name, std::ios::binary) << f.bytes;
  const auto names = [&dir] {
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(dir)) left.insert(e.path().filename().string());
    return left;
  };
  const std::set<std::string> all = names();

  // Temporaries just written may not be held yet by the run writing them.
  const auto now = fs::file_time_type::clock::now().time_since_epoch();
  // The file clock may count from another epoch than 1970, which Tidy expects; without to_sys the
  // ages would be off by the difference.
  const std::int64_t written = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::file_clock::to_sys(fs::file_time_type(now)).time_since_epoch())
                                   .count();
  FakeVolumes volumes;
  // Age counts only for temporaries: the record of the gone mount goes at once, though just
  // written.
  Tidied tidied = Tidy(**folder, volumes, written);
  EXPECT_EQ(tidied.records, 1);
  EXPECT_EQ(tidied.temporaries, 0);
  // 10 s of kTemporaryAge plus 60 s puts `now` 70 s past `written`, well over the limit without
  // any waiting.
  tidied = Tidy(**folder, volumes, written + kTemporaryAge + 60 * kSecond);
  // Counts are per call, and the first pass already took the one record.
  EXPECT_EQ(tidied.records, 0);
  EXPECT_EQ(tidied.temporaries, 2);
  std::set<std::string> expected;
  for (const File& f : kFiles) {
    if (!f.removed) expected.insert(f.name);
  }
  // Comparing whole sets catches a file wrongly removed as well as one wrongly kept.
  EXPECT_EQ(names(), expected);
  fs::remove_all(base);
}

}  // namespace
}  // namespace update
