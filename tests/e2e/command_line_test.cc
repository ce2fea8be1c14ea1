// The command line: answers, messages and exit statuses.
#include <algorithm>

#include "tests/e2e/harness.h"

namespace e2e {
namespace {

// The list is compared byte for byte, so the order counts too: a.txt comes before what the folder
// sub holds. The names left in config are compared as a whole as well, so a run that left any file
// beside md5.txt would fail, and md5.txt has no line for itself.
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
  // At most the first "{usage}" in a row is filled in, so a row can hold it only once.
  std::string err;  // "{usage}" stands for the usage line
  int status;
  std::string listed;  // the directory that gets a md5.txt, or "" for none
};

// GoogleTest calls this to show the parameter of a failing row; the rows have no names of their
// own, only indexes. The quotes tell no argument (sumwalk) from one empty argument (sumwalk '').
void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "sumwalk";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class CommandLineTest : public E2eTest, public testing::WithParamInterface<CommandCase> {};

// All three folders exist for each row, so a row's outcome depends on its arguments alone. One
// folder's name starts with a dash, which tells a folder from an option.
TEST_P(CommandLineTest, AnswersAndExitStatus) {
  const CommandCase& c = GetParam();
  Write("config/a.txt", "a");
  Write("other/b.txt", "abc");
  Write("-dir/c.txt", "a");

  std::string err = c.err;
  if (auto at = err.find("{usage}"); at != std::string::npos) err.replace(at, 7, Usage());
  ExpectOutcome(Run(c.args), c.out, c.status, err);

  // Checks both ways: the folder in `listed` must have got a list and the other two must not. For
  // "./config" "./other", config has one and other has none; with `listed` empty, none of the
  // three may.
  for (const char* dir : {"config", "other", "-dir"}) {
    EXPECT_EQ(fs::exists(At(dir) / "md5.txt"), c.listed == dir) << dir;
  }
  // The folder the programs run in gets no list either, as it would if an empty argument were
  // taken for the current folder.
  EXPECT_FALSE(fs::exists(At("md5.txt")));
}

// Here options end at the first folder: "-x" after ./config is ignored, and "--" lets "-dir" be a
// folder. Help ends with 0 though it goes to standard error, a refused option with 2, a failed
// walk with 1.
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

// The front door of sumwalk-check and sumwalk-update: help and version on standard output,
// options before or after the folder, and one way of refusing what they do not take.
struct DoorCase {
  // Chooses the program to start, and with it the name and usage line expected.
  bool update;  // else sumwalk-check
  std::vector<std::string> args;
  std::string out;  // "{version}" for a version line; a help starts with "{usage}"
  std::string err;  // "{usage}" stands for the command's usage line
  int status;
};

void PrintTo(const DoorCase& c, std::ostream* os) {
  *os << (c.update ? "sumwalk-update" : "sumwalk-check");
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

class FrontDoorTest : public E2eTest, public testing::WithParamInterface<DoorCase> {};

TEST_P(FrontDoorTest, AnswersAlike) {
  const DoorCase& c = GetParam();
  Write("config/a.txt", "a");
  ExpectOutcome(Run({"./config"}), kDone, 0);
  const std::string program = c.update ? "sumwalk-update" : "sumwalk-check";
  const std::string usage =
      c.update ? "用法：sumwalk-update [--reread=PERCENT] [--list=FILE] DIR\n" : "用法：sumwalk-check [--tsv] [--quiet] [--status] DIR [LIST]\n";
  // The cache folder lies inside the test's own tree, which keeps a record made there out of the
  // user's cache.
  const Outcome got = Finish(Start(c.args, {.env = {"XDG_CACHE_HOME=" + At("cache").string()},
                                            .program = c.update ? config.update : config.check}));
  std::string err = c.err;
  if (auto at = err.find("{usage}"); at != std::string::npos) err.replace(at, 7, usage);
  EXPECT_EQ(got.err, err);
  EXPECT_EQ(got.status, c.status);
  // A version line is held only to its start and to being one line, so a new version number needs
  // no change here.
  if (c.out == "{version}") {
    EXPECT_TRUE(got.out.starts_with(program + " ")) << got.out;
    EXPECT_EQ(std::ranges::count(got.out, '\n'), 1) << got.out;
  } else if (c.out.starts_with("{usage}")) {
    EXPECT_TRUE(got.out.starts_with(usage)) << got.out;
    // The usage line itself does not name --version, so this shows that the longer help was
    // printed.
    EXPECT_NE(got.out.find("--version"), std::string::npos) << got.out;
  } else {
    EXPECT_EQ(got.out, c.out);
  }
}

// Unlike sumwalk, these two read options after the folder as well, so "./config" "-x" is refused.
// --reread takes the next argument as its value, which is why "--reread" "./config" complains of
// the number and not of a missing folder. sumwalk-check takes a folder and a list, so its third
// argument is too many; for sumwalk-update it is the second.
INSTANTIATE_TEST_SUITE_P(
    Table, FrontDoorTest,
    testing::Values(
        DoorCase{false, {"--version"}, "{version}", "", 0},
        DoorCase{true, {"--version"}, "{version}", "", 0},
        DoorCase{false, {"--help"}, "{usage}", "", 0},
        DoorCase{true, {"--help"}, "{usage}", "", 0},
        DoorCase{true, {"./config", "-h"}, "{usage}", "", 0},
        DoorCase{false, {"./config", "--tsv"}, "summary\tsame=1\tchanged=0\tunreadable=0\tmissing=0\tnew=0\tmoved=0\tunverified=0\tconflicting=0\tdamaged=0\n", "", 0},
        DoorCase{false, {"--tsv", "--", "./config"}, "summary\tsame=1\tchanged=0\tunreadable=0\tmissing=0\tnew=0\tmoved=0\tunverified=0\tconflicting=0\tdamaged=0\n", "", 0},
        DoorCase{false, {"./config", "-x"}, "", "flag provided but not defined: -x\n{usage}", 2},
        DoorCase{true, {"./config", "-x"}, "", "flag provided but not defined: -x\n{usage}", 2},
        DoorCase{false, {"--tsv=1", "./config"}, "", "bad flag syntax: --tsv=1\n{usage}", 2},
        DoorCase{true, {"./config", "./other"}, "", "参数过多\n{usage}", 2},
        DoorCase{true, {"./config", "--reread=101"}, "", "invalid value \"101\" for flag -reread: 应为 0 到 100 的整数\n{usage}", 2},
        DoorCase{true, {"--reread", "4%", "./config"}, "", "invalid value \"4%\" for flag -reread: 应为 0 到 100 的整数\n{usage}", 2},
        DoorCase{true, {"--reread", "./config"}, "", "invalid value \"./config\" for flag -reread: 应为 0 到 100 的整数\n{usage}", 2},
        DoorCase{false, {"./config", "a", "b"}, "", "参数过多\n{usage}", 2}));

// The whole list against a golden file per platform: Windows also leaves out the list's
// name in any case. A second run over the same tree gives the same bytes.

TEST_F(E2eTest, TerminalShowsChineseAndTheRedHint) {
  Write("config/a.txt", "a");
  const Outcome hint = Run({}, {.terminal = true});
  // "\033[31m" is the terminal's code for red. Only this part is looked for, so what surrounds it
  // on a terminal is left open.
  EXPECT_NE(hint.out.find("\033[31m 请指定路径,例如：sumwalk  ./config"), std::string::npos)
      << hint.out;
  EXPECT_EQ(hint.status, 0);

  const Outcome done = Run({"./config"}, {.terminal = true});
  EXPECT_NE(done.out.find("写入md5文件完成 ：）"), std::string::npos) << done.out;
  EXPECT_EQ(done.status, 0);
}

}  // namespace
}  // namespace e2e
