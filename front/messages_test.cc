// Every line the programs print in their own words fits front::kLineColumns, a CJK character
// two: each message and help text, made as the programs make it, with a short path where
// one goes and counts as wide as ten digits (ten billion files).
#include "front/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "check/list_reader.h"
#include "check/report.h"
#include "front/flags.h"
#include "front/help.h"
#include "front/reasons.h"
#include "platform/disk.h"
#include "platform/errors.h"
#include "text/columns.h"

namespace front {
namespace {

// Times 1'000'000, as the ReadCounts case uses it, this is just under 10^16 and still fits 64
// bits; divided by 1e6 again it prints ten digits before the decimal point.
constexpr std::uint64_t kWide = 9'999'999'999;

// A list in memory, read at once.
class TextList final : public platform::ListFile {
 public:
  explicit TextList(std::string text) : text_(std::move(text)) {}
  platform::Result<std::size_t> Read(std::span<char> into) override {
    // n is capped by what is left, so at_ never passes the end and the subtraction cannot wrap.
    // Once the text is used up n is 0, and the read returns 0 bytes.
    const std::size_t n = std::min(into.size(), text_.size() - at_);
    text_.copy(into.data(), n, at_);
    at_ += n;
    return n;
  }
  std::uint64_t size() const override { return text_.size(); }
  platform::FileId id() const override { return {}; }

 private:
  std::string text_;
  std::size_t at_ = 0;
};

// Every cause the tools have words for, as the errors that carry it.
std::vector<platform::Error> Causes() {
  // The last entry is a raw system number, which means something else on each platform: on Linux
  // 32 is EPIPE, the same cause as broken_pipe above it.
  return {std::make_error_code(std::errc::no_such_file_or_directory), std::make_error_code(std::errc::permission_denied),
          std::make_error_code(std::errc::not_a_directory),           std::make_error_code(std::errc::is_a_directory),
          std::make_error_code(std::errc::too_many_symbolic_link_levels),
          std::make_error_code(std::errc::no_space_on_device),        std::make_error_code(std::errc::read_only_file_system),
          std::make_error_code(std::errc::broken_pipe),               platform::MovedError(),
          platform::ChangedError(),                                   platform::NotRegularError(),
          platform::NotOwnError(),                                    platform::OpenToOthersError(),
          platform::LinkError(),
          platform::Error(32, std::system_category())};  // a sharing violation on Windows
}

// What a check reports, all of it, as a person reads it.
std::string Reported(const std::function<void(check::Report&)>& say) {
  std::string text;
  // One sink serves as both outputs of the report, so lines sent to either are measured. It holds
  // text by reference, which is why text is declared before the report.
  const check::Report::Output to = [&text](std::string_view t) {
    text.append(t);
    return true;
  };
  check::Report report(false, to, to);
  say(report);
  // The text is returned while the report still exists, so whatever it holds back has to be
  // written out before that.
  report.Flush();
  return text;
}

// Why a list is malformed, as sumwalk-check says it, at a line number of nine digits.
std::string Malformed(const std::string& list) {
  TextList file(list);
  auto read = check::ReadList(file, std::uint64_t{1} << 30);
  // A list that reads well, or fails for another reason, yields this marker instead of a message.
  // The test body searches for the marker; without it such a list would pass as just another short
  // line. The error is looked at only when the read failed.
  if (read || read.error().kind != check::ListProblem::kMalformed) return "not malformed: " + list;
  return std::string(messages::kListMalformed) + "999999999 行：" + std::string(read.error().why);
}

// One case of the suite. `what` also becomes the last part of the test's name, so it has to be
// unique and made of letters and digits.
struct Said {
  const char* what;
  // A function rather than a string, so that the text is made inside the running test.
  std::function<std::string()> text;  // one line or more
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of the
// object's bytes.
void PrintTo(const Said& s, std::ostream* os) { *os << s.what; }

class LineWidthTest : public testing::TestWithParam<Said> {};

TEST_P(LineWidthTest, FitsEightyColumns) {
  const std::string text = GetParam().text();
  // An empty text would skip the loop below and pass without measuring anything.
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.find("not malformed"), std::string::npos) << text;
  std::size_t at = 0;
  while (at < text.size()) {
    // A last line without a newline gives npos, which min turns into the text's size. For "ab\ncd"
    // the lines are [0, 2) and [3, 5); then at is 6 and the loop ends. A text ending in a newline
    // adds no empty line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    EXPECT_LE(text::Columns(line), kLineColumns) << line;
    at = end + 1;
  }
}

// 32 hexadecimal digits, the length of an MD5 digest, so that a list line using it is malformed
// only for the reason its case intends.
const std::string kA = "0cc175b9c0f1b6a831c399e269772661";

INSTANTIATE_TEST_SUITE_P(
    EveryMessage, LineWidthTest,
    testing::Values(
        Said{"CheckHelp", [] { return std::string(kCheckUsage) + std::string(kCheckHelp); }},
        Said{"UpdateHelp", [] { return std::string(kUpdateUsage) + std::string(kUpdateHelp); }},
        Said{"OptionMistakes",
             [] {
               std::string said;
               // One option without a value and one with, so that the third command line below can
               // leave out a value that is required.
               const Option options[] = {{"tsv"}, {"reread", true}};
               // Four mistakes: an unknown option, three positional arguments where two are the
               // most, a missing value, and a third dash.
               for (const std::vector<std::string>& args :
                    {std::vector<std::string>{"sumwalk-check", "-x"}, {"sumwalk-check", "a", "b", "c"},
                     {"sumwalk-check", "--reread"}, {"sumwalk-check", "---x"}}) {
                 said += ScanCommand({"sumwalk-check", kCheckUsage, kCheckHelp, options, 2}, args).stderr_text;
               }
               return said + ScanArgs(std::vector<std::string>{"sumwalk", "-x"}).stderr_text;
             }},
        Said{"RunMessages",
             [] {
               std::string said;
               for (const std::string_view m :
                    {messages::kListWritten, messages::kWalkFailed, messages::kOpenFailed, messages::kWriteError,
                     messages::kCloseFailed, messages::kWriteFailed}) {
                 // Each message gets its own newline; run together, they would be measured as a
                 // single line.
                 said.append(m).push_back('\n');
               }
               // Of the two programs that show this hint, sumwalk-update has the longer name, so
               // its line is the one measured.
               return said + "\033[31m " + std::string(messages::kNameAFolder) + "sumwalk-update  ./config\n";
             }},
        Said{"Reasons",
             [] {
               std::string said;
               for (const platform::Error& e : Causes()) said += ReasonLine({e, "p"});
               // Here the words for standard output stand where the other lines have a path.
               return said + ReasonLine({std::make_error_code(std::errc::no_space_on_device),
                                         std::string(messages::kStandardOutput)});
             }},
        Said{"NotRegularCounted", [] { return std::to_string(kWide) + std::string(messages::kNotRegular); }},
        Said{"Findings",
             [] {
               return Reported([](check::Report& r) {
                 for (const check::Finding f : {check::Finding::kChanged, check::Finding::kAdded, check::Finding::kMissing,
                                                check::Finding::kConflicting, check::Finding::kDamaged}) {
                   r.Say(f, "p");
                 }
                 // A move names two paths, so it cannot go through the loop above.
                 r.Say(check::Finding::kMoved, "p", "q");
                 // Each cause is worded again here, since the report puts its own words around the
                 // reason.
                 for (const platform::Error& e : Causes()) r.Unreadable("p", e);
                 r.Trouble({std::make_error_code(std::errc::permission_denied), "p"});
               });
             }},
        Said{"Summaries",
             [] {
               return Reported([](check::Report& r) {
                 // Both extremes: a summary with every count at zero, then one with all nine
                 // counts ten digits wide.
                 r.Summary({});
                 r.Summary({.same = kWide, .changed = kWide, .unreadable = kWide, .missing = kWide, .added = kWide,
                            .moved = kWide, .unverified = kWide, .conflicting = kWide, .damaged = kWide});
               });
             }},
        Said{"NotUtf8Note",
             [] { return std::string(messages::kNotUtf8) + std::to_string(kWide) + std::string(messages::kNotUtf8Why); }},
        Said{"ListUnreadable",
             [] {
               // Two messages that follow a path: the first ends at the newline after "p", the
               // second starts with the next "p". The bracket opened in kListTooLarge is closed
               // here after the number of megabytes.
               return std::string(messages::kListUnreadable) + "p\np" + std::string(messages::kListTooLarge) +
                      std::to_string(kWide) + " MB）\n" + std::string(messages::kListAmbiguous);
             }},
        Said{"Malformed",
             [] {
               std::string said;
               // Each list breaks a different rule, among them a line with no digest, "zz" in a
               // digest's place, an empty path, one space where md5sum writes two, a BSD line
               // lacking its equals sign, the escape \q, an absolute path, and an LF line followed
               // by a CRLF one.
               for (const std::string& list :
                    {std::string("x\r\n"), "a|" + kA + "\r\nb|zz\r\n", "|" + kA + "\r\n",
                     kA + "  a\r\n" + kA + " b\r\n", "MD5 (a) = " + kA + "\r\nMD5 (b) " + kA + "\r\n",
                     "\\" + kA + "  a\\q\r\n", "/a|" + kA + "\r\n", "a|" + kA + "\nb|" + kA + "\r\n"}) {
                 said += Malformed(list) + "\n";
               }
               // Where every name is Unicode, a list of another encoding.
               if (platform::kNamesAreUnicode) said += Malformed("a\xff|" + kA + "\r\n") + "\n";
               return said;
             }},
        Said{"Record",
             [] {
               std::string said;
               for (const std::string_view m : {messages::kRecordNotKept, messages::kRecordDistrusted,
                                                messages::kRecordSetAside, messages::kRecordDamagedAside, messages::kDamaged,
                                                messages::kRecordWasLink, messages::kRecordWasSpecial,
                                                messages::kRecordIsAFolder}) {
                 // These messages end where a path or file name follows, so a short one is added
                 // before measuring.
                 said.append(m).append("p\n");
               }
               return said;
             }},
        Said{"ReadCounts", [] { return messages::ReadCounts(kWide, kWide * 1'000'000, kWide, kWide); }},
        Said{"Untimed", [] { return messages::Untimed("/media/usb（fuseblk）"); }}),
    [](const testing::TestParamInfo<Said>& p) { return std::string(p.param.what); });

}  // namespace
}  // namespace front
