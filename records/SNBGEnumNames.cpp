#include "records/SNBGEnumNames.h"

#include <strings.h>

#include <cstring>

const SNBGEnumName* SNBGEnumNames::Next(const SNBGEnumName* row) const {
  if (row == nullptr || row < rows_.data() || row >= rows_.data() + rows_.size() - 1) {
    return nullptr;
  }
  return row + 1;
}

const SNBGEnumName* SNBGEnumNames::FindByName(const char* name) const {
  if (name == nullptr) {
    return nullptr;
  }
  for (const SNBGEnumName* row = First(); row != nullptr; row = Next(row)) {
    if (strcasecmp(row->name, name) == 0) {
      return row;
    }
  }
  return nullptr;
}

const char* SNBGEnumNames::NameByCode(const int32_t* code) const {
  if (code == nullptr) {
    return nullptr;
  }
  for (const SNBGEnumName* row = First(); row != nullptr; row = Next(row)) {
    if (row->code == *code) {
      return row->name;
    }
  }
  return nullptr;
}

const char* SNBGEnumNames::NamesList() const {
  if (names_list_ != nullptr) {
    return names_list_;
  }
  // Built once and kept for the life of the process.
  char* joined = new char[kNamesListRoom + 1]();
  for (const SNBGEnumName* row = First(); row != nullptr; row = Next(row)) {
    std::strncat(joined, row->name, kNamesListRoom - std::strlen(joined));
    if (Next(row) != nullptr) {
      std::strncat(joined, ",", kNamesListRoom - std::strlen(joined));
    }
  }
  names_list_ = joined;
  return names_list_;
}

// The rows of every table, and the table objects.
#define NB_ENUM_TABLE(TABLE) \
  namespace {                \
  constexpr SNBGEnumName k##TABLE##Rows[] = {
#define NB_ENUM_NAME(TABLE, CODE, NAME) {CODE, NAME},
#define NB_ENUM_TABLE_END(TABLE)                 \
  }                                              \
  ;                                              \
  }                                              \
  const SNBGEnumNames& TABLE::Table() {          \
    static SNBGEnumNames kTable(k##TABLE##Rows); \
    return kTable;                               \
  }
#include "records/SNBGEnumNames.def"
