#pragma once
// The machine's mounted volumes, as the folder tree shows them in place of drive letters: each
// mount point that holds files a user keeps, with the kind of medium it is on. Pseudo file
// systems (proc, sysfs, cgroups, device and kernel interfaces) are left out.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class VolumeKind { Fixed, Removable, Network, CdRom, RamDisk };

struct Volume {
  std::filesystem::path mount_point;
  std::string device;       // what is mounted ("/dev/sdb1", "server:/export", "tmpfs")
  std::string file_system;  // "ext4", "vfat", "nfs4", "iso9660", "tmpfs", ...
  VolumeKind kind = VolumeKind::Fixed;
};

// The mounted volumes of this machine, in mount order, each mount point once (the last mount
// over a point is the one seen there).
std::vector<Volume> MountedVolumes();

// The same from the text of a mount table ("device mount-point type options ..." per line, with
// blanks in names written as octal escapes), with `removable` telling whether a block device
// ("/dev/sdb1") is on a removable medium.
std::vector<Volume> ParseMountTable(std::string_view table, bool (*removable)(std::string_view device));

// Whether a file system of that type belongs in the tree, and of which kind it is by type alone.
bool IsUserFileSystem(std::string_view file_system);

// The user's home folder: $HOME, else the account's own.
std::filesystem::path HomeFolder();

}  // namespace platform
