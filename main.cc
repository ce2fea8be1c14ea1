// sumwalk DIR: writes DIR/md5.txt with the MD5 of every file below DIR.
#include <string>
#include <vector>

#include "Util/file.h"
#include "Util/reasons.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/flags.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  const platform::ScanResult scan = platform::ScanArgs(args);
  if (scan.exit_status) {
    platform::PrintError(scan.stderr_text);
    return *scan.exit_status;
  }

  const std::string dirName = scan.positional.empty() ? std::string() : scan.positional.front();
  if (dirName.empty()) {
    // Red, and deliberately not reset afterwards.
    platform::PrintLine("\033[31m 请指定路径,例如：sumwalk  ./config");
    return 0;
  }

  Util::Progress progress(Util::ConsoleScreen());
  Util::FileReader reader(progress);
  platform::Disk& disk = platform::SystemDisk();
  auto files = Util::GetFilesAndDirs(dirName, disk, reader);
  if (!files) {
    Util::TellWalkFailed(files.error());
    return 1;
  }
  if (auto written = Util::WriteMd5File(dirName, **files, disk); !written) {
    Util::TellWriteFailed(written.error());
    return 1;
  }
  platform::PrintLine("写入md5文件完成 ：）");
  return 0;
}
