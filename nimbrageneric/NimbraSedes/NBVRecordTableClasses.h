// Declares the reply record classes of the family table named by NBV_RECORD_TABLE (a string,
// the table's path from the repository root); see NBVRecordTable.h. Include it once per family
// header, right after defining NBV_RECORD_TABLE; it has no include guard on purpose.
//
// Each class gets: its constructor (registers the fields in table order), a destructor that
// wipes its secret fields, a size pass that refuses passwords the wire would cut, the setters
// of its passwords, and GetDescriptor(). Members are public: the readers and writers of the
// record reach the values through them (m_SafeName, m_Rc, ...).
#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

#ifndef NBV_RECORD_TABLE
#error "define NBV_RECORD_TABLE as the family table's path before including NBVRecordTableClasses.h"
#endif

#define NBV_RECORD(CLASS, ID)                                                                   \
  class CLASS : public NBVOutputRecord<ID, CLASS##Name> {                                       \
    static_assert(NBVFactoryIdAgrees(ID, #CLASS),                                               \
                  "the factory table gives " #CLASS " another record type id");                 \
                                                                                                \
   public:                                                                                      \
    CLASS();                                                                                    \
    CLASS(const CLASS&) = delete;                                                               \
    CLASS& operator=(const CLASS&) = delete;                                                    \
    ~CLASS() override;                                                                          \
    void PrepareSerialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination) override; \
    static const NBVRecordDescriptor& GetDescriptor();
#define NBV_FIELD(MEMBER, NAME, SINCE, KIND, ...) \
  NBV_KIND_TYPE(SINCE, KIND __VA_OPT__(, ) __VA_ARGS__) m_##MEMBER;
#define NBV_SECRET(MEMBER, NAME, SINCE, KIND, ...) \
  NBVSecretKindT<NBV_KIND_TYPE(SINCE, KIND __VA_OPT__(, ) __VA_ARGS__)> m_##MEMBER;
#define NBV_PASSWORD(MEMBER, NAME, SINCE, KIND, ...)                     \
  NBV_FIELD(MEMBER, NAME, SINCE, KIND __VA_OPT__(, ) __VA_ARGS__)        \
  /* The text must fit the field whole: "NBSVL018E" instead of a cut. */ \
  void Set##MEMBER(const char* text) { NBVSetPasswordText(m_##MEMBER, text); }
#define NBV_REFERENCE(MEMBER, MAIN, NAME, SINCE, KIND, ...) \
  NBV_FIELD(MEMBER, NAME, SINCE, KIND __VA_OPT__(, ) __VA_ARGS__)
#define NBV_RECORD_ADAPTED(CLASS, ID)                                                     \
  NBV_RECORD(CLASS, ID)                                                                   \
  /* Adapts the values for |peer| before the size pass counts them (hand-written). */     \
  void AdaptForPeer(const BINVERSIONINFO* peer);
#define NBV_RECORD_END(CLASS) \
  }                           \
  ;
#include NBV_RECORD_TABLE
