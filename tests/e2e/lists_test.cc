// What the list holds, and in what order.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace e2e {
namespace {

// Builds trees on disk, runs sumwalk over them and compares the md5.txt it leaves with an expected
// text: a stored golden list, lines put together from path components and known digests, or the
// sums md5sum gives for the same files. The trees fix the order of the lines, the handling of
// names close to the program's own, and how links, devices and FIFOs are listed. A test makes its
// tree before the run and reads the list after it.
TEST_F(E2eTest, OrderExclusionsAndReplacedList) {
  // Near misses stand beside the names they resemble: ".tm" is one letter short of ".tmp", and
  // "md5.txt.12345678" has no ".sumwalk-" part. Names that differ in case alone need a file system
  // that tells them apart.
  for (const char* name : {"b", "A", "a", "a.txt", "z.txt", "MD5.txt", "md5.TXT", "MD5.TXT",
                           "sumwalk.exe", "sumwalk", "Sumwalk", "\xe4\xb8\xad\xe6\x96\x87.txt",
                           "~", "md5.txt.sumwalk-0123456789ab.tmp", "MD5.TXT.SUMWALK-ABCDEFGHIJKL.TMP",
                           "md5.txt.sumwalk-0123456789ab.tm", "md5.txt.12345678"}) {
    Write(std::string("config/") + name, "a");
  }
  Write("config/md5.txt", "an old list that is longer than the new one will be\r\n");
  Write("config/sub/x", "abc");
  Write("config/sub/md5.txt", "a");
  Write("config/sub/MD5.TXT", "a");
  Write("config/sub/sumwalk", "a");
  Write("config/sub/zero", "");
  Write("config/sub/md5.txt.sumwalk-zzzzzzzzzzzz.tmp", "a");
  Write("config/sub/md5.txt.d/in", "a");
  fs::create_directories(At("config/sub/empty"));

  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string first = Read("config/md5.txt");
  EXPECT_EQ(first, Golden("order"));

  // The tree now holds the first run's list; an equal second list shows that a list does not feed
  // into the next one.
  ExpectOutcome(Run({"./config"}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), first);
}

TEST_F(E2eTest, ChineseDirectoryAndNamesInUtf8ByteOrder) {
  const std::string dir = "\xe4\xb8\xad\xe6\x96\x87\xe7\x9b\xae\xe5\xbd\x95";  // 中文目录
  const std::string file = "\xe6\x96\x87\xe4\xbb\xb6.txt";                       // 文件.txt
  const std::string wide_a = "\xef\xbc\xa1";       // U+FF21, after the surrogates in UTF-16
  const std::string emoji = "\xf0\x9f\x98\x80";   // U+1F600, a surrogate pair in UTF-16
  Write(dir + "/" + file, "a");
  Write(dir + "/" + emoji, "a");
  Write(dir + "/" + wide_a + "/" + file, "abc");

  ExpectOutcome(Run({"./" + dir}), kDone, 0);

  // By bytes the names start with e6, ef and f0, so the emoji comes last. In UTF-16 units it
  // starts with d83d, below ff21, and would come before the wide A's folder.
  EXPECT_EQ(Read(dir + "/md5.txt"),
            Line({file}, kA) + Line({wide_a, file}, kAbc) + Line({emoji}, kA));
}


TEST_F(E2eTest, TrailingSeparatorKeepsLinesRelative) {
  Write("config/sub/b.txt", "abc");
  // The root already ends in a separator here, so cutting it off the paths must neither leave one
  // in front of "sub" nor take a letter from it.
  ExpectOutcome(Run({std::string("./config") + config.separator}), kDone, 0);
  EXPECT_EQ(Read("config/md5.txt"), Line({"sub", "b.txt"}, kAbc));
}

TEST_F(E2eTest, DirectoryHoldingOnlyTheListGetsEmptyList) {
  Write("config/md5.txt", "old\r\n");
  fs::create_directories(At("config/empty"));
  ExpectOutcome(Run({"./config"}), kDone, 0);
  // An empty folder gives no line and the list does not list itself, so the old text must give way
  // to zero bytes.
  EXPECT_EQ(Read("config/md5.txt"), "");
}


TEST_F(E2eTest, LinksAndSpecialFilesNeitherHangNorLoop) {
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");
  fs::create_symlink("nowhere", At("config/dangling"));
  fs::create_symlink("loop", At("config/loop"));
  fs::create_directory_symlink("sub", At("config/dirlink"));
  // Leads back to config: a walk that followed it would go round through sub/up/sub/up.
  fs::create_directory_symlink("..", At("config/sub/up"));
  fs::create_symlink("a.txt", At("config/filelink"));
  fs::create_symlink("/proc/self/mem", At("config/unreadable"));  // reads fail with EIO
  fs::create_symlink("/dev/zero", At("config/device"));  // reading it would never end
  if (!config.windows) {
    // Nobody writes to this FIFO, so a plain blocking open for reading would never return.
    ASSERT_EQ(::mkfifo(At("config/fifo").c_str(), 0644), 0);
  }

  const Outcome got = Run({"./config"});
  // Each named with why, the links to folders and devices and the FIFO counted. Wine words
  // the failed read its own way.
  if (config.windows) {
    EXPECT_EQ(got.out, kDone);
    // The three counted are device, dirlink and sub/up; the FIFO makes them four on Linux.
    EXPECT_TRUE(got.err.starts_with("unreadable：") && got.err.ends_with("\n" + NotRegular(3))) << got.err;
  } else {
    ExpectOutcome(got, kDone, 0,
                  Why("dangling", "不存在") + Why("loop", "链接循环") + Why("unreadable", "Input/output error") + NotRegular(4));
  }

  // Wine does not show links that lead nowhere, and Windows has no FIFOs.
  std::string expected = Line({"a.txt"}, kA);
  if (!config.windows) expected += Line({"dangling"}, "");
  expected += Line({"device"}, "");
  expected += Line({"dirlink"}, "");
  if (!config.windows) expected += Line({"fifo"}, "");
  expected += Line({"filelink"}, kA);
  if (!config.windows) expected += Line({"loop"}, "");
  expected += Line({"sub", "b.txt"}, kAbc) + Line({"sub", "up"}, "") + Line({"unreadable"}, "");
  EXPECT_EQ(Read("config/md5.txt"), expected);
}


// Deeper than PATH_MAX: every path is opened from the root, a name at a time where one call
// cannot take it; a link to a file there is followed, as anywhere.
TEST_F(E2eTest, TreeDeeperThanPathMax) {
  SKIP_UNDER_WINE("Windows paths end long before PATH_MAX");
  if (config.mount == "fuse") GTEST_SKIP() << "bindfs makes no path longer than PATH_MAX";
  std::vector<std::string> parts;
  int at = ::open(At("config").c_str(), O_PATH | O_DIRECTORY);
  // Twenty names of 250 bytes with their separators make 5,020 bytes, past Linux's PATH_MAX of
  // 4,096, while each name stays under the limit of 255. The calls here take one name at a time,
  // relative to the folder above.
  for (int i = 0; i < 20; ++i) {
    parts.push_back(std::string(250, static_cast<char>('a' + i)));
    ASSERT_EQ(::mkdirat(at, parts.back().c_str(), 0755), 0);
    const int next = ::openat(at, parts.back().c_str(), O_PATH | O_DIRECTORY);
    ::close(at);
    at = next;
    ASSERT_GE(at, 0);
  }
  const int file = ::openat(at, "leaf", O_WRONLY | O_CREAT, 0644);
  ASSERT_EQ(::write(file, "a", 1), 1);
  ::close(file);
  ASSERT_EQ(::symlinkat("leaf", at, "link"), 0);
  ::close(at);

  ExpectOutcome(Run({"./config"}), kDone, 0);
  parts.push_back("leaf");
  const std::string leaf = Line(parts, kA);
  parts.back() = "link";
  EXPECT_EQ(Read("config/md5.txt"), leaf + Line(parts, kA));
}

TEST_F(E2eTest, RealTreeMatchesMd5sum) {
  ASSERT_EQ(std::system(("cp -a /usr/include " + At("tree").string()).c_str()), 0);

  const Outcome run = Run({"tree"});

  std::vector<std::vector<std::string>> entries;  // components of every non-directory
  for (auto it = fs::recursive_directory_iterator(At("tree")); it != decltype(it)(); ++it) {
    if (it->is_directory() && !it->is_symlink()) continue;
    std::vector<std::string> parts;
    for (const auto& part : it->path().lexically_relative(At("tree"))) parts.push_back(part);
    // The run has already put its list into the tree, and md5.txt has no line of its own.
    if (parts.back() == "md5.txt") continue;
    if (config.windows && !fs::exists(it->path())) continue;  // Wine hides dangling links
    entries.push_back(parts);
  }
  ASSERT_GT(entries.size(), 1000u);
  // Comparing component by component puts a/b before a.h, since "a" is a prefix of "a.h". Sorting
  // whole paths would turn them round, as "." is a byte below "/".
  std::ranges::sort(entries);  // pre-order with siblings in byte order

  std::string list;
  for (const auto& parts : entries) {
    // Follows links, so a link to a file is summed too, while dangling links and links to folders
    // stay out of md5sum's input.
    if (fs::is_regular_file(At("tree") / Join(parts, '/'))) list += Join(parts, '/') + '\0';
  }
  std::ofstream(At("paths"), std::ios::binary) << list;
  ASSERT_EQ(std::system(("cd " + At("tree").string() + " && xargs -0 md5sum < ../paths > ../sums")
                            .c_str()),
            0);
  std::map<std::string, std::string> sums;
  std::istringstream in(Read("sums"));
  // A line is 32 hex digits, two more characters, then the name from index 34.
  for (std::string line; std::getline(in, line);) sums[line.substr(34)] = line.substr(0, 32);

  std::vector<std::string> expected;
  std::string said;  // of each file listed without a digest: a dangling link named, one to a folder counted
  int not_regular = 0;
  for (const auto& parts : entries) {
    auto it = sums.find(Join(parts, '/'));
    expected.push_back(Line(parts, it == sums.end() ? "" : it->second));
    if (it != sums.end()) continue;
    if (fs::is_directory(At("tree") / Join(parts, '/'))) {
      ++not_regular;
    } else {
      said += Why(P(parts), fs::exists(At("tree") / Join(parts, '/')) ? "?" : "不存在");
    }
  }
  ExpectOutcome(run, kDone, 0, said + (not_regular ? NotRegular(not_regular) : ""));
  std::vector<std::string> got;
  std::istringstream listed(Read("tree/md5.txt"));
  // getline takes off the LF but leaves the CR, so putting the LF back restores the line's bytes.
  for (std::string line; std::getline(listed, line);) got.push_back(line + "\n");
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace e2e
