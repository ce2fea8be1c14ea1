#include "platform/linux/file_systems.h"

#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/uio.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <string>
#include <iterator>

namespace platform {
namespace {

constexpr long kFuseMagic = 0x65735546;

// File systems whose client keeps a file's attributes for a while without asking its server.
constexpr long kAttributeCaching[] = {
    kFuseMagic,
    0x6969,      // NFS
    0xff534d42,  // CIFS
    0xfe534d42,  // SMB2
    0x517b,      // SMB
    0x01021997,  // 9p
    0x00c36400,  // Ceph
    0x5346414f,  // AFS
    0x6b414653,  // kAFS
};

// File systems that keep their pages in memory only.
constexpr long kMemoryOnly[] = {
    0x01021994,  // tmpfs
    0x858458f6,  // ramfs
    0x958458f6,  // hugetlbfs
};

constexpr long kOverlayMagic = 0x794c7630;
constexpr long kFatMagic = 0x4d44;
constexpr long kExtMagic = 0xef53;  // ext2, ext3, ext4
constexpr long kXfsMagic = 0x58465342;
constexpr long kExfatMagic = 0x2011bab0;

constexpr std::int64_t kSecond = 1'000'000'000;

constexpr long kCachestat = 451;  // cachestat(2), Linux 6.5: glibc 2.36 has no name for it

template <std::size_t n>
bool IsOneOf(long type, const long (&types)[n]) {
  return std::ranges::find(types, type) != std::end(types);
}

}  // namespace

FileSystems::Device& FileSystems::Of(dev_t dev) {
  const auto it = std::ranges::find(known_, dev, &Device::dev);
  if (it != known_.end()) return *it;
  return known_.emplace_back(Device{dev});
}

long FileSystems::TypeOf(int fd, Device& device) {
  if (!device.typed) {
    struct statfs fs;
    device.type = ::fstatfs(fd, &fs) == 0 ? static_cast<long>(fs.f_type) : 0;
    device.typed = true;
  }
  return device.type;
}

std::optional<CacheProbe> FileSystems::KnownProbe(dev_t dev) const {
  const auto it = std::ranges::find(known_, dev, &Device::dev);
  if (it == known_.end()) return std::nullopt;
  return it->probe;
}

CacheProbe FileSystems::ProbeFor(int fd, dev_t dev) {
  Device& device = Of(dev);
  if (device.probe) return *device.probe;
  CacheProbe probe = CacheProbe::kNoWait;
  char byte;
  iovec one = {&byte, 1};
  if (::preadv2(fd, &one, 1, 0, RWF_NOWAIT) < 0 && errno == EOPNOTSUPP) {
    probe = TypeOf(fd, device) == kFuseMagic ? CacheProbe::kBlind : CacheProbe::kMincore;
  }
  device.probe = probe;
  return probe;
}

bool FileSystems::AttributesCached(int fd, dev_t dev) {
  const long type = TypeOf(fd, Of(dev));
  // 0: the file system could not be asked; ask its server every time then.
  return type == 0 || IsOneOf(type, kAttributeCaching);
}

bool FileSystems::MappedWritesUntimed(int fd, dev_t dev) { return IsOneOf(TypeOf(fd, Of(dev)), kMemoryOnly); }

bool FileSystems::LeasesBlind(int fd, dev_t dev) {
  const long type = TypeOf(fd, Of(dev));
  return type == kOverlayMagic || type == kFuseMagic;
}

std::int64_t FileSystems::ClockTick(int fd, const FileState& state) {
  const long type = TypeOf(fd, Of(state.dev));
  if (type == kExfatMagic) return kSecond / 100;
  if (type == kFatMagic || (state.mtime.tv_nsec == 0 && state.ctime.tv_nsec == 0)) return 2 * kSecond;
  return 0;
}

namespace {

// A setting of the queue of block device dev; 0 where there is none (a partition's queue is
// its disk's, one directory up).
std::uint64_t QueueSetting(dev_t dev, const char* name) {
  const std::string block = "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::uint64_t value = 0;
  if (!(std::ifstream(block + "/queue/" + name) >> value)) std::ifstream(block + "/../queue/" + name) >> value;
  return value;
}

}  // namespace

bool FileSystems::Rotational(dev_t dev) {
  Device& device = Of(dev);
  if (!device.rotational) device.rotational = QueueSetting(dev, "rotational") == 1;
  return *device.rotational;
}

std::optional<bool> FileSystems::KnownRotational(dev_t dev) const {
  const auto it = std::ranges::find(known_, dev, &Device::dev);
  if (it == known_.end()) return std::nullopt;
  return it->rotational;
}

bool FileSystems::AllocatesNearInode(int fd, dev_t dev) {
  const long type = TypeOf(fd, Of(dev));
  return type == kExtMagic || type == kXfsMagic;
}

std::uint64_t FileSystems::ReadAhead(dev_t dev) {
  Device& device = Of(dev);
  if (!device.read_ahead) device.read_ahead = QueueSetting(dev, "read_ahead_kb") * 1024;
  return *device.read_ahead;
}

bool FileSystems::Cached(int fd, CacheProbe probe, uid_t owner) {
  // Overlayfs keeps a file's pages in the file below, which only a mapping reaches.
  if (probe == CacheProbe::kNoWait && !no_cachestat_) {
    struct {
      std::uint64_t offset, length;
    } first = {0, 1};
    struct {
      std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
    } stat = {};
    if (::syscall(kCachestat, fd, &first, &stat, 0) == 0) return stat.cached > 0;
    if (errno != ENOSYS) return false;  // refused: asking for it costs no more than looking
    no_cachestat_ = true;
  }
  // mincore says every page of a file the caller may not write is there.
  if (owner != user_ && user_ != 0) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  void* map = ::mmap(nullptr, static_cast<std::size_t>(page), PROT_READ, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) return false;
  unsigned char resident = 0;
  const bool cached = ::mincore(map, static_cast<std::size_t>(page), &resident) == 0 && (resident & 1);
  ::munmap(map, static_cast<std::size_t>(page));
  return cached;
}

}  // namespace platform
