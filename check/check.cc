#include "check/check.h"

#include "Util/names.h"
#include "check/checker.h"
#include "check/list_reader.h"
#include "check/report.h"
#include "front/messages.h"
#include "front/reasons.h"
#include "update/record.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/state.h"
#include "text/columns.h"

namespace check {

namespace {

// What a list may take: half the memory the process may, and the walk has the rest.
std::uint64_t ListMemory() { return platform::UsableMemory() / 2; }

// The files of the walk, to the checkers of both readings of a list.
class BothReadings final : public Util::FileSink {
 public:
  BothReadings(Checker& one, Checker& other) : one_(one), other_(other) {}
  void File(std::string_view path, const digest::Md5Hex* digest) override {
    one_.File(path, digest);
    other_.File(path, digest);
  }
  bool Unlistable(std::string_view path, const platform::Error& error) override {
    one_.Unlistable(path, error);
    return other_.Unlistable(path, error);
  }

 private:
  Checker& one_;
  Checker& other_;
};

// md5.txt in the tree, a regular file; or the list named on the command line, which may be a
// pipe, or standard input.
platform::PathResult<std::unique_ptr<platform::ListFile>> OpenList(platform::Disk& disk, const std::string& dir,
                                                                   const std::optional<std::string>& named) {
  if (!named) return disk.OpenList(dir, Util::kListFileName, false);
  if (*named != kStandardInput) return disk.OpenList(*named, {}, /*pipe=*/true);
  auto file = disk.OpenStandardInput();
  if (!file) return platform::Fail(file.error(), *named);
  return std::move(*file);
}

}  // namespace

int CheckTree(const std::string& dir, const std::optional<std::string>& list_path, const CheckOptions& options,
              platform::Disk& disk, Util::FileReader& reader, front::Progress& progress) {
  const std::string shown = list_path ? *list_path : platform::PathIn(dir, Util::kListFileName);
  Util::LeftOut list_itself;
  std::optional<ListedFiles> listed;
  std::optional<ListedFiles> other;  // the list read otherwise, where only the tree can tell
  {
    auto file = OpenList(disk, dir, list_path);
    if (!file) {
      platform::PrintLine(std::string(front::messages::kListUnreadable) + text::Escaped(shown));
      front::TellWhy(file.error());
      return 2;
    }
    if (list_path) list_itself.places = (*file)->places();
    auto read = ReadList(**file, ListMemory(), &other);
    if (!read) {
      const ListProblem& problem = read.error();
      if (problem.kind == ListProblem::kMalformed) {
        platform::PrintLine(std::string(front::messages::kListMalformed) + std::to_string(problem.line) + " 行：" +
                            std::string(problem.why));
        return 2;
      }
      platform::PrintLine(std::string(front::messages::kListUnreadable) + text::Escaped(shown));
      if (problem.kind == ListProblem::kUnreadable) {
        front::TellWhy({problem.error, shown});
      } else {
        platform::PrintError(text::Escaped(shown) + std::string(front::messages::kListTooLarge) +
                             std::to_string(ListMemory() >> 20) + " MB）\n");
      }
      return 2;
    }
    listed.emplace(std::move(*read));
  }  // closed before the walk

  progress.Expect(listed->size());
  // A list that reads in two ways says nothing of the tree until the tree has told which.
  const Report::Output quiet = [](std::string_view) { return true; };
  Report report(options.tsv, other ? quiet : Report::Output(), {}, Report::Clock::now, options.shown);
  Report other_report(options.tsv, quiet, quiet);
  progress.OnTick([&report] { report.Tick(); });
  // The record sumwalk-update keeps of the tree, only read: where it proves the listed digest
  // for a file as it is, other bytes are damage, not a change.
  const auto folder = platform::OpenStateFolder(/*make=*/false);
  std::optional<update::RecordWitness> witness;
  if (folder) witness.emplace(**folder, disk);
  Checker::Damaged damaged;
  if (witness) damaged = [&witness](std::string_view path, std::string_view digest) { return witness->Damaged(path, digest); };
  Util::WalkPosition position;
  Checker checker(*listed, report, damaged, &position);
  std::optional<Checker> other_checker;
  if (other) other_checker.emplace(*other, other_report, damaged, &position);
  BothReadings both(checker, other ? *other_checker : checker);
  // A list of another name in the tree is not one of its files.
  list_itself.met = [&](std::string_view path) {
    checker.ListItself(path);
    if (other_checker) other_checker->ListItself(path);
  };
  const auto walked = Util::WalkFiles(dir, disk, reader, other ? static_cast<Util::FileSink&>(both) : checker,
                                      &list_itself, witness ? &*witness : nullptr, &position);
  progress.OnTick(nullptr);
  if (report.failed()) return 2;
  if (!walked) {
    report.Flush();
    front::TellWalkFailed(walked.error());
    return 2;
  }
  const CheckCounts counts = checker.Finish();
  if (other_checker) {
    // The reading that the tree matches is the list's; where it matches neither, the changes
    // either would report may be none.
    const CheckCounts other_counts = other_checker->Finish();
    if (counts.Differs() && other_counts.Differs()) {
      platform::PrintLine(front::messages::kListAmbiguous);
      return 2;
    }
    Report said(options.tsv, {}, {}, Report::Clock::now, options.shown);
    said.Summary(counts.Differs() ? other_counts : counts);
    return said.Flush() ? 0 : 2;
  }
  report.Summary(counts);
  if (!report.Flush() || checker.Partial()) return 2;
  return counts.Differs() ? 1 : 0;
}

}  // namespace check
