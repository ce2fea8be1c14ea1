/*
 * Sweeps the state folder once, sorting its entries by name into temporaries, records and the
 * rest. A temporary is judged by its age; a record is opened and the volume name from its header
 * put to `volumes`. An entry that can't be read or removed stays, uncounted.
 */
#include "update/tidy.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "Util/names.h"
#include "update/record_format.h"

namespace update {
namespace {

// The name of a record's temporary as runs before this one made it: "<record>.tmp-<digits>".
bool IsEarlierTemporary(std::string_view name) {
  const std::size_t at = name.find(".tmp-");
  if (at == std::string_view::npos || !Util::IsRecordName(name.substr(0, at))) return false;
  const std::string_view digits = name.substr(at + 5);
  // all_of is true of an empty range, so without the first test "<record>.tmp-" would pass.
  return !digits.empty() && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
}

// The name of the volume in the record's header, if it has a whole one.
std::optional<std::string> VolumeNameIn(platform::StateFolder& folder, const std::string& record) {
  auto opened = folder.Open(record);
  if (!opened || !*opened) return std::nullopt;
  platform::StateFile& file = **opened;
  std::string header(kHeaderStart, '\0');
  const auto fill = [&file](std::string& bytes, std::size_t from) {
    // A read may return fewer bytes than asked for; zero means the file ended before the header
    // did.
    for (std::size_t got = from; got < bytes.size();) {
      auto n = file.Read(std::span(bytes.data() + got, bytes.size() - got));
      if (!n || *n == 0) return false;
      got += *n;
    }
    return true;
  };
  if (!fill(header, 0)) return std::nullopt;
  const auto length = BindingLength(header);
  if (!length) return std::nullopt;
  // Resizing keeps the bytes already read, so the second fill goes on from kHeaderStart.
  header.resize(kHeaderFixed + *length);
  if (!fill(header, kHeaderStart)) return std::nullopt;
  const auto read = HeaderIn(header);
  if (!read) return std::nullopt;
  // "uuid:1234\nid:2" gives "uuid:1234"; without a newline, find returns npos and substr the whole
  // binding.
  return read->binding.substr(0, read->binding.find('\n'));
}

}  // namespace

Tidied Tidy(platform::StateFolder& folder, platform::Volumes& volumes, std::int64_t now) {
  Tidied tidied;
  const auto listed = folder.List();
  if (!listed) return tidied;
  for (const platform::StateFolder::Entry& entry : *listed) {
    if (Util::IsRecordTemporaryName(entry.name) || IsEarlierTemporary(entry.name)) {
      // Remove fails for one a run holds.
      if (now - entry.modified > kTemporaryAge && folder.Remove(entry.name)) ++tidied.temporaries;
    } else if (Util::IsRecordName(entry.name)) {
      const auto volume = VolumeNameIn(folder, entry.name);
      // No volume name means no proof that the record is useless, so it stays.
      if (volume && !volumes.Lasts(*volume) && folder.Remove(entry.name)) ++tidied.records;
    }
  }
  return tidied;
}

}  // namespace update
