// The first run over a tree that is not in the page cache would read one small file at a
// time, the disk idle between requests. Once a read finds its data missing, the look-ahead
// asks the kernel to start reading the next files in walk order, one short-lived descriptor
// at a time, and stops again while it finds them cached already.
//
// It only ever guides the kernel: the walk lists every directory itself and opens every file
// itself, so nothing the look-ahead saw, early or stale, reaches the list. It keeps its own
// state; of the walk it knows the listings of the directories the walk is in, which the walk
// owns and keeps unchanged while it is in them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/disk.h"
#include "platform/linux/files.h"

namespace platform {

// What the look-ahead does to the system. Paths are below the walk's root, names joined by
// '/', and reached through no link (files.h): whatever moves in the tree, they never lead
// outside it.
class AheadIo {
 public:
  enum class Fetched {
    kCached,   // its data is in memory already
    kAsked,    // the kernel was asked to read it
    kSkipped,  // empty, not a regular file any more, or it could not be opened
    kUnwanted, // one the walk will not open: nothing asked
  };

  virtual ~AheadIo() = default;
  // Lists the directory at path, not through a link: its first `keep` entries in order;
  // *cut tells whether there were more. False when it cannot be listed.
  virtual bool List(const std::string& path, std::size_t keep, Listing& listing, bool* cut) = 0;
  // Asks for the regular file at path: all of it if it is no larger than whole_up_to, else
  // its first `head` bytes. Nothing but a regular file is opened. With `probe`, it first
  // looks whether the data is cached already (kCached: nothing asked); without, it asks all
  // the same. *asked is what was asked for.
  virtual Fetched Fetch(const std::string& path, std::uint64_t whole_up_to, std::uint64_t head,
                        bool probe, std::uint64_t* asked) = 0;
};

class LookAhead {
 public:
  // How far ahead it goes; the defaults are chosen by measurement (bench/run.sh).
  struct Limits {
    std::size_t files = 128;                  // files asked for and not reached yet
    // It asks again once no more than this many are left ahead: in bursts, which a virtual
    // disk takes with fewer notifications and interrupts than one request at a time, and
    // before the disk's queue runs dry.
    std::size_t refill_at = 64;
    std::uint64_t bytes = 64 << 20;           // their bytes
    std::uint64_t file_bytes = 1 << 20;       // of one file, at most,
    std::uint64_t whole_file = 2 << 20;       // or all of one that is no larger
    std::size_t dirs = 64;                    // directories listed and not reached yet
    std::size_t early_entries = 512;          // kept of a directory listed ahead of the walk
    std::size_t cached_run = 128;             // files found cached in a row that stop it
    // Once so many files in a row missed, only every so many is looked at first: asking for
    // a cached file costs no more than looking, and every call counts on a cold tree.
    std::size_t sure_misses = 32;
    std::size_t probe_every = 8;
  };

  explicit LookAhead(AheadIo& io) : LookAhead(io, Limits{}) {}
  LookAhead(AheadIo& io, Limits limits);

  // The walk starts at the root, listed in `listing`.
  void Start(const Listing& listing);
  // The walk enters the directory at `index` of the current listing; `listing` is its own.
  void Entering(std::size_t index, const Listing& listing);
  // The walk leaves the current directory, whose listing goes away.
  void Leaving();
  // The walk is about to open the file at `index` of the current listing; no other
  // descriptor is open.
  void Opening(std::size_t index);
  // The first read of that file found its data missing from the page cache.
  void Missed();


 private:
  struct WalkLevel {
    const Listing* listing;
    std::size_t index = 0;     // of the entry the walk is at
    std::size_t key_size = 0;  // of walk_key_ above this level
  };
  // The look-ahead's place in one directory: a listing of the walk's, or one made early.
  struct Spot {
    const Listing* listing;
    std::unique_ptr<Listing> early;
    bool cut = false;  // an early listing that holds only the first entries
    std::size_t next = 0;
    std::string name;  // of the directory, in its parent
  };
  struct Issued {
    std::string key;  // where it stands in walk order
    std::uint64_t bytes = 0;
    bool dir = false;
  };

  // Where things stand in walk order: the names of the directories below the root, each
  // followed by a NUL, then the name. NUL sorts first, as a path's end does.
  void TakeKey(std::string_view name) { last_key_.assign(cursor_key_).append(name); }
  void Push(Spot spot);
  void Pop();
  Issued& Issue();
  // The path of an entry of the deepest spot, below the root.
  std::string PathTo(std::string_view name) const;
  void Reset();
  void Fill();
  // Asks for the next regular file in walk order; false when there is none to ask for now.
  bool Advance();

  AheadIo& io_;
  Limits limits_;
  bool active_ = false;
  std::size_t cached_run_ = 0;
  std::vector<WalkLevel> walk_;  // from the root down to the current directory
  std::string walk_key_;         // names of the directories below the root, NUL after each
  std::vector<Spot> cursor_;     // from the root down
  std::string cursor_key_;       // names of the cursor's directories below the root
  std::string last_key_;         // of what the cursor took last
  std::string walk_at_;          // of the file the walk opens
  // Not reached by the walk yet, in walk order: a ring whose strings keep their room.
  std::vector<Issued> issued_;
  std::size_t issued_first_ = 0;
  std::size_t issued_count_ = 0;
  std::size_t misses_ = 0;        // probes that missed in a row
  std::size_t unprobed_ = 0;      // files asked for since the last probe
  std::size_t files_ahead_ = 0;
  std::size_t dirs_ahead_ = 0;
  std::uint64_t bytes_ahead_ = 0;
};

}  // namespace platform
