#include "platform/volumes.hpp"

// The Windows forms of MountedVolumes and HomeFolder (drive letters, the profile folder) are in
// win32/volumes.cpp; the mount table reader below is the same on every system.
#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace platform {
namespace fs = std::filesystem;
namespace {

constexpr std::array<std::string_view, 12> kNetworkTypes{"nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs",
                                                         "afs", "9p", "fuse.sshfs", "sshfs", "davfs", "fuse.rclone"};
constexpr std::array<std::string_view, 2> kRamTypes{"tmpfs", "ramfs"};
constexpr std::array<std::string_view, 2> kCdTypes{"iso9660", "udf"};
// Kernel interfaces and containers of other mounts: nothing a user keeps songs in.
constexpr std::array<std::string_view, 29> kPseudoTypes{
    "proc", "sysfs", "devtmpfs", "devpts", "cgroup", "cgroup2", "securityfs", "debugfs", "tracefs", "pstore",
    "bpf", "mqueue", "hugetlbfs", "configfs", "fusectl", "binfmt_misc", "autofs", "efivarfs", "rpc_pipefs",
    "nsfs", "overlay", "squashfs", "selinuxfs", "fuse.gvfsd-fuse", "fuse.portal", "nfsd", "devfs",
    "fuse.lxcfs", "rootfs"};

template <size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// "\040" and the like, as the mount table writes blanks, tabs, newlines and backslashes in names.
std::string Unescape(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 3 < text.size() &&
        std::all_of(text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

#ifndef _WIN32
// "/dev/sdb1" -> "sdb", "/dev/mmcblk0p1" -> "mmcblk0", "/dev/nvme0n1p2" -> "nvme0n1".
std::string BlockDeviceName(std::string_view device) {
  if (device.substr(0, 5) != "/dev/") return {};
  std::string name(device.substr(5));
  if (name.find('/') != std::string::npos) return {};
  const bool partitioned = name.starts_with("mmcblk") || name.starts_with("nvme") || name.starts_with("loop");
  if (partitioned) {
    const size_t p = name.rfind('p');
    if (p != std::string::npos && p + 1 < name.size() && std::isdigit(static_cast<unsigned char>(name[p + 1])) &&
        std::isdigit(static_cast<unsigned char>(name[p - 1])))
      name.resize(p);
    return name;
  }
  while (!name.empty() && std::isdigit(static_cast<unsigned char>(name.back()))) name.pop_back();
  return name;
}

bool SysfsRemovable(std::string_view device) {
  const std::string name = BlockDeviceName(device);
  if (name.empty()) return false;
  std::ifstream in("/sys/block/" + name + "/removable");
  char flag = '0';
  return in.get(flag) && flag == '1';
}

#endif

}  // namespace

bool IsUserFileSystem(std::string_view file_system) {
  return !file_system.empty() && !In(kPseudoTypes, file_system);
}

std::vector<Volume> ParseMountTable(std::string_view table, bool (*removable)(std::string_view device)) {
  std::vector<Volume> volumes;
  std::istringstream lines{std::string(table)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string device, mount_point, type;
    if (!(fields >> device >> mount_point >> type)) continue;
    if (!IsUserFileSystem(type)) continue;
    device = Unescape(device);
    mount_point = Unescape(mount_point);
    // Kernel-made tmpfs mounts (/run, /dev/shm, /sys/...) are no RAM disks a user made.
    if (In(kRamTypes, type) && (mount_point.starts_with("/run") || mount_point.starts_with("/dev") ||
                                mount_point.starts_with("/sys") || mount_point.starts_with("/proc")))
      continue;
    if (mount_point.starts_with("/proc/") || mount_point.starts_with("/sys/")) continue;
    Volume v;
    v.mount_point = mount_point;
    v.device = device;
    v.file_system = type;
    if (In(kNetworkTypes, type) || type.starts_with("nfs") || device.starts_with("//"))
      v.kind = VolumeKind::Network;
    else if (In(kCdTypes, type) || device.starts_with("/dev/sr") || device.starts_with("/dev/cdrom"))
      v.kind = VolumeKind::CdRom;
    else if (In(kRamTypes, type) || device.starts_with("/dev/ram") || device.starts_with("/dev/zram"))
      v.kind = VolumeKind::RamDisk;
    else if (removable != nullptr && removable(device))
      v.kind = VolumeKind::Removable;
    // A later mount over the same point hides the earlier one.
    std::erase_if(volumes, [&](const Volume& old) { return old.mount_point == v.mount_point; });
    volumes.push_back(std::move(v));
  }
  return volumes;
}

#ifndef _WIN32
std::vector<Volume> MountedVolumes() {
  std::ifstream in("/proc/self/mounts");
  const std::string table{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<Volume> volumes = ParseMountTable(table, &SysfsRemovable);
  // Containers bind single files (/etc/hosts) as mounts: only folders are volumes.
  std::erase_if(volumes, [](const Volume& v) {
    std::error_code ec;
    return !fs::is_directory(v.mount_point, ec);
  });
  return volumes;
}

fs::path HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0')
    return pw->pw_dir;
  return "/";
}

#endif

}  // namespace platform
