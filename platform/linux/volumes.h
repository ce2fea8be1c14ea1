// What names each volume that a walk meets, and how far its files' identities hold, found out
// once per device (README, "Keeping a big tree's list up to date").
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/disk.h"

namespace platform {

class LinuxVolumes {
 public:
  // Learns what only an open descriptor tells of device dev's volume, from fd, any file or
  // directory open on it.
  void Learn(int fd, dev_t dev);
  bool Knows(dev_t dev) const;
  // The volume of device dev; none if it was never learned.
  const Volume* Of(dev_t dev);
  // Where the directory at the absolute path `path`, on the mount `mount` (statx's
  // STATX_MNT_ID), lies on its file system.
  static std::string PathOnVolume(std::uint64_t mount, const std::string& path);
  // Whether the volume named `name` may be met again (Volumes::Lasts).
  static bool Lasts(std::string_view name);

 private:
  struct Device {
    dev_t dev = 0;
    long type = 0;                 // statfs's f_type
    std::uint64_t fsid = 0;        // statfs's f_fsid
    std::string uuid;              // as the kernel tells it (FS_IOC_GETFSUUID), in hex
    std::uint64_t mount = 0;       // the mount it was learned through, as mountinfo numbers it
    std::uint64_t unique_mount = 0;  // and as no other mount in this boot is numbered; 0: untold
    bool told = false;             // `volume` is made
    Volume volume;
  };
  void Tell(Device& device);

  std::deque<Device> devices_;  // a deque keeps each volume where it is
};

}  // namespace platform
