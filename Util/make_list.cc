/*
 * Runs the making of a list from start to end and turns the outcome into an exit code. The place
 * for the list, if one is named, is settled first; then the tree is walked, known digests are
 * saved, the list is written, and files that could not be read are reported last. A failure to
 * find the place, to walk or to write returns 1 at once, before those reports.
 */
#include "Util/make_list.h"

#include <cstdint>
#include <memory>
#include <vector>

#include "Util/file.h"
#include "front/messages.h"
#include "front/reasons.h"
#include "platform/console.h"
#include "platform/errors.h"

namespace Util {

int MakeList(const std::string& dirName, platform::Disk& disk, FileReader& reader, KnownDigests* known,
             const std::optional<std::string>& list) {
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
    // The walk is given the list's own entry through leave_out; without a named list it gets a
    // null pointer instead.
    leave_out.emplace(LeftOut{.places = {place->entry()}, .met = {}});
  }
  // Told after the run: the progress line shares standard error.
  std::vector<platform::PathError> unread;
  std::uint64_t not_regular = 0;
  const UnreadFiles note = [&](std::string_view path, const platform::Error& why) {
    // Files that are not regular are only counted; other failures keep their path and reason for a
    // message each.
    if (platform::CauseOf(why) == platform::Cause::kNotRegular) {
      ++not_regular;
    } else {
      unread.push_back({why, std::string(path)});
    }
  };
  auto walked = GetFilesAndDirs(dirName, disk, reader, known, note, leave_out ? &*leave_out : nullptr);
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
  // Unread files do not change the result: the list was written, so the run still returns 0.
  platform::PrintLine(front::messages::kListWritten);
  for (const platform::PathError& error : unread) front::TellWhy(error);
  if (not_regular > 0) platform::PrintError(std::to_string(not_regular) + std::string(front::messages::kNotRegular) + "\n");
  return 0;
}

}  // namespace Util
