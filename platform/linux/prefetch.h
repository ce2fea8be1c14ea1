// What the look-ahead does to a Linux system: it lists directories and asks the kernel to
// read files ahead of the walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/linux/file_systems.h"
#include "platform/linux/lookahead.h"

namespace platform {

class SystemAheadIo final : public AheadIo {
 public:
  // Files are looked at as `file_systems`, the disk's, say for their file system; on one where
  // nothing can see them they are not asked for.
  explicit SystemAheadIo(FileSystems& file_systems) : file_systems_(file_systems) {}

  // Files the walk will not open are not asked for.
  void Skip(std::function<bool(const FileStamp&)> skip) { skip_ = std::move(skip); }

  bool List(const std::string& path, std::size_t keep, Listing& listing, bool* cut) override;
  Fetched Fetch(const std::string& path, std::uint64_t whole_up_to, std::uint64_t head, bool probe,
                std::uint64_t* asked) override;

 private:
  // Where a read that asks for a file puts the bytes that happen to be cached already.
  static constexpr std::size_t kScratch = 2 << 20;

  FileSystems& file_systems_;
  std::function<bool(const FileStamp&)> skip_;
  std::unique_ptr<std::byte[]> scratch_;
};

}  // namespace platform
