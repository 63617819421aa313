// Defines the members of the reply record classes of the family table named by
// NBV_RECORD_TABLE (see NBVRecordTable.h). Include it once, in the family's .cpp, after the
// family header; it has no include guard on purpose. Four passes over the same rows: the
// constructors, the destructors, the size-pass checks and the descriptors.
#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

#ifndef NBV_RECORD_TABLE
#error \
    "define NBV_RECORD_TABLE as the family table's path before including NBVRecordTableDefinitions.h"
#endif

// Pass 1: registration in table order, which is the wire order.
#define NBV_RECORD(CLASS, ID) CLASS::CLASS() {
#define NBV_FIELD(MEMBER, NAME, SINCE, KIND, ...) AddField(m_##MEMBER, NAME);
#define NBV_SECRET(MEMBER, NAME, SINCE, KIND, ...) AddField(m_##MEMBER, NAME);
#define NBV_PASSWORD(MEMBER, NAME, SINCE, KIND, ...) AddField(m_##MEMBER, NAME);
#define NBV_REFERENCE(MEMBER, MAIN, NAME, SINCE, KIND, ...) \
  AddReference(m_##MEMBER, m_##MAIN, NAME);
#define NBV_RECORD_END(CLASS) }
#define NBV_RECORD_ADAPTED(CLASS, ID) NBV_RECORD(CLASS, ID)
#include NBV_RECORD_TABLE

// Pass 2: secrets are wiped before the members that hold them go.
#define NBV_RECORD(CLASS, ID) CLASS::~CLASS() {
#define NBV_FIELD(MEMBER, NAME, SINCE, KIND, ...)
#define NBV_SECRET(MEMBER, NAME, SINCE, KIND, ...) NBVWipeFieldStorage(m_##MEMBER);
#define NBV_PASSWORD(MEMBER, NAME, SINCE, KIND, ...) NBVWipeFieldStorage(m_##MEMBER);
#define NBV_REFERENCE(MEMBER, MAIN, NAME, SINCE, KIND, ...)
#define NBV_RECORD_END(CLASS) }
#define NBV_RECORD_ADAPTED(CLASS, ID) NBV_RECORD(CLASS, ID)
#include NBV_RECORD_TABLE

// Pass 3: the size pass adapts the values of an adapted record to the peer, then refuses a
// password that the peer's form of its field would cut; the write pass sees the same values and
// needs no check.
#define NBV_RECORD(CLASS, ID)                                                                \
  void CLASS::PrepareSerialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) { \
    NBVOutputRecordBase::PrepareSerialize(peer, destination);                                \
    if (destination.data() != nullptr) {                                                     \
      return;                                                                                \
    }
#define NBV_FIELD(MEMBER, NAME, SINCE, KIND, ...)
#define NBV_SECRET(MEMBER, NAME, SINCE, KIND, ...)
#define NBV_PASSWORD(MEMBER, NAME, SINCE, KIND, ...) NBVRefuseCutPassword(*this, m_##MEMBER, peer);
#define NBV_REFERENCE(MEMBER, MAIN, NAME, SINCE, KIND, ...)
#define NBV_RECORD_END(CLASS) }
#define NBV_RECORD_ADAPTED(CLASS, ID) \
  NBV_RECORD(CLASS, ID)               \
  AdaptForPeer(peer);
#include NBV_RECORD_TABLE

// Pass 4: the descriptors.
#define NBV_RECORD(CLASS, ID)                         \
  const NBVRecordDescriptor& CLASS::GetDescriptor() { \
    static constexpr NBVFieldDescriptor kFields[] = {
#define NBV_DESCRIBE(MEMBER, MAIN, NAME, SINCE, SECRECY, KIND, ...) \
  {NAME, #MEMBER, #KIND, #__VA_ARGS__, &SINCE, MAIN, NBVFieldSecrecy::SECRECY},
#define NBV_FIELD(MEMBER, NAME, SINCE, KIND, ...) \
  NBV_DESCRIBE(MEMBER, nullptr, NAME, SINCE, kPlain, KIND, __VA_ARGS__)
#define NBV_SECRET(MEMBER, NAME, SINCE, KIND, ...) \
  NBV_DESCRIBE(MEMBER, nullptr, NAME, SINCE, kSecret, KIND, __VA_ARGS__)
#define NBV_PASSWORD(MEMBER, NAME, SINCE, KIND, ...) \
  NBV_DESCRIBE(MEMBER, nullptr, NAME, SINCE, kPassword, KIND, __VA_ARGS__)
#define NBV_REFERENCE(MEMBER, MAIN, NAME, SINCE, KIND, ...) \
  NBV_DESCRIBE(MEMBER, #MAIN, NAME, SINCE, kPlain, KIND, __VA_ARGS__)
#define NBV_RECORD_END(CLASS)                                                                    \
  }                                                                                              \
  ;                                                                                              \
  static constexpr NBVRecordDescriptor kDescriptor = {#CLASS, CLASS::kRecordTypeId, CLASS##Name, \
                                                      kFields};                                  \
  return kDescriptor;                                                                            \
  }
#define NBV_RECORD_ADAPTED(CLASS, ID) NBV_RECORD(CLASS, ID)
#include NBV_RECORD_TABLE
#undef NBV_DESCRIBE
