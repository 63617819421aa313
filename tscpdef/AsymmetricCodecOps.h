// The asymmetric provider operations that depend only on the key type's DER forms, as entry
// points of the operations table. Internal to tscpdef.
//
//   constexpr TscpdefKeyCodec kEcCodec = {EVP_PKEY_EC, true, kCurve};
//   TscpdefSetCodecOps<kEcCodec>(out->asymmetric);  // then the provider's own operations
#ifndef TSCPDEF_ASYMMETRICCODECOPS_H
#define TSCPDEF_ASYMMETRICCODECOPS_H

#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "tscpdef/AsymmetricCommon.h"

template <const TscpdefKeyCodec& kCodec>
struct TscpdefCodecOps {
  static int GetPublic(void* /*ctx*/, void* key, void** out_key) {
    return tscpdef_asym_get_public(kCodec, key, out_key);
  }
  static int CheckPair(void* /*ctx*/, void* private_key, void* public_key, int* out_match) {
    return tscpdef_asym_check_pair(private_key, public_key, out_match);
  }
  static int ExportSize(void* /*ctx*/, void* key, uint32_t is_private, uint32_t* out_size) {
    return tscpdef_asym_export_size(kCodec, key, is_private, out_size);
  }
  static int Export(void* /*ctx*/, void* key, uint32_t is_private, unsigned char* out) {
    return tscpdef_asym_export(kCodec, key, is_private, out);
  }
};

// Sets free_key, get_public, check_pair, export_size and export_key.
template <const TscpdefKeyCodec& kCodec>
void TscpdefSetCodecOps(tscrypto_asymmetric_ops& ops) {
  using Ops = TscpdefCodecOps<kCodec>;
  ops.free_key = tscpdef_asym_free_key;
  ops.get_public = Ops::GetPublic;
  ops.check_pair = Ops::CheckPair;
  ops.export_size = Ops::ExportSize;
  ops.export_key = Ops::Export;
}

#endif  // TSCPDEF_ASYMMETRICCODECOPS_H
