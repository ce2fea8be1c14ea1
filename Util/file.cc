#include "Util/file.h"

#include <algorithm>
#include <utility>

#include "Util/names.h"
#include "platform/console.h"
#include "text/ascii.h"

namespace Util {

// Nothing here clears it: a second walk appends to the lines of the first, and a failed walk can
// leave some lines behind.
EntryLines files;

namespace {

class LinesSink final : public FileSink {
 public:
  LinesSink(EntryLines& lines, const UnreadFiles& unread) : lines_(lines), unread_(unread) {}
  void File(std::string_view path, const digest::Md5Hex* digest) override { lines_.Append(path, digest); }
  void Unread(std::string_view path, const platform::Error& why) override {
    if (unread_) unread_(path, why);
  }

 private:
  EntryLines& lines_;
  // A reference, so the caller's function must outlive the sink. A defaulted argument does, since
  // it lives until the call to GetFilesAndDirs has ended.
  const UnreadFiles& unread_;
};

// Whether the entry `name` of the disk's current directory is the one left out.
bool IsThe(const LeftOut& left_out, std::string_view name, const platform::Disk& disk) {
  const auto same = [](std::string_view a, std::string_view b) {
    return platform::kNamesIgnoreCase ? text::EqualIgnoringAsciiCase(a, b) : a == b;
  };
  return std::ranges::any_of(left_out.places, [&](const platform::EntryPlace& place) {
    return same(place.name, name) && place.folder == disk.FolderId();
  });
}

// Walks the disk's current directory, listed in `listing`, whose path below the root with a
// separator (or nothing, at the root) is in path.
platform::PathResult<void> Walk(std::string& path, const platform::Listing& listing, platform::Disk& disk,
                                FileReader& reader, FileSink& sink, const LeftOut* left_out, WalkPosition* position) {
  const std::size_t prefix_size = path.size();
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (sink.Stopped()) return platform::Fail(std::make_error_code(std::errc::operation_canceled), "");
    const std::string_view name = listing.name(i);
    path.resize(prefix_size);
    path.append(name);
    if (listing.type(i) == platform::EntryType::kDirectory) {
      // Files are read in pieces, each opened again; where only while the walk is in their
      // directory, all of this directory's first.
      const bool finish_here = !disk.ReopensAcrossDirectories();
      if (finish_here) reader.FinishFolder(disk);
      auto sub = disk.EnterDir(i);
      if (!sub) {
        // Told after the files before it, in walk order.
        reader.HandOnAll(disk);
        if (sink.Unlistable(path, sub.error())) continue;
        return platform::Fail(sub.error(), path);
      }
      const std::size_t dir_size = path.size();
      path.push_back(platform::kPathSeparator);
      if (position) position->Enter(name, **sub);
      if (auto s = Walk(path, **sub, disk, reader, sink, left_out, position); !s) return s;
      if (finish_here) reader.FinishFolder(disk);
      if (position) position->Leave();  // the listing goes with the directory
      if (auto s = disk.LeaveDir(); !s) {
        path.resize(dir_size);
        return platform::Fail(s.error(), path);
      }
      continue;
    }
    if (IsLeftOut(name)) continue;
    if (left_out && IsThe(*left_out, name, disk)) {
      if (left_out->met) left_out->met(path);
      continue;
    }
    reader.Read(disk, i, path);
  }
  return {};
}

}  // namespace

bool WalkPosition::MayHoldFile(std::string_view path) const {
  if (levels_.empty()) return true;
  for (std::size_t level = 0;; ++level) {
    const std::size_t end = std::min(path.find(platform::kPathSeparator), path.size());
    const std::string_view name = path.substr(0, end);
    const bool last = end == path.size();
    if (!last && level + 1 < levels_.size() && levels_[level + 1].name == name) {
      path.remove_prefix(end + 1);
      continue;
    }
    const platform::Listing& listing = *levels_[level].listing;
    const std::size_t at = listing.LowerBound(name);
    if (at == listing.size() || listing.name(at) != name) return false;
    // A directory not entered, or left: what it holds is not known here.
    return (listing.type(at) == platform::EntryType::kDirectory) != last;
  }
}

platform::PathResult<void> WalkFiles(const std::string& dirName, platform::Disk& disk, FileReader& reader,
                                     FileSink& sink, const LeftOut* leave_out, KnownDigests* known,
                                     WalkPosition* position) {
  reader.Begin(sink, known);
  platform::PathResult<void> walked;
  if (auto root = disk.EnterRoot(dirName); !root) {
    walked = platform::Fail(root.error(), dirName);
  } else {
    if (known) {
      known->Begin(disk.RootId());
      if (known->wants() == KnownDigests::Wants::kAsked) {
        disk.SkipAhead([known](const platform::FileStamp& stamp) { return known->Proves(stamp); });
      }
    }
    std::string path;
    if (position) position->Enter({}, **root);
    walked = Walk(path, **root, disk, reader, sink, leave_out, position);
  }
  reader.End(disk);
  if (position) position->Clear();
  if (known) disk.SkipAhead(nullptr);
  return walked;
}

platform::PathResult<const EntryLines*> GetFilesAndDirs(const std::string& dirName, platform::Disk& disk,
                                                        FileReader& reader, KnownDigests* known,
                                                        const UnreadFiles& unread, const LeftOut* leave_out) {
  LinesSink sink(files, unread);
  if (auto walked = WalkFiles(dirName, disk, reader, sink, leave_out, known); !walked) {
    return std::unexpected(walked.error());
  }
  return &files;
}

std::expected<void, WriteFailure> WriteMd5File(const EntryLines& lines, platform::Disk& disk,
                                               const ListElsewhere* elsewhere) {
  const std::string shown(elsewhere ? elsewhere->shown : kListFileName);
  const auto failed = [&shown](WriteFailure::Step step, platform::Error error, bool close_failed = false) {
    return std::unexpected(WriteFailure{step, {error, shown}, close_failed});
  };

  // Beside a list elsewhere too, the new one is named as the walk leaves it out.
  auto created = elsewhere ? disk.CreateReplacementAt(elsewhere->place, [] { return TemporaryName(); })
                           : disk.CreateReplacement(kListFileName, [] { return TemporaryName(); });
  if (!created) return failed(WriteFailure::kOpen, created.error());
  platform::ReplacementFile& file = **created;
  // Dropping `file` on the way out removes what was written and keeps the old list.
  auto write_failed = [&](platform::Error error) {
    return failed(WriteFailure::kWrite, error, !file.Close());
  };

  platform::BufferedWriter out(file);
  for (const std::string_view line : lines) {
    if (auto s = out.Write(line); !s) return write_failed(s.error());
  }
  if (auto s = out.Flush(); !s) return write_failed(s.error());
  if (auto s = file.Sync(); !s) return write_failed(s.error());
  if (auto s = file.Close(); !s) return failed(WriteFailure::kClose, s.error());
  if (auto s = file.Commit(); !s) return failed(WriteFailure::kCommit, s.error());
  return {};
}

}  // namespace Util
