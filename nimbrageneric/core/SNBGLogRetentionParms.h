// SNBGLogRetentionParms: when one log file is rotated into its old folder.
//
//   SNBGLogRetentionParms retention;
//   retention.m_uMaxAgeMinutes = 24 * 60;   // 0: no age limit
//   retention.m_uMaxSizeMB = 10;            // MiB; 0: no size limit
//   retention.m_bMoveOldFiles = true;       // archive a non-empty file at registration
#ifndef NIMBRAGENERIC_SNBGLOGRETENTIONPARMS_H
#define NIMBRAGENERIC_SNBGLOGRETENTIONPARMS_H

#include <cstdint>

class SNBGLogRetentionParms {
 public:
  SNBGLogRetentionParms() = default;
  // Copying and equality take only the first three members.
  SNBGLogRetentionParms(const SNBGLogRetentionParms& other);
  SNBGLogRetentionParms& operator=(const SNBGLogRetentionParms& other);
  virtual ~SNBGLogRetentionParms();

  virtual bool operator==(const SNBGLogRetentionParms& other) const;
  virtual bool IsEqual(const SNBGLogRetentionParms& other) const;

  // Age and size 0, move old files true, the reserved members 0.
  void Clear();

  // The size limit in bytes, computed in 64 bits so that limits of 4096 MiB and more work.
  uint64_t MaxSizeBytes() const { return static_cast<uint64_t>(m_uMaxSizeMB) << 20; }

  uint32_t m_uMaxAgeMinutes = 0;
  uint32_t m_uMaxSizeMB = 0;
  bool m_bMoveOldFiles = true;
  // Not read by any operation.
  bool m_bReserved1 = false;
  bool m_bReserved2 = false;
  int32_t m_iReservedCount = 24;
};

#endif  // NIMBRAGENERIC_SNBGLOGRETENTIONPARMS_H
