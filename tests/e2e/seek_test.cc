// A spinning disk: the seek model serves an ext4 image, one request at a time, each charged
// its seek, half a turn and the transfer, through a loop device that reads it with direct I/O
// and reports itself rotational. Its files were written in an order unrelated to their names.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace e2e {
namespace {

class SeekDiskTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    SKIP_UNDER_WINE("the disk order is the Linux disk's");
    SKIP_ON_A_MOUNT("the test mounts a disk of its own at config");
    if (!config.cold) GTEST_SKIP() << "a disk that seeks is a cold tree's case";
    ASSERT_EQ(::geteuid(), 0u) << "run as root: only root makes loop devices and mounts";
    ASSERT_FALSE(config.seekdisk.empty()) << "no seek model: tests/seek_model.cc is built where "
                                             "FUSE's development files (libfuse3-dev) are";
    ASSERT_EQ(image_.Make(DiskImage::Kind::kExt4, At("back.img"), 256), "");
    ASSERT_EQ(image_.Attach(), "");
    ASSERT_EQ(image_.Mount(At("config")), "");
    // Written in a shuffled order, each of 128-256 KiB (larger than ext4 packs together), with
    // larger files of another folder between them (space taken, not written), so that any two
    // files are a seek apart.
    std::mt19937 pick(46);
    std::vector<std::string> names;
    for (int i = 0; i < kFiles; ++i) names.push_back("d" + std::to_string(i % 3) + "/" + Numbered('f', i));
    std::ranges::shuffle(names, pick);
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::size_t size = (128 << 10) + pick() % (128 << 10);
      Write("config/tree/" + names[i], std::string(size, static_cast<char>('a' + i % 26)));
      // Its blocks taken now, before the space after it.
      const int written = ::open(At("config/tree/" + names[i]).c_str(), O_RDONLY);
      ASSERT_GE(written, 0);
      ASSERT_EQ(::fsync(written), 0);
      ::close(written);
      Write("config/other/" + Numbered('g', static_cast<int>(i)), "");
      const int filler = ::open(At("config/other/" + Numbered('g', static_cast<int>(i))).c_str(), O_WRONLY);
      ASSERT_GE(filler, 0);
      ASSERT_EQ(::posix_fallocate(filler, 0, 2 << 20), 0);
      ::close(filler);
    }
    Write("config/tree/d1/large", std::string(3 << 20, 'l'));
    ::sync();
    ASSERT_EQ(image_.Unmount(), "");
    ASSERT_EQ(image_.Detach(), "");

    fs::create_directories(At("sd"));
    model_ = ::fork();
    if (model_ == 0) {
      ::execl(config.seekdisk.c_str(), config.seekdisk.c_str(), At("back.img").c_str(), At("sd").c_str(), "-f",
              "-s", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ASSERT_GT(model_, 0);
    for (int i = 0; i < 500 && !fs::exists(At("sd/disk.img")); ++i) ::usleep(10000);
    ASSERT_TRUE(fs::exists(At("sd/disk.img"))) << "the seek model never served its disk";
    std::string said;
    ASSERT_EQ(Shell("losetup -f --show --direct-io=on " + At("sd/disk.img").string(), &said), 0) << said;
    device_ = said.substr(0, said.find('\n'));
    const std::string rotational = "/sys/block/" + device_.substr(5) + "/queue/rotational";
    std::ofstream(rotational) << 1;
    ASSERT_EQ(Read(rotational), "1\n") << "the loop device does not report itself rotational";
    ASSERT_NO_FATAL_FAILURE(Remount());
  }

  void TearDown() override {
    if (mounted_) Shell("umount " + At("config").string());
    if (!device_.empty()) Shell("losetup -d " + device_);
    if (model_ > 0) {
      Shell("fusermount -u " + At("sd").string());
      ::kill(model_, SIGTERM);
      ::waitpid(model_, nullptr, 0);
    }
    E2eTest::TearDown();
  }

  // Mounted again: nothing of the disk is in memory then.
  void Remount() {
    if (mounted_) {
      ASSERT_EQ(Shell("umount " + At("config").string()), 0);
    }
    mounted_ = false;
    std::string said;
    ASSERT_EQ(Shell("mount " + device_ + " " + At("config").string(), &said), 0) << said;
    mounted_ = true;
  }

  // The files of the tree as the run first opened them, each once.
  std::vector<std::string> FirstOpenings(const std::string& log) const {
    std::vector<std::string> paths;
    const std::string prefix = "opened " + At("config/tree/").string();
    for (std::size_t at = 0; (at = log.find(prefix, at)) != std::string::npos;) {
      const std::size_t end = log.find('\n', at);
      std::string path = log.substr(at + 7, end - at - 7);
      if (std::ranges::find(paths, path) == paths.end() && !path.ends_with("md5.txt") && fs::is_regular_file(path)) {
        paths.push_back(path);
      }
      at = end;
    }
    return paths;
  }

  Outcome Logged(const std::string& log) {
    return Run({"./config/tree"},
               {.shim = true, .env = {"SHIM_LOG=" + At(log).string()}, .no_check = true, .warm = true});
  }

  static constexpr int kFiles = 60;
  DiskImage image_;
  pid_t model_ = -1;
  std::string device_;
  bool mounted_ = false;
};

// Cold, the files are read in the order of their inode numbers, where the disk holds them,
// once the first reads have shown that it seeks; the list is the one a warm run makes, in the
// walk's order, and the large file is read in one opening, as one stream. Warm, nothing
// waits for the disk, and the files are read in walk order.
TEST_F(SeekDiskTest, ColdFilesAreReadWhereTheDiskHoldsThemAndListedInWalkOrder) {
  ExpectOutcome(Logged("cold.log"), kDone, 0);
  const std::string cold = Read("config/tree/md5.txt");
  ExpectOutcome(Logged("warm.log"), kDone, 0);
  EXPECT_EQ(Read("config/tree/md5.txt"), cold) << "a cold run listed otherwise than a warm one";
  ASSERT_EQ(std::ranges::count(cold, '\n'), kFiles + 1) << cold;
  EXPECT_NE(cold.find(Line({"d1", "large"}, Md5sum(At("config/tree/d1/large")))), std::string::npos) << cold;

  const std::vector<std::string> opened = FirstOpenings(Read("cold.log"));
  ASSERT_EQ(opened.size(), static_cast<std::size_t>(kFiles + 1)) << Read("cold.log");
  const auto inode = [](const std::string& path) {
    struct stat st;
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_ino;
  };
  // The first files, whose reads tell that the disk seeks, in walk order; the rest, the most
  // of them, in the disk's order.
  std::size_t sorted = 1;
  while (sorted < opened.size() && inode(opened[opened.size() - sorted - 1]) < inode(opened[opened.size() - sorted])) {
    ++sorted;
  }
  std::string order;
  for (const std::string& path : opened) {
    order += path.substr(path.find("tree/")) + " " + std::to_string(inode(path)) + "\n";
  }
  EXPECT_GE(sorted, opened.size() / 2) << "not read in the order of their inode numbers:\n" << order;
  std::vector<std::string> walked = opened;
  std::ranges::sort(walked);
  EXPECT_NE(opened, walked) << "read in walk order: the fault (names unrelated to the disk's order) was not made";
  EXPECT_EQ(Count(Read("cold.log"), "opened " + At("config/tree/d1/large").string() + "\n"), 1u)
      << "a large file on a disk that seeks was opened for each piece";

  EXPECT_EQ(FirstOpenings(Read("warm.log")), walked) << "a warm run was read out of walk order";
}

}  // namespace
}  // namespace e2e
