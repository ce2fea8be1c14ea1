// The checksum list: walk a directory tree, digest every file, write the list file.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/lines.h"
#include "Util/progress.h"
#include "digest/md5.h"
#include "platform/disk.h"
#include "platform/result.h"

namespace Util {

// Entry lines of every walk in this process, in walk order.
extern EntryLines files;

// Takes the files of a walk, in walk order.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // The file at path below the directory walked, with its digest, or none when it could not
  // be read whole or changed while it was read.
  virtual void File(std::string_view path, const digest::Md5Hex* digest) = 0;
  // Whether it wants no more: the walk stops.
  virtual bool Stopped() const { return false; }
};

// What a walk reads files with: the one buffer every file goes through (whole for a large
// file, or as the slots of the lanes in which small files are hashed eight at a time), and
// the progress line it drives. Files whose digests the lanes still owe wait here, so that
// the sink gets every file in walk order.
class FileReader {
 public:
  explicit FileReader(Progress& progress);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // Reads the file at path (nullptr: it could not be opened) and hands its digest, or its
  // lack, to the sink of the walk under way once it is known.
  void Digest(std::string_view path, platform::InputFile* file);

 private:
  friend platform::Status WalkFiles(const std::string&, platform::Disk&, FileReader&, FileSink&,
                                    const platform::FileId*);
  friend std::optional<digest::Md5Hex> GetFileMd5(platform::InputFile&, FileReader&);

  struct Waiting {
    std::string path;
    digest::Md5Hex digest;
    bool done = false;
    bool has_digest = false;
  };

  // Passes on a file whose digest (or its lack) is known now.
  void Done(std::string_view path, const digest::Md5Hex* digest);
  void LaneDone(std::size_t tag, const digest::Md5Digest& digest);
  // Hands the sink every file at the front that is done.
  void PassOn();
  // Whether file, read again from its start, holds what was read.
  bool ReadsTheSameAgain(platform::InputFile& file, std::span<const std::byte> read);
  // Reads the rest of file through the whole buffer into md5; total is what was read before.
  platform::Status ReadRest(platform::InputFile& file, digest::Md5& md5, std::uint64_t total);

  Progress& progress_;
  FileSink* sink_ = nullptr;  // of the walk under way
  alignas(64) std::array<std::byte, 32768> buffer_;
  digest::Md5Lanes lanes_;
  // Files waiting for the lanes, as a ring; the strings keep their room for the next ones.
  std::vector<Waiting> waiting_;
  std::size_t first_ = 0;         // the slot of the oldest
  std::size_t count_ = 0;
  std::uint64_t first_tag_ = 0;  // the tag of the oldest; tags count files that waited
};

// Appends a line to files for every file below dirName, depth first, entries in byte order of
// their names. Fails at the first directory that cannot be listed or entered, or that is not
// the one it was when the walk left it; returns all of files. Leaves dirName, as entered,
// the disk's current directory.
platform::Result<const EntryLines*> GetFilesAndDirs(const std::string& dirName,
                                                    platform::Disk& disk, FileReader& reader);

// The walk of GetFilesAndDirs, with every file handed to sink instead; the file `leave_out`,
// if given, is left out too. Fails with operation_canceled once the sink has stopped.
platform::Status WalkFiles(const std::string& dirName, platform::Disk& disk, FileReader& reader,
                           FileSink& sink, const platform::FileId* leave_out = nullptr);

// The MD5 of an open file as 32 lowercase hex digits, read whole through the reader's buffer;
// none when it cannot be read whole or changes while it is read.
std::optional<digest::Md5Hex> GetFileMd5(platform::InputFile& file, FileReader& reader);

// Replaces "md5.txt" in the directory that the walk of dirName entered with the lines, each
// without dirName and the separator that start it. Prints what went wrong before it returns
// an error.
platform::Status WriteMd5File(const std::string& dirName, const EntryLines& lines,
                              platform::Disk& disk);

}  // namespace Util
