// The command line: answers, messages and exit statuses.
#include "tests/e2e/harness.h"

namespace e2e {
namespace {

TEST_F(E2eTest, TypicalRun) {
  Write("config/a.txt", "a");
  Write("config/sub/b.txt", "abc");

  ExpectOutcome(Run({"./config"}), kDone, 0);

  EXPECT_EQ(Read("config/md5.txt"), Line({"a.txt"}, kA) + Line({"sub", "b.txt"}, kAbc));
  EXPECT_EQ(Names("config"), (std::vector<std::string>{"a.txt", "md5.txt", "sub"}));
}

struct CommandCase {
  std::vector<std::string> args;
  std::string out;
  std::string err;  // "{usage}" stands for the usage line
  int status;
  std::string listed;  // the directory that gets a md5.txt, or "" for none
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "sumwalk";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class CommandLineTest : public E2eTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(CommandLineTest, AnswersAndExitStatus) {
  const CommandCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("other/b.txt", "abc");
  Write("-dir/c.txt", "a");

  std::string err = c.err;
  if (auto at = err.find("{usage}"); at != std::string::npos) err.replace(at, 7, Usage());
  ExpectOutcome(Run(c.args), c.out, c.status, err);

  for (const char* dir : {"config", "other", "-dir"}) {
    EXPECT_EQ(fs::exists(At(dir) / "md5.txt"), c.listed == dir) << dir;
  }
  EXPECT_FALSE(fs::exists(At("md5.txt")));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineTest,
    testing::Values(
        CommandCase{{}, kHint, "", 0, ""},
        CommandCase{{""}, kHint, "", 0, ""},
        CommandCase{{"-h"}, "", "{usage}", 0, ""},
        CommandCase{{"-help"}, "", "{usage}", 0, ""},
        CommandCase{{"--h", "./config"}, "", "{usage}", 0, ""},
        CommandCase{{"--help"}, "", "{usage}", 0, ""},
        CommandCase{{"-v"}, "", "flag provided but not defined: -v\n{usage}", 2, ""},
        CommandCase{{"--verbose", "./config"}, "",
                    "flag provided but not defined: -verbose\n{usage}", 2, ""},
        CommandCase{{"---x"}, "", "bad flag syntax: ---x\n{usage}", 2, ""},
        CommandCase{{"./config", "-x"}, kDone, "", 0, "config"},
        CommandCase{{"./config", "./other"}, kDone, "", 0, "config"},
        CommandCase{{"--", "-dir"}, kDone, "", 0, "-dir"},
        CommandCase{{"./missing"}, kWalkFailed, Why("./missing", "不存在"), 1, ""},
        CommandCase{{"./config/a.txt"}, kWalkFailed, Why("./config/a.txt", "不是文件夹"), 1, ""}));

// The whole list against a golden file per platform: Windows also leaves out the list's
// name in any case. A second run over the same tree gives the same bytes.

TEST_F(E2eTest, TerminalShowsChineseAndTheRedHint) {
  Write("config/a.txt", "a");
  const Outcome hint = Run({}, {.terminal = true});
  EXPECT_NE(hint.out.find("\033[31m 请指定路径,例如：sumwalk  ./config"), std::string::npos)
      << hint.out;
  EXPECT_EQ(hint.status, 0);

  const Outcome done = Run({"./config"}, {.terminal = true});
  EXPECT_NE(done.out.find("写入md5文件完成 ：）"), std::string::npos) << done.out;
  EXPECT_EQ(done.status, 0);
}

}  // namespace
}  // namespace e2e
