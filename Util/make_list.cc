#include "Util/make_list.h"

#include "Util/file.h"
#include "front/messages.h"
#include "front/reasons.h"
#include "platform/console.h"

namespace Util {

int MakeList(const std::string& dirName, platform::Disk& disk, FileReader& reader, KnownDigests* known,
             const UnreadFiles& unread) {
  auto walked = GetFilesAndDirs(dirName, disk, reader, known, unread);
  if (!walked) {
    front::TellWalkFailed(walked.error());
    return 1;
  }
  // Every digest read is kept before the list is written.
  if (known) {
    known->Save();
    for (const KnownDigests::Amendment& a : known->Amendments()) files.Amend(a.path, a.digest ? &*a.digest : nullptr);
  }
  if (auto written = WriteMd5File(**walked, disk); !written) {
    front::TellWriteFailed(written.error());
    return 1;
  }
  platform::PrintLine(front::messages::kListWritten);
  return 0;
}

}  // namespace Util
