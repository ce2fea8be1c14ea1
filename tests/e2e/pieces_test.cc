// Files read in pieces, side by side in the lanes: each piece after an opening of its own that
// must find the same file, one file open at any moment.
#include "tests/e2e/harness.h"

#include <fcntl.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr std::size_t kPiece = 512 * 1024;  // as the reader reads them

// Big files among small ones, in two directories and a third of one file alone.
void MakeTree(E2eTest& test, const std::function<void(const std::string&, const std::string&)>& write) {
  (void)test;
  for (int i = 0; i < 40; ++i) {
    std::string content(i % 5 == 0 ? 3 * kPiece + static_cast<std::size_t>(i) : static_cast<std::size_t>(i * 97), 'a');
    for (std::size_t at = 0; at < content.size(); at += 1000) content[at] = static_cast<char>(at / 1000 + i);
    write("config/" + std::string(i < 20 ? "a/" : "b/") + Numbered('f', 1000 + i), content);
  }
  write("config/c/alone", std::string(5 * kPiece, 'z'));
}

class PiecesTest : public E2eTest {
 protected:
  void Tree() {
    MakeTree(*this, [this](const std::string& rel, const std::string& content) { Write(rel, content); });
  }
};

// What md5sum says of every file, as lines of the list.
std::string ListByMd5sum(const fs::path& dir, const std::vector<std::string>& files) {
  std::string list;
  for (const std::string& f : files) list += Join({f}, '/') + "|" + Md5sum(dir / f) + "\r\n";
  return list;
}

TEST_F(PiecesTest, ListsWhatMd5sumSaysWithOneFileOpenAtAnyMoment) {
  SKIP_UNDER_WINE("strace traces the Linux program");
  Tree();
  const Outcome got = Run({"./config"}, {.strace = At("trace").string()});
  ExpectOutcome(got, kDone, 0);
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) files.push_back(std::string(i < 20 ? "a/" : "b/") + Numbered('f', 1000 + i));
  files.push_back("c/alone");
  EXPECT_EQ(Read("config/md5.txt"), ListByMd5sum(At("config"), files));
  const std::string trace = Read("trace");
  ASSERT_NE(trace.find("c/alone>"), std::string::npos) << "no trace of the files' opens";
  std::string which;
  EXPECT_EQ(MostOpenAtOnce(trace, &which), 1) << which;
}

struct BetweenCase {
  const char* name;
  const char* action;  // {f} is the big file, done after its second opening
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class BetweenPiecesTest : public E2eTest, public testing::WithParamInterface<BetweenCase> {};

// A file that changes, or that another takes the place of, between two of its pieces gets no
// digest, as a file that changes while it is read.
TEST_P(BetweenPiecesTest, FileGetsTheEmptyDigest) {
  SKIP_UNDER_WINE("the shim acts on Linux opens");
  SKIP_ON_A_MOUNT("a file changed within the last minute is read whole, twice, where a lease cannot see every writer");
  const BetweenCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("config/big", std::string(3 * kPiece + 5, 'x'));
  Write("config/small", "abc");
  std::string action = c.action;
  action.replace(action.find("{f}"), 3, At("config/big").string());
  // Warm: a file not in memory on a rotational disk is read in one go, after one opening.
  ExpectOutcome(Run({"./config"}, {.shim = true, .env = {"SHIM_ON_OPEN=/config/big:2", "SHIM_DO=" + action},
                                   .warm = true}),
                kDone, 0, Why("big", "读取期间被改动"));
  ASSERT_TRUE(Read("config/big") != std::string(3 * kPiece + 5, 'x')) << "the file was not changed";
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"big"}, "") + Line({"small"}, kAbc));
}

INSTANTIATE_TEST_SUITE_P(Table, BetweenPiecesTest,
                         testing::Values(BetweenCase{"Rewritten", "rewrite {f}"},
                                         BetweenCase{"ReplacedByAnotherOfTheSameSizeAndTimes", "replace {f}"}),
                         [](const testing::TestParamInfo<BetweenCase>& p) { return p.param.name; });

// Files done wait behind a file still being read, to be listed in walk order: 300,000 empty
// ones behind one of 2 MiB. What waits is bounded, so the run stays within the README's memory
// bound: twice the list, the largest listing (its names and 8 bytes each) and 24 MiB.
TEST_F(E2eTest, FilesWaitingBehindALargeOneStayWithinTheMemoryBound) {
  SKIP_UNDER_WINE("the memory a run under Wine holds is mostly Wine's");
  if (config.mount == "fuse") GTEST_SKIP() << "300,000 files through FUSE take minutes; the reader is the same";
  constexpr int kFiles = 300000;
  Write("config/a-large", std::string(2 << 20, 'x'));
  std::uint64_t listing = 8 + std::string("a-large").size();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = Numbered('f', 100000 + i);
    const int fd = ::open(At("config/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << name;
    ::close(fd);
    listing += 8 + name.size();
  }

  // Made cold, 300,000 files take long to make so; the look-ahead keeps 512 names of a listing.
  const Outcome got = Run({"./config"}, {.no_check = true, .warm = true});
  ExpectOutcome(got, kDone, 0);
  const std::uint64_t bound = 2 * fs::file_size(At("config/md5.txt")) + listing + (24 << 20);
  EXPECT_LE(static_cast<std::uint64_t>(got.peak_kib) * 1024, bound);
}

}  // namespace
}  // namespace e2e
