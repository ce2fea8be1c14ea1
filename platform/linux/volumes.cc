#include "platform/linux/volumes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

namespace platform {
namespace {

// The kernel's UUID of a file system (Linux 6.5); glibc 2.36 has no name for it.
struct FsUuid {
  std::uint8_t length;
  std::uint8_t uuid[16];
};
constexpr unsigned long kGetFsUuid = _IOR(0x15, 0, FsUuid);
constexpr unsigned kMountIdUnique = 0x4000;  // STATX_MNT_ID_UNIQUE (Linux 6.8)

constexpr long kFuseMagic = 0x65735546;
constexpr long kStatmount = 457;                  // the system call (Linux 6.8), which glibc 2.36 lacks
constexpr std::uint64_t kStatmountBasic = 0x1;    // STATMOUNT_SB_BASIC
constexpr std::string_view kMountName = "mount:";  // a name of this mount in this boot
constexpr std::string_view kBootName = ":boot:";

// Their inode numbers stay with their files across mounts.
constexpr long kLastingIds[] = {
    0xef53,      // ext2, ext3, ext4
    0x58465342,  // XFS
    0x9123683e,  // btrfs
    0x01021994,  // tmpfs
    0x2fc12fc1,  // ZFS
    0xf2f52010,  // F2FS
};

// Their files go with the mount: whatever UUID they tell (tmpfs makes one for each mount),
// they are named by the mount in this boot.
constexpr long kGoneWithTheMount[] = {
    0x01021994,  // tmpfs
    0x858458f6,  // ramfs
};

// Their statfs f_fsid is made from the file system's UUID.
constexpr long kFsidFromUuid[] = {
    0xef53,      // ext2, ext3, ext4
    0x9123683e,  // btrfs
    0x2fc12fc1,  // ZFS
};

// Their change time is a change time.
constexpr long kChangeTimes[] = {
    0xef53,     0x58465342, 0x9123683e, 0x01021994, 0x2fc12fc1, 0xf2f52010,
    0x858458f6,  // ramfs
    0x794c7630,  // overlayfs
    0xca451a4e,  // bcachefs
    0x6969,      // NFS
    0xff534d42,  // CIFS
    0xfe534d42,  // SMB2
    0x01021997,  // 9p
    0x00c36400,  // Ceph
};

template <class T, std::size_t n>
bool IsOneOf(const T& value, const T (&values)[n]) {
  return std::ranges::find(values, value) != std::end(values);
}

std::string Hex(const std::uint8_t* bytes, std::size_t n) {
  std::string out;
  char two[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(two, sizeof two, "%02x", bytes[i]);
    out += two;
  }
  return out;
}

// A field of mountinfo, with its octal escapes ("\040" for a space) undone.
std::string Unescaped(const std::string& field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 3 < field.size()) {
      const std::string digits = field.substr(i + 1, 3);
      if (digits.size() == 3 && std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '7'; })) {
        out.push_back(static_cast<char>(std::stoi(digits, nullptr, 8)));
        i += 3;
        continue;
      }
    }
    out.push_back(field[i]);
  }
  return out;
}

struct Mount {
  std::string root;   // of the file system, that the mount shows
  std::string point;  // where it is mounted
  std::string type;   // as mountinfo names it: "ext4", "fuseblk", "fuse.sshfs"
  std::string source;
};

// The mount numbered `id` in /proc/self/mountinfo.
std::optional<Mount> MountNumbered(std::uint64_t id) {
  std::ifstream in("/proc/self/mountinfo");
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::uint64_t number = 0;
    if (!(fields >> number) || number != id) continue;
    std::string parent, device, root, point, options, field;
    fields >> parent >> device >> root >> point >> options;
    while (fields >> field && field != "-") {
    }
    Mount mount{Unescaped(root), Unescaped(point), "", ""};
    fields >> mount.type >> mount.source;
    mount.type = Unescaped(mount.type);
    mount.source = Unescaped(mount.source);
    return mount;
  }
  return std::nullopt;
}

// A FUSE mount whose source is a folder of this machine (bindfs, mergerfs) shows its files
// with their own times: a change time where that folder's file system keeps one.
bool MirrorsAFolder(const Mount& mount) {
  struct stat st;
  struct statfs fs;
  return mount.source.starts_with("/") && ::stat(mount.source.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::statfs(mount.source.c_str(), &fs) == 0 && IsOneOf(static_cast<long>(fs.f_type), kChangeTimes);
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
  return line;
}

// The block device `rdev` as the system lists it: its file system's UUID as udev links it,
// else the serial of the disk, and where on it a partition starts.
std::string BlockDeviceName(dev_t rdev) {
  if (DIR* d = ::opendir("/dev/disk/by-uuid")) {
    std::string found;
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      struct stat st;
      if (name == "." || name == ".." || ::stat(("/dev/disk/by-uuid/" + name).c_str(), &st) != 0) continue;
      if (S_ISBLK(st.st_mode) && st.st_rdev == rdev) {
        found = "uuid:" + name;
        break;
      }
    }
    ::closedir(d);
    if (!found.empty()) return found;
  }
  const std::string block = "/sys/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
  const std::string start = FirstLine(block + "/start");  // a partition's, on its disk
  const std::string disk = start.empty() ? block : block + "/..";
  for (const char* file : {"/device/serial", "/wwid", "/device/wwid"}) {
    const std::string serial = FirstLine(disk + file);
    if (!serial.empty()) return "serial:" + serial + ":" + (start.empty() ? "0" : start);
  }
  return "";
}

const std::string& BootId() {
  static const std::string id = FirstLine("/proc/sys/kernel/random/boot_id");
  return id;
}

}  // namespace

void LinuxVolumes::Learn(int fd, dev_t dev) {
  if (Knows(dev)) return;
  Device& device = devices_.emplace_back();
  device.dev = dev;
  struct statfs fs;
  if (::fstatfs(fd, &fs) == 0) {
    device.type = static_cast<long>(fs.f_type);
    std::uint32_t halves[2];
    static_assert(sizeof halves == sizeof fs.f_fsid);
    std::memcpy(halves, &fs.f_fsid, sizeof halves);
    device.fsid = std::uint64_t{halves[0]} << 32 | halves[1];
  }
  FsUuid uuid = {};
  if (::ioctl(fd, kGetFsUuid, &uuid) == 0 && uuid.length > 0 && uuid.length <= sizeof uuid.uuid &&
      std::any_of(uuid.uuid, uuid.uuid + uuid.length, [](std::uint8_t b) { return b != 0; })) {
    device.uuid = Hex(uuid.uuid, uuid.length);
  }
  struct statx x;
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &x) == 0 && (x.stx_mask & STATX_MNT_ID)) device.mount = x.stx_mnt_id;
  if (::statx(fd, "", AT_EMPTY_PATH, kMountIdUnique, &x) == 0 && (x.stx_mask & kMountIdUnique)) {
    device.unique_mount = x.stx_mnt_id;
  }
}

bool LinuxVolumes::Knows(dev_t dev) const { return std::ranges::find(devices_, dev, &Device::dev) != devices_.end(); }

const Volume* LinuxVolumes::Of(dev_t dev) {
  const auto it = std::ranges::find(devices_, dev, &Device::dev);
  if (it == devices_.end()) return nullptr;
  if (!it->told) Tell(*it);
  return &it->volume;
}

void LinuxVolumes::Tell(Device& device) {
  device.told = true;
  Volume& volume = device.volume;
  const std::optional<Mount> mount = MountNumbered(device.mount);
  volume.lasting_ids = IsOneOf(device.type, kLastingIds);
  volume.change_time = IsOneOf(device.type, kChangeTimes) || (device.type == kFuseMagic && mount && MirrorsAFolder(*mount));
  volume.times_move = !(mount && mount->type == "fuse.fusefat");
  volume.label = mount ? mount->point + "（" + mount->type + "）" : "?";
  if (!device.uuid.empty()) {
    volume.name = "uuid:" + device.uuid;
  } else if (device.fsid != 0 && IsOneOf(device.type, kFsidFromUuid)) {
    char fsid[40];
    std::snprintf(fsid, sizeof fsid, "fsid:%lx:%016llx", static_cast<unsigned long>(device.type),
                  static_cast<unsigned long long>(device.fsid));
    volume.name = fsid;
  }
  if (volume.name.empty()) {
    // A block device: the device itself, or the one a FUSE daemon serves (fuseblk).
    dev_t block = major(device.dev) != 0 ? device.dev : 0;
    if (device.type == kFuseMagic) {
      struct stat st;
      block = mount && mount->source.starts_with("/dev/") && ::stat(mount->source.c_str(), &st) == 0 &&
                      S_ISBLK(st.st_mode)
                  ? st.st_rdev
                  : 0;
    }
    if (block != 0) volume.name = BlockDeviceName(block);
  }
  // A mount ID may be used again after an unmount where it is not unique: then a file of
  // another mount with the same ID is only read again.
  const std::uint64_t mount_id = device.unique_mount != 0 ? device.unique_mount : device.mount;
  if (mount_id != 0 && !BootId().empty()) {
    volume.session = std::string(kMountName) + std::to_string(mount_id) + std::string(kBootName) + BootId();
  }
  if ((volume.name.empty() || IsOneOf(device.type, kGoneWithTheMount)) && device.unique_mount != 0 && !BootId().empty()) {
    volume.name = volume.session;
  } else if (IsOneOf(device.type, kGoneWithTheMount)) {
    volume.name.clear();
  }
}

bool LinuxVolumes::Lasts(std::string_view name) {
  if (!name.starts_with(kMountName)) return true;
  const std::size_t boot = name.find(kBootName);
  if (boot == std::string_view::npos) return true;
  if (name.substr(boot + kBootName.size()) != BootId()) return false;
  std::uint64_t id = 0;
  for (const char c : name.substr(kMountName.size(), boot - kMountName.size())) {
    if (c < '0' || c > '9') return true;
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Named so only where mount IDs are unique in a boot (STATX_MNT_ID_UNIQUE): statmount
  // tells whether it is still mounted.
  struct {
    std::uint32_t size = 24, spare = 0;
    std::uint64_t mnt_id, param = kStatmountBasic;
  } request;
  request.mnt_id = id;
  alignas(8) char answer[512];
  if (::syscall(kStatmount, &request, answer, sizeof answer, 0) == 0) return true;
  return errno != ENOENT;
}

std::string LinuxVolumes::PathOnVolume(std::uint64_t mount_id, const std::string& path) {
  const std::optional<Mount> mount = MountNumbered(mount_id);
  if (!mount) return path;
  std::string below;
  if (mount->point == "/") {
    below = path;
  } else if (path == mount->point || path.starts_with(mount->point + "/")) {
    below = path.substr(mount->point.size());
  } else {
    return path;
  }
  std::string on = mount->root == "/" ? below : mount->root + below;
  return on.empty() ? "/" : on;
}

}  // namespace platform
