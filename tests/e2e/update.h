// What the tests of sumwalk-update share: runs with a record of the test's own, the files a
// run opened, and the list sumwalk itself writes.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

class UpdateTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (config.update.empty()) GTEST_SKIP() << "no --update given";
  }

  // Runs sumwalk-update on the tree with its record kept in the test's own cache folder
  // (under Wine, in the prefix's), reading again the share reread_ of what it proves, and the
  // shim logging the files it opens.
  Outcome Update(RunOptions options = {}, bool logged = true) {
    options.program = config.update;
    options.warm = options.warm || warm_;
    options.env.push_back("XDG_CACHE_HOME=" + At("cache").string());
    if (!config.windows && logged) {
      options.shim = true;
      options.env.push_back("SHIM_LOG=" + At("log").string());
    }
    fs::remove(At("log"));
    std::vector<std::string> args = {"./" + tree_};
    if (!reread_.empty()) args.insert(args.begin(), "--reread=" + reread_);
    if (!list_.empty()) args.insert(args.begin(), "--list=" + list_);
    return Finish(Start(args, options));
  }

  // The files below the tree that the last run opened, as paths below it.
  std::vector<std::string> Opened() const {
    std::vector<std::string> opened;
    std::istringstream log(Read("log"));
    const std::string prefix = "opened " + At(tree_).string() + "/";
    for (std::string line; std::getline(log, line);) {
      if (!line.starts_with(prefix) || line.ends_with(".tmp") || line.find("md5.txt") != std::string::npos) continue;
      const std::string file = line.substr(prefix.size());
      if (!fs::is_directory(At(tree_ + "/" + file))) opened.push_back(file);
    }
    std::ranges::sort(opened);
    opened.erase(std::unique(opened.begin(), opened.end()), opened.end());
    return opened;
  }

  // What sumwalk itself lists now.
  std::string FreshList() {
    const std::string list = tree_ + "/md5.txt";
    const std::string kept = Read(list);
    EXPECT_EQ(Run({"./" + tree_}, {.no_check = true, .warm = warm_}).status, 0);
    const std::string fresh = Read(list);
    Write(list, kept);
    return fresh;
  }

  static std::string Counts(int read, const std::string& megabytes, int kept, int again = 0) {
    return std::string(kDone) + "已读 " + std::to_string(read) + " 个文件（" + megabytes + " MB，其中重读 " +
           std::to_string(again) + " 个），沿用 " + std::to_string(kept) + " 个校验值\n";
  }

  std::string tree_ = "config";  // below the test's directory
  bool warm_ = false;            // runs start as they find the page cache, in a cold suite too
  // Percent, none so that what is read tells what changed; empty for the default.
  std::string reread_ = "0";
  std::string list_;  // where the list is kept, if not in the tree (below the test's directory)
};

enum class Disk { kExfat, kFat, kSshfs, kExt4 };

// A test of sumwalk-update on a disk of its own, mounted at disk/: an image on a loop device
// through exfat-fuse, fusefat or the kernel's ext4, or a folder of this machine through sshfs
// to a server on 127.0.0.1.
class DiskTest : public UpdateTest {
 protected:
  void SetUp() override {
    UpdateTest::SetUp();
    if (IsSkipped()) return;
    SKIP_UNDER_WINE("Wine tells every Unix file system as NTFS, whose file IDs last");
    tree_ = "disk";
    warm_ = true;  // the page cache of a FUSE mount is its daemon's
  }
  void TearDown() override {
    LetGo();
    if (sshfs_) SshServer::Unmount(At("disk"));
    image_.reset();
    UpdateTest::TearDown();
  }

  // Makes a disk of that kind and mounts it at disk/.
  // aside: on a loop device that stays free once detached (DiskImage::AttachAside).
  void Insert(Disk disk, bool aside = false) {
    disk_ = disk;
    if (disk == Disk::kSshfs) {
      fs::create_directories(At("server"));
      ASSERT_EQ(SshServer::Mount(At("server"), At("disk")), "");
      sshfs_ = true;
      return;
    }
    const DiskImage::Kind kind = disk == Disk::kExfat ? DiskImage::Kind::kExfat
                                 : disk == Disk::kFat ? DiskImage::Kind::kFat
                                                      : DiskImage::Kind::kExt4;
    image_ = std::make_unique<DiskImage>();
    ASSERT_EQ(image_->Make(kind, At("disk.img")), "");
    ASSERT_EQ(aside ? image_->AttachAside() : image_->Attach(), "");
    ASSERT_EQ(image_->Mount(At("disk")), "");
  }

  // Holds every file below disk/ until LetGo, where a file's number is handed out as it is
  // looked up (FUSE file systems but ext4): the kernel forgets an inode that nothing holds (when
  // memory runs short, or another program drops the caches), and the file then gets another
  // number, which is another file to the record. This keeps them as a busy system may not.
  void Hold() {
    LetGo();
    if (disk_ == Disk::kExt4) return;
    for (const auto& e : fs::recursive_directory_iterator(At("disk"))) {
      if (!e.is_regular_file()) continue;
      held_.push_back(::open(e.path().c_str(), O_PATH | O_CLOEXEC));
      ASSERT_GE(held_.back(), 0) << e.path();
    }
  }
  void LetGo() {
    for (const int fd : held_) ::close(fd);
    held_.clear();
  }

  // Takes it out and puts it in again, in the same slot.
  void Reinsert() {
    LetGo();
    if (disk_ == Disk::kSshfs) {
      ASSERT_EQ(SshServer::Unmount(At("disk")), "");
      ASSERT_EQ(SshServer::Mount(At("server"), At("disk")), "");
    } else {
      ASSERT_EQ(image_->Unmount(), "");
      ASSERT_EQ(image_->Mount(At("disk")), "");
    }
  }

  // What a run says of a disk whose change time copies the modification time, a file system
  // of that type: on two lines, as the test's path makes one wider than 80 columns.
  std::string Untimed(const std::string& type) const {
    return "注意：" + At("disk").string() + "（" + type +
           "） 上文件的更改时间与修改时间相同，\n大小不变而修改时间被改回的改动无法察觉\n";
  }

  Disk disk_ = Disk::kExt4;
  std::unique_ptr<DiskImage> image_;
  bool sshfs_ = false;
  std::vector<int> held_;  // descriptors of Hold
};

}  // namespace e2e
