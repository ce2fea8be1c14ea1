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

}  // namespace

int CheckTree(const std::string& dir, const std::optional<std::string>& list_path, const CheckOptions& options,
              platform::Disk& disk, Util::FileReader& reader, front::Progress& progress) {
  const std::string shown = list_path ? *list_path : platform::PathIn(dir, Util::kListFileName);
  platform::FileId list_id;
  std::optional<ListedFiles> listed;
  {
    // A list named on the command line may be a pipe; md5.txt in the tree is a regular file.
    auto file = list_path ? disk.OpenList(*list_path, {}, /*pipe=*/true) : disk.OpenList(dir, Util::kListFileName, false);
    if (!file) {
      platform::PrintLine(std::string(front::messages::kListUnreadable) + text::Escaped(shown));
      front::TellWhy(file.error());
      return 2;
    }
    list_id = (*file)->id();
    auto read = ReadList(**file, ListMemory());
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
  Report report(options.tsv);
  progress.OnTick([&report] { report.Tick(); });
  // The record sumwalk-update keeps of the tree, only read: where it proves the listed digest
  // for a file as it is, other bytes are damage, not a change.
  const auto folder = platform::OpenStateFolder(/*make=*/false);
  std::optional<update::RecordWitness> witness;
  if (folder) witness.emplace(**folder, disk);
  Checker::Damaged damaged;
  if (witness) damaged = [&witness](std::string_view path, std::string_view digest) { return witness->Damaged(path, digest); };
  Checker checker(*listed, report, std::move(damaged));
  // A list of another name in the tree is not one of its files.
  const auto walked = Util::WalkFiles(dir, disk, reader, checker, list_path ? &list_id : nullptr, witness ? &*witness : nullptr);
  progress.OnTick(nullptr);
  if (report.failed()) return 2;
  if (!walked) {
    report.Flush();
    front::TellWalkFailed(walked.error());
    return 2;
  }
  const CheckCounts counts = checker.Finish();
  report.Summary(counts);
  if (!report.Flush() || checker.Partial()) return 2;
  return counts.Differs() ? 1 : 0;
}

}  // namespace check
