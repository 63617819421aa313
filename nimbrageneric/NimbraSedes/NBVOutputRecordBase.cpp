#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"

#include <cstring>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocolExceptions.h"

namespace {

template <typename Bytes>
Bytes Advance(Bytes bytes, uint64_t n) {
  // A null span stays null (the size passes); the fields have checked n against the size.
  return bytes.data() == nullptr ? bytes : bytes.subspan(n);
}

// Runs |step| for |field|; a Unicode-layer failure becomes |E| with |code| naming the record and
// the field, every other exception passes unchanged.
template <typename E, typename Step>
auto WrapUnicodeFailure(const NBVOutputRecordBase& record, const NBVOutputFieldBase& field,
                        const char* code, int32_t line, Step step) {
  try {
    return step();
  } catch (const CNBGElaboratedComponentException& e) {
    if (!NBVIsUnicodeLayerException(e)) {
      throw;
    }
    const std::string reason = e.GetReason();
    NBVThrow<E>(NBVOutputRecordBase::kClassName, NBVOutputRecordBase::kSourceFile, line, code,
                record.GetName(), field.GetName(), reason.c_str());
  }
}

void RequireInitialized() {
  if (!NBVaultProtocol::IsInitialized()) {
    NBVThrow<NBVaultProtocolWrongUsageException>(
        NBVOutputRecordBase::kClassName, NBVOutputRecordBase::kSourceFile, __LINE__, "GXRPT001E");
  }
}

}  // namespace

NBVOutputRecordBase::NBVOutputRecordBase() {
  fields_.reserve(kFieldRoom);
  NBVOutputFieldBase::Register(&m_iOutputId, this, "m_iOutputId");
}

NBVOutputRecordBase::~NBVOutputRecordBase() = default;

const char* NBVOutputRecordBase::GetName() const { return name_; }

NBVOutputRecordBase* NBVOutputRecordBase::GetRecord() { return this; }

void NBVOutputRecordBase::SetRecordName(const char* name) {
  std::memset(name_, 0, sizeof(name_));
  if (name != nullptr) {
    std::strncpy(name_, name, kNameSize - 1);
  }
}

bool NBVOutputRecordBase::TakesPart(NBVOutputFieldBase* field, const BINVERSIONINFO* peer) const {
  if (field->HasOtherSource() || !field->IsSupported(peer)) {
    return false;
  }
  field->MarkAsSource();
  return true;
}

const std::vector<NBVOutputRecordBase::Participant>& NBVOutputRecordBase::Participants(
    const BINVERSIONINFO* peer) {
  const BINVERSIONINFO& version = NBVPeerOrAny(peer);
  if (participants_for_.has_value() && (NBVSameVersion(version, *participants_for_) ||
                                        BinVersionEquals(version, *participants_for_))) {
    return participants_;
  }
  participants_.clear();
  for (NBVOutputFieldBase* field : fields_) {
    if (TakesPart(field, peer)) {
      Participant step{field, false, false, 0, 0};
      step.scalar = field->GetScalarFlatForm(step.wire, step.native, step.big_endian);
      participants_.push_back(step);
    }
  }
  // Each scalar's run reaches to the next field that is not a scalar (walked from the end).
  for (size_t i = participants_.size(); i > 0; --i) {
    Participant& step = participants_[i - 1];
    if (!step.scalar) {
      continue;
    }
    step.run_length = 1;
    step.run_wire = step.wire;
    step.run_native = step.native;
    if (i < participants_.size() && participants_[i].scalar) {
      step.run_length += participants_[i].run_length;
      step.run_wire += participants_[i].run_wire;
      step.run_native += participants_[i].run_native;
    }
  }
  participants_for_ = version;
  return participants_;
}

void NBVOutputRecordBase::ClearSources() {
  participants_for_.reset();
  byte_count_ = 0;
  for (NBVOutputFieldBase* field : fields_) {
    field->ClearSource();
  }
}

int NBVOutputRecordBase::ClearFieldValues() {
  participants_for_.reset();
  byte_count_ = 0;
  for (NBVOutputFieldBase* field : fields_) {
    field->Reset();
  }
  return static_cast<int>(fields_.size());
}

bool NBVOutputRecordBase::IsFieldReferenced(const NBVOutputFieldBase* field) const {
  for (const NBVOutputFieldBase* candidate : fields_) {
    if (candidate->GetReferencedField() != nullptr && candidate->GetReferencedField() == field) {
      return true;
    }
  }
  return false;
}

bool NBVOutputRecordBase::IsFieldSuppliedByReference(const NBVOutputFieldBase* field,
                                                     const BINVERSIONINFO* peer) const {
  for (const NBVOutputFieldBase* candidate : fields_) {
    if (candidate->GetReferencedField() == field && candidate->IsSupported(peer)) {
      return true;
    }
  }
  return false;
}

void NBVOutputRecordBase::PrepareSerialize(const BINVERSIONINFO* /*peer*/,
                                           std::span<uint8_t> /*destination*/) {}

uint64_t NBVOutputRecordBase::SerializeRecord(const BINVERSIONINFO* peer,
                                              std::span<uint8_t> destination) {
  return Serialize(peer, destination, /*omit_header=*/false);
}

uint64_t NBVOutputRecordBase::Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> destination,
                                        bool omit_header) {
  RequireInitialized();
  const BINVERSIONINFO& version = NBVPeerOrAny(peer);
  if (destination.data() != nullptr) {
    if (byte_count_ == 0) {
      NBVThrow<NBVaultProtocolWrongUsageException>(kClassName, kSourceFile, __LINE__, "GXRPT017E");
    }
    if (!sized_for_.has_value() || !BinVersionEquals(version, *sized_for_)) {
      NBVThrow<NBVaultProtocolWrongUsageException>(kClassName, kSourceFile, __LINE__, "GXRPT018E");
    }
  } else {
    sized_for_ = version;
  }
  byte_count_ = 0;
  if (m_iOutputId.GetValue() > 0 && !omit_header) {
    const uint64_t n = m_iOutputId.Serialize(peer, destination);
    byte_count_ += n;
    destination = Advance(destination, n);
  }
  PrepareSerialize(peer, destination);
  for (NBVOutputFieldBase* field : fields_) {
    if (!TakesPart(field, peer)) {
      continue;
    }
    const uint64_t n = WrapUnicodeFailure<NBVaultOutputSerializationException>(
        *this, *field, "GXRPT073E", __LINE__, [&] { return field->Serialize(peer, destination); });
    byte_count_ += n;
    destination = Advance(destination, n);
  }
  return byte_count_;
}

uint64_t NBVOutputRecordBase::Deserialize(const BINVERSIONINFO* peer,
                                          std::span<const uint8_t> source, bool omit_header) {
  RequireInitialized();
  if (!IsClientMode() && !omit_header) {
    NBVThrow<NBVaultProtocolWrongUsageException>(kClassName, kSourceFile, __LINE__, "GXRPT003E",
                                                 GetName());
  }
  uint64_t count = 0;
  if (m_iOutputId.GetValue() > 0 && !omit_header) {
    count = m_iOutputId.Deserialize(peer, source);
    source = Advance(source, count);
  }
  for (NBVOutputFieldBase* field : fields_) {
    if (!TakesPart(field, peer)) {
      continue;
    }
    const uint64_t n = WrapUnicodeFailure<NBVaultOutputDeserializationException>(
        *this, *field, "GXRPT075E", __LINE__, [&] { return field->Deserialize(peer, source); });
    count += n;
    source = Advance(source, n);
  }
  return count;
}

int NBVOutputRecordBase::DirectFlatten(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                                       std::span<uint8_t> flat, uint64_t& out_taken,
                                       uint64_t& out_written) {
  RequireInitialized();
  if (!IsClientMode()) {
    NBVThrow<NBVaultProtocolWrongUsageException>(kClassName, kSourceFile, __LINE__, "GXRPT005E",
                                                 GetName());
  }
  out_taken = 0;
  out_written = 0;
  if (source.data() == nullptr) {
    NBVThrow<NBVaultProtocolAssertionException>(kClassName, kSourceFile, __LINE__, "GXRPT032E",
                                                GetName());
  }
  if (m_iOutputId.GetValue() > 0) {
    // The header is passed over, not read: the record's class already says what it is.
    uint64_t consumed = 0;
    uint64_t produced = 0;
    m_iOutputId.DirectFlatten(peer, source, {}, consumed, produced);
    out_taken += consumed;
    source = source.subspan(consumed);
  }
  const std::vector<Participant>& steps = Participants(peer);
  for (size_t i = 0; i < steps.size(); ++i) {
    const Participant& step = steps[i];
    if (flat.data() == nullptr && step.scalar && step.run_wire <= source.size()) {
      // The size pass: a run of scalars that the received bytes hold is taken at once (each of
      // them would pass the check below).
      out_taken += step.run_wire;
      out_written += step.run_native;
      source = source.subspan(step.run_wire);
      i += step.run_length - 1;
      continue;
    }
    if (step.scalar && step.wire <= source.size() &&
        (flat.data() == nullptr || step.native <= flat.size())) {
      // The field's own conversion (GetScalarFlatForm), without the call; a value that does
      // not fit takes the field's path below, which refuses it.
      if (flat.data() != nullptr) {
        const uint64_t bits = step.big_endian ? NBVLoadBigEndian(source.data(), step.wire)
                                              : NBVLoadLittleEndian(source.data(), step.wire);
        NBVStoreLittleEndian(flat.data(), step.native, bits);
      }
      out_taken += step.wire;
      out_written += step.native;
      source = source.subspan(step.wire);
      flat = Advance(flat, step.native);
      continue;
    }
    NBVOutputFieldBase* field = step.field;
    uint64_t consumed = 0;
    uint64_t produced = 0;
    WrapUnicodeFailure<NBVaultOutputDeserializationException>(
        *this, *field, "GXRPT076E", __LINE__,
        [&] { return field->DirectFlatten(peer, source, flat, consumed, produced); });
    out_taken += consumed;
    out_written += produced;
    source = source.subspan(consumed);
    flat = Advance(flat, produced);
  }
  return 0;
}

int32_t NBVOutputRecordBase::PeekRecordType(std::span<const uint8_t> source, int32_t& out_id) {
  out_id = -1;
  if (source.data() == nullptr || source.size() < kHeaderSize) {
    return out_id;
  }
  // As the record's own type field reads it: four bytes, big-endian, signed.
  out_id = static_cast<int32_t>(static_cast<uint32_t>(NBVLoadBigEndian(source.data(), kHeaderSize)));
  return out_id;
}
