#include "Util/file.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/console.h"

namespace Util {

std::vector<std::string> files;

namespace {

constexpr std::string_view kListFileName = "md5.txt";
constexpr std::string_view kToolName = "sumwalk";
constexpr std::size_t kLineTail = 1 + 32 + 2;  // "|", the digest, CR LF

// The one buffer that every file is read through.
std::array<std::byte, 32768> buffer;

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

    std::string line;
    line.reserve(path.size() + kLineTail);
    line.append(path).push_back('|');
    if (const auto sMd5 = GetFileMd5(entry, disk)) line.append(sMd5->data(), sMd5->size());
    line.append("\r\n");
    files.push_back(std::move(line));
  }
  return {};
}

}  // namespace

platform::Result<std::span<const std::string>> GetFilesAndDirs(const std::string& dirName,
                                                               platform::Disk& disk) {
  auto entries = disk.EnterRoot(dirName);
  if (!entries) return platform::Fail(entries.error());
  std::string path = dirName + platform::kPathSeparator;
  if (auto s = Walk(path, *entries, disk); !s) return platform::Fail(s.error());
  return std::span<const std::string>(files);
}

std::optional<digest::Md5Hex> GetFileMd5(const platform::DirEntry& entry, platform::Disk& disk) {
  auto opened = disk.OpenFile(entry);
  if (!opened) return std::nullopt;
  platform::InputFile& file = **opened;
  digest::Md5 md5;
  const std::uint64_t size = file.size();
  std::uint64_t total = 0;
  for (;;) {
    auto n = file.Read(buffer);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    md5.Update(std::span(buffer).first(*n));
    total += *n;
    // Saves the read that would only find the end. A file that says it is empty (those of
    // /proc, say) is read until a read returns nothing.
    if (total == size) break;
  }
  if (!file.CheckUnchanged()) return std::nullopt;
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
