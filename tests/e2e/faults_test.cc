// A list that cannot be made: the old one stays, and the tool says so.
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST_F(E2eTest, UnreadableSubdirectoryFailsTheWalkAndKeepsOldList) {
  Write("config/a.txt", "a");
  Write("config/locked/x", "a");
  Write("config/md5.txt", "old\r\n");
  Chmod("config", 0777);
  Chmod("config/locked", 0);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), kWalkFailed, 1, Why("locked", "没有权限"));
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
}

TEST_F(E2eTest, UnreadableFileIsListedWithEmptyDigest) {
  Write("config/a.txt", "a");
  Write("config/secret", "abc");
  Chmod("config", 0777);
  Chmod("config/secret", 0);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), kDone, 0, Why("secret", "没有权限"));
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"secret"}, ""));
}

TEST_F(E2eTest, ListThatCannotBeCreated) {
  Write("config/a.txt", "a");
  Chmod("config", 0555);

  ExpectOutcome(Run({"./config"}, {.as_nobody = true}), std::string("文件打开失败\n") + kWriteFailed, 1,
                Why("md5.txt", "没有权限"));
  EXPECT_EQ(Names("config"), std::vector<std::string>{"a.txt"});
}

TEST_F(E2eTest, ListThatCannotTakeThePlaceOfTheOldOne) {
  Write("config/a.txt", "a");
  Write("config/md5.txt/keep", "a");  // a directory of that name cannot be replaced by a file

  ExpectOutcome(Run({"./config"}), std::string("写入md5文件出错\n") + kWriteFailed, 1, Why("md5.txt", "是文件夹"));
  EXPECT_EQ(Names("config"), (std::vector<std::string>{"a.txt", "md5.txt"}));
  EXPECT_EQ(Names("config/md5.txt"), std::vector<std::string>{"keep"});
}

TEST_F(E2eTest, LinkPlantedAsListIsReplacedNotWrittenThrough) {
  Write("victim", "precious");
  Write("config/a.txt", "a");
  fs::create_symlink("../victim", At("config/md5.txt"));

  ExpectOutcome(Run({"./config"}), kDone, 0);

  EXPECT_EQ(Read("victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(At("config/md5.txt")));
  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA));
}


struct FullDiskCase {
  const char* name;
  bool stdout_closed;  // the messages cannot be written either
  std::string out;
  std::string reason;  // the system's text for the limit, which Wine calls a general failure
  bool said_closed = false;  // and that standard output is closed
};

void PrintTo(const FullDiskCase& c, std::ostream* os) { *os << c.name; }

class FullDiskTest : public E2eTest, public testing::WithParamInterface<FullDiskCase> {};

// A file-size limit stands for a full disk. With it, and with a closed standard output, a
// write fails and says so instead of a signal ending the tool and leaving its temporary list.
TEST_P(FullDiskTest, WriteFailingPartWayKeepsOldListAndLeavesNoTemporaryFile) {
  const FullDiskCase& c = GetParam();
  for (int i = 0; i < 400; ++i) Write("config/" + Numbered('f', i), "a");
  Write("config/md5.txt", "old\r\n");
  const std::vector<std::string> before = Names("config");

  ExpectOutcome(Run({"./config"}, {.file_size_limit = 8192, .stdout_closed = c.stdout_closed}),
                c.out, 1,
                Why("md5.txt", config.windows ? "General failure" : c.reason) + (c.said_closed ? Why("标准输出", "已关闭") : ""));
  EXPECT_EQ(Read("config/md5.txt"), "old\r\n");
  EXPECT_EQ(Names("config"), before);
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullDiskTest,
    testing::Values(FullDiskCase{"Messages", false, std::string("写入md5文件出错\n") + kWriteFailed,
                                 "File too large"},
                    FullDiskCase{"StandardOutputClosed", true, "", "File too large", true}),
    [](const testing::TestParamInfo<FullDiskCase>& p) { return p.param.name; });

}  // namespace
}  // namespace e2e
