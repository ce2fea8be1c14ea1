// sumwalk DIR: writes DIR/md5.txt with the MD5 of every file below DIR.
#include <string>
#include <vector>

#include "Util/make_list.h"
#include "front/flags.h"
#include "front/reasons.h"
#include "platform/console.h"
#include "platform/disk.h"
#include "platform/process.h"

int main(int argc, char** argv) {
  platform::SetUpProcess();
  const std::vector<std::string> args = platform::ProcessArgs(argc, argv);
  const front::ScanResult scan = front::ScanArgs(args);
  // Tests whether a status is set, not its value, so a set status of 0 ends the run here too.
  if (scan.exit_status) {
    platform::PrintError(scan.stderr_text);
    return *scan.exit_status;
  }

  // An empty argument counts as none: both get the hint, and status 0 unless the hint could not be
  // written, which makes it 1.
  const std::string dirName = scan.positional.empty() ? std::string() : scan.positional.front();
  if (dirName.empty()) {
    front::HintNoDirectory("sumwalk");
    return front::Ended(0, 1);
  }
  front::Progress progress(front::ConsoleScreen());
  Util::FileReader reader(progress);
  return front::Ended(Util::MakeList(dirName, platform::SystemDisk(), reader), 1);
}
