/*
 * Checks that a digest read in one run is given back in the next only for a file whose stamp
 * proves it unchanged. Run feeds stamps and made-up digests through Begin, Read and Finish into a
 * folder of the test's own. A second Record over that folder, after its own Begin, is then asked
 * through Known. In between, a test may spoil the bytes on disk, or let the first record go
 * without Finish. Answers are cut to one letter, so several files compare as one short string.
 */
#include "Util/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/state.h"

namespace Util {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;
// The run that writes and the run that reads must give Begin the same root, or nothing is known:
// see AnotherTree below.
constexpr platform::FileId kRoot = {7, 42};

digest::Md5Hex Hex(char c) {
  digest::Md5Hex hex;
  hex.fill(c);
  return hex;
}

// A file as a stamp: of volume 7, file `file`, changed long before it is read.
platform::FileStamp Stamp(std::uint64_t file, std::uint64_t size = 100, std::int64_t changed = 1000 * kSecond) {
  return {{7, file}, size, changed, changed};
}

class RecordTest : public testing::Test {
 protected:
  void SetUp() override {
    // The test's name in the path keeps tests that run at the same time out of each other's
    // folders.
    folder_ = fs::temp_directory_path() / ("sumwalk-record-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                           "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A run that reads these files (file number, hex fill), opened at `opened`.
  void Run(const std::vector<std::pair<std::uint64_t, char>>& files, std::int64_t opened = 2000 * kSecond) {
    Record record(folder_.string());
    record.Begin(kRoot);
    // The path is "x" for every file, so only the stamps tell the files apart.
    for (const auto& [file, fill] : files) record.Read("x", Stamp(file), opened, Hex(fill));
    record.Finish();
    ASSERT_FALSE(record.failure().has_value());
  }

  std::string Known(Record& record, const platform::FileStamp& stamp) {
    const auto hex = record.Known("x", stamp);
    // Hex repeats one character, so the first stands for the whole digest; "" means the file must
    // be read again.
    return hex ? std::string(hex->begin(), hex->end()).substr(0, 1) : "";
  }

  std::string File() const {
    std::ifstream in(Path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Takes the first entry of the folder, so it counts on the record being the only file there; an
  // empty folder gives an empty path.
  fs::path Path() const {
    for (const auto& e : fs::directory_iterator(folder_)) return e.path();
    return {};
  }

  fs::path folder_;
};

TEST_F(RecordTest, KeepsADigestOnlyWhereTheFileIsProvedUnchanged) {
  Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
  Record record(folder_.string());
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)), "a");
  EXPECT_EQ(Known(record, Stamp(2, 101)), "") << "another size";
  // Here and below, one field at a time differs from a stamp that was recorded, so each mismatch
  // alone must be enough to refuse.
  EXPECT_EQ(Known(record, {{7, 3}, 100, 1000 * kSecond, 1001 * kSecond}), "") << "another change time";
  EXPECT_EQ(Known(record, {{7, 3}, 100, 999 * kSecond, 1000 * kSecond}), "") << "another modification time";
  EXPECT_EQ(Known(record, {{8, 1}, 100, 1000 * kSecond, 1000 * kSecond}), "") << "another volume";
  EXPECT_EQ(Known(record, Stamp(4)), "") << "never read";
}

// Changed within a tick of its reading, a file may have changed again unseen.
TEST_F(RecordTest, AFileChangedRightBeforeItWasReadIsReadAgain) {
  const std::int64_t changed = 1000 * kSecond;
  for (const std::int64_t opened : {changed, changed + Record::kGranularity, changed + 2 * Record::kGranularity}) {
    // An empty folder for each opening time, so that no entry of an earlier round can answer.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Run({{1, 'a'}}, opened);
    Record record(folder_.string());
    record.Begin(kRoot);
    EXPECT_EQ(Known(record, Stamp(1)), "") << (opened - changed) / kSecond << " s after";
  }
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  // The bound is exclusive: at exactly two granularities the digest is refused, one nanosecond
  // later it is kept.
  Run({{1, 'a'}}, changed + 2 * Record::kGranularity + 1);
  Record record(folder_.string());
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)), "a");
}

// A damaged record can only make a run read more: never a digest it cannot prove.
TEST_F(RecordTest, DamagedOrForeignPartsAreIgnored) {
  struct Damage {
    const char* name;
    void (*harm)(std::string& bytes);
    std::string known;  // of files 1, 2, 3
  };
  // The offsets count on a head of 32 bytes and entries of 72: 32 + 72 + 60 = 164 lies in the
  // second entry. Three entries make 248 bytes, so cutting 10 tears only the third. The garbage
  // shifts the later entries by 18 bytes, and they must still be found.
  const Damage kDamages[] = {
      {"TornLastEntry", [](std::string& b) { b.resize(b.size() - 10); }, "ab"},
      {"ByteChangedInTheFirst", [](std::string& b) { b[32 + 40] ^= 1; }, "bc"},
      {"DigestChangedInTheSecond", [](std::string& b) { b[32 + 72 + 60] ^= 0x10; }, "ac"},
      {"GarbageInTheMiddle", [](std::string& b) { b.insert(32 + 72, "garbage of no form"); }, "abc"},
      {"AnotherVersion", [](std::string& b) { b[15] = '2'; }, ""},
      {"AnotherTree", [](std::string& b) { b[16] ^= 1; }, ""},
      {"Empty", [](std::string& b) { b.clear(); }, ""},
      {"ALineOfText", [](std::string& b) { b = "not a record\n"; }, ""},
  };
  for (const Damage& d : kDamages) {
    SCOPED_TRACE(d.name);
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
    std::string bytes = File();
    d.harm(bytes);
    // The temporary stream truncates the file and closes at the end of the statement, so the
    // damaged bytes are on disk before the next Record opens them.
    std::ofstream(Path(), std::ios::binary) << bytes;
    Record record(folder_.string());
    record.Begin(kRoot);
    std::string known;
    // A refused file adds nothing, so "bc" says that only file 1 was lost.
    for (std::uint64_t file = 1; file <= 3; ++file) known += Known(record, Stamp(file));
    EXPECT_EQ(known, d.known);
  }
}

// A record that grows as a run goes is read by the next: what a killed run read is kept.
TEST_F(RecordTest, EntriesAppendedAsTheRunGoesAreKeptWhenItIsKilled) {
  {
    Record record(folder_.string());
    record.Begin(kRoot);
    record.Read("x", Stamp(1), 2000 * kSecond, Hex('a'));
    record.Read("x", Stamp(2), 2000 * kSecond, Hex('b'));
    // Saved when a few seconds have passed, at the next file: no Finish, as a kill leaves it.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    // Called for the saving it sets off; file 9 was never read, so its answer does not matter.
    record.Known("x", Stamp(9));
  }
  Record record(folder_.string());
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)) + Known(record, Stamp(2)), "ab");
}

// SetUp makes folder_ but not "missing" in it. The calls must still return without throwing, and
// the trouble shows only in failure().
TEST_F(RecordTest, AFolderThatCannotBeWrittenIsAFailureOfTheRecordOnly) {
  Record record((folder_ / "missing" / "deeper").string());
  record.Begin(kRoot);
  record.Read("x", Stamp(1), 2000 * kSecond, Hex('a'));
  record.Finish();
  EXPECT_TRUE(record.failure().has_value());
}

}  // namespace
}  // namespace Util
