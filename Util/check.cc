#include "Util/check.h"

#include "Util/checker.h"
#include "Util/list_reader.h"
#include "Util/names.h"
#include "Util/reasons.h"
#include "Util/record.h"
#include "Util/report.h"
#include "platform/console.h"
#include "platform/process.h"
#include "platform/state.h"
#include "text/columns.h"

namespace Util {

const std::string_view kCheckUsage = "用法：sumwalk-check [--tsv] DIR [LIST]\n";

const std::string_view kCheckHelp =
    "按清单 LIST（默认为 DIR/md5.txt）检查 DIR 下的每个文件，每项差异一行：\n"
    "  已更改：路径            内容与清单不同\n"
    "  无法读取：路径          清单有校验值，现在无法完整读取，或已不是普通文件\n"
    "  新增：路径              清单中没有\n"
    "  已移动：旧路径 → 新路径  清单中缺失的文件以同样内容出现在别处\n"
    "  缺失：路径              目录中没有\n"
    "  清单矛盾：路径          清单中列了不止一次，校验值不同\n"
    "  已损坏：路径            内容与清单不同，而文件的标识、大小和两个时间都与 sumwalk-update 的记录相同：\n"
    "                          文件没有被改动过，数据却变了（磁盘老化、控制器或驱动程序的错误），请从备份恢复\n"
    "最后一行是各项计数。清单可以是 sumwalk、md5sum（含 Windows 工具）或 BSD 格式。\n"
    "  --tsv      供脚本读取：每行「英文状态词<Tab>路径」，最后一行 summary 及各项计数\n"
    "  --version  显示版本\n"
    "选项可写在 DIR 之前或之后；-- 之后的参数都不是选项。\n"
    "退出状态：0 与清单一致；1 有差异；2 出错（未指定目录、选项错误、清单缺失、\n"
    "无法读取或格式错误、目录无法遍历、报告无法写出）。\n";

namespace {

// What a list may take: half the memory the process may, and the walk has the rest.
std::uint64_t ListMemory() { return platform::UsableMemory() / 2; }

}  // namespace

int CheckTree(const std::string& dir, const std::optional<std::string>& list_path, const CheckOptions& options,
              platform::Disk& disk, FileReader& reader, Progress& progress) {
  const std::string shown = list_path ? *list_path : platform::PathIn(dir, kListFileName);
  platform::FileId list_id;
  std::optional<ListedFiles> listed;
  {
    // A list named on the command line may be a pipe; md5.txt in the tree is a regular file.
    auto file = list_path ? disk.OpenList(*list_path, {}, /*pipe=*/true) : disk.OpenList(dir, kListFileName, false);
    if (!file) {
      platform::PrintLine("无法读取清单：" + text::Escaped(shown));
      TellWhy(file.error());
      return 2;
    }
    list_id = (*file)->id();
    auto read = ReadList(**file, ListMemory());
    if (!read) {
      const ListProblem& problem = read.error();
      if (problem.kind == ListProblem::kMalformed) {
        platform::PrintLine("清单格式错误：第 " + std::to_string(problem.line) + " 行：" + std::string(problem.why));
        return 2;
      }
      platform::PrintLine("无法读取清单：" + text::Escaped(shown));
      if (problem.kind == ListProblem::kUnreadable) {
        TellWhy({problem.error, shown});
      } else {
        platform::PrintError(text::Escaped(shown) + "：清单过大：各不相同的条目超过可用内存的一半（" +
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
  const auto folder = platform::StateFolder(/*make=*/false);
  std::optional<RecordWitness> witness;
  if (folder) witness.emplace(*folder, disk);
  Checker::Damaged damaged;
  if (witness) damaged = [&witness](std::string_view path, std::string_view digest) { return witness->Damaged(path, digest); };
  Checker checker(*listed, report, std::move(damaged));
  // A list of another name in the tree is not one of its files.
  const auto walked = WalkFiles(dir, disk, reader, checker, list_path ? &list_id : nullptr, witness ? &*witness : nullptr);
  progress.OnTick(nullptr);
  if (report.failed()) return 2;
  if (!walked) {
    report.Flush();
    platform::PrintLine("指定路径错误");
    TellWhy(walked.error());
    return 2;
  }
  const CheckCounts counts = checker.Finish();
  report.Summary(counts);
  if (!report.Flush() || checker.Partial()) return 2;
  return counts.Differs() ? 1 : 0;
}

}  // namespace Util
