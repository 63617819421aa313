#include "nimbrageneric/core/SNBGLogRetentionParms.h"

SNBGLogRetentionParms::SNBGLogRetentionParms(const SNBGLogRetentionParms& other)
    : m_uMaxAgeMinutes(other.m_uMaxAgeMinutes),
      m_uMaxSizeMB(other.m_uMaxSizeMB),
      m_bMoveOldFiles(other.m_bMoveOldFiles) {}

SNBGLogRetentionParms& SNBGLogRetentionParms::operator=(const SNBGLogRetentionParms& other) {
  m_uMaxAgeMinutes = other.m_uMaxAgeMinutes;
  m_uMaxSizeMB = other.m_uMaxSizeMB;
  m_bMoveOldFiles = other.m_bMoveOldFiles;
  return *this;
}

SNBGLogRetentionParms::~SNBGLogRetentionParms() { Clear(); }

bool SNBGLogRetentionParms::operator==(const SNBGLogRetentionParms& other) const {
  return m_uMaxAgeMinutes == other.m_uMaxAgeMinutes && m_uMaxSizeMB == other.m_uMaxSizeMB &&
         m_bMoveOldFiles == other.m_bMoveOldFiles;
}

bool SNBGLogRetentionParms::IsEqual(const SNBGLogRetentionParms& other) const {
  return *this == other;
}

void SNBGLogRetentionParms::Clear() {
  m_uMaxAgeMinutes = 0;
  m_uMaxSizeMB = 0;
  m_bMoveOldFiles = true;
  m_bReserved1 = false;
  m_bReserved2 = false;
  m_iReservedCount = 0;
}
