// Damage told from change: a file whose bytes rot on its disk while nothing about it changes,
// made real by changing a byte of its data in the disk's image under the file system. The
// check names it damaged where sumwalk-update's record holds the file as it still is; the
// update finds it by reading again a share of what it proves.
#include "tests/e2e/update.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace e2e {
namespace {

// The file that rots begins with this, so that its data can be found in an image.
constexpr char kMark[] = "sumwalk-test: the file that rots.";
// Files read longest ago are read again first: these come before it in walk order.
constexpr int kOthers = 30;

// Flips every bit of the byte at `offset` of the file at path, through to the disk, and
// leaves none of the file in the page cache.
void FlipByte(const fs::path& path, std::uint64_t offset) {
  const int fd = ::open(path.c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << path;
  unsigned char byte = 0;
  ASSERT_EQ(::pread(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  byte ^= 0xff;
  ASSERT_EQ(::pwrite(fd, &byte, 1, static_cast<off_t>(offset)), 1);
  ASSERT_EQ(::fdatasync(fd), 0);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

struct DamageCase {
  const char* name;
  Disk disk;
  const char* untimed;  // the type of a file system whose change time copies the modification time
  const char* megabytes;  // of a run that reads every file (through FUSE, twice)
  // How a file is written again: in place at its size, which ext4 tells by the times; or made
  // anew, which is all fusefat tells (it gives a write no time, and cannot truncate).
  bool in_place;
  const char* share;    // --reread, or empty for the default
  int runs;             // of sumwalk-update, within which it finds the damage
  // Its record proves a file unchanged: not through fusefat, where a write moves no time.
  bool proves = true;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.name; }

class DamageTest : public DiskTest, public testing::WithParamInterface<DamageCase> {
 protected:
  // The bytes of z-victim, which come after every other file in walk order.
  static std::string Victim() {
    std::string bytes = kMark;
    for (int i = 0; bytes.size() < 8192; ++i) bytes += std::to_string(i) + ",";
    return bytes.substr(0, 8192);
  }

  // A byte of z-victim's data changes on the disk, as decay changes it: the file system is
  // not asked. On ext4 the image is taken out first, the byte found through debugfs, and the
  // image put in again; through fusefat it changes under the mount, whose loop device lets go
  // of what it holds of the image.
  void Rot() {
    if (disk_ == Disk::kExt4) {
      struct statvfs fs;
      ASSERT_EQ(::statvfs(At("disk").c_str(), &fs), 0);
      ASSERT_EQ(image_->Unmount(), "");
      ASSERT_EQ(image_->Detach(), "");
      std::string said;
      ASSERT_EQ(Shell("debugfs -R 'blocks /z-victim' '" + image_->image().string() + "'", &said), 0) << said;
      std::istringstream lines(said);
      std::uint64_t block = 0;
      for (std::string line; std::getline(lines, line);) {
        std::istringstream(line) >> block;
      }
      ASSERT_NE(block, 0u) << "debugfs found no block of z-victim: " << said;
      ASSERT_NO_FATAL_FAILURE(FlipByte(image_->image(), block * fs.f_bsize + 100));
      ASSERT_EQ(image_->Attach(), "");
      ASSERT_EQ(image_->Mount(At("disk")), "");
      return;
    }
    // What fusefat wrote through the loop device reaches the image.
    ASSERT_EQ(Shell("sync; blockdev --flushbufs " + image_->device()), 0);
    std::ifstream in(image_->image(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::size_t at = bytes.str().find(kMark);
    ASSERT_NE(at, std::string::npos) << "z-victim's data is not in the image";
    ASSERT_NO_FATAL_FAILURE(FlipByte(image_->image(), at + 100));
    ASSERT_EQ(Shell("blockdev --flushbufs " + image_->device()), 0);
  }
};

TEST_P(DamageTest, IsToldFromChangeUntilTheFileChanges) {
  const DamageCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Insert(c.disk));
  const std::string warned = *c.untimed ? Untimed(c.untimed) : "";
  for (int i = 0; i < kOthers; ++i) Write("disk/" + Numbered('f', 10 + i), std::string(8192, static_cast<char>('a' + i % 26)));
  Write("disk/edited", std::string(8192, 'e'));
  Write("disk/z-victim", Victim());
  ASSERT_NO_FATAL_FAILURE(Hold());
  LetTheTreeSettle();
  ExpectOutcome(Update(), Counts(kOthers + 2, c.megabytes, 0), 0, warned);

  // An edit, and decay.
  if (!c.in_place) fs::remove(At("disk/edited"));
  Write("disk/edited", std::string(8192, 'E'));
  ASSERT_NO_FATAL_FAILURE(Hold());
  struct stat before, after;
  ASSERT_EQ(::stat(At("disk/z-victim").c_str(), &before), 0);
  ASSERT_NO_FATAL_FAILURE(Rot());
  ASSERT_EQ(::stat(At("disk/z-victim").c_str(), &after), 0);
  ASSERT_NE(Md5sum(At("disk/z-victim")), Md5sum(At("disk/f10"))) << "z-victim cannot be read";
  ASSERT_NE(Read("disk/z-victim"), Victim()) << "the byte did not change";
  EXPECT_EQ(std::tie(after.st_ino, after.st_size, after.st_mtim.tv_sec, after.st_mtim.tv_nsec, after.st_ctim.tv_sec,
                     after.st_ctim.tv_nsec),
            std::tie(before.st_ino, before.st_size, before.st_mtim.tv_sec, before.st_mtim.tv_nsec,
                     before.st_ctim.tv_sec, before.st_ctim.tv_nsec))
      << "nothing about the file may tell";

  // The check, which only reads the record.
  const RunOptions checking = {.env = {"XDG_CACHE_HOME=" + At("cache").string()}, .warm = true};
  const std::string summary = Summary(kOthers, 1, 0, 0, 0, 0);
  ExpectOutcome(Check({"./disk"}, checking),
                // Wider than 80 columns with 已损坏: the rest on the next line, under the first count.
                "已更改：edited\n已损坏：z-victim\n" + summary.substr(0, summary.size() - 1) + "，\n          已损坏 1\n", 1);
  ExpectOutcome(Check({"--tsv", "./disk"}, checking),
                "changed\tedited\ndamaged\tz-victim\nsummary\tsame=" + std::to_string(kOthers) +
                    "\tchanged=1\tunreadable=0\tmissing=0\tnew=0\tmoved=0\tunverified=0\tconflicting=0\tdamaged=1\n",
                1);

  // The update finds it within its runs, lists what the file holds now, and says so again
  // each time, until the file changes.
  reread_ = c.share;
  Outcome found;
  int runs = 0;
  while (runs < c.runs && found.status != 3) {
    ++runs;
    found = Update();
    ASSERT_TRUE(found.status == 0 || found.status == 3) << found.out << found.err;
  }
  EXPECT_EQ(found.status, 3) << "not found within " << c.runs << " runs";
  EXPECT_EQ(found.err, warned + "已损坏：z-victim\n");
  EXPECT_EQ(Read("disk/md5.txt"), FreshList());
  reread_ = "0";
  const Outcome again = Update();
  EXPECT_EQ(again.err, warned + "已损坏：z-victim\n");
  EXPECT_EQ(again.status, 3);
  EXPECT_EQ(Check({"./disk"}, checking).status, 0) << "the list holds what the file holds now";

  // Copied back from a backup: no more.
  if (!c.in_place) fs::remove(At("disk/z-victim"));
  Write("disk/z-victim", Victim());
  ASSERT_NO_FATAL_FAILURE(Hold());
  LetTheTreeSettle();
  const Outcome restored = Update();
  EXPECT_EQ(restored.err, warned);
  EXPECT_EQ(restored.status, 0);
  ExpectOutcome(Update(), c.proves ? Counts(0, "0.0", kOthers + 2) : Counts(kOthers + 2, c.megabytes, 0), 0, warned);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DamageTest,
    testing::Values(DamageCase{"Ext4ReadWhole", Disk::kExt4, "", "0.3", true, "100", 1},
                    // 4% of the bytes each run: every file within 25 runs.
                    DamageCase{"Ext4AtTheDefaultShare", Disk::kExt4, "", "0.3", true, "", 25},
                    DamageCase{"FatReadWhole", Disk::kFat, "fuse.fusefat", "0.5", false, "100", 1, false}),
    [](const testing::TestParamInfo<DamageCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
