#include "update/record.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/state.h"

namespace update {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kSecond = 1'000'000'000;
constexpr platform::FileId kRoot = {7, 42};

// Volume 7 and 8 keep their file IDs, each under a name of its own; volume 9 hands its IDs out
// per mount (its files are told by path); nothing names volume 5; volume 6 keeps its IDs, and
// is met only once `six_met` is set.
class FakeVolumes final : public platform::Volumes {
 public:
  const platform::Volume* VolumeOf(std::uint64_t volume) override {
    static const platform::Volume seven{"uuid:seven", true, true, "/seven（ext4）"};
    static const platform::Volume eight{"uuid:eight", true, true, "/eight（ext4）"};
    static const platform::Volume six{"uuid:six", true, false, "/six（ext4）"};
    static const platform::Volume unnamed;
    if (volume == 7) return &seven;
    if (volume == 8) return &eight;
    if (volume == 9) return &nine;
    if (volume == 6) return six_met ? &six : nullptr;
    return &unnamed;
  }
  std::string RootOnVolume() override { return root; }

  platform::Volume nine{"mount:1:boot:b", false, false, "/nine（fuseblk）"};
  std::string root = "id:42";
  bool six_met = true;
};

digest::Md5Hex Hex(char c) {
  digest::Md5Hex hex;
  hex.fill(c);
  return hex;
}

// A file as a stamp: of volume 7, file `file`, changed long before it is read.
platform::FileStamp Stamp(std::uint64_t file, std::uint64_t size = 100, std::int64_t changed = 1000 * kSecond,
                          std::uint64_t volume = 7) {
  return {{volume, file}, size, changed, changed};
}

class RecordTest : public testing::Test {
 protected:
  void SetUp() override {
    base_ = fs::temp_directory_path() / ("sumwalk-record-test-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    folder_ = base_ / "sumwalk";
    fs::remove_all(base_);
    fs::create_directories(folder_);
    auto state = platform::OpenStateFolderIn(base_.string(), "sumwalk", true);
    ASSERT_TRUE(state) << state.error().path << ": " << state.error().cause.message();
    state_ = std::move(*state);
  }
  void TearDown() override { fs::remove_all(base_); }

  // A run that reads these files (file number, hex fill), opened at `opened`.
  void Run(const std::vector<std::pair<std::uint64_t, char>>& files, std::int64_t opened = 2000 * kSecond) {
    Record record = Make();
    record.Begin(kRoot);
    for (const auto& [file, fill] : files) record.Store("x", Stamp(file), opened, Hex(fill));
    record.Save();
    ASSERT_FALSE(record.failure().has_value());
  }

  // A record that reads nothing again unless told to.
  Record Make(int share = 0) {
    Record record(*state_, volumes_);
    record.ReadAgain(share);
    return record;
  }

  std::string Known(Record& record, const platform::FileStamp& stamp) {
    return Known(record, "x", stamp);
  }
  std::string Known(Record& record, std::string_view path, const platform::FileStamp& stamp) {
    const auto hex = record.Known(path, stamp);
    return hex ? std::string(hex->begin(), hex->end()).substr(0, 1) : "";
  }

  std::string File() const {
    std::ifstream in(Path(), std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  fs::path Path() const {
    for (const auto& e : fs::directory_iterator(folder_)) return e.path();
    return {};
  }

  fs::path base_;
  fs::path folder_;  // the records
  std::unique_ptr<platform::StateFolder> state_;
  FakeVolumes volumes_;
};

TEST_F(RecordTest, KeepsADigestOnlyWhereTheFileIsProvedUnchanged) {
  Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)), "a");
  EXPECT_EQ(Known(record, Stamp(2, 101)), "") << "another size";
  EXPECT_EQ(Known(record, {{7, 3}, 100, 1000 * kSecond, 1001 * kSecond}), "") << "another change time";
  EXPECT_EQ(Known(record, {{7, 3}, 100, 999 * kSecond, 1000 * kSecond}), "") << "another modification time";
  EXPECT_EQ(Known(record, {{8, 1}, 100, 1000 * kSecond, 1000 * kSecond}), "") << "another volume";
  EXPECT_EQ(Known(record, Stamp(4)), "") << "never read";
}

// Changed within a tick of its reading, a file may have changed again unseen.
TEST_F(RecordTest, AFileChangedRightBeforeItWasReadIsReadAgain) {
  const std::int64_t changed = 1000 * kSecond;
  for (const std::int64_t opened : {changed, changed + Record::kGranularity, changed + 2 * Record::kGranularity}) {
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    Run({{1, 'a'}}, opened);
    Record record = Make();
    record.Begin(kRoot);
    EXPECT_EQ(Known(record, Stamp(1)), "") << (opened - changed) / kSecond << " s after";
  }
  fs::remove_all(folder_);
  fs::create_directories(folder_);
  Run({{1, 'a'}}, changed + 2 * Record::kGranularity + 1);
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)), "a");
}

// The size of the header of a record of three entries.
std::size_t Header(const std::string& bytes) { return bytes.size() - 3 * Record::kEntrySize; }

// A damaged record can only make a run read more: never a digest it cannot prove.
TEST_F(RecordTest, DamagedOrForeignPartsAreIgnored) {
  struct Damage {
    const char* name;
    void (*harm)(std::string& bytes);
    std::string known;  // of files 1, 2, 3
  };
  const Damage kDamages[] = {
      {"TornLastEntry", [](std::string& b) { b.resize(b.size() - 10); }, "ab"},
      {"ByteChangedInTheFirst", [](std::string& b) { b[Header(b) + 40] ^= 1; }, "bc"},
      {"DigestChangedInTheSecond", [](std::string& b) { b[Header(b) + Record::kEntrySize + 60] ^= 0x10; }, "ac"},
      {"GarbageInTheMiddle", [](std::string& b) { b.insert(Header(b) + Record::kEntrySize, "garbage of no form"); }, "abc"},
      {"AnotherVersion", [](std::string& b) { b[15] = '3'; }, ""},
      {"AnotherTree", [](std::string& b) { b[20] ^= 1; }, ""},
      {"HeaderChanged", [](std::string& b) { b[Header(b) - 10] ^= 1; }, ""},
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
    std::ofstream(Path(), std::ios::binary) << bytes;
    Record record = Make();
    record.Begin(kRoot);
    std::string known;
    for (std::uint64_t file = 1; file <= 3; ++file) known += Known(record, Stamp(file));
    EXPECT_EQ(known, d.known);
  }
}

// A record that grows as a run goes is read by the next: what a killed run read is kept.
TEST_F(RecordTest, EntriesAppendedAsTheRunGoesAreKeptWhenItIsKilled) {
  {
    Record::Clock::time_point now{};
    Record record(*state_, volumes_, [&now] { return now; });
    record.ReadAgain(0);
    record.Begin(kRoot);
    record.Store("x", Stamp(1), 2000 * kSecond, Hex('a'));
    record.Store("x", Stamp(2), 2000 * kSecond, Hex('b'));
    // Saved when a few seconds have passed, at the next file: no Save, as a kill leaves it.
    now += std::chrono::milliseconds(2100);
    record.Known("x", Stamp(9));
  }
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, Stamp(1)) + Known(record, Stamp(2)), "ab");
}

// A file is told as far as its volume backs it: by its ID where IDs last, else by its path;
// and only on the volume of that name.
TEST_F(RecordTest, AFileIsToldOnlyAsFarAsItsVolumeBacksIt) {
  struct Case {
    const char* name;
    std::string_view path;
    platform::FileStamp stamp;
    const char* known;
  };
  const Case kCases[] = {
      {"the same file", "d/x", Stamp(1), "a"},
      {"renamed, where IDs last", "d/moved", Stamp(1), "a"},
      {"another disk whose IDs last, the same ID", "d/x", Stamp(1, 100, 1000 * kSecond, 8), ""},
      {"by path, another ID", "d/p", Stamp(77, 100, 1000 * kSecond, 9), "b"},
      {"by path, another path", "d/q", Stamp(2, 100, 1000 * kSecond, 9), ""},
      {"a volume nothing names", "d/x", Stamp(3, 100, 1000 * kSecond, 5), ""},
  };
  {
    Record record = Make();
    record.Begin(kRoot);
    record.Store("d/x", Stamp(1), 2000 * kSecond, Hex('a'));
    record.Store("d/p", Stamp(2, 100, 1000 * kSecond, 9), 2000 * kSecond, Hex('b'));
    record.Store("d/x", Stamp(3, 100, 1000 * kSecond, 5), 2000 * kSecond, Hex('c'));
    record.Save();
  }
  {
    Record record = Make();
    record.Begin(kRoot);
    for (const Case& c : kCases) EXPECT_EQ(Known(record, c.path, c.stamp), c.known) << c.name;
  }
  // Mounted again where it has no name of its own but this mount's: nothing by path is known.
  volumes_.nine.name = "mount:2:boot:b";
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, "d/p", Stamp(2, 100, 1000 * kSecond, 9)), "");
  EXPECT_EQ(Known(record, "d/x", Stamp(1)), "a");
}

// The look-ahead may ask of a file on a volume the walk has not reached yet (one mounted
// inside the tree): nothing is proved of it then, and once the walk meets the volume, its
// files are told as on any other.
TEST_F(RecordTest, AVolumeAskedOfBeforeTheWalkMeetsItIsToldOnceItDoes) {
  const platform::FileStamp inner = Stamp(1, 100, 1000 * kSecond, 6);
  {
    Record record = Make();
    record.Begin(kRoot);
    record.Store("m/x", inner, 2000 * kSecond, Hex('a'));
    record.Save();
  }
  volumes_.six_met = false;
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_FALSE(record.Proves(inner));
  EXPECT_EQ(Known(record, "m/x", inner), "");
  volumes_.six_met = true;
  EXPECT_TRUE(record.Proves(inner));
  EXPECT_EQ(Known(record, "m/x", inner), "a");
  EXPECT_EQ(record.WithoutChangeTime(), std::vector<std::string>{"/six（ext4）"});
}

// Where files are told by their path, another file under the name within the same mount (one
// renamed over it, or swapped with it; same size and times) is not proved; after a remount,
// where IDs are handed out anew, the path alone proves it, and the ID it has then counts.
TEST_F(RecordTest, AnotherFileUnderThePathInTheSameMountIsNotProved) {
  volumes_.nine = {"uuid:nine", false, false, "/nine（fuseblk）", "mount:1:boot:b"};
  const auto on_nine = [](std::uint64_t id) { return Stamp(id, 100, 1000 * kSecond, 9); };
  const auto read = [&](std::uint64_t id) {
    Record record = Make();
    record.Begin(kRoot);
    record.Store("d/p", on_nine(id), 2000 * kSecond, Hex('b'));
    record.Save();
  };
  // A run that finds the file of this ID at d/p, and reads it only where it is not proved.
  const auto run = [&](std::uint64_t id) {
    Record record = Make();
    record.Begin(kRoot);
    const std::string known = Known(record, "d/p", on_nine(id));
    record.Save();
    if (known.empty()) read(id);
    return known;
  };
  read(2);
  EXPECT_EQ(run(3), "") << "another file, the same mount";
  EXPECT_EQ(run(3), "b") << "the same file, the same mount";
  volumes_.nine.session = "mount:2:boot:b";
  EXPECT_EQ(run(7), "b") << "mounted again";
  EXPECT_EQ(run(2), "") << "another file since, in the new mount";
  volumes_.nine.session.clear();
  EXPECT_EQ(run(5), "b") << "a mount that cannot be told";
}

// Another tree, or the same one from another place on its volume, has a record of its own.
TEST_F(RecordTest, AnotherRootHasARecordOfItsOwn) {
  volumes_.root = "path:/photos";
  Run({{1, 'a'}});
  volumes_.root = "path:/photos/2024";
  Record other = Make();
  other.Begin(kRoot);
  EXPECT_EQ(Known(other, Stamp(1)), "");
  volumes_.root = "path:/photos";
  Record same = Make();
  same.Begin(kRoot);
  EXPECT_EQ(Known(same, Stamp(1)), "a");
}

// A record is read as it comes, a piece at a time: entries across the pieces, and one out of
// step with them after a damaged byte, are all found.
TEST_F(RecordTest, ALargeRecordIsReadWhole) {
  constexpr std::uint64_t kFiles = 20000;  // 1.4 MB: more than one piece
  {
    Record record = Make();
    record.Begin(kRoot);
    for (std::uint64_t file = 1; file <= kFiles; ++file) record.Store("x", Stamp(file), 2000 * kSecond, Hex('a' + file % 3));
    record.Save();
  }
  std::string bytes = File();
  bytes.insert(Header(bytes) - (kFiles - 3) * Record::kEntrySize, "?");
  std::ofstream(Path(), std::ios::binary) << bytes;
  Record record = Make();
  record.Begin(kRoot);
  std::uint64_t known = 0;
  for (std::uint64_t file = 1; file <= kFiles; ++file) known += Known(record, Stamp(file)) == std::string(1, 'a' + file % 3);
  EXPECT_EQ(known, kFiles);
}

// A record far larger than its last whole writing could have grown to is not read, and is
// written anew.
TEST_F(RecordTest, ARecordFarLargerThanTheTreeCouldNeedIsSetAside) {
  Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
  const std::uintmax_t header = Header(File());
  const std::uintmax_t bound = header + Record::kEntrySize * (2 * 3 + Record::kSlack);
  for (const std::uintmax_t size : {bound, bound + 1}) {
    SCOPED_TRACE(size - bound);
    fs::resize_file(Path(), size);  // zeros after the entries
    Record record = Make();
    record.Begin(kRoot);
    EXPECT_EQ(record.set_aside(), size > bound);
    EXPECT_EQ(Known(record, Stamp(1)), size > bound ? "" : "a");
    record.Save();
    EXPECT_EQ(fs::file_size(Path()), size > bound ? header : header + Record::kEntrySize);
    Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
  }
}

// A record within that bound whose tail is garbage of entry markers (each costs a checksum)
// is set aside as soon as it holds more than a few thousand entries that are not whole.
TEST_F(RecordTest, ARecordOfMarkersThatAreNoEntriesIsSetAside) {
  Run({{1, 'a'}, {2, 'b'}, {3, 'c'}});
  const std::string whole = File();
  const std::string marker = whole.substr(Header(whole), 4);
  for (const int markers : {4000, 5000}) {
    SCOPED_TRACE(markers);
    std::string bytes = whole;
    for (int i = 0; i < markers; ++i) bytes += marker + std::string(Record::kEntrySize - 4, 'x');
    std::ofstream(Path(), std::ios::binary) << bytes;
    Record record = Make();
    record.Begin(kRoot);
    EXPECT_EQ(record.set_aside(), markers > 4096);
    EXPECT_EQ(record.set_aside_damaged(), markers > 4096);
    EXPECT_EQ(Known(record, Stamp(1)), markers > 4096 ? "" : "a");
  }
}

// Each run reads again the share of the bytes it proves that was read longest ago: a file
// that matches is recorded as read now, so that every file is read again within 100/share
// runs; one that cannot be read then is no longer proved, and read again next time.
TEST_F(RecordTest, ReadsAgainTheShareReadLongestAgo) {
  constexpr int kFiles = 10;
  {
    Record record = Make();
    record.Begin(kRoot);
    // File i read at second 2000 + i: file 1 longest ago.
    for (int i = 1; i <= kFiles; ++i) record.Store("x", Stamp(i), (2000 + i) * kSecond, Hex('a'));
    record.Save();
  }
  for (const auto& [share, again] : {std::pair{0, 0}, std::pair{25, 3}, std::pair{100, kFiles}}) {
    Record record = Make(share);
    record.Begin(kRoot);
    std::string known;
    for (int i = 1; i <= kFiles; ++i) known += Known(record, Stamp(i)).empty() ? "R" : "k";
    EXPECT_EQ(known, std::string(again, 'R') + std::string(kFiles - again, 'k')) << share << "%";
    EXPECT_EQ(record.read_again(), static_cast<std::uint64_t>(again));
  }
  std::vector<int> times_read(kFiles + 1, 0);
  for (int run = 0; run < kFiles; ++run) {
    Record record = Make(10);
    record.Begin(kRoot);
    for (int i = 1; i <= kFiles; ++i) {
      if (!Known(record, Stamp(i)).empty()) continue;
      ++times_read[i];
      // File 5 cannot be read whole when its turn comes.
      if (i != 5 || run != 4) record.Store("x", Stamp(i), (3000 + run) * kSecond, Hex('a'));
    }
    record.Save();
  }
  EXPECT_EQ(times_read, (std::vector<int>{0, 1, 1, 1, 1, 2, 1, 1, 1, 1, 1}));
}

// Read again with other bytes while its identity, size and times are those recorded, a file
// is damaged: said each run, the record keeping what it held, until the file changes.
TEST_F(RecordTest, AFileReadWithOtherBytesUnchangedIsDamagedUntilItChanges) {
  Run({{1, 'a'}, {2, 'b'}});
  for (int run = 0; run < 2; ++run) {
    Record record = Make(run == 0 ? 100 : 0);
    record.Begin(kRoot);
    EXPECT_EQ(Known(record, Stamp(1)), "") << "read again, run " << run;
    record.Store("p1", Stamp(1), (3000 + run) * kSecond, Hex('z'));
    if (run == 0) {
      EXPECT_EQ(Known(record, Stamp(2)), "");
      record.Store("p2", Stamp(2), 3000 * kSecond, Hex('b'));
    } else {
      EXPECT_EQ(Known(record, Stamp(2)), "b");
    }
    EXPECT_EQ(record.damaged(), std::vector<std::string>{"p1"}) << run;
    EXPECT_EQ(record.Held("p1", Stamp(1)), Hex('a'));
    record.Save();
  }
  {
    // Copied back from a backup: another change time.
    Record record = Make();
    record.Begin(kRoot);
    const platform::FileStamp restored = {{7, 1}, 100, 1000 * kSecond, 1500 * kSecond};
    EXPECT_EQ(Known(record, restored), "");
    record.Store("p1", restored, 3000 * kSecond, Hex('a'));
    EXPECT_TRUE(record.damaged().empty());
    record.Save();
  }
  Record record = Make();
  record.Begin(kRoot);
  EXPECT_EQ(Known(record, {{7, 1}, 100, 1000 * kSecond, 1500 * kSecond}), "a");
}

TEST_F(RecordTest, AFolderThatCannotBeWrittenIsAFailureOfTheRecordOnly) {
  Record record(*state_, volumes_);
  fs::remove_all(folder_);
  record.Begin(kRoot);
  record.Store("x", Stamp(1), 2000 * kSecond, Hex('a'));
  record.Save();
  EXPECT_TRUE(record.failure().has_value());
}

}  // namespace
}  // namespace update
