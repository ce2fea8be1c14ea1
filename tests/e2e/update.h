// What the tests of sumwalk-update share: runs with a record of the test's own, the files a
// run opened, and the list sumwalk itself writes.
#pragma once

#include <algorithm>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace e2e {

// A file read within a tick of its last change is read again: trees are made, then left
// alone this long, before a run whose record is to prove them unchanged.
inline void LetTheTreeSettle() { std::this_thread::sleep_for(std::chrono::milliseconds(4500)); }

class UpdateTest : public E2eTest {
 protected:
  void SetUp() override {
    E2eTest::SetUp();
    if (config.update.empty()) GTEST_SKIP() << "no --update given";
  }

  // Runs sumwalk-update on the tree with its record kept in the test's own cache folder
  // (under Wine, in the prefix's), and the shim logging the files it opens.
  Outcome Update(RunOptions options = {}, bool logged = true) {
    options.program = config.update;
    options.warm = options.warm || warm_;
    options.env.push_back("XDG_CACHE_HOME=" + At("cache").string());
    if (!config.windows && logged) {
      options.shim = true;
      options.env.push_back("SHIM_LOG=" + At("log").string());
    }
    fs::remove(At("log"));
    return Finish(Start({"./" + tree_}, options));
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

  static std::string Counts(int read, const std::string& megabytes, int kept) {
    return std::string(kDone) + "已读 " + std::to_string(read) + " 个文件（" + megabytes + " MB），沿用 " +
           std::to_string(kept) + " 个校验值\n";
  }

  std::string tree_ = "config";  // below the test's directory
  bool warm_ = false;            // runs start as they find the page cache, in a cold suite too
};

}  // namespace e2e
