// The card library's own calls of the system's device I/O and setup library.
#include <windows.h>
#include <setupapi.h>

#include "platform/win32/undefine_sdk_names.hpp"

#include "cardlib/exports/system_calls.hpp"
#include "platform/device_calls.hpp"
#include "platform/device_discovery.hpp"
#include "platform/last_error.hpp"

namespace cardlib {
namespace {

using EnumInterfacesCall = BOOL(WINAPI*)(HDEVINFO, PSP_DEVINFO_DATA, const GUID*, DWORD, PSP_DEVICE_INTERFACE_DATA);
using InterfaceDetailCall = BOOL(WINAPI*)(HDEVINFO, PSP_DEVICE_INTERFACE_DATA, PSP_DEVICE_INTERFACE_DETAIL_DATA_A,
                                          DWORD, PDWORD, PSP_DEVINFO_DATA);

// Looked up by name in the setup library already loaded when the library loads.
EnumInterfacesCall enum_interfaces = nullptr;
InterfaceDetailCall interface_detail = nullptr;

const HANDLE kInvalid = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

HANDLE AsHandle(uintptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// The system's code of the failed call, as our callers read it.
bool Failed() {
  platform::SetLastError(::GetLastError());
  return false;
}

GUID AsGuid(const platform::Guid& guid) {
  GUID out{};
  out.Data1 = guid.data1;
  out.Data2 = guid.data2;
  out.Data3 = guid.data3;
  for (size_t i = 0; i < 8; ++i) out.Data4[i] = guid.data4[i];
  return out;
}

uintptr_t OpenDevice(const char* path) {
  HANDLE handle = ::CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == kInvalid) {
    Failed();
    return platform::kSystemInvalidHandle;
  }
  return reinterpret_cast<uintptr_t>(handle);
}

bool Control(uintptr_t handle, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
             uint32_t* returned) {
  DWORD count = 0;
  const BOOL ok = ::DeviceIoControl(AsHandle(handle), code, const_cast<void*>(in), in_size, out, out_size, &count, nullptr);
  if (returned != nullptr) *returned = count;
  return ok ? true : Failed();
}

bool Read(uintptr_t handle, void* buffer, uint32_t size, uint32_t* moved) {
  DWORD count = 0;
  const BOOL ok = ::ReadFile(AsHandle(handle), buffer, size, &count, nullptr);
  if (moved != nullptr) *moved = count;
  return ok ? true : Failed();
}

bool Write(uintptr_t handle, const void* buffer, uint32_t size, uint32_t* moved) {
  DWORD count = 0;
  const BOOL ok = ::WriteFile(AsHandle(handle), buffer, size, &count, nullptr);
  if (moved != nullptr) *moved = count;
  return ok ? true : Failed();
}

bool Close(uintptr_t handle) { return ::CloseHandle(AsHandle(handle)) ? true : Failed(); }

uintptr_t ClassDevices(const platform::Guid& interface_class, uint32_t flags) {
  const GUID guid = AsGuid(interface_class);
  HDEVINFO list = ::SetupDiGetClassDevsA(&guid, nullptr, nullptr, flags);
  if (list == kInvalid || list == nullptr) {
    Failed();
    return platform::kSystemNoList;
  }
  return reinterpret_cast<uintptr_t>(list);
}

bool EnumInterfaces(uintptr_t list, const platform::Guid& interface_class, uint32_t member, void* data) {
  if (enum_interfaces == nullptr) {
    platform::SetLastError(platform::ERROR_NO_MORE_ITEMS);
    return false;
  }
  const GUID guid = AsGuid(interface_class);
  auto* record = static_cast<SP_DEVICE_INTERFACE_DATA*>(data);
  record->cbSize = sizeof(SP_DEVICE_INTERFACE_DATA);
  return enum_interfaces(AsHandle(list), nullptr, &guid, member, record) ? true : Failed();
}

bool InterfaceDetail(uintptr_t list, void* data, void* detail, uint32_t size, uint32_t* required) {
  if (interface_detail == nullptr) {
    platform::SetLastError(platform::ERROR_NO_MORE_ITEMS);
    return false;
  }
  DWORD needed = 0;
  const BOOL ok = interface_detail(AsHandle(list), static_cast<SP_DEVICE_INTERFACE_DATA*>(data),
                                   static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(detail), size, &needed, nullptr);
  if (required != nullptr) *required = needed;
  return ok ? true : Failed();
}

bool DestroyList(uintptr_t list) { return ::SetupDiDestroyDeviceInfoList(AsHandle(list)) ? true : Failed(); }

const platform::SystemDeviceCalls kDeviceCalls{OpenDevice, Control, Read, Write, Close};
const platform::SystemSetupCalls kSetupCalls{ClassDevices, EnumInterfaces, InterfaceDetail, DestroyList,
                                             sizeof(SP_DEVICE_INTERFACE_DATA)};

template <typename Call>
Call LookUp(HMODULE module, const char* name) {
  return module == nullptr ? nullptr : reinterpret_cast<Call>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

}  // namespace

SystemCalls::SystemCalls() {
  const HMODULE setup = ::GetModuleHandleA("SETUPAPI.DLL");
  enum_interfaces = LookUp<EnumInterfacesCall>(setup, "SetupDiEnumDeviceInterfaces");
  interface_detail = LookUp<InterfaceDetailCall>(setup, "SetupDiGetDeviceInterfaceDetailA");
  platform::SetSystemDeviceCalls(&kDeviceCalls);
  platform::SetSystemSetupCalls(&kSetupCalls);
}

SystemCalls::~SystemCalls() {
  platform::SetSystemSetupCalls(nullptr);
  platform::SetSystemDeviceCalls(nullptr);
}

}  // namespace cardlib
