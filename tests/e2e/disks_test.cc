// sumwalk-update on the disks archives live on: exFAT and FAT backup disks and camera cards,
// sshfs, ext4; taken out and put in again, and another disk put in the same slot. Each disk
// is a real mount that the test makes: an image on a loop device through exfat-fuse, fusefat
// or the kernel's ext4, or a folder of this machine through sshfs to a server on 127.0.0.1.
#include "tests/e2e/update.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace e2e {
namespace {

// Files of one size and one modification time, as a release tree or a copy made with its
// times kept: only their bytes differ, and where file IDs are handed out per mount, their
// order of lookup.
constexpr int kFiles = 6;
constexpr timespec kClamped = {1577836800, 0};  // 2020-01-01 00:00:00 UTC

class SlotTest : public DiskTest {
 protected:
  // Takes the disk out and puts it in again, in the same slot; then something else (a file
  // manager, a thumbnailer) looks its files up in the reverse order.
  void Reinsert() {
    ASSERT_NO_FATAL_FAILURE(DiskTest::Reinsert());
    for (int i = kFiles; i >= 1; --i) {
      struct stat st;
      ASSERT_EQ(::stat(At("disk/" + Numbered('f', i)).c_str(), &st), 0);
    }
  }

  // The files, each of its own bytes, all of one size and time.
  void Fill(char first) {
    for (int i = 1; i <= kFiles; ++i) {
      const std::string name = "disk/" + Numbered('f', i);
      Write(name, std::string(1000, static_cast<char>(first + i)));
      const timespec times[2] = {kClamped, kClamped};
      ASSERT_EQ(::utimensat(AT_FDCWD, At(name).c_str(), times, 0), 0);
    }
  }
};

struct RemountCase {
  const char* name;
  Disk disk;
  const char* untimed;  // the type of a file system whose change time copies the modification time
  int read_again;       // after it was taken out and put in again
};

void PrintTo(const RemountCase& c, std::ostream* os) { *os << c.name; }

class RemountTest : public SlotTest, public testing::WithParamInterface<RemountCase> {};

// Taken out and put in again, a disk whose file IDs are handed out per mount is read again
// rather than guessed at; one whose IDs last, named by its UUID, is not.
TEST_P(RemountTest, ListsWhatSumwalkListsAfterTheDiskIsPutInAgain) {
  const RemountCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Insert(c.disk));
  ASSERT_NO_FATAL_FAILURE(Fill('a'));
  // Where the change time is one, it is the time of Fill.
  if (!*c.untimed) LetTheTreeSettle();
  const std::string warned = *c.untimed ? Untimed(c.untimed) : "";
  ExpectOutcome(Update(), Counts(kFiles, "0.0", 0), 0, warned);
  ASSERT_NO_FATAL_FAILURE(Reinsert());
  const Outcome again = Update();
  EXPECT_EQ(Read("disk/md5.txt"), FreshList());
  ExpectOutcome(again, Counts(c.read_again, "0.0", kFiles - c.read_again), 0, warned);
}

INSTANTIATE_TEST_SUITE_P(Table, RemountTest,
                         testing::Values(RemountCase{"Exfat", Disk::kExfat, "fuseblk", kFiles},
                                         RemountCase{"Fat", Disk::kFat, "fuse.fusefat", kFiles},
                                         RemountCase{"Sshfs", Disk::kSshfs, "fuse.sshfs", kFiles},
                                         RemountCase{"Ext4", Disk::kExt4, "", 0}),
                         [](const testing::TestParamInfo<RemountCase>& p) { return p.param.name; });

class RenameSwapTest : public SlotTest, public testing::WithParamInterface<Disk> {};

// Two files of one size and time swapped by renames, on a disk where files are told by their
// path: in the same mount, the file IDs went with the files. Each is read again, and neither
// is taken for damage.
TEST_P(RenameSwapTest, FilesSwappedInTheSameMountAreReadAgain) {
  ASSERT_NO_FATAL_FAILURE(Insert(GetParam()));
  ASSERT_NO_FATAL_FAILURE(Fill('a'));
  EXPECT_EQ(Update().status, 0);
  const auto rename = [this](const std::string& from, const std::string& to) {
    ASSERT_EQ(::rename(At("disk/" + from).c_str(), At("disk/" + to).c_str()), 0) << from;
  };
  ASSERT_NO_FATAL_FAILURE(rename(Numbered('f', 1), "t"));
  ASSERT_NO_FATAL_FAILURE(rename(Numbered('f', 2), Numbered('f', 1)));
  ASSERT_NO_FATAL_FAILURE(rename("t", Numbered('f', 2)));
  reread_ = "100";
  const Outcome got = Update();
  EXPECT_EQ(Read("disk/md5.txt"), FreshList());
  EXPECT_EQ(got.status, 0) << got.err;
}

INSTANTIATE_TEST_SUITE_P(Table, RenameSwapTest, testing::Values(Disk::kExfat, Disk::kSshfs, Disk::kExt4),
                         [](const testing::TestParamInfo<Disk>& p) {
                           return p.param == Disk::kExfat ? "Exfat" : p.param == Disk::kSshfs ? "Sshfs" : "Ext4";
                         });

// Two exFAT disks of the same layout, in turn through the same loop device at the same place:
// the same device number, the same root, the same file IDs in the same order.
TEST_F(SlotTest, AnotherDiskInTheSameSlotSharesNothing) {
  ASSERT_NO_FATAL_FAILURE(Insert(Disk::kExfat, /*aside=*/true));
  ASSERT_NO_FATAL_FAILURE(Fill('a'));
  EXPECT_EQ(Update().status, 0);
  const std::string slot = image_->device();
  ASSERT_EQ(image_->Unmount(), "");
  ASSERT_EQ(image_->Detach(), "");

  DiskImage second;
  ASSERT_EQ(second.Make(DiskImage::Kind::kExfat, At("second.img")), "");
  ASSERT_EQ(second.Attach(slot), "") << "the first disk's loop device was taken meanwhile";
  ASSERT_EQ(second.Mount(At("disk")), "");
  ASSERT_NO_FATAL_FAILURE(Fill('n'));
  const Outcome got = Update();
  EXPECT_EQ(Read("disk/md5.txt"), FreshList());
  EXPECT_EQ(got.out, Counts(kFiles, "0.0", 0));
  EXPECT_EQ(got.status, 0);
}

}  // namespace
}  // namespace e2e
