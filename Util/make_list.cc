#include "Util/make_list.h"

#include "Util/file.h"
#include "Util/reasons.h"
#include "platform/console.h"

namespace Util {

void HintNoDirectory(std::string_view program) {
  // Red, and deliberately not reset afterwards.
  platform::PrintLine("\033[31m 请指定路径,例如：" + std::string(program) + "  ./config");
}

int MakeList(const std::string& dirName, platform::Disk& disk, FileReader& reader, KnownDigests* known) {
  auto walked = GetFilesAndDirs(dirName, disk, reader, known);
  if (!walked) {
    TellWalkFailed(walked.error());
    return 1;
  }
  if (auto written = WriteMd5File(**walked, disk); !written) {
    TellWriteFailed(written.error());
    return 1;
  }
  platform::PrintLine("写入md5文件完成 ：）");
  return 0;
}

}  // namespace Util
