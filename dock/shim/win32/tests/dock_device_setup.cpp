// Test set-up: makes the system's own setup library (Wine's, in the test's prefix) list one USB
// device of the dock's identifiers under GUID_DEVINTERFACE_USB_DEVICE, as plugging the dock in
// would: the device and its interface are registered with the setup library's own calls and the
// interface is linked. It writes DOCKFILE, the small file that the test winusb.dll reads to know
// which emulated dock it stands for, and prints the interface path; the caller makes that path's
// name in the DOS device namespace point at DOCKFILE (the prefix's dosdevices folder), so that the
// system's CreateFileA opens it.
//   dock_device_setup DOCKFILE EMULATOR_SETTING
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr GUID kUsbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};

template <typename Call>
Call Bind(HMODULE module, const char* name) {
  return reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

int Fail(const char* what) {
  std::fprintf(stderr, "dock_device_setup: %s failed (error %lu)\n", what, ::GetLastError());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dock_device_setup DOCKFILE EMULATOR_SETTING\n");
    return 2;
  }
  const std::string dock_file = argv[1];
  const std::string setting = argv[2];
  FILE* file = std::fopen(dock_file.c_str(), "wb");
  if (file == nullptr) return Fail("writing the dock file");
  std::fprintf(file, "zolaria emulated dock\n%s\n", setting.c_str());
  std::fclose(file);

  // The system's own library: this program is not the card library, but the folder it runs
  // from may hold zolpipe's SETUPAPI.dll.
  char folder[MAX_PATH] = {};
  ::GetSystemDirectoryA(folder, MAX_PATH);
  HMODULE setup = ::LoadLibraryA((std::string(folder) + "\\setupapi.dll").c_str());
  if (setup == nullptr) return Fail("loading the setup library");
  const auto create_list = Bind<decltype(&::SetupDiCreateDeviceInfoList)>(setup, "SetupDiCreateDeviceInfoList");
  const auto create_info = Bind<decltype(&::SetupDiCreateDeviceInfoA)>(setup, "SetupDiCreateDeviceInfoA");
  const auto open_info = Bind<decltype(&::SetupDiOpenDeviceInfoA)>(setup, "SetupDiOpenDeviceInfoA");
  const auto register_info = Bind<decltype(&::SetupDiRegisterDeviceInfo)>(setup, "SetupDiRegisterDeviceInfo");
  const auto create_interface = Bind<decltype(&::SetupDiCreateDeviceInterfaceA)>(setup, "SetupDiCreateDeviceInterfaceA");
  const auto interface_detail =
      Bind<decltype(&::SetupDiGetDeviceInterfaceDetailA)>(setup, "SetupDiGetDeviceInterfaceDetailA");
  if (!create_list || !create_info || !open_info || !register_info || !create_interface || !interface_detail)
    return Fail("finding the setup functions");

  HDEVINFO list = create_list(&kUsbClass, nullptr);
  if (list == INVALID_HANDLE_VALUE) return Fail("SetupDiCreateDeviceInfoList");
  const std::string instance = "USB\\VID_1209&PID_7A10\\ZOLARIA0";
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  if (create_info(list, instance.c_str(), &kUsbClass, "Zolaria dock (emulated)", nullptr, 0, &device)) {
    if (!register_info(list, &device, 0, nullptr, nullptr, nullptr)) return Fail("SetupDiRegisterDeviceInfo");
  } else if (::GetLastError() != ERROR_DEVINST_ALREADY_EXISTS || !open_info(list, instance.c_str(), nullptr, 0, &device)) {
    return Fail("SetupDiCreateDeviceInfo");
  }
  SP_DEVICE_INTERFACE_DATA data{};
  data.cbSize = sizeof data;
  if (!create_interface(list, &device, &kUsbDeviceInterface, nullptr, 0, &data)) return Fail("SetupDiCreateDeviceInterface");
  char buffer[1024] = {};
  auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer);
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  if (!interface_detail(list, &data, detail, sizeof buffer, nullptr, nullptr)) return Fail("SetupDiGetDeviceInterfaceDetail");
  const std::string path = detail->DevicePath;
  // What a driver does for the interface of a device it starts (IoSetDeviceInterfaceState):
  // the interface is linked, so that a list of present devices holds it.
  const std::string key = "System\\CurrentControlSet\\Control\\DeviceClasses\\{A5DCBF10-6530-11D2-901F-00C04FB951ED}\\##?#" +
                          path.substr(4) + "\\#\\Control";
  HKEY control = nullptr;
  if (::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &control, nullptr) !=
      ERROR_SUCCESS)
    return Fail("opening the interface's control key");
  const DWORD linked = 1;
  ::RegSetValueExA(control, "Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&linked), sizeof linked);
  ::RegCloseKey(control);
  std::printf("%s\n", path.c_str());
  return 0;
}
