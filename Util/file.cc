#include "Util/file.h"

#include <algorithm>
#include <string_view>

#include "platform/console.h"

namespace Util {

std::vector<std::string> files;

namespace {

constexpr std::string_view kListFileName = "md5.txt";
constexpr std::string_view kToolName = "sumwalk";

}  // namespace

platform::Result<std::span<const std::string>> GetFilesAndDirs(const std::string& dirName,
                                                               platform::Disk& disk) {
  platform::Result<std::vector<platform::DirEntry>> listed = disk.ListDir(dirName);
  if (!listed) return platform::Fail(listed.error());
  std::vector<platform::DirEntry>& entries = *listed;
  // std::string compares as unsigned bytes, which is UTF-8 byte order.
  std::ranges::sort(entries, {}, &platform::DirEntry::name);

  std::string path = dirName + platform::kPathSeparator;
  const std::size_t prefix_size = path.size();
  for (const platform::DirEntry& entry : entries) {
    path.resize(prefix_size);
    path.append(entry.name);
    if (entry.is_dir) {
      if (auto sub = GetFilesAndDirs(path, disk); !sub) return platform::Fail(sub.error());
      continue;
    }
    if (entry.name == kListFileName || entry.name == kToolName) continue;

    std::string line;
    line.reserve(path.size() + 35);
    line.append(path).push_back('|');
    if (const auto sMd5 = GetFileMd5(path, disk)) line.append(sMd5->data(), sMd5->size());
    line.append("\r\n");
    files.push_back(std::move(line));
  }
  return std::span<const std::string>(files);
}

std::optional<platform::Md5Hex> GetFileMd5(const std::string& filePath, platform::Disk& disk) {
  platform::Md5 md5;
  if (!disk.HashFile(filePath, md5)) return std::nullopt;
  return platform::ToHex(md5.Final());
}

platform::Status WriteMd5File(const std::string& dirName, std::span<const std::string> files,
                              platform::Disk& disk) {
  const std::string prefix = dirName + platform::kPathSeparator;
  const std::string md5FileName = prefix + std::string(kListFileName);

  auto created = disk.CreateReplacement(md5FileName);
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
  for (std::string_view line : files) {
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
