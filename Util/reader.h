// How a walk reads its files: every file, of any size, through the lanes of one MD5 kernel,
// side by side with others. A file is read in pieces into its lane's buffer, each piece after
// an opening of its own (one file is open at any moment), each opening checked to find the
// same file as the first; a lane takes the next file as soon as its file ends. A file left
// alone goes on as one stream. Digests reach the sink in walk order.
//
// A file whose times may not show a write between two of its reads (it may be written through
// a mapping, or within a coarse clock's tick; or, larger than one piece, on a file system whose
// times show no write at all) is read twice, and listed only where both readings agree. After
// its first reading it is put aside, and read again once the time its second reading must wait
// for has come: the walk goes on meanwhile, and where it must wait at all (at its end, or with
// too much put aside), one wait serves every file put aside.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "front/progress.h"
#include "digest/fingerprint.h"
#include "digest/md5.h"
#include "platform/disk.h"

namespace Util {

// Takes the files of a walk, in walk order.
class FileSink {
 public:
  virtual ~FileSink() = default;
  // The file at path below the directory walked, with its digest, or none when it could not
  // be read whole or changed while it was read.
  virtual void File(std::string_view path, const digest::Md5Hex* digest) = 0;
  // Why the file at path, handed on next without a digest, could not be read: its open or a
  // read failed (a file that is no regular file: platform::Cause::kNotRegular), or it changed
  // while it was read (platform::Cause::kChanged).
  virtual void Unread(std::string_view /*path*/, const platform::Error& /*why*/) {}
  // Whether it wants no more: the walk stops.
  virtual bool Stopped() const { return false; }
  // A directory at path that cannot be listed or entered: whether the walk goes on without
  // it (else it fails).
  virtual bool Unlistable(std::string_view /*path*/, const platform::Error& /*error*/) { return false; }
};

// Digests known without reading: a record of files read before (sumwalk-update), or one that
// only witnesses what the files held (sumwalk-check).
class KnownDigests {
 public:
  // What it wants of the walk: to be asked before each file is read (Known), or only to be
  // told of the files read (Store), or nothing.
  enum class Wants : std::uint8_t { kAsked, kTold, kNothing };

  virtual ~KnownDigests() = default;
  // Asked for each file, after Begin.
  virtual Wants wants() const { return Wants::kAsked; }
  // A walk of the tree whose root is this directory begins; no file is open.
  virtual void Begin(const platform::FileId& root) = 0;
  // The digest of the file at path, if it can be proved to be the one read before, as it was
  // then: `stamp` is what the file is now.
  virtual std::optional<digest::Md5Hex> Known(std::string_view path, const platform::FileStamp& stamp) = 0;
  // Whether Known would give a digest for a file of that stamp, asked before the walk reaches it.
  virtual bool Proves(const platform::FileStamp& stamp) const = 0;
  // The file at path, as `stamp` says it was when it was opened first at `opened` (system
  // time, in nanoseconds since 1970), was read whole with this digest.
  virtual void Store(std::string_view path, const platform::FileStamp& stamp, std::int64_t opened,
                    const digest::Md5Hex& digest) = 0;
  // The walk went through the whole tree: what it read is kept now, before the list is written.
  virtual void Save() = 0;
  // Files of the walk whose line must be other than the walk made it, once Save has run: the
  // record's own file where the tree holds it, which Save wrote meanwhile. Each path with
  // its digest now, or none where what it holds cannot be told.
  struct Amendment {
    std::string path;
    std::optional<digest::Md5Hex> digest;
  };
  virtual std::vector<Amendment> Amendments() const { return {}; }
};

class FileReader {
 public:
  // A lane's buffer: a file no larger is read in one go, a larger one a piece this long at a
  // time. With 32 lanes, 16 MiB in all, touched only where files need it.
  static constexpr std::size_t kPiece = 512 * 1024;
  // Files that wait to be handed on in walk order, at most: the oldest, still being read
  // while the files after it are done, is then read to its end before the walk goes on. The
  // files put aside for a second reading are among them.
  static constexpr std::size_t kMostWaiting = 4096;
  // Bytes of the files put aside, at most, so that a second reading finds what the first read
  // still in memory: beyond them, those whose time has come are read again first.
  static constexpr std::uint64_t kMostAsideBytes = std::uint64_t{256} << 20;
  // Files held back to be opened in the order their disk holds them (Disk::DiskOrder), at
  // most: then they are read in that order before the walk goes on. Each costs its path twice
  // (held, and waiting to be handed on) and some 200 bytes: 5 MiB at most for paths of 50
  // bytes. They wait beside the kMostWaiting files done.
  static constexpr std::size_t kMostHeld = 16384;

  explicit FileReader(front::Progress& progress);
  FileReader(const FileReader&) = delete;
  FileReader& operator=(const FileReader&) = delete;

  // A walk begins: files go to sink. `known` may spare reading files.
  void Begin(FileSink& sink, KnownDigests* known = nullptr);
  // The file at `entry` of the disk's current directory, at path below the directory walked.
  void Read(platform::Disk& disk, std::size_t entry, std::string_view path);
  // Reads the rest of every file being read: the walk is about to leave their directory, and
  // the disk opens them again only while the walk is in it.
  void FinishFolder(platform::Disk& disk);
  // Reads every file met so far to its end, and hands each on: the walk is about to tell the
  // sink of something in walk order itself (a directory it cannot enter).
  void HandOnAll(platform::Disk& disk);
  // The walk is over: every digest is handed on.
  void End(platform::Disk& disk);

  // Bytes read, and files whose digests were known without reading, in this walk.
  std::uint64_t bytes_read() const { return bytes_read_; }
  std::uint64_t files_read() const { return files_read_; }
  std::uint64_t files_known() const { return files_known_; }
  // Files read twice, and the waits for their second readings, in this walk.
  std::uint64_t files_read_twice() const { return files_read_twice_; }
  std::uint64_t waits() const { return waits_; }

 private:
  // A file in a lane, more of it still to read.
  struct Open {
    bool on = false;
    std::size_t tag = 0;
    std::shared_ptr<platform::FilePlace> place;
    platform::FileStamp stamp;
    std::uint64_t read = 0;
  };
  // Which reading of a file is under way.
  enum class Reading : std::uint8_t { kOnly, kFirst, kSecond };
  struct Waiting {
    std::string path;
    digest::Md5Hex digest;
    platform::FileStamp stamp;  // at its first opening: told to known_, or read twice
    std::int64_t opened = 0;
    bool done = false;
    bool has_digest = false;
    bool record = false;  // read: to be told to known_
    platform::Error why;  // without a digest: why
    // Of a file read twice: where to open it again, when, and what the first reading gave.
    Reading reading = Reading::kOnly;
    std::shared_ptr<platform::FilePlace> place;
    platform::InputFile::Again again;
    std::int64_t due = 0;  // when its second reading may begin (Disk::Now)
    digest::Md5Digest first{};
    // Of a file read in one go, its first reading's fingerprint: its second reading is told
    // by that alone.
    std::optional<std::uint64_t> first_print;
  };
  // A file held back, to be opened where its disk holds it.
  struct Held {
    std::uint64_t where;
    std::size_t tag;
    std::unique_ptr<platform::FilePlace> place;
  };

  // A place in walk order for the file at path; its tag.
  std::size_t Enqueue(std::string_view path);
  Waiting& Slot(std::size_t tag) { return waiting_[(first_ + (tag - first_tag_)) % waiting_.size()]; }
  // The digest of the file of that tag (none: it could not be read whole, for `why`, else the
  // read that failed last, else a change).
  void Resolve(std::size_t tag, const digest::Md5Hex* digest, const platform::Error* why = nullptr);
  void LaneDone(std::size_t tag, const digest::Md5Digest& digest) { Finished(tag, digest); }
  // The file of that tag was read whole, to this digest: its only reading, or the first of
  // two (it is put aside), or the second (it is listed only where both agree).
  void Finished(std::size_t tag, const digest::Md5Digest& digest);
  // Hands the sink every file at the front that is done.
  void PassOn();

  // A lane without a file, after the lanes ran where they must.
  std::size_t FreeLane(platform::Disk& disk);
  // Reads the file just opened as `handle` (or that failed to open), of tag `tag`, in `lane`;
  // `place` finds it again for its later pieces (none: the entry of the disk's current
  // listing it was opened at).
  void ReadOpened(platform::Disk& disk, std::size_t lane, std::size_t tag,
                  platform::Result<platform::InputHandle> handle, std::int64_t opened, bool told, std::size_t entry,
                  std::shared_ptr<platform::FilePlace> place);
  // Reads the open file of that tag into the lane, its first piece or all of it; `place`
  // finds it again for its next pieces, or else the entry of the disk's current directory.
  void Take(platform::Disk& disk, std::size_t lane, std::size_t tag, platform::InputFile& file, std::size_t entry,
            std::shared_ptr<platform::FilePlace> place);
  // Begins the second readings of the files put aside whose time has come.
  void ReadAgainDue(platform::Disk& disk);
  // Waits until every file put aside may be read again, and begins their second readings.
  void WaitToReadAgain(platform::Disk& disk);
  // Begins the second reading of the file of that tag.
  void ReadAgain(platform::Disk& disk, std::size_t tag);
  // Reads every file, held back, put aside or not, to its end.
  void Drain(platform::Disk& disk);
  // Opens and reads the files held back, in the order their disk holds them; false when
  // there were none.
  bool ReadHeld(platform::Disk& disk);
  // Runs the lanes through all they were fed, before a long read as one stream: files before
  // it in walk order are then not held back until it ends.
  void HashWhatIsFed();
  // Moves the files in the lanes on: reads the next piece of every lane that waits for one
  // and runs the lanes once, or reads the one file still being read, if it is alone in the
  // lanes, to its end as one stream; with the lanes empty, waits to read again the files put
  // aside. False when there is nothing left to read.
  bool Advance(platform::Disk& disk);
  // Reads the next piece of every lane that waits for one, and runs the lanes once.
  void Pump(platform::Disk& disk);
  void ReadNextPiece(platform::Disk& disk, std::size_t lane);
  // Takes the lane's file out, after a failed read or a change between its pieces.
  void Abandon(std::size_t lane);
  // The one lane whose file is still being read goes on as one stream.
  void FinishAlone(platform::Disk& disk, std::size_t lane);
  // Up to n bytes of file from offset into the lane's buffer, as many as it holds; none on a
  // failed read.
  std::optional<std::size_t> ReadPiece(platform::InputFile& file, std::uint64_t offset, std::size_t n,
                                       std::span<std::byte> into);
  std::span<std::byte> Buffer(std::size_t lane);
  // Whether a file that says it is empty is: asked for one byte, holding any it changed (a
  // kernel file, or a device that took its place).
  bool SaysEmptyAndIs(platform::InputFile& file, std::span<std::byte> buffer);
  // Reads the rest of file from offset into md5 (and print), then checks that it did not change.
  bool ReadRest(platform::InputFile& file, std::uint64_t offset, digest::Md5* md5, std::span<std::byte> buffer,
                digest::Fingerprint* print = nullptr);

  front::Progress& progress_;
  FileSink* sink_ = nullptr;
  KnownDigests* known_ = nullptr;
  digest::Md5Lanes lanes_;
  std::vector<Open> open_;                         // per lane
  std::vector<std::unique_ptr<std::byte[]>> buffers_;  // per lane, made when first needed
  // Files waiting for their digests, as a ring; the strings keep their room for the next ones.
  std::vector<Waiting> waiting_;
  std::optional<platform::Error> failed_read_;  // of the file being read
  std::vector<Held> held_;
  std::size_t first_ = 0;        // the slot of the oldest
  std::size_t count_ = 0;
  std::uint64_t first_tag_ = 0;  // the tag of the oldest
  std::uint64_t bytes_read_ = 0;
  std::uint64_t files_read_ = 0;
  std::uint64_t files_known_ = 0;
  std::uint64_t files_read_twice_ = 0;
  std::uint64_t waits_ = 0;
  platform::Disk* disk_ = nullptr;  // of the walk, for its clock
  // Tags of the files put aside after their first reading, in the order they were read.
  std::deque<std::size_t> aside_;
  std::uint64_t aside_bytes_ = 0;
  std::size_t twice_ = 0;  // files to be read twice, not handed on yet
};

}  // namespace Util
