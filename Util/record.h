// What sumwalk-update read, kept to prove later that a file is unchanged without reading it:
// for each file its identity (device and inode, on Windows volume and file ID), size, times
// of modification and of change, when it was opened, and its digest. One record per tree,
// in the user's cache folder, named by the identity of the tree's root.
//
// The record is a header and entries of fixed size, each with a marker and a checksum of its
// own: an entry torn by a power cut, a damaged part, or one of another version or tree is
// skipped, so a bad record can only make a run read more. Entries are appended as a run goes
// on, four times a second, and synced every two seconds: a killed run keeps what it read, a
// power cut what was synced. A run that ends writes the record anew with the files of the
// tree as it found them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/reader.h"
#include "platform/result.h"

namespace Util {

class Record final : public KnownDigests {
 public:
  // Modification and change times closer than this to the file's reading do not prove it
  // unchanged: a write in the same tick of a coarse clock (FAT's two seconds) leaves them as
  // they were.
  static constexpr std::int64_t kGranularity = 2'000'000'000;  // nanoseconds

  // folder: where records are kept (platform::StateFolder()).
  explicit Record(std::string folder) : folder_(std::move(folder)) {}

  void Begin(const platform::FileId& root) override;
  std::optional<digest::Md5Hex> Known(std::string_view path, const platform::FileStamp& stamp) override;
  bool Proves(const platform::FileStamp& stamp) const override;
  void Read(std::string_view path, const platform::FileStamp& stamp, std::int64_t opened,
            const digest::Md5Hex& digest) override;

  // Writes the record anew with the files of this run: those kept and those read.
  void Finish();

  // The first failure to keep the record, if any: the run goes on without it.
  const std::optional<platform::Error>& failure() const { return failure_; }
  // The record's file.
  std::string path() const;

 private:
  struct Entry {
    std::uint64_t volume, file, size;
    std::int64_t modified, changed, opened;
    digest::Md5Digest digest;
  };

  // Appends what was read since the last time, when a quarter of a second has passed, and
  // syncs it every two seconds; both at once with `now`.
  void Save(bool now);
  static void Put(std::string& out, const Entry& entry);
  // The entry at `at` in loaded_, if it is whole and its own.
  std::optional<Entry> EntryAt(std::size_t at) const;
  // The entry at `at`, which the index holds (checked when it was loaded).
  Entry Indexed(std::size_t at) const;
  // Where the entry of that file starts in loaded_, if there is one.
  std::optional<std::size_t> Find(std::uint64_t volume, std::uint64_t file) const;
  // Where the entry that proves the file unchanged starts, if there is one.
  std::optional<std::size_t> Proving(const platform::FileStamp& stamp) const;
  void Fail(platform::Error error);

  std::string folder_;
  std::string name_;
  std::string header_;
  std::string loaded_;                 // the record as it was, header and entries
  std::vector<std::uint32_t> slots_;   // open addressing: where an entry starts + 1
  std::vector<std::uint32_t> kept_;    // where kept entries start in loaded_
  std::string read_entries_;           // read in this run
  std::size_t saved_ = 0;              // of read_entries_, appended to the file already
  bool whole_ = false;                 // the file is to be written whole, not appended to
  std::chrono::steady_clock::time_point saved_at_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point synced_at_ = saved_at_;
  std::optional<platform::Error> failure_;
};

}  // namespace Util
