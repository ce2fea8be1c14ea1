// What each file system needs, found out once per device: how to tell whether a file's data
// is in the page cache (README, Performance), so that the look-ahead starts where a read
// misses and stops where it finds files cached; whether it caches attributes; whether writes
// through a shared mapping show in a file's times; and how coarse the clock that stamps them is.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/linux/files.h"

namespace platform {

enum class CacheProbe : std::uint8_t {
  // A read with RWF_NOWAIT fails where the data is missing (ext4, xfs, btrfs, tmpfs). Such a
  // read starts reading the page, though, and on a fast disk may find it there already: the
  // look-ahead, which asks before any read, asks cachestat instead (mincore before Linux 6.5).
  kNoWait,
  // RWF_NOWAIT is refused, but mincore sees the pages of a mapping, also of a file opened
  // anew (overlayfs). A read that takes long and made the process read from its disk tells
  // the walk of a miss.
  kMincore,
  // Nothing sees them, or they are dropped at each open (FUSE): the look-ahead stays off.
  kBlind,
};

class FileSystems {
 public:
  // The probe for the file system of the open regular file fd (on device dev), found out the
  // first time a file of that device comes.
  CacheProbe ProbeFor(int fd, dev_t dev);
  // The probe for device dev, if a file of it came before.
  std::optional<CacheProbe> KnownProbe(dev_t dev) const;

  // Whether the file system of fd (any open file or directory on device dev) answers for a
  // file's size and times from a cache that may be behind its server (FUSE, NFS, SMB, 9p,
  // Ceph, AFS): those must be asked for with AT_STATX_FORCE_SYNC.
  bool AttributesCached(int fd, dev_t dev);

  // Whether a write through a shared mapping of a file on fd's file system can go on without
  // its times ever changing (tmpfs, ramfs, hugetlbfs: their pages are never written back, so
  // a mapping stays writable).
  bool MappedWritesUntimed(int fd, dev_t dev);

  // Whether a lease on a file of fd's file system fails to see some who write it: overlayfs,
  // where a mapping is of the file below; FUSE, where others may write the files it mirrors.
  bool LeasesBlind(int fd, dev_t dev);

  // The tick of the clock that stamps the times of the file in `state`, open at fd, in
  // nanoseconds: a write within the tick its times lie in leaves them as they are. Told by the
  // file system (FAT's two seconds, exFAT's ten milliseconds), else by the file's own times:
  // both in whole seconds (ext2, ext3, ext4 with 128-byte inodes, sshfs, FAT through FUSE)
  // count as FAT's two seconds. 0 for a finer clock.
  std::int64_t ClockTick(int fd, const FileState& state);

  // Whether device dev is a disk that reports itself rotational (sysfs).
  bool Rotational(dev_t dev);
  // The same, where it was asked before, found without asking.
  std::optional<bool> KnownRotational(dev_t dev) const;
  // Whether fd's file system puts a file's data near its inode, so that inode numbers order
  // files as the disk holds them (ext2, ext3, ext4, XFS).
  bool AllocatesNearInode(int fd, dev_t dev);
  // How far the kernel reads ahead of a file's reads on device dev, in bytes (sysfs); 0 where
  // it cannot be told.
  std::uint64_t ReadAhead(dev_t dev);

  // Whether the first page of the open file fd, owned by `owner`, is known to be in the page
  // cache (kNoWait or kMincore), found without reading anything. The kernel tells only the
  // owner, root, or (cachestat, mincore) those who may write the file: for others it is not.
  bool Cached(int fd, CacheProbe probe, uid_t owner);

 private:
  struct Device {
    dev_t dev;
    std::optional<CacheProbe> probe;
    long type = 0;  // as fstatfs gives it, once asked
    bool typed = false;
    std::optional<bool> rotational;
    std::optional<std::uint64_t> read_ahead;
  };
  Device& Of(dev_t dev);
  long TypeOf(int fd, Device& device);

  std::vector<Device> known_;
  bool no_cachestat_ = false;  // the kernel has none
  uid_t user_ = ::geteuid();
};

}  // namespace platform
