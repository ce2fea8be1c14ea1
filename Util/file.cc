#include "Util/file.h"

#include <algorithm>
#include <utility>

#include "Util/names.h"
#include "platform/console.h"

namespace Util {

EntryLines files;

namespace {

constexpr std::size_t kSlotSize = digest::Md5Lanes::kSlotSize;

class LinesSink final : public FileSink {
 public:
  explicit LinesSink(EntryLines& lines) : lines_(lines) {}
  void File(std::string_view path, const digest::Md5Hex* digest) override {
    lines_.Append(path, digest);
  }

 private:
  EntryLines& lines_;
};

}  // namespace

FileReader::FileReader(Progress& progress)
    : progress_(progress),
      lanes_(buffer_, [this](std::size_t tag, const digest::Md5Digest& digest) {
        LaneDone(tag, digest);
      }) {}

platform::Status FileReader::ReadRest(platform::InputFile& file, digest::Md5& md5,
                                      std::uint64_t total) {
  // Never past the size the file had when it was opened: a device swapped in for it would
  // never end. A file that grew shows in the check after the last read.
  while (total < file.size()) {
    const std::uint64_t left = file.size() - total;
    auto n = file.Read(std::span(buffer_).first(std::min<std::uint64_t>(buffer_.size(), left)));
    if (!n) return platform::Fail(n.error());
    if (*n == 0) break;  // fewer bytes than its size says: a kernel file
    md5.Update(std::span(buffer_).first(*n));
    progress_.Read(*n);
    total += *n;
  }
  return file.CheckUnchanged();
}

void FileReader::Digest(std::string_view path, platform::InputFile* file) {
  if (file == nullptr) return Done(path, nullptr);
  if (file->size() > kSlotSize) {
    const std::optional<digest::Md5Hex> hex = GetFileMd5(*file, *this);
    return Done(path, hex ? &*hex : nullptr);
  }
  // A file that fits a slot is read whole into a free one, up to the size it had when opened.
  const std::span<std::byte, kSlotSize> slot = lanes_.NextSlot();
  const std::size_t size = static_cast<std::size_t>(file->size());
  std::size_t total = 0;
  if (size == 0) {
    // Says it is empty: one byte more tells that it is not (a kernel file, or a device that
    // took its place), and so it changed.
    auto n = file->Read(slot.first(1));
    if (!n || *n != 0) return Done(path, nullptr);
  }
  while (total < size) {
    auto n = file->Read(slot.subspan(total, size - total));
    if (!n) return Done(path, nullptr);
    if (*n == 0) break;
    progress_.Read(*n);
    total += *n;
  }
  if (!file->CheckUnchanged()) return Done(path, nullptr);
  if (file->MayChangeUnseen() && !ReadsTheSameAgain(*file, slot.first(total))) return Done(path, nullptr);

  if (count_ == waiting_.size()) {  // grow the ring, oldest first
    std::vector<Waiting> bigger(waiting_.size() * 2 + digest::Md5Lanes::kLanes);
    for (std::size_t i = 0; i < count_; ++i) {
      bigger[i] = std::move(waiting_[(first_ + i) % waiting_.size()]);
    }
    waiting_ = std::move(bigger);
    first_ = 0;
  }
  Waiting& w = waiting_[(first_ + count_) % waiting_.size()];
  w.path.assign(path);
  w.done = false;
  lanes_.Add(total, static_cast<std::size_t>(first_tag_ + count_));
  ++count_;
}

bool FileReader::ReadsTheSameAgain(platform::InputFile& file, std::span<const std::byte> read) {
  std::array<std::byte, kSlotSize> again;
  if (!file.Restart()) return false;
  std::size_t total = 0;
  while (total < read.size()) {
    auto n = file.Read(std::span(again).subspan(total, read.size() - total));
    if (!n || *n == 0) return false;
    total += *n;
  }
  return std::ranges::equal(read, std::span(again).first(total)) && file.CheckUnchanged();
}

void FileReader::Done(std::string_view path, const digest::Md5Hex* digest) {
  if (count_ == 0) return sink_->File(path, digest);
  // Behind files that the lanes still owe.
  lanes_.Flush();
  sink_->File(path, digest);
}

void FileReader::LaneDone(std::size_t tag, const digest::Md5Digest& digest) {
  Waiting& w = waiting_[(first_ + (tag - first_tag_)) % waiting_.size()];
  w.digest = digest::ToHex(digest);
  w.done = true;
  PassOn();
}

void FileReader::PassOn() {
  while (count_ > 0 && waiting_[first_].done) {
    const Waiting& w = waiting_[first_];
    sink_->File(w.path, &w.digest);
    first_ = (first_ + 1) % waiting_.size();
    --count_;
    ++first_tag_;
  }
}

namespace {

// Walks the disk's current directory, listed in `listing`, whose path below the root with a
// separator (or nothing, at the root) is in path.
platform::Status Walk(std::string& path, const platform::Listing& listing, platform::Disk& disk,
                      FileReader& reader, Progress& progress, const FileSink& sink,
                      const platform::FileId* leave_out) {
  const std::size_t prefix_size = path.size();
  for (std::size_t i = 0; i < listing.size(); ++i) {
    if (sink.Stopped()) return platform::Fail(std::make_error_code(std::errc::operation_canceled));
    const std::string_view name = listing.name(i);
    path.resize(prefix_size);
    path.append(name);
    if (listing.type(i) == platform::EntryType::kDirectory) {
      auto sub = disk.EnterDir(i);
      if (!sub) return platform::Fail(sub.error());
      path.push_back(platform::kPathSeparator);
      if (auto s = Walk(path, **sub, disk, reader, progress, sink, leave_out); !s) return s;
      if (auto s = disk.LeaveDir(); !s) return s;
      continue;
    }
    if (IsLeftOut(name)) continue;
    progress.File(path);
    const auto opened = disk.OpenFile(i);
    if (leave_out && opened && (*opened)->id() == *leave_out) continue;
    reader.Digest(path, opened ? opened->get() : nullptr);
  }
  return {};
}

}  // namespace

platform::Status WalkFiles(const std::string& dirName, platform::Disk& disk, FileReader& reader,
                           FileSink& sink, const platform::FileId* leave_out) {
  reader.sink_ = &sink;
  reader.progress_.Start();
  platform::Status walked;
  if (auto root = disk.EnterRoot(dirName); !root) {
    walked = platform::Fail(root.error());
  } else {
    std::string path;
    walked = Walk(path, **root, disk, reader, reader.progress_, sink, leave_out);
  }
  reader.lanes_.Flush();
  reader.sink_ = nullptr;
  return walked;
}

platform::Result<const EntryLines*> GetFilesAndDirs(const std::string& dirName,
                                                    platform::Disk& disk, FileReader& reader) {
  files.Begin(dirName + platform::kPathSeparator);
  LinesSink sink(files);
  if (auto walked = WalkFiles(dirName, disk, reader, sink); !walked) {
    return platform::Fail(walked.error());
  }
  return &files;
}

std::optional<digest::Md5Hex> GetFileMd5(platform::InputFile& file, FileReader& reader) {
  reader.lanes_.Flush();  // the buffer is needed whole
  digest::Md5 md5;
  if (!reader.ReadRest(file, md5, 0)) return std::nullopt;
  const digest::Md5Digest digest = md5.Final();
  if (file.MayChangeUnseen()) {
    digest::Md5 again;
    if (!file.Restart() || !reader.ReadRest(file, again, 0) || again.Final() != digest) return std::nullopt;
  }
  return digest::ToHex(digest);
}

platform::Status WriteMd5File(const std::string& dirName, const EntryLines& lines,
                              platform::Disk& disk) {
  const std::string prefix = dirName + platform::kPathSeparator;

  auto created = disk.CreateReplacement(kListFileName, TemporaryName);
  if (!created) {
    platform::PrintLine("文件打开失败");
    return platform::Fail(created.error());
  }
  platform::ReplacementFile& file = **created;
  // Dropping `file` on the way out removes what was written and keeps the old list.
  auto write_failed = [&file](platform::Error error) {
    platform::PrintLine("写入md5文件出错");
    if (!file.Close()) platform::PrintLine("文件关闭失败");
    return platform::Fail(error);
  };

  platform::BufferedWriter out(file);
  for (const EntryLines::Line line : lines) {
    // Lines of a walk of another directory text are written whole.
    if (line.prefix != prefix) {
      if (auto s = out.Write(line.prefix); !s) return write_failed(s.error());
    }
    if (auto s = out.Write(line.rest); !s) return write_failed(s.error());
  }
  if (auto s = out.Flush(); !s) return write_failed(s.error());
  if (auto s = file.Sync(); !s) return write_failed(s.error());
  if (auto s = file.Close(); !s) {
    platform::PrintLine("文件关闭失败");
    return platform::Fail(s.error());
  }
  if (auto s = file.Commit(); !s) {
    platform::PrintLine("写入md5文件出错");
    return platform::Fail(s.error());
  }
  return {};
}
}  // namespace Util
