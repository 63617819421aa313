#include "services/StubFrame.h"

#include <algorithm>
#include <cstring>

#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolBaseException.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "platform/nbos_text.h"
#include "services/StubRequestText.h"

namespace {

constexpr BINVERSIONINFO kRenumberedBefore = {5, 0, kBinVersionAnyPart, kBinVersionAnyPart};
constexpr int32_t kFirstRenumbered = TSSVCKEYWORD_CONFIRMATION_HANDLING_ASSIGN_CLASS::kNumber;
constexpr int32_t kLastRenumbered = TSSVCKEYWORD_FIND_FILE_MAX_FILES_NUMBER_ASSIGN_CLASS::kNumber;
static_assert(kFirstRenumbered == 220 && kLastRenumbered == 326,
              "the keywords that vaults before 5.0 number one lower");

constexpr int32_t kFileRecordType = 12;
constexpr uint32_t kRequestLogMask = 8;
// Between the items of the request log line.
constexpr char kLogItemSeparator[] = ", ";

// The name of keyword |number|: the later of two rows with one number, as in the registry.
const char* KeywordName(int32_t number) {
  const char* name = "";
  for (const KeywordInfo& k : kKeywords) {
    if (k.number == number) {
      name = k.name;
    }
  }
  return name;
}

bool HasData(const UXRSServiceOutput& out) { return out.pData != nullptr && out.uDataLength > 0; }

// Whether the vault answered with anything to copy: reply data, or records in the reply's index
// even when none holds a field (every field of the record is newer than the vault).
bool HasReply(const UXRSServiceOutput& out) {
  return HasData(out) || (out.pRecords != nullptr && out.uRecordCount > 0);
}

// Frees what |caller| holds and moves |local| into it.
void HandTo(UXRSServiceOutput* caller, UXRSServiceOutput& local) {
  FreeServiceOutput(caller);
  *caller = local;
  InitServiceOutput(&local);
}

// The flat bytes of the last record of |type| in |out|, or an empty span.
std::span<const uint8_t> LastRecordOf(const UXRSServiceOutput& out, int32_t type) {
  std::span<const uint8_t> found;
  for (uint32_t i = 0; i < out.uRecordCount; ++i) {
    int32_t record_type = 0;
    const std::span<const uint8_t> bytes = ServiceOutputRecord(out, i, record_type);
    if (record_type == type) {
      found = bytes;
    }
  }
  return found;
}

// Copies |size| bytes of a reply, at most one flat file record, into |record|.
void CopyFileRecord(const uint8_t* data, size_t size, std::vector<uint8_t>& record) {
  record.assign(data, data + std::min(size, kEmptyFileRecordSize));
}

// The replies that begin with the changed file's record (kFileRecordAndRest,
// kFileRecordAndFlags): the record into the caller's file record, the data after it into the
// caller's reply area, the reply's own release routine kept. The record is the reply's first
// indexed record, or the first kEmptyFileRecordSize bytes of a reply without an index.
int HandFileRecordAndRest(StubReply reply, const StubReplyTarget& target, UXRSServiceOutput& local,
                          Comm_server_block& block) {
  if (!HasData(local)) {
    FreeServiceOutput(&local);
    return reply == StubReply::kFileRecordAndFlags ? -1 : 0;
  }
  size_t record_end = kEmptyFileRecordSize;
  if (local.pRecords != nullptr && local.uRecordCount > 0) {
    int32_t type = 0;
    const std::span<const uint8_t> first = ServiceOutputRecord(local, 0, type);
    record_end = first.empty() ? 0 : static_cast<size_t>(first.data() - local.pData) + first.size();
  }
  if (record_end == 0 || local.uDataLength < record_end) {
    // Less than the record the reply must begin with: nothing of it is handed over.
    FreeServiceOutput(&local);
    QelFormat(block.szErrorText, sizeof block.szErrorText, QelMsg::QELCM023S);
    return -1;
  }
  if (target.file_record != nullptr) {
    CopyFileRecord(local.pData, record_end, *target.file_record);
  }
  if (target.output == nullptr) {
    FreeServiceOutput(&local);
    return 0;
  }
  local.pData += record_end;
  local.uDataLength -= static_cast<uint32_t>(record_end);
  local.pRecords = nullptr;
  local.uRecordCount = reply == StubReply::kFileRecordAndFlags ? 1 : 0;
  HandTo(target.output, local);
  return 0;
}

}  // namespace

// Hands the reply of a successful call over as |reply| says; the stub's result.
int HandStubReply(StubReply reply, const StubReplyTarget& target, UXRSServiceOutput& local,
                  Comm_server_block& block) {
  switch (reply) {
    case StubReply::kCopy:
    case StubReply::kCopyOrDiscard:
    case StubReply::kHandOver:
      break;
    case StubReply::kCopyWhenData:
      if (!HasReply(local)) {
        FreeServiceOutput(&local);
        return -1;
      }
      break;
    case StubReply::kCopyIfData:
      if (!HasReply(local)) {
        FreeServiceOutput(&local);
        return 0;
      }
      break;
    case StubReply::kDiscard:
      FreeServiceOutput(&local);
      return 0;
    case StubReply::kFileDetails: {
      const std::span<const uint8_t> record = LastRecordOf(local, kFileRecordType);
      int result = 0;
      if (target.file_record != nullptr) {
        if (record.empty()) {
          target.file_record->assign(kEmptyFileRecordSize, 0);
        } else {
          // The caller's record holds one flat file record: a longer record is cut there.
          CopyFileRecord(record.data(), record.size(), *target.file_record);
        }
      }
      if (record.empty()) {
        result = 1;
      }
      FreeServiceOutput(&local);
      return result;
    }
    case StubReply::kDataIntoBuffer:
      if (target.file_record != nullptr && HasData(local)) {
        CopyFileRecord(local.pData, local.uDataLength, *target.file_record);
      }
      FreeServiceOutput(&local);
      return 0;
    case StubReply::kFileRecordAndRest:
    case StubReply::kFileRecordAndFlags:
      return HandFileRecordAndRest(reply, target, local, block);
    case StubReply::kCopyOrDiscardCategories:
      local.uRecordCount = local.uDataLength / kFileCategoryRecordSize;
      break;
    case StubReply::kCopyCountedBackupFiles:
    case StubReply::kCopyCountedReplicationFlags:
      if (!HasData(local)) {
        FreeServiceOutput(&local);
        return 0;
      }
      // A reply with a record index keeps the index's count: its records are found through the
      // index, and from vault 7.0 on a backup file's name makes its record longer or shorter
      // than the fixed size (the fixed size would lose records, or count ones that are not
      // there). Only a reply without an index is counted by the size.
      if (local.pRecords == nullptr) {
        local.uRecordCount = local.uDataLength / (reply == StubReply::kCopyCountedBackupFiles
                                                      ? kBackupFileRecordSize
                                                      : kReplicationFlagRecordSize);
      }
      break;
  }
  if (target.output != nullptr) {
    HandTo(target.output, local);
  } else {
    FreeServiceOutput(&local);
  }
  return 0;
}

namespace {

void LogRequest(const StubServiceInfo& info, const StubRequestWriter& writer) {
  // The masked text is the costly part of the line: built only when a log takes it.
  if (!NBVaultProtocolLogger::GetInstance()->Takes(kRequestLogMask)) {
    return;
  }
  CNBGLogMessageInfo message(0, kRequestLogMask);
  message.SetLocation("static TSSVC", __FILE__, __LINE__);
  message.SetRawText(std::string("Service request ") + info.stub + ": " + writer.MaskedText());
  message.SetUseFirstPrefix(false);
  message.SetUseSecondPrefix(false);
  NBVaultProtocolLogger::GetInstance()->Log(message);
}

// Steps 1 to 3 of the frame. 0 with the request in |writer|, or the stub's result.
int BuildRequest(StubRequestWriter& writer, const StubServiceInfo& info, Comm_server_block& block,
                 const std::function<int(StubRequestWriter&)>& build) {
  try {
    if (const int refused = build(writer); refused != 0) {
      return refused;
    }
    writer.EnsureServiceName();
  } catch (const NBVaultProtocolBaseException& e) {
    nbos_strncpy(block.szErrorText, e.GetReason().c_str(), sizeof block.szErrorText);
    if ((info.options & kStubExceptionGivesMinusOne) != 0 || e.GetCode() == 0) {
      return -1;
    }
    return e.GetCode();
  }
  if (const int checked = CheckRequestSeparators(writer.RequestText(), block, writer.ParmsCount());
      checked != 0) {
    return (info.options & kStubStatusAsItIs) != 0 ? checked : -1;
  }
  return 0;
}

}  // namespace

int32_t KeywordNumberForVault(int32_t keyword, const BINVERSIONINFO& vault_version) {
  if (keyword >= kFirstRenumbered && keyword <= kLastRenumbered &&
      BinVersionIsOlder(vault_version, kRenumberedBefore)) {
    return keyword - 1;
  }
  return keyword;
}

StubRequestWriter::StubRequestWriter(Comm_server_block& block, const StubServiceInfo& info)
    : block_(block), info_(info), vault_version_(*GetCommBlockVaultVersion(&block)) {
  char separator[sizeof block.szSeparator + 1] = {};
  std::memcpy(separator, block.szSeparator, sizeof block.szSeparator);
  parms_.SetSeparator(separator);
  parms_.SetServerVersion(&vault_version_);
  parms_.Reserve(kRequestTextReserve);
}

bool StubRequestWriter::From(const BINVERSIONINFO& gate) const {
  return !BinVersionIsOlder(vault_version_, gate);
}

void StubRequestWriter::UseAlternate(bool on) {
  alternate_ = on && info_.alternate_service != nullptr;
}

const char* StubRequestWriter::ServiceName() const {
  return alternate_ ? info_.alternate_service : info_.service;
}

int32_t StubRequestWriter::RequestCode() const {
  return alternate_ ? info_.alternate_code : info_.request_code;
}

void StubRequestWriter::EnsureServiceName() {
  if (!named_) {
    named_ = true;
    Text(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber, ServiceName());
  }
}

void StubRequestWriter::Add(int32_t keyword, const std::function<void(int32_t)>& add) {
  EnsureServiceName();
  const size_t begin = parms_.GetText().size();
  const int32_t number = KeywordNumberForVault(keyword, vault_version_);
  add(number);
  const size_t prefix = std::to_string(number).size() + 1;
  const size_t separator = ::strnlen(parms_.GetSeparator(), NBVServiceInParms::kSeparatorRoom);
  const size_t end = parms_.GetText().size();
  items_.push_back({keyword, begin + prefix, end >= separator ? end - separator : end});
}

void StubRequestWriter::Text(int32_t keyword, const char* value) {
  Add(keyword, [&](int32_t n) { parms_.AddTextParm(n, value); });
}

void StubRequestWriter::String(int32_t keyword, const std::string& value) {
  Add(keyword, [&](int32_t n) { parms_.AddStringParm(n, value); });
}

void StubRequestWriter::I18N600(int32_t keyword, CNBGI18NString* value) {
  Add(keyword, [&](int32_t n) { parms_.AddI18NParm(n, value, VERSION_6_00); });
}

void StubRequestWriter::I18N700(int32_t keyword, CNBGI18NString* value) {
  Add(keyword, [&](int32_t n) { parms_.AddI18NParm(n, value, VERSION_7_00); });
}

void StubRequestWriter::Int64(int32_t keyword, int64_t value) {
  Add(keyword, [&](int32_t n) { parms_.AddInt64Parm(n, value); });
}

void StubRequestWriter::OptionalInt64(int32_t keyword, StubOptional value) {
  Add(keyword,
      [&](int32_t n) { parms_.AddOptionalInt64Parm(n, value.value, value.present ? 1 : 0); });
}

void StubRequestWriter::YesNo(int32_t keyword, int value) {
  Add(keyword, [&](int32_t n) { parms_.AddYesNoParm(n, value); });
}

void StubRequestWriter::FlagText(int32_t keyword, int value) {
  Add(keyword, [&](int32_t n) { parms_.AddTextParm(n, value != 0 ? "Y" : "N"); });
}

void StubRequestWriter::Pair(int32_t keyword, StubTextPair value) {
  Add(keyword, [&](int32_t n) { parms_.AddPairParm(n, value.first, value.second); });
}

void StubRequestWriter::I18NPair700(int32_t keyword, StubI18NPair value) {
  Add(keyword,
      [&](int32_t n) { parms_.AddI18NPairParm(n, value.first, value.second, VERSION_7_00); });
}

void StubRequestWriter::WordPair(int32_t keyword, StubWordPair value) {
  Add(keyword, [&](int32_t n) { parms_.AddWordPairParm(n, value.low, value.high); });
}

void StubRequestWriter::SecretI18N700(int32_t keyword, CNBGI18NDestructibleString* value) {
  Add(keyword, [&](int32_t n) { parms_.AddDestructibleStringParm(n, value, VERSION_7_00); });
}

int StubRequestWriter::Refuse(QelMsg message) {
  QelFormat(block_.szErrorText, sizeof block_.szErrorText, message);
  return -1;
}

std::string StubRequestWriter::MaskedText() const {
  std::string line;
  const std::string& text = parms_.GetText();
  for (const Item& item : items_) {
    if (!line.empty()) {
      line += kLogItemSeparator;
    }
    line += KeywordName(item.keyword);
    line += '=';
    if (KeywordNumberIsSecret(item.keyword)) {
      line += '*';
    } else if (item.value_begin <= item.value_end && item.value_end <= text.size()) {
      line.append(text, item.value_begin, item.value_end - item.value_begin);
    }
  }
  return line;
}

int RunStubFrame(UXRSRequestContext* context, const StubServiceInfo& info,
                 UXRSStubFunction reply_id, const StubReplyTarget& target,
                 const std::function<int(StubRequestWriter&)>& build) {
  Comm_server_block& block = *context->pBlock;
  UXRSServiceOutput local;
  InitServiceOutput(&local);
  StubRequestWriter writer(block, info);
  if (const int refused = BuildRequest(writer, info, block, build); refused != 0) {
    if (info.reply == StubReply::kHandOver) {
      HandStubReply(info.reply, target, local, block);  // the caller's area is emptied
    }
    return refused;
  }
  LogRequest(info, writer);
  const int rc = UXRSServ(context, reply_id, writer.RequestText().c_str(), target.request_flags,
                          &local, nullptr, nullptr, writer.RequestCode(), nullptr);
  if (info.reply == StubReply::kHandOver) {
    HandStubReply(info.reply, target, local, block);
    return rc == 0 || (info.options & kStubStatusAsItIs) != 0 ? rc : -1;
  }
  if (rc != 0) {
    FreeServiceOutput(&local);
    return -1;
  }
  return HandStubReply(info.reply, target, local, block);
}

int PrepareStubRequest(StubRequestWriter& writer, const StubServiceInfo& info,
                       Comm_server_block& block,
                       const std::function<int(StubRequestWriter&)>& build) {
  return BuildRequest(writer, info, block, build);
}

void LogStubRequest(const StubServiceInfo& info, const StubRequestWriter& writer) {
  LogRequest(info, writer);
}

int BuildStubRequest(Comm_server_block& block, const StubServiceInfo& info,
                     const std::function<int(StubRequestWriter&)>& build, std::string* out_text) {
  StubRequestWriter writer(block, info);
  if (const int refused = BuildRequest(writer, info, block, build); refused != 0) {
    return refused;
  }
  out_text->assign(writer.RequestText());
  return 0;
}
