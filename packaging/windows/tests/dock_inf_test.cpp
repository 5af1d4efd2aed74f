// The dock's WinUSB driver package as the system's setup library reads it: every model section
// names the build's dock, and its install sections take WinUSB's. A fault in the INF's syntax or
// a hardware id that is not the dock's would leave the dock without a driver on an owner's PC.
//   dock_inf_test FILE.inf USB\VID_VVVV&PID_PPPP
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failures = 0;

void Fail(const std::string& what) {
  std::fprintf(stderr, "FAIL: %s\n", what.c_str());
  ++failures;
}

std::string Field(INFCONTEXT& context, DWORD index) {
  char text[512] = {};
  DWORD size = 0;
  if (!SetupGetStringFieldA(&context, index, text, sizeof text, &size)) return "<none>";
  return text;
}

// The value of KEY in SECTION, or "<none>".
std::string Value(HINF inf, const char* section, const char* key, DWORD index = 1) {
  INFCONTEXT context;
  if (!SetupFindFirstLineA(inf, section, key, &context)) return "<none>";
  return Field(context, index);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: dock_inf_test FILE.inf HARDWARE_ID\n");
    return 2;
  }
  UINT error_line = 0;
  HINF inf = SetupOpenInfFileA(argv[1], nullptr, INF_STYLE_WIN4, &error_line);
  if (inf == INVALID_HANDLE_VALUE) {
    std::fprintf(stderr, "FAIL: %s does not open as an INF (error %lu, line %u)\n", argv[1], GetLastError(),
                 error_line);
    return 1;
  }
  if (Value(inf, "Version", "Signature") != "$Windows NT$") Fail("the signature is not $Windows NT$");
  if (Value(inf, "Version", "Class") != "USBDevice") Fail("the class is not USBDevice");

  const std::string models = Value(inf, "Manufacturer", nullptr, 1);
  for (const char* platform : {"NTx86", "NTamd64", "NTarm64"}) {
    const std::string section = models + "." + platform;
    INFCONTEXT context;
    if (!SetupFindFirstLineA(inf, section.c_str(), nullptr, &context)) {
      Fail("no model section " + section);
      continue;
    }
    const std::string install = Field(context, 1), hardware = Field(context, 2);
    if (hardware != argv[2]) Fail(section + " names " + hardware + ", not the dock " + argv[2]);
    const std::string nt = install + ".NT";
    if (Value(inf, nt.c_str(), "Include") != "winusb.inf" || Value(inf, nt.c_str(), "Needs") != "WINUSB.NT")
      Fail(nt + " does not take WinUSB's install section");
    const std::string services = nt + ".Services";
    if (Value(inf, services.c_str(), "Needs") != "WINUSB.NT.Services") Fail(services + " does not take WinUSB's service");
    const std::string hw = nt + ".HW";
    const std::string addreg = Value(inf, hw.c_str(), "AddReg");
    INFCONTEXT reg;
    if (!SetupFindFirstLineA(inf, addreg.c_str(), nullptr, &reg) || Field(reg, 3) != "DeviceInterfaceGUIDs" ||
        Field(reg, 5).size() != 38)
      Fail(hw + " gives WinUSB no device interface class");
  }
  SetupCloseInfFile(inf);
  if (failures == 0) std::printf("%s: the dock %s under WinUSB\n", argv[1], argv[2]);
  return failures == 0 ? 0 : 1;
}
