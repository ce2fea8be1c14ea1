// The checksum list: walk a directory tree, digest every file, write the list file.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "digest/md5.h"
#include "platform/disk.h"
#include "platform/result.h"

namespace Util {

// Entry lines ("full path|digest\r\n") of every walk in this process, in walk order.
extern std::vector<std::string> files;

// Appends a line to files for every file below dirName, depth first, entries in byte order of
// their names. Fails at the first directory that cannot be listed or entered, or that is not
// the one it was when the walk left it; returns all of files. Leaves dirName, as entered,
// the disk's current directory.
platform::Result<std::span<const std::string>> GetFilesAndDirs(const std::string& dirName,
                                                               platform::Disk& disk);

// The MD5 of an open file as 32 lowercase hex digits, read whole through the one buffer;
// none when it cannot be read whole or changes while it is read.
std::optional<digest::Md5Hex> GetFileMd5(platform::InputFile& file);

// Replaces "md5.txt" in the directory that the walk of dirName entered with the lines, each
// made relative to dirName. Prints what went wrong before it returns an error.
platform::Status WriteMd5File(const std::string& dirName, std::span<const std::string> lines,
                              platform::Disk& disk);

}  // namespace Util
