// sumwalk-update's record, its place and its life: a second volume mounted inside the tree,
// the record itself inside the tree, the folders it is kept in, records that pile up, and
// whatever else takes its place.
#include "tests/e2e/update.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <sstream>

namespace e2e {
namespace {

// Flips the byte at `offset` of the file `name` (at the top of the ext4 image mounted at
// dir) in the image itself, under the file system, as decay would: nothing about the file
// tells. The image is taken out for it and put in again, and none of it stays in the page
// cache.
void Rot(DiskImage& image, const fs::path& dir, const std::string& name, std::uint64_t offset) {
  struct statvfs vfs;
  ASSERT_EQ(::statvfs(dir.c_str(), &vfs), 0);
  ASSERT_EQ(image.Unmount(), "");
  ASSERT_EQ(image.Detach(), "");
  std::string said;
  ASSERT_EQ(Shell("debugfs -R 'blocks /" + name + "' '" + image.image().string() + "'", &said), 0) << said;
  // The blocks on the last line, after debugfs's own.
  std::uint64_t block = 0;
  std::istringstream lines(said);
  for (std::string line; std::getline(lines, line);) std::istringstream(line) >> block;
  ASSERT_NE(block, 0u) << "debugfs found no block of " << name << ": " << said;
  const int fd = ::open(image.image().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  const auto at = static_cast<off_t>(block * vfs.f_bsize + offset);
  unsigned char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, at), 1);
  byte ^= 0xff;
  ASSERT_EQ(::pwrite(fd, &byte, 1, at), 1);
  ASSERT_EQ(::fdatasync(fd), 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
  ASSERT_EQ(image.Attach(), "");
  ASSERT_EQ(image.Mount(dir), "");
}

class InnerVolumeTest : public UpdateTest {
 protected:
  void TearDown() override {
    inner_.reset();
    UpdateTest::TearDown();
  }
  std::unique_ptr<DiskImage> inner_;
};

// An ext4 disk mounted inside the tree, after 100 files of the tree's own: on a cold tree the
// look-ahead reaches the disk's files before the walk has entered it. They are kept as any
// others are, nothing is said of a file system that has no change time, and a byte that rots
// on that disk is named as damage.
TEST_F(InnerVolumeTest, AVolumeTheLookAheadReachesFirstIsKeptAsAnyOther) {
  SKIP_UNDER_WINE("a loop-mounted ext4 inside the tree");
  SKIP_ON_A_MOUNT("the disk is mounted inside the test's own tree");
  // Cold where the test makes it so: the image's own pages are the loop device's.
  warm_ = true;
  for (int i = 0; i < 100; ++i) Write("config/" + Numbered('a', 100 + i), std::string(20000, static_cast<char>('a' + i % 26)));
  inner_ = std::make_unique<DiskImage>();
  ASSERT_EQ(inner_->Make(DiskImage::Kind::kExt4, At("inner.img")), "");
  ASSERT_EQ(inner_->Attach(), "");
  ASSERT_EQ(inner_->Mount(At("config/m")), "");
  for (int i = 0; i < 300; ++i) Write("config/m/" + Numbered('f', 100 + i), std::string(3000, static_cast<char>('A' + i % 26)));
  LetTheTreeSettle();
  // Cold, whether or not the suite runs cold: the look-ahead starts at a read that misses.
  MakeCold("config");
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(Update(), Counts(400, "2.9", 0), 0);
  MakeCold("config");
  ASSERT_FALSE(HasFatalFailure());
  ExpectOutcome(Update(), Counts(0, "0.0", 400), 0);
  EXPECT_EQ(Opened(), std::vector<std::string>{});

  ASSERT_NO_FATAL_FAILURE(Rot(*inner_, At("config/m"), Numbered('f', 250), 100));
  reread_ = "100";
  const Outcome found = Update();
  EXPECT_EQ(found.err, "已损坏：m/f250\n");
  EXPECT_EQ(found.status, 3);
  EXPECT_EQ(Read("config/md5.txt"), FreshList());
}

// The record's file in the cache folder, for a tree of the test's: the one a first run wrote.
fs::path TheRecord(const fs::path& folder) {
  std::vector<fs::path> records;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".record") records.push_back(e.path());
  }
  EXPECT_EQ(records.size(), 1u) << "records in " << folder;
  return records.empty() ? fs::path() : records.front();
}

struct InPlaceCase {
  const char* name;
  void (*put)(const fs::path& record, const fs::path& base);  // in the record's place
  const char* said;      // before the record's path
  bool mended;           // a regular record is in its place after the run
};

void PrintTo(const InPlaceCase& c, std::ostream* os) { *os << c.name; }

class InPlaceTest : public UpdateTest, public testing::WithParamInterface<InPlaceCase> {};

// What the user (or something of theirs) put in the record's place is told for what it is.
// A link or a FIFO is not read and is replaced by a record, so the next run keeps what this
// one read; a link's target stays as it was. A folder cannot be replaced: every run reads
// everything, and says how to mend it.
TEST_P(InPlaceTest, IsToldForWhatItIsAndMendedOrHowToMendIt) {
  SKIP_UNDER_WINE("links and FIFOs in the cache folder are Linux's");
  const InPlaceCase& c = GetParam();
  for (int i = 0; i < 5; ++i) Write("config/" + Numbered('f', i), std::string(1000, static_cast<char>('a' + i)));
  LetTheTreeSettle();
  ASSERT_EQ(Update().status, 0);
  const fs::path record = TheRecord(At("cache/sumwalk"));
  ASSERT_FALSE(record.empty());
  Write("precious", "the user's own file");
  fs::remove(record);
  c.put(record, base_);

  const std::string said = std::string(c.said) + record.string() + "\n";
  ExpectOutcome(Update(), Counts(5, "0.0", 0), 0, said);
  EXPECT_EQ(Read("precious"), "the user's own file");
  if (c.mended) {
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(record)));
    ExpectOutcome(Update(), Counts(0, "0.0", 5), 0);
  } else {
    ExpectOutcome(Update(), Counts(5, "0.0", 0), 0, said);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, InPlaceTest,
    testing::Values(
        InPlaceCase{"ALinkToAFileOfTheUsers",
                    [](const fs::path& record, const fs::path& base) { fs::create_symlink(base / "precious", record); },
                    "读取记录是一个链接，未读取，已换成普通文件重新写入：", true},
        InPlaceCase{"ALinkThatLeadsNowhere",
                    [](const fs::path& record, const fs::path&) { fs::create_symlink("nowhere", record); },
                    "读取记录是一个链接，未读取，已换成普通文件重新写入：", true},
        InPlaceCase{"AFifo",
                    [](const fs::path& record, const fs::path&) { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); },
                    "读取记录不是普通文件，未读取，已换成普通文件重新写入：", true},
        InPlaceCase{"AFolder", [](const fs::path& record, const fs::path&) { fs::create_directory(record); },
                    "读取记录的位置是一个文件夹，每次运行都会读取全部文件，删除它即可：", false}),
    [](const testing::TestParamInfo<InPlaceCase>& p) { return p.param.name; });

// The record inside the tree it is of (sumwalk-update ~, with its cache folder ~/.cache): it
// is listed as sumwalk lists it once the list is written, and a temporary of it never, so a
// check right after finds the tree as listed; on a first run, an unchanged tree, a changed
// one.
TEST_F(UpdateTest, ARecordInsideItsTreeIsListedAsItIsWhenTheListIsWritten) {
  SKIP_UNDER_WINE("Wine keeps the user's folders in its prefix");
  tree_ = "home";
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) Write("home/docs/" + Numbered('n', i), std::string(100 + i, static_cast<char>('a' + i % 26)));
  LetTheTreeSettle();
  const RunOptions inside = {.env = {"XDG_CACHE_HOME=" + At("home/.cache").string()}, .program = config.update};
  for (const char* run : {"first", "unchanged", "changed"}) {
    SCOPED_TRACE(run);
    if (std::string_view(run) == "changed") Write("home/docs/" + Numbered('n', 3), "changed");
    if (std::string_view(run) == "unchanged") {
      // As a run killed while it wrote the record leaves it, moments ago.
      const fs::path record = TheRecord(At("home/.cache/sumwalk"));
      fs::copy_file(record, record.string() + ".sumwalk-0123456789ab.tmp");
    }
    const Outcome got = Finish(Start({"./home"}, inside));
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(got.err, "");
    const fs::path record = TheRecord(At("home/.cache/sumwalk"));
    ASSERT_FALSE(record.empty());
    const std::string line = Line({".cache", "sumwalk", record.filename().string()}, Md5sum(record));
    EXPECT_NE(Read("home/md5.txt").find(line), std::string::npos) << line << Read("home/md5.txt");
    EXPECT_EQ(Read("home/md5.txt"), FreshList());
    ExpectOutcome(Check({"./home"}, {.env = inside.env}), Summary(kFiles + 1, 0, 0, 0, 0, 0), 0);
  }
}

// The records in the cache folder, and anything else there.
std::pair<int, std::vector<std::string>> RecordsAndOthers(const fs::path& folder) {
  int records = 0;
  std::vector<std::string> others;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() == ".record") {
      ++records;
    } else {
      others.push_back(e.path().filename().string());
    }
  }
  return {records, others};
}

struct PileCase {
  const char* name;
  bool tmpfs;
  Disk disk;  // where not tmpfs
};

void PrintTo(const PileCase& c, std::ostream* os) { *os << c.name; }

class PileTest : public DiskTest, public testing::WithParamInterface<PileCase> {
 protected:
  void TearDown() override {
    if (tmpfs_) Shell("umount " + At("disk").string());
    DiskTest::TearDown();
  }
  void Mount() {
    fs::create_directories(At("disk"));
    ASSERT_EQ(Shell("mount -t tmpfs sumwalk-test " + At("disk").string()), 0);
    tmpfs_ = true;
  }
  void Unmount() {
    ASSERT_EQ(Shell("umount " + At("disk").string()), 0);
    tmpfs_ = false;
  }
  bool tmpfs_ = false;
};

// A disk whose files' identities hold only for a mount in a boot gets a record for each
// mount; once that mount is gone, no run can use it. Mounted again and again, a tree keeps
// one record: the one of the mount it is in. Where the disk is named by its UUID, that one
// record is the same each time.
TEST_P(PileTest, ATreeMountedAgainAndAgainKeepsOneRecord) {
  const PileCase& c = GetParam();
  const auto fill = [this] {
    for (int i = 0; i < 20; ++i) Write("disk/" + Numbered('f', i), std::string(100, static_cast<char>('a' + i)));
  };
  if (c.tmpfs) {
    ASSERT_NO_FATAL_FAILURE(Mount());
  } else {
    ASSERT_NO_FATAL_FAILURE(Insert(c.disk));
  }
  fill();
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    const Outcome got = Update();
    ASSERT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(Read("disk/md5.txt"), FreshList());
    const auto [records, others] = RecordsAndOthers(At("cache/sumwalk"));
    EXPECT_EQ(records, 1);
    EXPECT_EQ(others, std::vector<std::string>{});
    if (c.tmpfs) {
      ASSERT_NO_FATAL_FAILURE(Unmount());
      ASSERT_NO_FATAL_FAILURE(Mount());
      fill();
    } else {
      ASSERT_NO_FATAL_FAILURE(Reinsert());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Table, PileTest,
                         testing::Values(PileCase{"Tmpfs", true, Disk::kExt4}, PileCase{"Exfat", false, Disk::kExfat},
                                         PileCase{"Sshfs", false, Disk::kSshfs}, PileCase{"Ext4", false, Disk::kExt4}),
                         [](const testing::TestParamInfo<PileCase>& p) { return p.param.name; });

// A run killed while it writes its record anew leaves the temporary it wrote; the next run
// removes it. One that a run still writes, however old it looks, is left alone.
TEST_F(UpdateTest, ATemporaryAKilledRunLeftIsRemovedAndOneBeingWrittenIsNot) {
  SKIP_UNDER_WINE("the shim holds the run where it syncs its record");
  for (int i = 0; i < 20; ++i) Write("config/" + Numbered('f', i), std::string(1000, static_cast<char>('a' + i)));
  LetTheTreeSettle();
  ASSERT_EQ(Update().status, 0);
  Write("config/" + Numbered('f', 0), "changed");
  LetTheTreeSettle();
  // Held where it syncs the record's temporary, before it renames it over the record.
  Child held = Start({"./config"}, {.shim = true,
                                    .env = {"XDG_CACHE_HOME=" + At("cache").string(), "SHIM_SYNC_MARK=" + At("syncing").string(),
                                            "SHIM_SYNC_RELEASE=" + At("release").string(), "SHIM_SYNC_WHERE=.record.sumwalk-"},
                                    .program = config.update});
  ASSERT_TRUE(WaitFor(At("syncing"))) << "the record was never synced";
  const auto [records, others] = RecordsAndOthers(At("cache/sumwalk"));
  ASSERT_EQ(others.size(), 1u) << "no temporary while the record is synced";
  const fs::path temporary = At("cache/sumwalk/" + others.front());
  // Written, to all that tells, an hour ago.
  const timespec old[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, temporary.c_str(), old, 0), 0);
  const std::string fresh = FreshList();
  // Whether it reads the changed file depends on how far the held run appended its record.
  const Outcome beside = Update();
  EXPECT_EQ(beside.status, 0) << beside.err;
  EXPECT_EQ(Read("config/md5.txt"), fresh);
  EXPECT_TRUE(fs::exists(temporary)) << "removed while it was written";

  ASSERT_EQ(::kill(held.pid, SIGKILL), 0);
  EXPECT_EQ(Finish(std::move(held)).status, 128 + SIGKILL);
  ASSERT_TRUE(fs::exists(temporary));
  ExpectOutcome(Update(), Counts(0, "0.0", 20), 0);
  EXPECT_EQ(Read("config/md5.txt"), fresh);
  EXPECT_EQ(RecordsAndOthers(At("cache/sumwalk")), (std::pair<int, std::vector<std::string>>{1, {}}));
}

}  // namespace
}  // namespace e2e
