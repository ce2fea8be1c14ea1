// What sumwalk-update read, kept to prove later that a file is unchanged without reading it:
// for each file its identity, size, times of modification and of change, when it was opened,
// and its digest. One record per tree, in the user's cache folder.
//
// A file's identity holds only as far as its volume backs it (platform::Volume): its file ID
// where IDs stay with their files across mounts, else its path below the tree's root; and the
// volume's own name (its UUID or serial, else this mount in this boot) goes with it, so that
// another disk in the same slot, or the same one mounted again where IDs are handed out per
// mount, is read rather than guessed at. The record is named for the tree's root on its
// volume, and says so in its header.
//
// The record is a header and entries of fixed size, each with a marker and a checksum of its
// own: an entry torn by a power cut, a damaged part, or one of another version is skipped, so
// a bad record can only make a run read more. Entries are appended as a run goes on, four
// times a second, and synced every two seconds: a killed run keeps what it read, a power cut
// what was synced. A run writes the record anew, with the files of the tree as it found
// them, before it writes the list.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Util/reader.h"
#include "update/record_format.h"
#include "platform/disk.h"
#include "platform/result.h"
#include "platform/state.h"

namespace update {

class Record final : public Util::KnownDigests {
 public:
  // Modification and change times closer than this to the file's reading do not prove it
  // unchanged: a write in the same tick of a coarse clock (FAT's two seconds) leaves them as
  // they were.
  static constexpr std::int64_t kGranularity = 2'000'000'000;  // nanoseconds
  // How long after its last change a file must be read for the record to prove it later:
  // two such ticks. Tests of other rules set it shorter (SUMWALK_TEST_MIN_AGE_MS, in
  // milliseconds), so that they need not wait for their trees to age.
  static std::int64_t MinimumAge();
  static constexpr std::size_t kEntrySize = update::kEntrySize;
  // A record holds one entry per file of the tree when it is written whole, and runs that
  // were stopped since add one for each file they read. One that holds more than twice its
  // last whole writing and this many entries besides is set aside unread, and written anew.
  static constexpr std::uint64_t kSlack = 4 << 20;  // 352 MiB of entries

  // Of the bytes of the files it proves, the share read again each run, those read longest ago
  // first (ReadAgain): every file is read again within 25 runs.
  static constexpr int kDefaultShare = 4;  // percent

  using Clock = std::chrono::steady_clock;
  // folder: where records are kept (platform::StateFolder()); volumes: the disk the walk uses;
  // now: the clock of its appends and syncs.
  Record(platform::StateFolder& folder, platform::Volumes& volumes, std::function<Clock::time_point()> now = Clock::now)
      : folder_(folder), volumes_(volumes), now_(std::move(now)), saved_at_(now_()), synced_at_(saved_at_) {}

  // Of the bytes of the files the record proves, the share, 0 to 100 percent, that a run reads
  // again; before Begin. A file read again whose bytes differ while its identity, size and
  // times are those recorded is damaged (damaged()); one that matches is recorded as read now.
  void ReadAgain(int percent) { share_ = percent; }
  // That the record is only read, never written (sumwalk-check's witness); before Begin.
  void ReadOnly() { read_only_ = true; }

  void Begin(const platform::FileId& root) override;
  std::optional<digest::Md5Hex> Known(std::string_view path, const platform::FileStamp& stamp) override;
  bool Proves(const platform::FileStamp& stamp) const override;
  void Store(std::string_view path, const platform::FileStamp& stamp, std::int64_t opened,
            const digest::Md5Hex& digest) override;

  // Writes the record anew with the files of this run: those kept and those read.
  void Save() override;
  // The record's own file, where the walk met it (its cache folder inside the tree): with
  // what Save left in it, or none where Save could not write it.
  std::vector<Amendment> Amendments() const override;

  // The digest the record proves for the file at path with this stamp, if it proves one; the
  // record is only read (sumwalk-check's witness).
  std::optional<digest::Md5Hex> Held(std::string_view path, const platform::FileStamp& stamp) const;

  // The files of this run that held other bytes than the record's while their identity, size
  // and times were those recorded, in walk order; a file stays damaged, and is read again
  // each run, until its size or times change.
  const std::vector<std::string>& damaged() const { return damaged_; }
  // Files the record proved that this run read again.
  std::uint64_t read_again() const { return read_again_; }

  // The first failure to keep the record, if any: the run goes on without it.
  const std::optional<platform::Error>& failure() const { return failure_; }
  // Why the record that was there was not read: it belongs to another user, or others may
  // write to it. It is written anew.
  const std::optional<platform::Error>& distrust() const { return distrust_; }
  // What was in the record's place, not read and replaced by a record: a link (LinkError),
  // or another file that is not a regular one.
  const std::optional<platform::Error>& replaced() const { return replaced_; }
  // It was larger than the tree could need, or held too many entries that are not whole
  // (set_aside_damaged): not read, and written anew.
  bool set_aside() const { return set_aside_; }
  bool set_aside_damaged() const { return set_aside_damaged_; }
  // The volumes of this run that do not tell a change from the times (Volume::change_time is
  // false, and every file's change time equalled its modification time), by their labels.
  std::vector<std::string> WithoutChangeTime() const;
  // The record's file.
  std::string path() const;
  // Whether it holds entries, as loaded.
  bool holds() const { return !loaded_.empty(); }

 private:
  using Entry = RecordEntry;
  // Which file an entry is of.
  struct Key {
    std::uint64_t volume, file;
  };
  // What the run knows of a volume it met.
  struct Met {
    std::uint64_t id;  // as the stamps give it
    const platform::Volume* volume;
    std::uint64_t key;  // of its name, for the entries
    std::uint64_t session;  // of this mount (Volume::session); 0 where none
    bool untimed = true;  // every file's change time was its modification time
    bool files = false;
  };

  // What the run knows of the volume; none where the disk has not met it yet.
  Met* MetOf(std::uint64_t id) const;
  // The key of a file at path with this stamp; none where its volume is not named, or its
  // identity would be its path and no path is given.
  std::optional<Key> KeyOf(std::string_view path, const platform::FileStamp& stamp) const;
  std::uint64_t Hash(std::string_view bytes) const;

  // Reads the record's entries, or sets it aside.
  void Load();
  // Marks the share of the entries to be read again, those read longest ago first.
  void ChooseToReadAgain();
  // Appends what was read since the last time, when a quarter of a second has passed, and
  // syncs it every two seconds; both at once with `now`.
  void Save(bool now);
  std::string Header(std::uint64_t count) const;
  // The loaded entry at `index`, which was checked when it was loaded.
  Entry Loaded(std::size_t index) const;
  // Whether the loaded entry at `index` is of that file.
  bool IsOf(std::size_t index, const Key& key) const;
  // The loaded entry at `index`, with its file's ID and mount as this run sees them, written
  // in place where they differ.
  Entry Seen(std::size_t index, const platform::FileStamp& stamp);
  // The index of the loaded entry of that file, if there is one.
  std::optional<std::size_t> Find(const Key& key) const;
  // The index of the loaded entry that proves the file unchanged, if there is one.
  std::optional<std::size_t> Proving(const Key& key, const platform::FileStamp& stamp) const;
  void Fail(platform::Error error);
  void Own(const platform::FileId& id);
  // Whether the file at path with this ID is the record's own file.
  bool IsOwn(std::string_view path, const platform::FileId& id) const;
  // The record's file holds these pieces now.
  void Wrote(std::initializer_list<std::string_view> pieces);
  std::string TemporaryName() const;

  platform::StateFolder& folder_;
  platform::Volumes& volumes_;
  std::string name_;
  std::string binding_;                 // the volume's name and the root on it
  std::array<std::uint64_t, 2> salt_{};  // keys the hashes of paths
  std::string loaded_;                  // the entries of the record as it was
  std::vector<std::uint32_t> slots_;    // open addressing: the index of an entry + 1
  bool distinct_ = true;                // no file has two entries
  mutable std::size_t next_ = 0;        // the index after the entry found last
  std::vector<std::uint32_t> kept_;     // indices of kept entries
  std::vector<std::uint32_t> superseded_;  // indices of entries of files read in this run
  std::vector<bool> again_;             // by index: to be read again, not kept unread
  // Of each entry that proves its file, its volume, size and times: what tells, without
  // the path, that a file told by its path is likely proved.
  mutable std::vector<std::uint64_t> proving_stamps_;
  mutable bool stamps_made_ = false;
  bool as_written_ = false;  // the file holds exactly the header and loaded_
  std::string read_entries_;            // read in this run
  std::size_t saved_ = 0;               // of read_entries_, appended to the file already
  bool whole_ = false;                  // the file is to be written whole, not appended to
  bool read_only_ = false;
  bool set_aside_ = false;
  bool set_aside_damaged_ = false;
  int share_ = kDefaultShare;
  std::vector<std::string> damaged_;
  std::uint64_t read_again_ = 0;
  mutable std::vector<Met> met_;
  std::function<Clock::time_point()> now_;
  Clock::time_point saved_at_;
  Clock::time_point synced_at_;
  std::optional<platform::Error> failure_;
  std::optional<platform::Error> distrust_;
  std::optional<platform::Error> replaced_;
  // The files the record's file has been in this run: as loaded, and as written since.
  std::vector<platform::FileId> own_;
  std::vector<std::string> own_paths_;  // where the walk met it
  std::optional<digest::Md5Hex> written_;  // of what it holds, once Save wrote it
  const std::int64_t min_age_ = MinimumAge();
};

// What sumwalk-check asks of the record sumwalk-update keeps of the tree, which it only reads:
// the digest it proves for each file read, to tell damage from change.
class RecordWitness final : public Util::KnownDigests {
 public:
  RecordWitness(platform::StateFolder& folder, platform::Volumes& volumes) : record_(folder, volumes) {
    record_.ReadAgain(0);
    record_.ReadOnly();
  }

  Wants wants() const override { return record_.holds() ? Wants::kTold : Wants::kNothing; }
  void Begin(const platform::FileId& root) override { record_.Begin(root); }
  std::optional<digest::Md5Hex> Known(std::string_view, const platform::FileStamp&) override { return std::nullopt; }
  bool Proves(const platform::FileStamp&) const override { return false; }
  void Store(std::string_view path, const platform::FileStamp& stamp, std::int64_t opened,
            const digest::Md5Hex& digest) override;
  void Save() override {}

  // Whether the file at path, read with other bytes than the list's digest `listed`, is
  // damaged: its identity, size and both times are those the record holds for that digest.
  bool Damaged(std::string_view path, std::string_view listed) const;

 private:
  Record record_;
  // Of the files read with other bytes than the record proves, the digest it proves.
  std::vector<std::pair<std::string, digest::Md5Hex>> differ_;
};

}  // namespace update
