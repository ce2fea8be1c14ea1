// sumwalk-check DIR [LIST]: checks every file below DIR against LIST (DIR/md5.txt by default).
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "Util/check.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/flags.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  static constexpr std::string_view kFlags[] = {"tsv"};
  const platform::ScanResult scan = platform::ScanArgs(args, kFlags);
  if (scan.exit_status == 0) {
    return platform::PrintOut(Util::CheckHelp()) ? 0 : 2;
  }
  if (scan.exit_status) {
    const std::string& text = scan.stderr_text;
    platform::PrintError(text.substr(0, text.find('\n') + 1) + Util::CheckUsage());
    return 2;
  }
  if (scan.positional.size() > 2) {
    platform::PrintError("参数过多\n" + Util::CheckUsage());
    return 2;
  }

  const std::string dir = scan.positional.empty() ? std::string() : scan.positional[0];
  if (dir.empty()) {
    platform::PrintLine("请指定路径,例如：sumwalk-check  ./config");
    return 2;
  }
  std::optional<std::string> list;
  if (scan.positional.size() == 2) list = scan.positional[1];
  const Util::CheckOptions options = {.tsv = !scan.flags.empty()};
  Util::Progress progress(Util::ConsoleScreen());
  Util::FileReader reader(progress);
  return Util::CheckTree(dir, list, options, platform::SystemDisk(), reader, progress);
}
