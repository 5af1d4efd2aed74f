#include "platform/volumes.hpp"

#include <gtest/gtest.h>

#include <string_view>

namespace {

bool SdbRemovable(std::string_view device) { return device.starts_with("/dev/sdb"); }

TEST(Volumes, MountTableGivesUserVolumesWithTheirKinds) {
  const char table[] =
      "sysfs /sys sysfs rw,nosuid 0 0\n"
      "proc /proc proc rw 0 0\n"
      "/dev/sda2 / ext4 rw,relatime 0 0\n"
      "tmpfs /run tmpfs rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
      "/dev/sdb1 /media/user/My\\040Songs vfat rw 0 0\n"
      "server:/export /mnt/nas nfs4 rw 0 0\n"
      "//host/share /mnt/smb cifs rw 0 0\n"
      "/dev/sr0 /media/cd iso9660 ro 0 0\n"
      "tmpfs /mnt/ram tmpfs rw 0 0\n"
      "broken line\n"
      "/dev/sda3 /home ext4 rw 0 0\n";
  const auto volumes = platform::ParseMountTable(table, &SdbRemovable);
  struct Expected {
    const char* mount_point;
    platform::VolumeKind kind;
  };
  const Expected expected[] = {{"/", platform::VolumeKind::Fixed},
                               {"/media/user/My Songs", platform::VolumeKind::Removable},
                               {"/mnt/nas", platform::VolumeKind::Network},
                               {"/mnt/smb", platform::VolumeKind::Network},
                               {"/media/cd", platform::VolumeKind::CdRom},
                               {"/mnt/ram", platform::VolumeKind::RamDisk},
                               {"/home", platform::VolumeKind::Fixed}};
  ASSERT_EQ(volumes.size(), std::size(expected));
  for (size_t i = 0; i < volumes.size(); ++i) {
    EXPECT_EQ(volumes[i].mount_point, expected[i].mount_point) << i;
    EXPECT_EQ(volumes[i].kind, expected[i].kind) << volumes[i].mount_point;
  }
  EXPECT_EQ(volumes[1].device, "/dev/sdb1");
  EXPECT_EQ(volumes[1].file_system, "vfat");
}

TEST(Volumes, ALaterMountOverTheSamePointHidesTheEarlierOne) {
  const auto volumes = platform::ParseMountTable(
      "/dev/sda1 /data ext4 rw 0 0\n/dev/sdb1 /data vfat rw 0 0\n/dev/sda2 / ext4 rw 0 0\n", &SdbRemovable);
  ASSERT_EQ(volumes.size(), 2u);
  EXPECT_EQ(volumes[0].mount_point, "/data");
  EXPECT_EQ(volumes[0].kind, platform::VolumeKind::Removable);
  EXPECT_EQ(volumes[1].mount_point, "/");
}

TEST(Volumes, ThisMachineHasARootVolume) {
  const auto volumes = platform::MountedVolumes();
  bool root = false;
  // "/", or a drive's root ("C:\\") where volumes are drive letters.
  for (const auto& v : volumes) root = root || v.mount_point == v.mount_point.root_path();
  EXPECT_TRUE(root);
  for (const auto& v : volumes) EXPECT_TRUE(platform::IsUserFileSystem(v.file_system)) << v.file_system;
}

}  // namespace
