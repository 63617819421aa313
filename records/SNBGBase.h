// SNBGBase: the base of every plain data record (request records SNBG<Operation>Parms, result
// records, list records). A record is a plain value owned by its creator and used by one thread
// at a time; it holds no locks.
//
// The base holds three things: the request-parameter block that a request record owns (extra
// parameters that travel with the request; null for result records and for copies made by a
// copy constructor), and pointers to the record's own split property and split index, which only
// a record with a split property registers through the second constructor.
//
// The generated records (records/SNBGRecord.h) override IsEqual, GetStructVersion, Reset and, for
// result records, DumpXml; the other virtual operations keep their place and behaviour here.
#ifndef RECORDS_SNBGBASE_H_
#define RECORDS_SNBGBASE_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class CNBGI18NSplitProperty;
class NBVServiceInParms;

class SNBGBase {
 public:
  SNBGBase() = default;
  // Registers the record's own split property and split index (members of the derived record,
  // which must outlive every use of these pointers).
  SNBGBase(CNBGI18NSplitProperty* split_property, int32_t* split_index)
      : split_property_(split_property), split_index_(split_index) {}
  SNBGBase(const SNBGBase&) = delete;
  SNBGBase& operator=(const SNBGBase&) = delete;
  // Deletes the owned block.
  virtual ~SNBGBase();

  // Member-by-member equality with a record of the same class (false for another class).
  virtual bool IsEqual(const SNBGBase& other) = 0;
  virtual int GetStructVersion() { return 0; }
  virtual void Reset() {}
  // Appends the record as XML to |text| and sets |out_len| to the text's length; 0. Records
  // without a dump return -1 and touch neither.
  virtual int DumpXml(MuscleString& text, uint64_t& out_len, int level, int item_number, bool brief,
                      bool sort_lists);
  // Keeps its place among the virtual operations; nothing calls it.
  virtual int NotImplementedOperation(void*, void*, void*, void*, void*, void*, void*) {
    return -1;
  }
  // DumpXml at level 0, no item number, brief, lists unsorted.
  int DumpXmlDefault(MuscleString& text, uint64_t& out_len) {
    return DumpXml(text, out_len, 0, 0, true, false);
  }
  CNBGI18NSplitProperty* GetSplitProperty() const { return split_property_; }
  // -1 when no index is registered.
  int32_t GetSplitIndex() const { return split_index_ != nullptr ? *split_index_ : -1; }
  // Does nothing when no index is registered.
  void SetSplitIndex(int32_t index) {
    if (split_index_ != nullptr) {
      *split_index_ = index;
    }
  }
  // The number of parts that form one group when the split property goes out in chunks; 0 for
  // records that have none.
  virtual int GetSplitIntegralSize() { return 0; }
  NBVServiceInParms* GetServiceInParms() const { return service_in_parms_; }

 protected:
  // Request records: takes ownership of a new empty block (the default constructor's last step).
  void AdoptServiceInParms(NBVServiceInParms* block);
  // A record with a split property registers its own members from its constructors, as the
  // two-pointer constructor does (they must outlive every use of these pointers).
  void RegisterSplit(CNBGI18NSplitProperty* split_property, int32_t* split_index) {
    split_property_ = split_property;
    split_index_ = split_index;
  }

 private:
  NBVServiceInParms* service_in_parms_ = nullptr;
  CNBGI18NSplitProperty* split_property_ = nullptr;
  int32_t* split_index_ = nullptr;
};

#endif  // RECORDS_SNBGBASE_H_
