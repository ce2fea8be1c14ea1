#include "Util/make_list.h"

#include <memory>

#include "Util/file.h"
#include "front/messages.h"
#include "front/reasons.h"
#include "platform/console.h"

namespace Util {

int MakeList(const std::string& dirName, platform::Disk& disk, FileReader& reader, KnownDigests* known,
             const UnreadFiles& unread, const std::optional<std::string>& list) {
  std::unique_ptr<platform::ListPlace> place;
  std::optional<LeftOut> leave_out;
  if (list) {
    // Found before the walk, which would be in vain without it.
    auto found = disk.FindListPlace(*list);
    if (!found) {
      front::TellWriteFailed({WriteFailure::kOpen, found.error()});
      return 1;
    }
    place = std::move(*found);
    leave_out.emplace(LeftOut{.places = {place->entry()}, .met = {}});
  }
  auto walked = GetFilesAndDirs(dirName, disk, reader, known, unread, leave_out ? &*leave_out : nullptr);
  if (!walked) {
    front::TellWalkFailed(walked.error());
    return 1;
  }
  // Every digest read is kept before the list is written.
  if (known) {
    known->Save();
    for (const KnownDigests::Amendment& a : known->Amendments()) files.Amend(a.path, a.digest ? &*a.digest : nullptr);
  }
  std::optional<ListElsewhere> elsewhere;
  if (place) elsewhere.emplace(ListElsewhere{.place = *place, .shown = *list});
  const auto written = WriteMd5File(**walked, disk, elsewhere ? &*elsewhere : nullptr);
  if (!written) {
    front::TellWriteFailed(written.error());
    return 1;
  }
  platform::PrintLine(front::messages::kListWritten);
  return 0;
}

}  // namespace Util
