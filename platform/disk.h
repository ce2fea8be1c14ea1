// Everything the tool does to the file system goes through Disk, so that tests can put a
// fake in its place and make any step fail.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/md5.h"
#include "platform/result.h"

namespace platform {

// Put between a directory text and the name of an entry in it.
extern const char kPathSeparator;

struct DirEntry {
  std::string name;
  // A directory that the walk may enter; links to directories are not.
  bool is_dir = false;
};

// A new file that takes the place of its target only when committed. Destroying it before
// Commit succeeds removes it and leaves the target as it was.
class ReplacementFile {
 public:
  virtual ~ReplacementFile() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Sync() = 0;
  virtual Status Close() = 0;
  // Moves the closed file over the target.
  virtual Status Commit() = 0;
};

class Disk {
 public:
  virtual ~Disk() = default;

  // The entries of a directory, without "." and "..", in no particular order.
  virtual Result<std::vector<DirEntry>> ListDir(const std::string& dir) = 0;

  // Feeds the whole content of the file at path into md5. Fails, and the digest is to be
  // discarded, when path is not a regular file once links are followed, or cannot be opened
  // or read to its end.
  virtual Status HashFile(const std::string& path, Md5& md5) = 0;

  // Creates a new, empty file in the directory of path that will replace path.
  virtual Result<std::unique_ptr<ReplacementFile>> CreateReplacement(const std::string& path) = 0;
};

// The operating system's file system.
Disk& SystemDisk();

// A name for a new file beside path, different on every call.
std::string TemporaryName(const std::string& path);

// Calls create(name, taken) with new names beside path until it makes a file or fails with
// taken left false; taken is for a name that is in use already.
template <class Create>
Result<std::unique_ptr<ReplacementFile>> CreateBeside(const std::string& path, Create create) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    bool taken = false;
    Result<std::unique_ptr<ReplacementFile>> file = create(TemporaryName(path), taken);
    if (file || !taken) return file;
  }
  return Fail(std::make_error_code(std::errc::file_exists));
}

// A 4096-byte buffer in front of a ReplacementFile.
class BufferedWriter {
 public:
  explicit BufferedWriter(ReplacementFile& file) : file_(file) {}
  Status Write(std::string_view data);
  Status Flush();

 private:
  ReplacementFile& file_;
  std::size_t used_ = 0;
  char buffer_[4096];
};

}  // namespace platform
