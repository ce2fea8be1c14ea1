#include "Util/file.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>
#include <tuple>

#include "Util/progress.h"
#include "platform/console.h"

namespace Util {

std::vector<std::string> files;

namespace {

constexpr std::string_view kListFileName = "md5.txt";
constexpr std::string_view kToolName = "sumwalk";
constexpr std::size_t kDigestSize = std::tuple_size_v<digest::Md5Hex>;
constexpr std::size_t kLineTail = 1 + kDigestSize + 2;  // "|", the digest, CR LF
constexpr std::size_t kSlotSize = digest::Md5Lanes::kSlotSize;

// The one buffer that every file is read through: whole for a large file, or as the slots of
// the lanes in which small files are hashed side by side.
alignas(64) std::array<std::byte, 32768> buffer;

// The size of the directory text and separator that start every path of the walk.
std::size_t root_size = 0;

// Writes a digest into its line, which was made with room for it.
void FillDigest(std::size_t line, const digest::Md5Digest& digest) {
  const digest::Md5Hex hex = digest::ToHex(digest);
  std::string& text = files[line];
  std::memcpy(text.data() + text.size() - 2 - kDigestSize, hex.data(), kDigestSize);
}

digest::Md5Lanes& Lanes() {
  static digest::Md5Lanes lanes(buffer, FillDigest);
  return lanes;
}

// Reads the rest of file through the whole buffer into md5; total is what was read before.
platform::Status ReadRest(platform::InputFile& file, digest::Md5& md5, std::uint64_t total) {
  for (;;) {
    auto n = file.Read(buffer);
    if (!n) return platform::Fail(n.error());
    if (*n == 0) break;
    md5.Update(std::span(buffer).first(*n));
    RunProgress().Read(*n);
    total += *n;
    if (total == file.size()) break;  // see AppendDigest
  }
  return file.CheckUnchanged();
}

// Appends the file's digest to `line`, which is to be line number `index` of files: at once,
// or as room that the lanes fill in once they are done with it; nothing when the file cannot
// be read whole. A file that says it fits a slot is read whole into a free one.
void AppendDigest(std::string& line, platform::InputFile& file, std::size_t index) {
  if (file.size() > kSlotSize) {
    if (const auto sMd5 = GetFileMd5(file)) line.append(sMd5->data(), sMd5->size());
    return;
  }
  const std::span<std::byte, kSlotSize> slot = Lanes().NextSlot();
  std::size_t total = 0;
  for (;;) {
    auto n = file.Read(slot.subspan(total));
    if (!n) return;
    if (*n == 0) break;
    RunProgress().Read(*n);
    total += *n;
    // Stopping at the size the file had when opened saves the read that would only find the
    // end. A file that says it is empty (those of /proc, say) is read until a read returns
    // nothing.
    if (total == file.size()) break;
    if (total == slot.size()) {  // more than a slot: go on as one stream
      digest::Md5 md5;
      md5.Update(slot);
      Lanes().Flush();
      if (!ReadRest(file, md5, total)) return;
      const digest::Md5Hex hex = digest::ToHex(md5.Final());
      line.append(hex.data(), hex.size());
      return;
    }
  }
  if (!file.CheckUnchanged()) return;
  Lanes().Add(total, index);
  line.append(kDigestSize, '0');
}

// The list, a list being written by this or another run, and the tool itself.
bool IsLeftOut(std::string_view name) {
  return platform::SameName(name, kListFileName) || name == kToolName ||
         platform::IsTemporaryName(name, kListFileName);
}

// Walks the disk's current directory, whose full path with a separator is in path.
platform::Status Walk(std::string& path, platform::Listing entries, platform::Disk& disk) {
  const std::size_t prefix_size = path.size();
  for (const platform::DirEntry& entry : entries) {
    path.resize(prefix_size);
    path.append(entry.name);
    if (entry.type == platform::EntryType::kDirectory) {
      auto sub = disk.EnterDir(entry);
      if (!sub) return platform::Fail(sub.error());
      path.push_back(platform::kPathSeparator);
      if (auto s = Walk(path, *sub, disk); !s) return s;
      if (auto s = disk.LeaveDir(); !s) return s;
      continue;
    }
    if (IsLeftOut(entry.name)) continue;
    RunProgress().File(std::string_view(path).substr(root_size));

    std::string line;
    line.reserve(path.size() + kLineTail);
    line.append(path).push_back('|');
    if (auto opened = disk.OpenFile(entry)) AppendDigest(line, **opened, files.size());
    line.append("\r\n");
    files.push_back(std::move(line));
  }
  return {};
}

}  // namespace

platform::Result<std::span<const std::string>> GetFilesAndDirs(const std::string& dirName,
                                                               platform::Disk& disk) {
  RunProgress().Start();
  auto entries = disk.EnterRoot(dirName);
  if (!entries) return platform::Fail(entries.error());
  std::string path = dirName + platform::kPathSeparator;
  root_size = path.size();
  const platform::Status walked = Walk(path, *entries, disk);
  Lanes().Flush();
  if (!walked) return platform::Fail(walked.error());
  return std::span<const std::string>(files);
}

std::optional<digest::Md5Hex> GetFileMd5(platform::InputFile& file) {
  Lanes().Flush();  // the buffer is needed whole
  digest::Md5 md5;
  if (!ReadRest(file, md5, 0)) return std::nullopt;
  return digest::ToHex(md5.Final());
}

platform::Status WriteMd5File(const std::string& dirName, std::span<const std::string> lines,
                              platform::Disk& disk) {
  const std::string prefix = dirName + platform::kPathSeparator;

  auto created = disk.CreateReplacement(kListFileName);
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
  for (std::string_view line : lines) {
    std::size_t at = line.find(prefix);
    if (at != std::string_view::npos) {
      if (auto s = out.Write(line.substr(0, at)); !s) return write_failed(s.error());
      line.remove_prefix(at + prefix.size());
    }
    if (auto s = out.Write(line); !s) return write_failed(s.error());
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
