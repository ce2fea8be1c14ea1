/*
 * Checks the two command-line scanners against tables of argument lists and the results they must
 * give. Each parameterised test puts a program path in front of a row's arguments, scans the whole
 * and compares exit status, text and leftover arguments with the row. The first scanner leaves
 * everything from the first positional argument on as it stands; the second goes on finding
 * options after it and pairs them with their values.
 */
#include "front/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace front {
namespace {

struct Case {
  std::vector<std::string> args;  // after the program name
  std::optional<int> exit_status;
  std::string stderr_text;
  std::vector<std::string> positional;
  // Fixed here, since the scanner's own default depends on the platform; a row that omits it means
  // the same everywhere.
  bool slash_question_is_help = false;  // as on Windows
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// The quotes keep an empty argument visible in a failure: `args: ''`.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

constexpr char kUsage[] = "Usage of /usr/bin/sumwalk:\n";

class ScanArgsTest : public testing::TestWithParam<Case> {};

TEST_P(ScanArgsTest, Scans) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"/usr/bin/sumwalk"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  // The result's positional arguments are a span, which owns nothing, so `args` must outlive `r`.
  const ScanResult r = ScanArgs(args, {}, c.slash_question_is_help);

  EXPECT_EQ(r.exit_status, c.exit_status);
  EXPECT_EQ(r.stderr_text, c.stderr_text);
  // std::span has no operator==, hence the copy into a vector.
  EXPECT_EQ(std::vector<std::string>(r.positional.begin(), r.positional.end()), c.positional);
}

// An undefined flag is reported by its bare name behind one dash: `--verbose` becomes `-verbose`,
// and `-x==` is cut at the first `=` to `-x`. A syntax error quotes the argument whole, as in
// `---x`. Help wins even with a value attached, as `-help=no` shows.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanArgsTest,
    testing::Values(
        Case{{}, std::nullopt, "", {}},
        Case{{"dir"}, std::nullopt, "", {"dir"}},
        Case{{""}, std::nullopt, "", {""}},
        Case{{"-"}, std::nullopt, "", {"-"}},
        Case{{"a", "b"}, std::nullopt, "", {"a", "b"}},
        // Scanning stops at the first positional argument.
        Case{{"dir", "-x"}, std::nullopt, "", {"dir", "-x"}},
        Case{{"--"}, std::nullopt, "", {}},
        Case{{"--", "-dir"}, std::nullopt, "", {"-dir"}},
        Case{{"--", "--"}, std::nullopt, "", {"--"}},
        Case{{"-h"}, 0, kUsage, {}},
        Case{{"-help"}, 0, kUsage, {}},
        Case{{"--h"}, 0, kUsage, {}},
        Case{{"--help"}, 0, kUsage, {}},
        Case{{"-help=no", "dir"}, 0, kUsage, {}},
        Case{{"/?"}, 0, kUsage, {}, true},
        Case{{"/?", "dir"}, 0, kUsage, {}, true},
        Case{{"--", "/?"}, std::nullopt, "", {"/?"}, true},
        Case{{"/?"}, std::nullopt, "", {"/?"}, false},  // a path on Linux
        Case{{"-v"}, 2, std::string("flag provided but not defined: -v\n") + kUsage, {}},
        Case{{"--verbose", "dir"}, 2,
             std::string("flag provided but not defined: -verbose\n") + kUsage, {}},
        Case{{"-x=1"}, 2, std::string("flag provided but not defined: -x\n") + kUsage, {}},
        Case{{"-x=="}, 2, std::string("flag provided but not defined: -x\n") + kUsage, {}},
        Case{{"-hh"}, 2, std::string("flag provided but not defined: -hh\n") + kUsage, {}},
        Case{{"-H"}, 2, std::string("flag provided but not defined: -H\n") + kUsage, {}},
        Case{{"---x"}, 2, std::string("bad flag syntax: ---x\n") + kUsage, {}},
        Case{{"-=x"}, 2, std::string("bad flag syntax: -=x\n") + kUsage, {}},
        Case{{"--=x"}, 2, std::string("bad flag syntax: --=x\n") + kUsage, {}},
        Case{{"-="}, 2, std::string("bad flag syntax: -=\n") + kUsage, {}},
        Case{{"---"}, 2, std::string("bad flag syntax: ---\n") + kUsage, {}},
        // What an argument holds is shown inert.
        Case{{"-\033[2J"}, 2, std::string("flag provided but not defined: -\\x1b[2J\n") + kUsage, {}},
        Case{{"---\033"}, 2, std::string("bad flag syntax: ---\\x1b\n") + kUsage, {}}));

TEST(ScanArgs, TakesTheFlagsDefinedBeforeThePositionalArguments) {
  const std::string_view kFlags[] = {"tsv"};
  // The two spellings before `dir` both count, so the name is recorded twice; the `--tsv` after
  // `dir` stays positional.
  const std::vector<std::string> args = {"sumwalk-check", "--tsv", "-tsv", "dir", "--tsv"};
  const ScanResult r = ScanArgs(args, kFlags);
  EXPECT_EQ(r.exit_status, std::nullopt);
  EXPECT_EQ(r.flags, (std::vector<std::string_view>{"tsv", "tsv"}));
  EXPECT_EQ(std::vector<std::string>(r.positional.begin(), r.positional.end()),
            (std::vector<std::string>{"dir", "--tsv"}));
  // A defined flag given a value is a syntax error, whereas the undefined `-x=1` in the table is
  // reported as not defined.
  const std::vector<std::string> valued = {"sumwalk-check", "--tsv=1", "dir"};
  EXPECT_EQ(ScanArgs(valued, kFlags).stderr_text, "bad flag syntax: --tsv=1\nUsage of sumwalk-check:\n");
}

TEST(ScanArgs, UsageNamesProgramAsReceived) {
  const std::vector<std::string> args = {"sumwalk", "-h"};
  EXPECT_EQ(ScanArgs(args).stderr_text, "Usage of sumwalk:\n");
}

struct CommandCase {
  std::vector<std::string> args;  // after the program name
  std::optional<int> exit_status;
  std::string out;
  std::string err;
  std::vector<std::string> positional;
  // Compared in the order given, repeats included; an option that takes no value is paired with an
  // empty string.
  std::vector<std::pair<std::string_view, std::string>> options = {};
};

void PrintTo(const CommandCase& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

constexpr Option kCommandOptions[] = {{"tsv"}, {"share", true}};
// With at most two positional arguments, `a b` would pass and the row `a b c` ends with status 2.
constexpr Command kCommand = {.program = "tool",
                              .usage = "usage: tool DIR\n",
                              .help = "help\n",
                              .options = kCommandOptions,
                              .most_positional = 2};
constexpr char kCommandUsage[] = "usage: tool DIR\n";

class ScanCommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(ScanCommandTest, Scans) {
  const CommandCase& c = GetParam();
  std::vector<std::string> args = {"/usr/bin/tool"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  // Passed explicitly so that the `/?` rows give the same result on every platform.
  const CommandScan r = ScanCommand(kCommand, args, /*slash_question_is_help=*/true);

  EXPECT_EQ(r.exit_status, c.exit_status);
  EXPECT_EQ(r.stdout_text, c.out);
  EXPECT_EQ(r.stderr_text, c.err);
  // Once the scan has ended the process, the parsed line is not compared: the row `d --help`
  // expects no positional argument although `d` came first.
  if (!r.exit_status) {
    EXPECT_EQ(r.line.positional, c.positional);
    EXPECT_EQ(r.line.options, c.options);
  }
}

// An option that takes a value consumes the next argument whatever it looks like, so `--share
// --tsv` gives share the value `--tsv`. With nothing after it, `--share` is a mistake.
// SUMWALK_VERSION is joined to its neighbours at compile time, so it must be defined as a string
// literal.
INSTANTIATE_TEST_SUITE_P(
    Table, ScanCommandTest,
    testing::Values(
        CommandCase{{}, std::nullopt, "", "", {}},
        // Options before, between and after the positional arguments.
        CommandCase{{"--tsv", "d", "-share=5", "l", "--share", "7"}, std::nullopt, "", "", {"d", "l"},
                    {{"tsv", ""}, {"share", "5"}, {"share", "7"}}},
        CommandCase{{"d", "-"}, std::nullopt, "", "", {"d", "-"}},
        // After "--" nothing is an option.
        CommandCase{{"d", "--", "--tsv"}, std::nullopt, "", "", {"d", "--tsv"}},
        CommandCase{{"--share", "--tsv"}, std::nullopt, "", "", {}, {{"share", "--tsv"}}},
        CommandCase{{"d", "--help"}, 0, "usage: tool DIR\nhelp\n", "", {}},
        CommandCase{{"-h"}, 0, "usage: tool DIR\nhelp\n", "", {}},
        CommandCase{{"/?"}, 0, "usage: tool DIR\nhelp\n", "", {}},
        CommandCase{{"--", "/?"}, std::nullopt, "", "", {"/?"}},
        CommandCase{{"d", "--version"}, 0, "tool " SUMWALK_VERSION "\n", "", {}},
        CommandCase{{"d", "-x"}, 2, "", std::string("flag provided but not defined: -x\n") + kCommandUsage, {}},
        CommandCase{{"--tsv=1"}, 2, "", std::string("bad flag syntax: --tsv=1\n") + kCommandUsage, {}},
        CommandCase{{"---"}, 2, "", std::string("bad flag syntax: ---\n") + kCommandUsage, {}},
        CommandCase{{"d", "--share"}, 2, "", std::string("flag needs an argument: -share\n") + kCommandUsage, {}},
        CommandCase{{"a", "b", "c"}, 2, "", std::string("参数过多\n") + kCommandUsage, {}},
        CommandCase{{"-\033[2J"}, 2, "", std::string("flag provided but not defined: -\\x1b[2J\n") + kCommandUsage,
                    {}}));

}  // namespace
}  // namespace front
