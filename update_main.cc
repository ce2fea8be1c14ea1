// sumwalk-update DIR: writes DIR/md5.txt as sumwalk does, reading only the files it cannot
// prove unchanged since it last read them.
#include <charconv>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "Util/make_list.h"
#include "Util/reasons.h"
#include "Util/record.h"
#include "front/flags.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/state.h"
#include "text/columns.h"

namespace {

constexpr std::string_view kUsage = "用法：sumwalk-update [--reread=PERCENT] DIR\n";
constexpr std::string_view kHelp =
    "像 sumwalk 一样写出 DIR/md5.txt，但只读取自上次读取以来可能改变的文件：\n"
    "文件的标识、大小、修改时间和更改时间都与记录相同、且读取时已不在变动的文件，沿用记录中的校验值。\n"
    "记录保存在用户的缓存文件夹（$XDG_CACHE_HOME/sumwalk 或 ~/.cache/sumwalk；\n"
    "Windows 上为 %LOCALAPPDATA%\\sumwalk），每棵目录树一份，随时可以删除：下次运行会重新读取全部文件。\n"
    "中断的运行再次执行时，只读取尚未读取的文件。\n"
    "文件的标识只在文件系统保证的范围内使用：ext4、XFS、btrfs、tmpfs、ZFS、F2FS、NTFS、ReFS 上用文件编号，\n"
    "其他文件系统（FAT、exFAT、sshfs 等）上用文件在 DIR 下的路径；记录绑定在卷的 UUID 或序列号上，\n"
    "没有时绑定在这次挂载上：重新挂载后会重新读取全部文件。\n"
    "记录或缓存文件夹属于其他用户、或其他用户可以写入时，不读取记录，读取全部文件。\n"
    "FAT、exFAT、sshfs 等更改时间与修改时间相同的文件系统上，被程序改动后又改回大小和修改时间的文件无法察觉，\n"
    "运行时会在标准错误上提示一行；要读取每个字节，请用 sumwalk DIR。\n"
    "每次运行还会重读一部分能够证明未变的文件（最久未读的优先，按字节计）：默认 4%，\n"
    "定期运行时 25 次之内整棵目录树都会被重读一遍。重读的文件内容不同、而标识、大小和两个时间都与记录相同，\n"
    "就是数据损坏（磁盘老化、控制器或驱动程序的错误、复制时翻转的位），不是改动：标准错误上每个文件一行\n"
    "「已损坏：路径」，写完清单（清单中是文件现在的内容）后以退出状态 3 结束；之后每次运行都会再报，\n"
    "直到文件的大小或时间改变（从备份恢复，或重新写入）。请从备份恢复这些文件。\n"
    "  --reread=PERCENT  每次重读的份额，0 到 100（0 不重读，100 全部重读），默认 4\n"
    "  --version  显示版本\n"
    "退出状态：0 清单已写出；1 目录无法遍历或清单无法写出；2 选项错误；3 清单已写出，但有文件已损坏。\n";

constexpr front::Option kOptions[] = {{"reread", true}};
constexpr int kDamaged = 3;  // the exit status of a run that found damaged files
constexpr char kNotKept[] = "读取记录无法保存，下次运行会多读一些文件：";
constexpr char kDistrusted[] = "读取记录不可信，已读取全部文件：";

bool Distrusted(const platform::Error& error) {
  const platform::Cause cause = platform::CauseOf(error);
  return cause == platform::Cause::kNotOwn || cause == platform::Cause::kOpenToOthers;
}

// One line on standard error for each thing the user should know of the record: why it was
// not read, or could not be kept, and where the times of a file system prove less.
void TellAboutTheRecord(const platform::PathResult<std::string>& folder, const std::optional<Util::Record>& record) {
  if (!folder) {
    platform::PrintError(Distrusted(folder.error().cause) ? kDistrusted : kNotKept);
    Util::TellWhy(folder.error());
    return;
  }
  if (record->distrust()) {
    platform::PrintError(kDistrusted);
    Util::TellWhy({*record->distrust(), record->path()});
  }
  if (record->set_aside()) {
    platform::PrintError("读取记录远大于这棵目录树所需，已弃用并重新写入：" + text::Escaped(record->path()) + "\n");
  }
  if (record->failure()) {
    platform::PrintError(kNotKept);
    Util::TellWhy({*record->failure(), record->path()});
  }
  for (const std::string& label : record->WithoutChangeTime()) {
    platform::PrintError("注意：" + text::Escaped(label) + " 上文件的更改时间与修改时间相同，大小不变而修改时间被改回的改动无法察觉\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  const front::CommandScan scan = front::ScanCommand(
      {.program = "sumwalk-update", .usage = kUsage, .help = kHelp, .options = kOptions, .most_positional = 1}, args);
  if (const auto answered = front::Answer(scan)) return *answered;
  int share = Util::Record::kDefaultShare;
  if (const auto value = scan.line.Value("reread")) {
    const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), share);
    if (error != std::errc() || end != value->data() + value->size() || share < 0 || share > 100) {
      platform::PrintError("invalid value \"" + text::Escaped(*value) + "\" for flag -reread: 应为 0 到 100 的整数\n" +
                           std::string(kUsage));
      return 2;
    }
  }

  const std::vector<std::string>& positional = scan.line.positional;
  const std::string dirName = positional.empty() ? std::string() : positional[0];
  if (dirName.empty()) {
    Util::HintNoDirectory("sumwalk-update");
    return 0;
  }

  // Without a place for the record, or one that is not the user's own, the run reads
  // everything, as sumwalk does.
  const auto folder = platform::StateFolder();
  platform::Disk& disk = platform::SystemDisk();
  std::optional<Util::Record> record;
  if (folder) {
    record.emplace(*folder, disk);
    record->ReadAgain(share);
  }
  Util::Progress progress(Util::ConsoleScreen());
  Util::FileReader reader(progress);
  if (const int status = Util::MakeList(dirName, disk, reader, record ? &*record : nullptr)) {
    return status;
  }
  char counts[200];
  std::snprintf(counts, sizeof counts, "已读 %llu 个文件（%.1f MB，其中重读 %llu 个），沿用 %llu 个校验值",
                static_cast<unsigned long long>(reader.files_read()), static_cast<double>(reader.bytes_read()) / 1e6,
                static_cast<unsigned long long>(record ? record->read_again() : 0),
                static_cast<unsigned long long>(reader.files_known()));
  platform::PrintLine(counts);
  TellAboutTheRecord(folder, record);
  if (!record || record->damaged().empty()) return 0;
  for (const std::string& path : record->damaged()) platform::PrintError("已损坏：" + text::Escaped(path) + "\n");
  return kDamaged;
}
