// sumwalk-update DIR: writes DIR/md5.txt as sumwalk does, reading only the files it cannot
// prove unchanged since it last read them.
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
#include "platform/process.h"
#include "platform/state.h"

namespace {

constexpr std::string_view kUsage = "用法：sumwalk-update DIR\n";
constexpr std::string_view kHelp =
    "像 sumwalk 一样写出 DIR/md5.txt，但只读取自上次读取以来可能改变的文件：\n"
    "文件的标识、大小、修改时间和更改时间都与记录相同、且读取时已不在变动的文件，沿用记录中的校验值。\n"
    "记录保存在用户的缓存文件夹（$XDG_CACHE_HOME/sumwalk 或 ~/.cache/sumwalk；\n"
    "Windows 上为 %LOCALAPPDATA%\\sumwalk），每棵目录树一份，随时可以删除：下次运行会重新读取全部文件。\n"
    "中断的运行再次执行时，只读取尚未读取的文件。\n"
    "FAT、exFAT 等没有更改时间的文件系统上，被程序改动后又改回修改时间的文件无法察觉；\n"
    "要读取每个字节，请用 sumwalk DIR。\n"
    "  --version  显示版本\n";

}  // namespace

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  const front::CommandScan scan = front::ScanCommand(
      {.program = "sumwalk-update", .usage = kUsage, .help = kHelp, .options = {}, .most_positional = 1}, args);
  if (const auto answered = front::Answer(scan)) return *answered;

  const std::vector<std::string>& positional = scan.line.positional;
  const std::string dirName = positional.empty() ? std::string() : positional[0];
  if (dirName.empty()) {
    Util::HintNoDirectory("sumwalk-update");
    return 0;
  }

  // Without a place for the record, the run reads everything, as sumwalk does.
  const auto folder = platform::StateFolder();
  std::optional<Util::Record> record;
  if (folder) record.emplace(*folder);
  Util::Progress progress(Util::ConsoleScreen());
  Util::FileReader reader(progress);
  if (const int status = Util::MakeList(dirName, platform::SystemDisk(), reader, record ? &*record : nullptr)) {
    return status;
  }
  char counts[160];
  std::snprintf(counts, sizeof counts, "已读 %llu 个文件（%.1f MB），沿用 %llu 个校验值",
                static_cast<unsigned long long>(reader.files_read()), static_cast<double>(reader.bytes_read()) / 1e6,
                static_cast<unsigned long long>(reader.files_known()));
  platform::PrintLine(counts);
  if (record) record->Finish();
  // Where the record is, and why it could not be kept.
  if (!folder) {
    platform::PrintError("读取记录无法保存，下次运行会多读一些文件：");
    Util::TellWhy({folder.error(), "缓存文件夹"});
  } else if (record->failure()) {
    platform::PrintError("读取记录无法保存，下次运行会多读一些文件：");
    Util::TellWhy({*record->failure(), record->path()});
  }
  return 0;
}
