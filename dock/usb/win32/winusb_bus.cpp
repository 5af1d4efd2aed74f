#include "dock/usb/win32/winusb_bus.hpp"

#include <windows.h>
#include <setupapi.h>
#include <winusb.h>

#include <cctype>
#include <cstdio>
#include <mutex>
#include <vector>

namespace dock::usb {
namespace {

constexpr GUID kUsbDeviceInterface = {0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};
constexpr size_t kDetailBufferSize = 1024;
constexpr ULONG kTimeoutPolicy = 0x03;  // PIPE_TRANSFER_TIMEOUT

template <typename Call>
Call Bind(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

struct WinUsbCalls {
  decltype(&::WinUsb_Initialize) initialize = nullptr;
  decltype(&::WinUsb_Free) free = nullptr;
  decltype(&::WinUsb_ControlTransfer) control_transfer = nullptr;
  decltype(&::WinUsb_ReadPipe) read_pipe = nullptr;
  decltype(&::WinUsb_WritePipe) write_pipe = nullptr;
  decltype(&::WinUsb_SetPipePolicy) set_pipe_policy = nullptr;
  decltype(&::WinUsb_AbortPipe) abort_pipe = nullptr;
  decltype(&::WinUsb_ResetPipe) reset_pipe = nullptr;
  decltype(&::WinUsb_GetDescriptor) get_descriptor = nullptr;

  bool Load() {
    HMODULE module = ::LoadLibraryA("winusb.dll");
    if (module == nullptr) return false;
    initialize = Bind<decltype(initialize)>(module, "WinUsb_Initialize");
    free = Bind<decltype(free)>(module, "WinUsb_Free");
    control_transfer = Bind<decltype(control_transfer)>(module, "WinUsb_ControlTransfer");
    read_pipe = Bind<decltype(read_pipe)>(module, "WinUsb_ReadPipe");
    write_pipe = Bind<decltype(write_pipe)>(module, "WinUsb_WritePipe");
    set_pipe_policy = Bind<decltype(set_pipe_policy)>(module, "WinUsb_SetPipePolicy");
    abort_pipe = Bind<decltype(abort_pipe)>(module, "WinUsb_AbortPipe");
    reset_pipe = Bind<decltype(reset_pipe)>(module, "WinUsb_ResetPipe");
    get_descriptor = Bind<decltype(get_descriptor)>(module, "WinUsb_GetDescriptor");
    return initialize != nullptr && control_transfer != nullptr && read_pipe != nullptr && write_pipe != nullptr;
  }
};

// The status a failed WinUSB call leaves, as the USB layer names it.
UsbStatus StatusOf(DWORD error) {
  switch (error) {
    case ERROR_SEM_TIMEOUT: return UsbStatus::Timeout;
    case ERROR_OPERATION_ABORTED: return UsbStatus::Cancelled;
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_BAD_COMMAND:
    case ERROR_FILE_NOT_FOUND: return UsbStatus::NoDevice;
    case ERROR_INVALID_PARAMETER: return UsbStatus::InvalidParam;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION: return UsbStatus::NotSupported;
    case ERROR_GEN_FAILURE: return UsbStatus::Stall;
    default: return UsbStatus::Io;
  }
}

UsbResult Outcome(BOOL ok, ULONG moved) {
  if (ok) return {UsbStatus::Ok, moved};
  return {StatusOf(::GetLastError()), moved};
}

class WinUsbDevice final : public UsbDevice {
 public:
  WinUsbDevice(const WinUsbCalls& calls, HANDLE file, WINUSB_INTERFACE_HANDLE usb)
      : calls_(calls), file_(file), usb_(usb) {}
  ~WinUsbDevice() override {
    if (calls_.free != nullptr) calls_.free(usb_);
    ::CloseHandle(file_);
  }

  UsbResult Control(const SetupPacket& setup, std::span<uint8_t> data, uint32_t) override {
    if (data.size() != setup.length) return {UsbStatus::InvalidParam, 0};
    WINUSB_SETUP_PACKET packet{};
    packet.RequestType = setup.request_type;
    packet.Request = setup.request;
    packet.Value = setup.value;
    packet.Index = setup.index;
    packet.Length = setup.length;
    ULONG moved = 0;
    const BOOL ok = calls_.control_transfer(usb_, packet, data.empty() ? nullptr : data.data(),
                                            static_cast<ULONG>(data.size()), &moved, nullptr);
    return Outcome(ok, moved);
  }

  void SetPipeTimeout(uint8_t endpoint, uint32_t timeout_ms) override {
    if (calls_.set_pipe_policy == nullptr) return;
    ULONG value = timeout_ms;
    calls_.set_pipe_policy(usb_, endpoint, kTimeoutPolicy, sizeof value, &value);
  }

  UsbResult BulkWrite(uint8_t endpoint, std::span<const uint8_t> data) override {
    if ((endpoint & USB_DIR_IN) != 0) return {UsbStatus::InvalidParam, 0};
    ULONG moved = 0;
    const BOOL ok = calls_.write_pipe(usb_, endpoint, const_cast<PUCHAR>(data.data()), static_cast<ULONG>(data.size()),
                                      &moved, nullptr);
    return Outcome(ok, moved);
  }
  UsbResult BulkRead(uint8_t endpoint, std::span<uint8_t> data) override { return ReadPipe(endpoint, data); }
  UsbResult InterruptRead(uint8_t endpoint, std::span<uint8_t> data) override { return ReadPipe(endpoint, data); }

  UsbStatus AbortPipe(uint8_t endpoint) override {
    if (calls_.abort_pipe == nullptr) return UsbStatus::NotSupported;
    return calls_.abort_pipe(usb_, endpoint) ? UsbStatus::Ok : StatusOf(::GetLastError());
  }
  UsbStatus ResetPipe(uint8_t endpoint) override {
    if (calls_.reset_pipe == nullptr) return UsbStatus::NotSupported;
    return calls_.reset_pipe(usb_, endpoint) ? UsbStatus::Ok : StatusOf(::GetLastError());
  }

  std::optional<std::vector<uint8_t>> DeviceDescriptor() override {
    std::vector<uint8_t> descriptor(18);
    const UsbResult got = Descriptor(USB_DT_DEVICE, 0, 0, descriptor);
    if (!got.ok() || got.transferred != descriptor.size()) return std::nullopt;
    return descriptor;
  }
  std::optional<std::vector<uint8_t>> ConfigDescriptor(uint8_t index) override {
    std::vector<uint8_t> head(9);
    UsbResult got = Descriptor(USB_DT_CONFIG, index, 0, head);
    if (!got.ok() || got.transferred < 4) return std::nullopt;
    std::vector<uint8_t> whole(static_cast<size_t>(head[2] | (head[3] << 8)));
    got = Descriptor(USB_DT_CONFIG, index, 0, whole);
    if (!got.ok()) return std::nullopt;
    whole.resize(got.transferred);
    return whole;
  }
  UsbResult StringDescriptor(uint8_t index, uint16_t language, std::span<uint8_t> out) override {
    return Descriptor(USB_DT_STRING, index, language, out);
  }

  // zolpipe's transfers are all synchronous.
  std::optional<TransferId> Submit(AsyncTransfer) override { return std::nullopt; }
  void Cancel(TransferId) override {}

 private:
  UsbResult ReadPipe(uint8_t endpoint, std::span<uint8_t> data) {
    if ((endpoint & USB_DIR_IN) == 0) return {UsbStatus::InvalidParam, 0};
    ULONG moved = 0;
    const BOOL ok = calls_.read_pipe(usb_, endpoint, data.data(), static_cast<ULONG>(data.size()), &moved, nullptr);
    return Outcome(ok, moved);
  }
  UsbResult Descriptor(uint8_t type, uint8_t index, uint16_t language, std::span<uint8_t> out) {
    if (calls_.get_descriptor == nullptr) return {UsbStatus::NotSupported, 0};
    ULONG moved = 0;
    const BOOL ok = calls_.get_descriptor(usb_, type, index, language, out.data(), static_cast<ULONG>(out.size()), &moved);
    return Outcome(ok, moved);
  }

  const WinUsbCalls& calls_;
  HANDLE file_;
  WINUSB_INTERFACE_HANDLE usb_;
};

// The system's setup library, from its own file in the system folder.
struct SystemSetup {
  HMODULE module = nullptr;
  decltype(&::SetupDiGetClassDevsA) get_class_devs = nullptr;
  decltype(&::SetupDiEnumDeviceInterfaces) enum_interfaces = nullptr;
  decltype(&::SetupDiGetDeviceInterfaceDetailA) interface_detail = nullptr;
  decltype(&::SetupDiDestroyDeviceInfoList) destroy_list = nullptr;

  static SystemSetup& Get() {
    static SystemSetup* setup = [] {
      auto* s = new SystemSetup;  // the library stays loaded for the process
      char folder[MAX_PATH] = {};
      const UINT length = ::GetSystemDirectoryA(folder, MAX_PATH);
      if (length == 0 || length >= MAX_PATH - 16) return s;
      const std::string path = std::string(folder) + "\\setupapi.dll";
      s->module = ::LoadLibraryA(path.c_str());
      s->get_class_devs = Bind<decltype(get_class_devs)>(s->module, "SetupDiGetClassDevsA");
      s->enum_interfaces = Bind<decltype(enum_interfaces)>(s->module, "SetupDiEnumDeviceInterfaces");
      s->interface_detail = Bind<decltype(interface_detail)>(s->module, "SetupDiGetDeviceInterfaceDetailA");
      s->destroy_list = Bind<decltype(destroy_list)>(s->module, "SetupDiDestroyDeviceInfoList");
      return s;
    }();
    return *setup;
  }
  bool complete() const {
    return get_class_devs != nullptr && enum_interfaces != nullptr && interface_detail != nullptr && destroy_list != nullptr;
  }
};

uint16_t HexAfter(const std::string& lower, const char* key) {
  const size_t at = lower.find(key);
  if (at == std::string::npos) return 0;
  unsigned value = 0;
  if (std::sscanf(lower.c_str() + at + std::char_traits<char>::length(key), "%4x", &value) != 1) return 0;
  return static_cast<uint16_t>(value);
}

class WinUsbBus final : public UsbBus {
 public:
  explicit WinUsbBus(WinUsbNote note) : note_(std::move(note)) {}

  bool Available(std::string* error) override {
    std::lock_guard lock(m_);
    if (!loaded_) loaded_ = calls_.Load();
    if (!loaded_ && error != nullptr) *error = "winusb.dll not available";
    return loaded_;
  }

  std::vector<UsbDeviceInfo> List() override {
    std::vector<UsbDeviceInfo> found;
    SystemSetup& setup = SystemSetup::Get();
    if (!setup.complete()) return found;
    HDEVINFO list = setup.get_class_devs(&kUsbDeviceInterface, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (list == INVALID_HANDLE_VALUE) return found;
    for (DWORD member = 0;; ++member) {
      SP_DEVICE_INTERFACE_DATA data{};
      data.cbSize = sizeof data;  // 28 bytes here
      if (!setup.enum_interfaces(list, nullptr, &kUsbDeviceInterface, member, &data)) break;
      std::vector<char> buffer(kDetailBufferSize);
      auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(buffer.data());
      detail->cbSize = 5;
      if (!setup.interface_detail(list, &data, detail, static_cast<DWORD>(buffer.size()), nullptr, nullptr)) {
        Note("detail err " + std::to_string(::GetLastError()));
        continue;
      }
      UsbDeviceInfo info;
      info.path.assign(detail->DevicePath, strnlen(detail->DevicePath, buffer.size() - 4));
      std::string lower = info.path;
      for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      info.vendor = HexAfter(lower, "vid_");
      info.product = HexAfter(lower, "pid_");
      found.push_back(std::move(info));
    }
    setup.destroy_list(list);
    return found;
  }

  std::unique_ptr<UsbDevice> Open(const UsbDeviceInfo& info) override {
    std::lock_guard lock(m_);
    failure_note_.clear();
    if (!loaded_) {
      ::SetLastError(ERROR_MOD_NOT_FOUND);
      return nullptr;
    }
    HANDLE file = ::CreateFileA(info.path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      const DWORD error = ::GetLastError();
      failure_note_ = "CreateFile(" + info.path + ") failed " + std::to_string(error);
      ::SetLastError(error);
      return nullptr;
    }
    WINUSB_INTERFACE_HANDLE usb = nullptr;
    if (!calls_.initialize(file, &usb)) {
      const DWORD error = ::GetLastError();
      failure_note_ = "WinUsb_Initialize failed " + std::to_string(error);
      ::CloseHandle(file);
      ::SetLastError(error);
      return nullptr;
    }
    return std::make_unique<WinUsbDevice>(calls_, file, usb);
  }

  std::string OpenFailureNote() const override {
    std::lock_guard lock(m_);
    return failure_note_;
  }

  // The system tells arrivals to windows itself (WM_DEVICECHANGE).
  bool WatchHotplug(std::function<void(HotplugEvent, const UsbDeviceInfo&)>) override { return false; }

 private:
  void Note(const std::string& line) {
    if (note_) note_(line);
  }

  WinUsbNote note_;
  mutable std::mutex m_;
  WinUsbCalls calls_;
  bool loaded_ = false;
  std::string failure_note_;
};

}  // namespace

std::shared_ptr<UsbBus> OpenWinUsbBus(WinUsbNote note) { return std::make_shared<WinUsbBus>(std::move(note)); }

void* SystemSetupFunction(const char* name) {
  SystemSetup& setup = SystemSetup::Get();
  return setup.module == nullptr ? nullptr : reinterpret_cast<void*>(::GetProcAddress(setup.module, name));
}

}  // namespace dock::usb
