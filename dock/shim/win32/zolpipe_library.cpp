// zolpipe on Windows: the library the loader binds to zolcard.dll in place of the system's setup
// library. It answers the card library's device search with its one dock, diverts the card
// library's five device calls (its KERNEL32 import slots) to itself, and carries the dock's
// requests over WinUSB through the shared transport (Zolpipe).
#include <windows.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/win32/undefine_sdk_names.hpp"

#include "dock/shim/zolpipe.hpp"
#include "dock/usb/win32/winusb_bus.hpp"
#include "platform/last_error.hpp"

namespace {

using dock::shim::Zolpipe;

const HANDLE kInvalid = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// The caller's interface record: size word, class, flags, reserved word.
struct InterfaceRecord {
  DWORD size;
  GUID interface_class;
  DWORD flags;
  ULONG_PTR reserved;
};

using CreateFileCall = HANDLE(WINAPI*)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE);
using DeviceIoControlCall = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID, DWORD, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using ReadFileCall = BOOL(WINAPI*)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
using WriteFileCall = BOOL(WINAPI*)(HANDLE, LPCVOID, DWORD, LPDWORD, LPOVERLAPPED);
using CloseHandleCall = BOOL(WINAPI*)(HANDLE);
using ClassDescriptionCall = BOOL(WINAPI*)(const GUID*, PSTR, DWORD, PDWORD, PCSTR, PVOID);

struct State {
  HMODULE module = nullptr;
  // The real functions, from kernel32.dll: every call that is not for the dock.
  CreateFileCall create_file = nullptr;
  DeviceIoControlCall device_io_control = nullptr;
  ReadFileCall read_file = nullptr;
  WriteFileCall write_file = nullptr;
  CloseHandleCall close_handle = nullptr;
  std::mutex hook_lock;
  bool hooked = false;
  Zolpipe* pipe = nullptr;  // lives as long as the process
  std::mutex channel_lock;
  std::shared_ptr<dock::DockChannel> channel;  // the open dock, behind the fake device handle
  HANDLE device = nullptr;
};

State& state() {
  static State* s = new State;
  return *s;
}

template <typename Call>
Call Bind(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The library's own folder: its path cut after the last backslash (the bare name without one).
std::string OwnFolder(HMODULE module) {
  char path[MAX_PATH] = {};
  const DWORD length = ::GetModuleFileNameA(module, path, MAX_PATH);
  std::string text(path, length);
  const size_t cut = text.rfind('\\');
  return cut == std::string::npos ? std::string() : text.substr(0, cut);
}

// The open dock's channel when `handle` is its fake device handle.
std::shared_ptr<dock::DockChannel> DockBehind(HANDLE handle) {
  State& s = state();
  std::lock_guard lock(s.channel_lock);
  if (handle == nullptr || handle != s.device) return nullptr;
  return s.channel;
}

HANDLE WINAPI DivertedCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD attributes, HANDLE model) {
  State& s = state();
  if (name == nullptr || !dock::shim::IsZolpipePath(name))
    return s.create_file(name, access, share, security, disposition, attributes, model);
  std::shared_ptr<dock::DockChannel> channel;
  try {
    channel = s.pipe->Open(name);
  } catch (...) {  // nothing leaves a diverted call but its result
    channel.reset();
  }
  const platform::EventHandle device = s.pipe->open_device_handle();
  if (!channel || device == 0) {
    ::SetLastError(platform::ERROR_FILE_NOT_FOUND);
    return kInvalid;
  }
  std::lock_guard lock(s.channel_lock);
  s.channel = std::move(channel);
  s.device = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(device));
  return s.device;
}

BOOL WINAPI DivertedDeviceIoControl(HANDLE handle, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                                    LPDWORD returned, LPOVERLAPPED overlapped) {
  auto dock = DockBehind(handle);
  if (!dock) return state().device_io_control(handle, code, in, in_size, out, out_size, returned, overlapped);
  uint32_t count = 0;
  const std::span<const uint8_t> input(static_cast<const uint8_t*>(in), in == nullptr ? 0 : in_size);
  const std::span<uint8_t> output(static_cast<uint8_t*>(out), out == nullptr ? 0 : out_size);
  bool ok = false;
  try {
    ok = dock->DeviceIoControl(code, input, output, &count);
  } catch (...) {
    ::SetLastError(platform::ERROR_GEN_FAILURE);
  }
  if (returned != nullptr) *returned = count;
  return ok ? TRUE : FALSE;
}

BOOL WINAPI DivertedReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD moved, LPOVERLAPPED overlapped) {
  auto dock = DockBehind(handle);
  if (!dock) return state().read_file(handle, buffer, size, moved, overlapped);
  uint32_t count = 0;
  const bool ok = dock->Read(std::span<uint8_t>(static_cast<uint8_t*>(buffer), buffer == nullptr ? 0 : size), &count);
  if (moved != nullptr) *moved = count;
  return ok ? TRUE : FALSE;
}

BOOL WINAPI DivertedWriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD moved, LPOVERLAPPED overlapped) {
  auto dock = DockBehind(handle);
  if (!dock) return state().write_file(handle, buffer, size, moved, overlapped);
  uint32_t count = 0;
  const bool ok =
      dock->Write(std::span<const uint8_t>(static_cast<const uint8_t*>(buffer), buffer == nullptr ? 0 : size), &count);
  if (moved != nullptr) *moved = count;
  return ok ? TRUE : FALSE;
}

BOOL WINAPI DivertedCloseHandle(HANDLE handle) {
  State& s = state();
  std::shared_ptr<dock::DockChannel> dock;
  {
    std::lock_guard lock(s.channel_lock);
    if (handle == nullptr || handle != s.device) return s.close_handle(handle);
    dock = std::move(s.channel);
    s.device = nullptr;
  }
  // Logs, runs the close sequence and closes the event object.
  dock->Close();
  return TRUE;
}

struct Diversion {
  const char* name;
  void* replacement;
};

const std::array<Diversion, 5>& Diversions() {
  static const std::array<Diversion, 5> table{{
      {"CreateFileA", reinterpret_cast<void*>(&DivertedCreateFileA)},
      {"DeviceIoControl", reinterpret_cast<void*>(&DivertedDeviceIoControl)},
      {"ReadFile", reinterpret_cast<void*>(&DivertedReadFile)},
      {"WriteFile", reinterpret_cast<void*>(&DivertedWriteFile)},
      {"CloseHandle", reinterpret_cast<void*>(&DivertedCloseHandle)},
  }};
  return table;
}

// The card library's KERNEL32 import slots for the five names, once.
void DivertCardLibrary() {
  State& s = state();
  std::lock_guard lock(s.hook_lock);
  if (s.hooked) return;
  auto* base = reinterpret_cast<BYTE*>(::GetModuleHandleA("zolcard.dll"));
  if (base == nullptr) {
    s.pipe->log().Line("zolcard.dll not loaded?");
    return;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress != 0) {
    for (auto* entry = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress); entry->Name != 0;
         ++entry) {
      if (_stricmp(reinterpret_cast<const char*>(base + entry->Name), "KERNEL32.dll") != 0) continue;
      const DWORD names_at = entry->OriginalFirstThunk != 0 ? entry->OriginalFirstThunk : entry->FirstThunk;
      auto* names = reinterpret_cast<const IMAGE_THUNK_DATA*>(base + names_at);
      auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + entry->FirstThunk);
      for (; names->u1.AddressOfData != 0; ++names, ++slots) {
        if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
        const auto* by_name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
        const char* imported = reinterpret_cast<const char*>(by_name->Name);
        for (const Diversion& diversion : Diversions()) {
          if (std::strcmp(imported, diversion.name) != 0) continue;
          DWORD protection = 0;
          if (!::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &protection)) break;
          slots->u1.Function = reinterpret_cast<uintptr_t>(diversion.replacement);
          ::VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, protection, &protection);
          s.pipe->log().Line("hooked zolcard!%s", diversion.name);
          break;
        }
      }
    }
  }
  s.hooked = true;
}

void Load(HMODULE module) {
  State& s = state();
  s.module = module;
  const HMODULE kernel = ::GetModuleHandleA("kernel32.dll");
  s.create_file = Bind<CreateFileCall>(kernel, "CreateFileA");
  s.device_io_control = Bind<DeviceIoControlCall>(kernel, "DeviceIoControl");
  s.read_file = Bind<ReadFileCall>(kernel, "ReadFile");
  s.write_file = Bind<WriteFileCall>(kernel, "WriteFile");
  s.close_handle = Bind<CloseHandleCall>(kernel, "CloseHandle");
  dock::shim::ZolpipeOptions options;
  // ZOLPIPE_LOG_DIR moves the log, as elsewhere; else it sits beside this library.
  if (const char* folder = std::getenv("ZOLPIPE_LOG_DIR"); folder != nullptr && *folder != '\0')
    options.log_folder = std::filesystem::path(folder);
  else
    options.log_folder = std::filesystem::path(OwnFolder(module));
  options.listed_name = [](const dock::usb::UsbDeviceInfo& info) { return info.path; };
  auto bus = dock::usb::OpenWinUsbBus([](const std::string& line) {
    if (Zolpipe* pipe = state().pipe) pipe->log().Line("%s", line.c_str());
  });
  s.pipe = new Zolpipe(std::move(bus), std::move(options));  // logs the load line
}

bool Fail(DWORD error) {
  ::SetLastError(error);
  return false;
}

}  // namespace

extern "C" {

BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  try {
    Load(module);
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

void* WINAPI SetupDiGetClassDevsA(const GUID*, PCSTR, HWND, DWORD flags) {
  try {
    DivertCardLibrary();
    return reinterpret_cast<void*>(state().pipe->GetClassDevs(flags));
  } catch (...) {
    ::SetLastError(platform::ERROR_GEN_FAILURE);
    return kInvalid;
  }
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(void*) { return TRUE; }

BOOL WINAPI SetupDiEnumDeviceInterfaces(void*, void*, const GUID* interface_class, DWORD member,
                                                              InterfaceRecord* record) {
  try {
    platform::Guid wanted{};
    if (interface_class != nullptr) {
      wanted.data1 = interface_class->Data1;
      wanted.data2 = interface_class->Data2;
      wanted.data3 = interface_class->Data3;
      std::memcpy(wanted.data4.data(), interface_class->Data4, 8);
    }
    dock::shim::DeviceInterfaceData data;
    if (!state().pipe->EnumDeviceInterfaces(wanted, member, record == nullptr ? nullptr : &data)) return FALSE;
    if (interface_class != nullptr) record->interface_class = *interface_class;
    record->flags = data.flags;
    record->reserved = 0;
    return TRUE;
  } catch (...) {
    return Fail(platform::ERROR_NO_MORE_ITEMS);
  }
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(void*, void*, void* detail, DWORD size,
                                                                   DWORD* required, void*) {
  uint32_t needed = 0;
  const std::span<uint8_t> buffer(static_cast<uint8_t*>(detail), detail == nullptr ? 0 : size);
  const bool ok = state().pipe->GetDeviceInterfaceDetail(buffer, &needed);
  if (required != nullptr) *required = needed;
  return ok ? TRUE : FALSE;
}

BOOL WINAPI SetupDiGetClassDescriptionExA(const GUID* class_guid, PSTR description, DWORD size,
                                                                DWORD* required, PCSTR machine, PVOID reserved) {
  const auto system =
      reinterpret_cast<ClassDescriptionCall>(dock::usb::SystemSetupFunction("SetupDiGetClassDescriptionExA"));
  if (system != nullptr && system(class_guid, description, size, required, machine, reserved)) return TRUE;
  uint32_t needed = 0;
  const bool ok = state().pipe->GetClassDescription(
      std::span<char>(description, description == nullptr ? 0 : size), &needed);
  if (ok && required != nullptr) *required = needed;
  return ok ? TRUE : FALSE;
}

}  // extern "C"
