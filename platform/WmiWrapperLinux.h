// WmiWrapperLinux: the identity reader of TssoImplWin. It answers the four
// class/property pairs of the machine identity from Linux sources:
//   Win32_ComputerSystemProduct.UUID  the machine id file (one value)
//   Win32_Processor.ProcessorID       cpuid signature, "%08X%08X" of leaf 1
//                                     EDX:EAX, one per processor package
//   Win32_DiskDrive.SerialNumber      ID_SERIAL_SHORT (else ID_SERIAL) of each
//                                     whole disk in the udev database
//   Win32_DiskDrive.Signature         ID_PART_TABLE_UUID of those disks
// Disks come in device-number order. Any other pair fails with -1; an
// unreadable machine id file with -2.
#pragma once

#include "platform/IWmiWrapper.h"
#include "platform/TsosIdentitySources.h"

class WmiWrapperLinux : public IWmiWrapper {
 public:
  explicit WmiWrapperLinux(TsosIdentitySources sources);

  int Connect() override;
  int Disconnect() override;
  int Query(const ScopedString& class_name, const ScopedString& property_name,
            std::vector<ScopedString>& out_values) override;

 private:
  TsosIdentitySources m_sources;
};
