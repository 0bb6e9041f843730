// SPDX-License-Identifier: MIT
// The device registry: the drivers installed, by name.
#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include "winapi/device_io.h"
#include "winapi/system_directory.h"

namespace winapi {
namespace {

// Device names compare without regard to letter case, as paths do on the platform.
struct Caseless {
  bool operator()(const std::string& a, const std::string& b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return std::tolower(static_cast<unsigned char>(x)) <
             std::tolower(static_cast<unsigned char>(y));
    });
  }
};

struct Registry {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<DeviceDriver>, Caseless> drivers;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

void InstallDriver(std::string_view name, std::shared_ptr<DeviceDriver> driver) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.drivers[std::string(name)] = std::move(driver);
}

std::string InstallSystemDriver(std::string_view fileName, std::shared_ptr<DeviceDriver> driver) {
  std::string name = SystemDirectory();
  name += '\\';
  name += fileName;
  InstallDriver(name, std::move(driver));
  return name;
}

bool RemoveDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return r.drivers.erase(std::string(name)) != 0;
}

void RemoveAllDrivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  r.drivers.clear();
}

std::shared_ptr<DeviceDriver> FindDriver(std::string_view name) {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  auto it = r.drivers.find(std::string(name));
  return it == r.drivers.end() ? nullptr : it->second;
}

std::vector<std::pair<std::string, std::shared_ptr<DeviceDriver>>> InstalledDrivers() {
  Registry& r = TheRegistry();
  std::lock_guard lock(r.mutex);
  return {r.drivers.begin(), r.drivers.end()};
}

}  // namespace winapi
