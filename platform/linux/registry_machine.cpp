/*
 * Builds the HKEY_LOCAL_MACHINE tree for a machine that has none yet, with a product id computed
 * from the system's machine id, so the same machine gets the same one each time.
 */
#include "platform/linux/registry_machine.h"

#include <windows.h>

#include <fcntl.h>
#include <unistd.h>

namespace registry {

// The product id of a machine without a readable machine id.
static constexpr char productIdFallback[] = "00000-000-0000000-00000";

std::string productIdFromMachineId(std::string_view machineId) {
  while (!machineId.empty() && (machineId.back() == '\n' || machineId.back() == ' '))
    machineId.remove_suffix(1);
  if (machineId.size() != 32) return productIdFallback;
  // The 32 hexadecimal digits fill these 128 bits exactly, so nothing is shifted out.
  unsigned __int128 number = 0;
  for (char c : machineId) {
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return productIdFallback;
    number = number << 4 | static_cast<unsigned>(digit);
  }
  char digits[20];
  // Takes the lowest 20 decimal digits from the right, with zeros in front: a number of 15 ends as
  // 00000-000-0000000-00015.
  for (int i = 19; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + static_cast<int>(number % 10));
    number /= 10;
  }
  std::string id(digits, 20);
  return id.substr(0, 5) + '-' + id.substr(5, 3) + '-' + id.substr(8, 7) + '-' + id.substr(15, 5);
}

std::string machineProductId() {
  char text[64];
  ssize_t length = -1;
  int fd = open("/etc/machine-id", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    // 64 bytes hold the 32 digits and a line end; a failed or empty read leads to the fallback id.
    length = read(fd, text, sizeof text);
    close(fd);
  }
  return productIdFromMachineId(length > 0 ? std::string_view(text, length) : std::string_view());
}

// Registry text data includes its terminating NUL, which the string must therefore hold as a real
// character; with it, formatHive can write a REG_SZ in the quoted form.
static std::string text(std::string_view cp1252) {
  return std::string(cp1252) + '\0';
}

Key freshMachineHive() {
  Key root{"HKEY_LOCAL_MACHINE", {}, {}};
  Key& currentVersion = createKey(root, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion");
  setValue(currentVersion, "CommonFilesDir", REG_SZ, text("C:\\Program Files\\Common Files"));
  setValue(currentVersion, "DevicePath", REG_EXPAND_SZ, text("%SystemRoot%\\inf"));
  setValue(currentVersion, "MediaPathUnexpanded", REG_EXPAND_SZ, text("%SystemRoot%\\Media"));
  setValue(currentVersion, "ProductId", REG_SZ, text(machineProductId()));
  setValue(currentVersion, "ProgramFilesDir", REG_SZ, text("C:\\Program Files"));
  setValue(currentVersion, "ProgramFilesPath", REG_EXPAND_SZ, text("%ProgramFiles%"));
  setValue(currentVersion, "WallPaperDir", REG_EXPAND_SZ, text("%SystemRoot%\\Web\\Wallpaper"));
  createKey(currentVersion, "App Paths");
  createKey(currentVersion, "Run");
  createKey(currentVersion, "RunOnce");
  createKey(currentVersion, "Uninstall");
  return root;
}

}  // namespace registry
