// The version layers of the reply fields: NBVOutputFieldVersion<MinVersion> (with value
// comparison) and NBVOutputFieldVersionNoOperatorEq<MinVersion> (without, for the Unicode
// string kind). MinVersion is one of the constants of NBVVersionConstants.h; a field is on the
// wire only for peers that are not older than it:
//
//   class MyKind : public NBVOutputFieldVersion<VERSION_9_60> { ... };
//   field.IsSupported(&vault_version);   // false for 9.50, true for 9.60.0.x and 10.1
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDVERSION_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDVERSION_H_

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBase.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"

// True unless |peer| (null: any) is older than |min_version|.
inline bool NBVIsVersionSupported(const BINVERSIONINFO* peer, const BINVERSIONINFO& min_version) {
  return !BinVersionIsOlder(NBVPeerOrAny(peer), min_version);
}

template <const BINVERSIONINFO& MinVersion>
class NBVOutputFieldVersion : public NBVOutputFieldBaseOperatorEq {
 public:
  NBVOutputFieldVersion(void* value, uint64_t size) : NBVOutputFieldBaseOperatorEq(value, size) {}

  bool IsSupported(const BINVERSIONINFO* peer) const override {
    return NBVIsVersionSupported(peer, *min_version_);
  }
  const BINVERSIONINFO* GetMinVersion() const { return min_version_; }

 private:
  const BINVERSIONINFO* min_version_ = &MinVersion;
};

template <const BINVERSIONINFO& MinVersion>
class NBVOutputFieldVersionNoOperatorEq : public NBVOutputFieldBase {
 public:
  NBVOutputFieldVersionNoOperatorEq(void* value, uint64_t size) : NBVOutputFieldBase(value, size) {}

  bool IsSupported(const BINVERSIONINFO* peer) const override {
    return NBVIsVersionSupported(peer, *min_version_);
  }
  const BINVERSIONINFO* GetMinVersion() const { return min_version_; }

 private:
  const BINVERSIONINFO* min_version_ = &MinVersion;
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDVERSION_H_
