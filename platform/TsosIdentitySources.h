// TsosIdentitySources: where the Linux identity reader finds the machine's
// identity values. The defaults are the real machine's; tests point them at
// files of their own.
#pragma once

#include <string>

struct TsosIdentitySources {
  // Stands for the product UUID; the second is read where the first holds no id (machine-id(5)
  // names both, and a container's root often has only the D-Bus one, or neither).
  std::string machine_id_file = "/etc/machine-id";
  std::string dbus_machine_id_file = "/var/lib/dbus/machine-id";
  // The processor signature comes from cpuid; this file gives the number of
  // processor packages (one signature each).
  std::string cpuinfo_file = "/proc/cpuinfo";
  // udev's database: one "b<major>:<minor>" file per block device whose
  // "E:ID_SERIAL_SHORT=" / "E:ID_PART_TABLE_UUID=" lines give the disk
  // serials and partition-table ids.
  std::string udev_data_folder = "/run/udev/data";
};
