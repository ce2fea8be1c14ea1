/*
 * Runs ScanArgs over a table of command lines with no flags defined, then over a few separate
 * ones, and compares the outcome with what is expected. Each table row becomes a test of its own,
 * in which Scans puts a program name before the row's arguments.
 */
#include "platform/flags.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace {

struct Case {
  std::vector<std::string> args;  // after the program name
  std::optional<int> exit_status;
  std::string stderr_text;
  std::vector<std::string> positional;
  bool slash_question_is_help = false;  // as on Windows
};

// GoogleTest finds this overload by its argument type and uses it to describe a row; the quotes
// make an empty argument visible.
void PrintTo(const Case& c, std::ostream* os) {
  *os << "args:";
  for (const std::string& arg : c.args) *os << " '" << arg << "'";
}

// Must name the same program as the first argument in Scans, because the scanner repeats it in the
// usage line.
constexpr char kUsage[] = "Usage of /usr/bin/sumwalk:\n";

class ScanArgsTest : public testing::TestWithParam<Case> {};

TEST_P(ScanArgsTest, Scans) {
  const Case& c = GetParam();
  std::vector<std::string> args = {"/usr/bin/sumwalk"};
  args.insert(args.end(), c.args.begin(), c.args.end());

  // With no flags defined, any option but help is an error. The slash setting is passed
  // explicitly, so that the rows do not depend on the platform's default.
  const ScanResult r = ScanArgs(args, {}, c.slash_question_is_help);

  EXPECT_EQ(r.exit_status, c.exit_status);
  EXPECT_EQ(r.stderr_text, c.stderr_text);
  // The positional span points into args, which must still be alive here; the copy makes it
  // comparable with a vector.
  EXPECT_EQ(std::vector<std::string>(r.positional.begin(), r.positional.end()), c.positional);
}

// A row gives arguments, status, message, positional arguments and the slash setting. In "-x=="
// the name is cut at its first '=', leaving "x", which is undefined. In "---x" two dashes come off
// and the name still starts with one, so the syntax is bad.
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
  const std::vector<std::string> args = {"sumwalk-check", "--tsv", "-tsv", "dir", "--tsv"};
  const ScanResult r = ScanArgs(args, kFlags);
  EXPECT_EQ(r.exit_status, std::nullopt);
  // One dash or two give the same name, and a repeated flag is recorded again; the "--tsv" after
  // "dir" is no longer scanned.
  EXPECT_EQ(r.flags, (std::vector<std::string_view>{"tsv", "tsv"}));
  EXPECT_EQ(std::vector<std::string>(r.positional.begin(), r.positional.end()),
            (std::vector<std::string>{"dir", "--tsv"}));
  // The name is defined, so the value is what makes this a syntax error and not an unknown flag.
  const std::vector<std::string> valued = {"sumwalk-check", "--tsv=1", "dir"};
  EXPECT_EQ(ScanArgs(valued, kFlags).stderr_text, "bad flag syntax: --tsv=1\nUsage of sumwalk-check:\n");
}

TEST(ScanArgs, UsageNamesProgramAsReceived) {
  const std::vector<std::string> args = {"sumwalk", "-h"};
  EXPECT_EQ(ScanArgs(args).stderr_text, "Usage of sumwalk:\n");
}

}  // namespace
}  // namespace platform
