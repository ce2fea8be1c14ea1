// What the README and the manual pages say, kept true: each row quotes the words, which the
// document must hold (lines joined, spaces as one), and makes the programs show them.
#include "tests/e2e/harness.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

#include "tests/e2e/update.h"

namespace e2e {
namespace {

// A document of the source tree, its runs of spaces and line ends as one space.
std::string Document(const std::string& name) {
  std::ifstream in(config.golden_dir / ".." / ".." / name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  std::string joined;
  for (const char c : s.str()) {
    const bool space = c == ' ' || c == '\n';
    if (space && (joined.empty() || joined.back() == ' ')) continue;
    joined.push_back(space ? ' ' : c);
  }
  return joined;
}

class ClaimTest;

struct Claim {
  const char* name;
  std::vector<std::pair<const char*, const char*>> said;  // document, words
  void (*shows)(ClaimTest& test);
};

void PrintTo(const Claim& c, std::ostream* os) { *os << c.name; }

class ClaimTest : public UpdateTest, public testing::WithParamInterface<Claim> {
 public:
  using E2eTest::At;
  using E2eTest::Chmod;
  using E2eTest::Read;
  using E2eTest::Write;
  using UpdateTest::Update;
  void SetUp() override { E2eTest::SetUp(); }
  Outcome RunIt(const std::vector<std::string>& args, const RunOptions& options) { return Run(args, options); }
  Outcome CheckIt(const std::vector<std::string>& args, const RunOptions& options) { return Check(args, options); }
  Outcome Started(const std::vector<std::string>& args, const RunOptions& options) { return Finish(Start(args, options)); }
  void Expect(const Outcome& got, const std::string& out, int status, const std::string& err) {
    ExpectOutcome(got, out, status, err);
  }
};

TEST_P(ClaimTest, HoldsAsSaid) {
  const Claim& c = GetParam();
  for (const auto& [document, words] : c.said) {
    EXPECT_NE(Document(document).find(words), std::string::npos) << document << " does not say: " << words;
  }
  c.shows(*this);
}

// sumwalk-update's counts after its second run, with the clock `ahead_ms` ahead: the file
// looks that much older (and the moments the first run took to reach it). None where the
// first run took so long that the file's age at its reading cannot be told within 4 s.
std::optional<std::string> Kept(ClaimTest& t, int ahead_ms) {
  t.Write("config/f", "a");
  struct stat st;
  EXPECT_EQ(::stat(t.At("config/f").c_str(), &st), 0);
  // The programs' own minimum age, not the tests' shorter one; warm, so that nothing stands
  // between the write and the run.
  const RunOptions ahead = {.shim = true,
                            .env = {"SHIM_CLOCK_AHEAD_MS=" + std::to_string(ahead_ms), "SUMWALK_TEST_MIN_AGE_MS="},
                            .warm = true};
  EXPECT_EQ(t.Update(ahead, false).status, 0);
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  const double taken = static_cast<double>(now.tv_sec - st.st_ctim.tv_sec) + (now.tv_nsec - st.st_ctim.tv_nsec) / 1e9;
  const Outcome again = t.Update(ahead, false);
  EXPECT_EQ(again.status, 0);
  fs::remove_all(t.At("cache"));
  if (ahead_ms < 4000 && ahead_ms / 1000.0 + taken >= 3.9) return std::nullopt;
  return again.out;
}

const Claim kClaims[] = {
    // A digest is kept only for a file that had not changed within four seconds before it
    // was read: two seconds (and the moments the run takes to reach it) is too recent, five
    // is not.
    {"ReadAgainWithinFourSeconds",
     {{"README.md", "had not changed within four seconds"}, {"packaging/sumwalk-update.1", "within four seconds"}},
     [](ClaimTest& t) {
       SKIP_UNDER_WINE("the shim sets the clock of Linux programs");
       SKIP_ON_A_MOUNT("a record proves nothing where the mount names no volume");
       // A loaded machine may take the first run long enough to reach the file: made again.
       std::optional<std::string> recent;
       for (int i = 0; i < 10 && !recent; ++i) recent = Kept(t, 2000);
       ASSERT_TRUE(recent) << "no first run reached the file within two seconds of its change";
       EXPECT_EQ(*recent, std::string(kDone) + "已读 1 个文件（0.0 MB，其中重读 0 个），沿用 0 个校验值\n");
       EXPECT_EQ(Kept(t, 5000), std::string(kDone) + "已读 0 个文件（0.0 MB，其中重读 0 个），沿用 1 个校验值\n");
     }},
    // A record past twice its last whole writing and 4 Mi entries of 88 bytes is set aside
    // unread; one at that bound is read.
    {"RecordSetAsidePast352MiB",
     {{"README.md", "one larger than twice its last whole writing plus 4 Mi entries (352 MiB)"},
      {"packaging/sumwalk-update.1", "twice its last whole writing plus 4 Mi entries (352 MiB)"}},
     [](ClaimTest& t) {
       SKIP_UNDER_WINE("the record of a Windows program lives in Wine's prefix");
       SKIP_ON_A_MOUNT("a record proves nothing where the mount names no volume");
       t.Write("config/f", "a");
       ASSERT_EQ(t.Update({}, false).status, 0);
       fs::path record;
       for (const auto& e : fs::directory_iterator(t.At("cache/sumwalk"))) record = e.path();
       const std::uintmax_t header = fs::file_size(record) - 88;  // and one entry
       const std::uintmax_t bound = header + 88 * (2 * 1 + (std::uintmax_t{4} << 20));
       for (const bool past : {false, true}) {
         SCOPED_TRACE(past ? "past the bound" : "at the bound");
         ASSERT_EQ(::truncate(record.c_str(), static_cast<off_t>(bound + (past ? 1 : 0))), 0);  // sparse
         const Outcome got = t.Update({}, false);
         EXPECT_EQ(got.status, 0);
         EXPECT_EQ(got.err.find("读取记录远大于这棵目录树所需"), past ? 0u : std::string::npos) << got.err;
         if (!past) {
           ASSERT_EQ(::truncate(record.c_str(), static_cast<off_t>(header + 88)), 0);
         }
       }
     }},
    // The walk opens nothing outside the tree but the file a link to a file leads to.
    {"NothingOutsideButWhatALinkToAFileLeadsTo",
     {{"README.md", "Nothing outside the tree is opened but what a symbolic link to a file leads to"},
      {"packaging/sumwalk.1", "Nothing outside the tree is opened but what a symbolic link to a file leads to"}},
     [](ClaimTest& t) {
       SKIP_UNDER_WINE("the shim logs the opens of Linux programs");
       t.Write("config/a", "a");
       t.Write("outside/target", "abc");
       t.Write("outside/folder/secret", "x");
       fs::create_symlink(t.At("outside/target"), t.At("config/to-file"));
       fs::create_directory_symlink(t.At("outside/folder"), t.At("config/to-folder"));
       t.Expect(t.RunIt({"./config"}, {.shim = true, .env = {"SHIM_LOG=" + t.At("log").string()}}), kDone, 0,
                NotRegular(1));
       EXPECT_NE(t.Read("log").find("opened " + t.At("outside/target").string() + "\n"), std::string::npos)
           << "the link to a file was not followed\n" << t.Read("log");
       std::istringstream log(t.Read("log"));
       for (std::string line; std::getline(log, line);) {
         if (!line.starts_with("opened ") || line.starts_with("opened " + t.At("config").string())) continue;
         EXPECT_EQ(line, "opened " + t.At("outside/target").string());
       }
     }},
    // What the list holds below a folder that cannot be looked into comes where the walk
    // would have found it: after what came before, before what comes after.
    {"FindingsInWalkOrder",
     {{"README.md", "and so do the files the list holds below a folder that cannot be looked into, right after that "
                    "folder's line on standard error"},
      {"packaging/sumwalk-check.1", "and so do the files listed below a folder that cannot be looked into"}},
     [](ClaimTest& t) {
       SKIP_UNDER_WINE("permissions as nobody are Linux's");
       t.Write("config/a", "a");
       t.Write("config/m/x", "a");
       t.Write("config/z", "a");
       ASSERT_EQ(t.RunIt({"./config"}, {}).status, 0);
       t.Write("config/a", "changed");
       t.Write("config/z", "changed");
       t.Chmod("config", 0777);
       t.Chmod("config/m", 0);
       t.Expect(t.CheckIt({"./config"}, {.as_nobody = true}),
                "已更改：a\n无法读取：m/x：没有权限\n已更改：z\n" + Summary(0, 2, 1, 0, 0, 0), 2, Why("m", "没有权限"));
       t.Chmod("config/m", 0755);
     }},
    // A standard output that does not take a message: said on standard error, and the run's
    // status is trouble's, whether it is full, a pipe whose reader is gone, or not open.
    {"StandardOutputThatTakesNothing",
     {{"README.md", "says so on standard error (`标准输出：磁盘已满`, `标准输出：已关闭`) and ends with status 1 "
                    "(`sumwalk-check`: 2"},
      {"packaging/sumwalk.1", "standard output that does not take a message"}},
     [](ClaimTest& t) {
       t.Write("config/a", "a");
       ASSERT_EQ(t.RunIt({"./config"}, {}).status, 0);
       struct Way {
         const char* name;
         RunOptions options;
         const char* reason;
       };
       const Way ways[] = {{"full", {.stdout_file = "/dev/full"}, "磁盘已满"},
                           {"closed pipe", {.stdout_closed = true}, "已关闭"},
                           {"not open", {.stdout_not_open = true}, "已关闭"}};
       for (const Way& way : ways) {
         for (const auto& [program, status] :
              {std::pair{config.sumwalk, 1}, std::pair{config.update, 1}, std::pair{config.check, 2}}) {
           SCOPED_TRACE(std::string(way.name) + " " + program);
           if (config.windows && std::string_view(way.name) == "full") continue;  // Wine has no /dev/full of its own
           RunOptions options = way.options;
           options.program = program;
           options.env = {"XDG_CACHE_HOME=" + t.At("cache").string()};
           t.Expect(t.Started({"./config"}, options), "", status, Why("标准输出", way.reason));
         }
       }
       EXPECT_EQ(t.Read("config/md5.txt"), "a|" + std::string(kA) + "\r\n") << "the list is written all the same";
     }},
};

INSTANTIATE_TEST_SUITE_P(Table, ClaimTest, testing::ValuesIn(kClaims),
                         [](const testing::TestParamInfo<Claim>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace e2e
