#include "platform/WmiWrapperLinux.h"

#include <dirent.h>
#include <string.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>
#include <utility>

#include "platform/nbos_file.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace {

constexpr int kUnknownProperty = -1;
constexpr int kNoMachineId = -2;
constexpr int kNoProcessorSignature = -3;
constexpr int kNoDeviceDatabase = -4;

bool ReadFile(const std::string& path, ScopedString& out_text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return false;
  }
  char buffer[4096];
  while (in.read(buffer, sizeof(buffer)) || in.gcount() > 0) {
    out_text.Append(std::string_view(buffer, static_cast<size_t>(in.gcount())));
  }
  return true;
}

// Number of processor packages: the distinct "physical id" lines of
// /proc/cpuinfo; 1 when it names none (virtual machines often do not).
size_t CountPackages(const std::string& cpuinfo_file) {
  std::ifstream in(cpuinfo_file);
  std::set<std::string> ids;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("physical id", 0) == 0) {
      ids.insert(line.substr(line.find(':') == std::string::npos ? 0 : line.find(':')));
    }
  }
  return ids.empty() ? 1 : ids.size();
}

int ProcessorSignature(ScopedString& out_value) {
#if defined(__x86_64__) || defined(__i386__)
  unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(1, &eax, &ebx, &ecx, &edx) == 0) {
    return kNoProcessorSignature;
  }
  // The form Windows reports as ProcessorId: feature flags, then signature.
  char text[17];
  std::snprintf(text, sizeof(text), "%08X%08X", edx, eax);
  out_value.Assign(text);
  return 0;
#else
  (void)out_value;
  return kNoProcessorSignature;
#endif
}

struct BlockDevice {
  unsigned major = 0;
  unsigned minor = 0;
  std::string file;
};

// The whole disks of the udev database, in device-number order, with the
// value of `key` ("E:<key>=") of those that have one.
int ReadDiskValues(const std::string& folder, const char* const* keys,
                   std::vector<ScopedString>& out_values) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    return kNoDeviceDatabase;
  }
  std::vector<BlockDevice> devices;
  while (const dirent* entry = ::readdir(dir)) {
    BlockDevice device;
    char tail = 0;
    if (std::sscanf(entry->d_name, "b%u:%u%c", &device.major, &device.minor, &tail) == 2) {
      device.file = folder + "/" + entry->d_name;
      devices.push_back(std::move(device));
    }
  }
  ::closedir(dir);
  std::sort(devices.begin(), devices.end(), [](const BlockDevice& a, const BlockDevice& b) {
    return std::pair(a.major, a.minor) < std::pair(b.major, b.minor);
  });
  for (const BlockDevice& device : devices) {
    ScopedString content;
    if (!ReadFile(device.file, content)) {
      continue;
    }
    std::string_view rest = content.str();
    bool is_disk = false;
    ScopedString found;
    size_t found_rank = SIZE_MAX;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      std::string_view line = rest.substr(0, end);
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
      if (line == "E:DEVTYPE=disk") {
        is_disk = true;
      }
      for (size_t rank = 0; keys[rank] != nullptr && rank < found_rank; ++rank) {
        const std::string prefix = std::string("E:") + keys[rank] + "=";
        if (line.rfind(prefix, 0) == 0 && line.size() > prefix.size()) {
          found.Assign(line.substr(prefix.size()));
          found_rank = rank;
        }
      }
    }
    if (is_disk && found_rank != SIZE_MAX) {
      out_values.push_back(std::move(found));
    }
  }
  return 0;
}

}  // namespace

WmiWrapperLinux::WmiWrapperLinux(TsosIdentitySources sources) : m_sources(std::move(sources)) {}

int WmiWrapperLinux::Connect() { return 0; }

int WmiWrapperLinux::Disconnect() { return 0; }

int WmiWrapperLinux::Query(const ScopedString& class_name, const ScopedString& property_name,
                           std::vector<ScopedString>& out_values) {
  const std::string& cls = class_name.str();
  const std::string& property = property_name.str();
  if (cls == "Win32_ComputerSystemProduct" && property == "UUID") {
    // A file that holds no id (empty, "uninitialized" during first boot, zeros) identifies
    // nothing, and the next one is read; one that cannot be read (a FIFO) ends the search.
    for (const std::string* file : {&m_sources.machine_id_file, &m_sources.dbus_machine_id_file}) {
      std::string id;
      std::string problem;
      const int result = nbos_read_machine_id_file(file->c_str(), &id, &problem);
      if (result == NBOS_MACHINE_ID_OK) {
        out_values.emplace_back(id);
      }
      explicit_bzero(id.data(), id.size());
      if (result == NBOS_MACHINE_ID_OK) {
        return 0;
      }
      if (result == NBOS_MACHINE_ID_REFUSED) {
        return kNoMachineId;
      }
    }
    return kNoMachineId;
  }
  if (cls == "Win32_Processor" && property == "ProcessorID") {
    ScopedString signature;
    const int result = ProcessorSignature(signature);
    if (result != 0) {
      return result;
    }
    for (size_t i = CountPackages(m_sources.cpuinfo_file); i > 0; --i) {
      out_values.push_back(signature);
    }
    return 0;
  }
  if (cls == "Win32_DiskDrive" && property == "SerialNumber") {
    static const char* const kKeys[] = {"ID_SERIAL_SHORT", "ID_SERIAL", nullptr};
    return ReadDiskValues(m_sources.udev_data_folder, kKeys, out_values);
  }
  if (cls == "Win32_DiskDrive" && property == "Signature") {
    static const char* const kKeys[] = {"ID_PART_TABLE_UUID", nullptr};
    return ReadDiskValues(m_sources.udev_data_folder, kKeys, out_values);
  }
  return kUnknownProperty;
}
