// The checksum list: walk a directory tree, digest every file, write the list file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/result.h"

namespace Util {

// Entry lines ("full path|digest\r\n") of every walk in this process, in walk order.
extern std::vector<std::string> files;

// Appends a line to files for every file below dirName, depth first, entries in byte order of
// their names. Fails at the first directory that cannot be listed; returns all of files.
platform::Result<std::span<const std::string>> GetFilesAndDirs(const std::string& dirName,
                                                               platform::Disk& disk);

// The MD5 of the file as 32 lowercase hex digits; none when it cannot be read whole.
std::optional<platform::Md5Hex> GetFileMd5(const std::string& filePath, platform::Disk& disk);

// Replaces dirName's "md5.txt" with the lines, each made relative to dirName. Prints what
// went wrong before it returns an error.
platform::Status WriteMd5File(const std::string& dirName, std::span<const std::string> files,
                              platform::Disk& disk);

}  // namespace Util
