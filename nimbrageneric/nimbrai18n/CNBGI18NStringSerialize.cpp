// The serialised form of CNBGI18NString (Serialize, Deserialize, DeserializeToCharArray).
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NSerializedStringBufferHeaderNG.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/nimbrai18n/UTF8Boundary.h"

namespace {

constexpr const char* kI18NThrower = "class CNBGI18NString";
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();

using Hold = std::lock_guard<CNBGCriticalSection>;
using Header = I18NSerializedStringBufferHeaderNG;

void DeleteHeader(void* header) { delete static_cast<Header*>(header); }

const BINVERSIONINFO& PeerOf(const BINVERSIONINFO* peer) {
  return peer != nullptr ? *peer : VERSION_ANY;
}

bool SamePeer(const BINVERSIONINFO& a, const BINVERSIONINFO& b) {
  return a.major == b.major && a.minor == b.minor && a.build == b.build && a.revision == b.revision;
}

// Byte counts quoted by the messages (%d).
int32_t Quoted(int64_t n) { return static_cast<int32_t>(n > kInt32Max ? kInt32Max : n); }

[[noreturn]] void ThrowShortSource(int64_t have, int64_t need) {
  NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N102E", Quoted(have), Quoted(need));
}

// Bytes of the operative-code-page form, without its zero byte.
int64_t LocalBytes(CNBGI18NString& text) {
  const char* local = text.GetAscii();
  return local != nullptr ? static_cast<int64_t>(std::strlen(local)) : 0;
}

// The header's nine values as received (the layout in the header's own file), all big-endian,
// or all zero for a peer that sends no header.
struct ReadHeaderValues {
  uint8_t prefix = 0;
  int32_t overall = 0;
  uint16_t header_length = 0;
  uint16_t method = 0;
  uint16_t encoding = 0;
  uint32_t options = 0;
  uint32_t codepage = 0;
  int32_t string_length = 0;
  int32_t text_length = 0;
};
static_assert(Header::kHeaderLength == 1 + 4 + 2 + 2 + 2 + 4 + 4 + 4 + 4,
              "DecodeHeader reads the header at these offsets");

// A peer sends the header's nine fields from one version on, all of them or none.
bool HeaderIsSent(const BINVERSIONINFO* peer) {
  return !BinVersionIsOlder(PeerOf(peer), VERSION_6_00);
}

// The nine values of the header at |bytes| (Header::kHeaderLength bytes at least), unchecked.
ReadHeaderValues DecodeHeader(const uint8_t* bytes) {
  ReadHeaderValues header;
  header.prefix = bytes[0];
  header.overall = static_cast<int32_t>(NBVLoadBigEndian(bytes + 1, 4));
  header.header_length = static_cast<uint16_t>(NBVLoadBigEndian(bytes + 5, 2));
  header.method = static_cast<uint16_t>(NBVLoadBigEndian(bytes + 7, 2));
  header.encoding = static_cast<uint16_t>(NBVLoadBigEndian(bytes + 9, 2));
  header.options = static_cast<uint32_t>(NBVLoadBigEndian(bytes + 11, 4));
  header.codepage = static_cast<uint32_t>(NBVLoadBigEndian(bytes + 15, 4));
  header.string_length = static_cast<int32_t>(NBVLoadBigEndian(bytes + 19, 4));
  header.text_length = static_cast<int32_t>(NBVLoadBigEndian(bytes + 23, 4));
  return header;
}

// What is wrong with the lengths of a received header, if anything. The sender's lengths are not
// trusted: the whole form must have been received, and the header and the text must lie inside
// it.
enum class HeaderFault {
  kNone,
  kBadLength,       // a length below what any form has
  kNotAllReceived,  // the form is longer than what was received
  kOutsideForm,     // the header or the text reaches beyond the form
};

// |received|: the bytes in hand from the header on; |header_len|: the header's own bytes (0
// for a peer that sends none).
HeaderFault CheckHeader(const ReadHeaderValues& header, int64_t received, int64_t header_len) {
  if (header.overall < 1 || header.string_length < 0 || header.text_length < 0) {
    return HeaderFault::kBadLength;
  }
  if (header.overall > received) {
    return HeaderFault::kNotAllReceived;
  }
  const int64_t text_end = static_cast<int64_t>(header.header_length) + header.text_length;
  if (header.overall < header_len || text_end > header.overall) {
    return HeaderFault::kOutsideForm;
  }
  return HeaderFault::kNone;
}

// Reads the header at |source| for |peer| and checks that it and its text lie within
// |source|. The header is read straight from its fixed places, as the header record's own
// loop would read it (every Unicode field of a reply has one), and the record type header is
// never on the wire (type -1025), so the read does not depend on the protocol layer's client
// mode. The nine fields start at the same version: a peer sends all of them or none.
ReadHeaderValues ReadHeader(const BINVERSIONINFO* peer, std::span<const uint8_t> source) {
  const bool sent = HeaderIsSent(peer);
  const int64_t header_len = sent ? Header::kHeaderLength : 0;
  const int64_t received = static_cast<int64_t>(source.size());
  if (received < header_len) {
    ThrowShortSource(received, header_len);
  }
  const ReadHeaderValues header = sent ? DecodeHeader(source.data()) : ReadHeaderValues{};
  switch (CheckHeader(header, received, header_len)) {
    case HeaderFault::kNone:
      break;
    case HeaderFault::kBadLength:
      NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N055E");
    case HeaderFault::kNotAllReceived:
      ThrowShortSource(received, header.overall);
    case HeaderFault::kOutsideForm: {
      const int64_t text_end = static_cast<int64_t>(header.header_length) + header.text_length;
      ThrowShortSource(header.overall, text_end > header_len ? text_end : header_len);
    }
  }
  return header;
}

// A private copy of received UTF-16 units, zeroed before release for destructible strings.
class UnitsCopy {
 public:
  UnitsCopy(const uint8_t* little_endian, int32_t count, bool wipe)
      : units_(static_cast<size_t>(count > 0 ? count : 1)), wipe_(wipe) {
    for (int32_t i = 0; i < count; ++i) {
      units_[static_cast<size_t>(i)] =
          static_cast<UChar>(little_endian[2 * i] | (little_endian[2 * i + 1] << 8));
    }
  }
  ~UnitsCopy() {
    if (wipe_) {
      volatile UChar* out = units_.data();
      for (size_t i = 0; i < units_.size(); ++i) {
        out[i] = 0;
      }
    }
  }
  UnitsCopy(const UnitsCopy&) = delete;
  UnitsCopy& operator=(const UnitsCopy&) = delete;
  const UChar* Get() const { return units_.data(); }

 private:
  std::vector<UChar> units_;
  bool wipe_;
};

}  // namespace

bool CNBGI18NString::bPlainSerializationForced = false;

I18NSerializedStringBufferHeaderNG& CNBGI18NString::SerializedHeader() {
  if (!pSerializedHeader) {
    pSerializedHeader = std::unique_ptr<void, void (*)(void*)>(new Header(), &DeleteHeader);
  }
  return *static_cast<Header*>(pSerializedHeader.get());
}

// --- writing ---

int32_t CNBGI18NString::Serialize(const BINVERSIONINFO* peer, std::span<uint8_t> buffer,
                                  int32_t method, int32_t maxSize, bool truncate) {
  CheckGuards();
  Hold hold(Lock);
  const bool writing = buffer.data() != nullptr;
  try {
    Header& header = SerializedHeader();
    if (writing) {
      if (header.OverallBufferLength.GetValue() == 0) {
        NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N051E");
      }
      if (!pSizedForVersion.has_value() || !SamePeer(*pSizedForVersion, PeerOf(peer))) {
        NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N062E");
      }
      if (method != header.usSerializationMethod.GetValue()) {
        NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N052E");
      }
      const int64_t size = header.OverallBufferLength.GetValue();
      if (size > 0 && static_cast<int64_t>(buffer.size()) < size) {
        NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N102E",
                       Quoted(static_cast<int64_t>(buffer.size())), Quoted(size));
      }
    } else {
      pSizedForVersion = PeerOf(peer);
      header.ClearFieldValues();
    }
    switch (method) {
      case UNICODE_HEADER:
        if (bValueCurrent) {
          SerializeFromValue(peer, buffer);
        } else if (pUTF8Buffer && pUTF8Buffer->HasData()) {
          SerializeFromUTF8Buffer(peer, buffer);
        } else {
          SyncValueHeld(false);
          CheckBogus();
          SerializeFromValue(peer, buffer);
        }
        break;
      case HEADER_ONLY:
        // Size 0: the write pass has already failed with "NBS8N051E".
        header.usSerializationMethod.SetValue(HEADER_ONLY);
        break;
      case FLAT_ASCII:
      case FLAT_ASCII_FIXED:
        SerializePlain(buffer, method, maxSize, truncate);
        break;
      default:
        NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N056E");
    }
    const int32_t size = header.OverallBufferLength.GetValue();
    if (writing) {
      pSerializedHeader.reset();
    }
    CheckBogus();
    return size;
  } catch (const CNBGI18NBaseException&) {
    // The caller's area then holds an empty string, and the next write needs a new size pass.
    if (writing && !buffer.empty()) {
      buffer[0] = 0;
    }
    pSerializedHeader.reset();
    throw;
  }
}

void CNBGI18NString::SerializeFromValue(const BINVERSIONINFO* peer, std::span<uint8_t> buffer) {
  const int32_t length = pValue ? pValue->length() : 0;
  if (length > (kInt32Max - Header::kHeaderLength) / 2) {
    NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N057E", Quoted(kInt32Max));
  }
  SerializeUnicodeHeader(peer, buffer, kI18NEncodingUTF16, length, 2 * length,
                         pValue ? pValue->getBuffer() : nullptr);
}

void CNBGI18NString::SerializeFromUTF8Buffer(const BINVERSIONINFO* peer,
                                             std::span<uint8_t> buffer) {
  if (!pUTF8Buffer || !pUTF8Buffer->HasData()) {
    return;
  }
  if (pUTF8Buffer->GetLength() > kInt32Max - Header::kHeaderLength) {
    NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N057E", Quoted(kInt32Max));
  }
  SerializeUnicodeHeader(peer, buffer, kI18NEncodingUTF8, pUTF8Buffer->GetCharCount(),
                         pUTF8Buffer->GetLength(), pUTF8Buffer->GetData());
}

void CNBGI18NString::SerializeUnicodeHeader(const BINVERSIONINFO* peer, std::span<uint8_t> buffer,
                                            int32_t encoding, int32_t stringLength,
                                            int32_t bufferLength, const void* data) {
  if (encoding == 4 || encoding == 5) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N003E", encoding);
  }
  if (BinVersionIsOlder(PeerOf(peer), VERSION_6_00)) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N053E");
  }
  Header& header = SerializedHeader();
  if (buffer.data() == nullptr) {
    header.usSerializationMethod.SetValue(UNICODE_HEADER);
    header.usSerializationEncoding.SetValue(static_cast<uint16_t>(encoding));
    header.StringLength.SetValue(stringLength);
    if (stringLength != 0) {
      header.ucNotNullBytePrefix.SetValue(Header::kNotNullBytePrefix);
      header.uiOptions.SetValue(0);
      header.uiCodepageId.SetValue(static_cast<uint32_t>(SNBGI18NGlobal::GetCodepageId()));
      header.SerializedStringBufferLength.SetValue(bufferLength);
      const uint64_t header_len = header.SerializeRecord(peer, {});
      header.usBufferHeaderLength.SetValue(static_cast<uint16_t>(header_len));
      header.OverallBufferLength.SetValue(static_cast<int32_t>(header_len) + bufferLength);
    } else {
      header.OverallBufferLength.SetValue(1);
    }
    CheckBogus();
    return;
  }
  // A text of another length would not match the header (or the caller's buffer) sized for it.
  if (header.StringLength.GetValue() != stringLength ||
      (stringLength != 0 && header.SerializedStringBufferLength.GetValue() != bufferLength)) {
    NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N054E");
  }
  if (stringLength == 0) {
    buffer[0] = 0;
    CheckBogus();
    return;
  }
  if (header.OverallBufferLength.GetValue() <= 0 || header.StringLength.GetValue() < 0 ||
      header.SerializedStringBufferLength.GetValue() < 0) {
    NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N055E");
  }
  header.SerializeRecord(peer, buffer);
  uint8_t* text = buffer.data() + header.usBufferHeaderLength.GetValue();
  if (data != nullptr) {
    if (encoding == kI18NEncodingUTF16) {
      // UTF-16 travels little-endian, written out whatever the host's order.
      const UChar* units = static_cast<const UChar*>(data);
      for (int32_t i = 0; i < stringLength; ++i) {
        text[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
        text[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
      }
    } else {
      std::memcpy(text, data, static_cast<size_t>(bufferLength));
    }
  }
  CheckBogus();
}

int32_t CNBGI18NString::SerializePlain(std::span<uint8_t> buffer, int32_t method, int32_t maxSize,
                                       bool truncate) {
  SyncValueHeld(false);
  CheckBogus();
  Header& header = SerializedHeader();
  const bool writing = buffer.data() != nullptr;
  const int32_t bound = maxSize >= 0 ? maxSize : iMaxSize;
  char* area = reinterpret_cast<char*>(buffer.data());
  if (method == FLAT_ASCII) {
    if (!writing) {
      header.usSerializationMethod.SetValue(FLAT_ASCII);
      // Bytes of the operative code page, not UTF-16 units: the text must fit what it becomes.
      const char* local = GetAscii();
      const int64_t length = local != nullptr ? static_cast<int64_t>(std::strlen(local)) : 0;
      int64_t size = length + 1;
      if (bound >= 0 && size > bound) {
        // A cut text is as long as the copy will make it: the reader finds its end by the zero.
        size = bound;
        if (bound > 0 && SNBGI18NGlobal::IsOperativeUTF8()) {
          size = NBGUTF8CutPoint(local, bound - 1, static_cast<int32_t>(length)) + 1;
        }
      }
      header.OverallBufferLength.SetValue(Quoted(size));
      return header.OverallBufferLength.GetValue();
    }
    const int32_t size = header.OverallBufferLength.GetValue();
    if (size < 1 || (bound >= 0 && bound < size)) {
      NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N057E", bound);
    }
    CopyToAscii(area, size, truncate);
    // Nothing of the caller's buffer travels: whatever the copy left unwritten becomes zeros.
    const size_t text = strnlen(area, static_cast<size_t>(size));
    std::memset(area + text, 0, static_cast<size_t>(size) - text);
    return size;
  }
  if (!writing) {
    header.usSerializationMethod.SetValue(FLAT_ASCII_FIXED);
    header.OverallBufferLength.SetValue(bound);
    const int64_t needed = LocalBytes(*this) + 1;
    if (needed > bound && !truncate) {
      NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N063E", bound, Quoted(needed));
    }
    if (bound <= 0) {
      NBG_I18N_THROW(CNBGI18NSerializationException, "NBS8N057E", bound);
    }
    return bound;
  }
  const int32_t size = header.OverallBufferLength.GetValue();
  CopyToAscii(area, size, truncate);
  // The rest of the area is zeroed rather than left as it was: it goes on the wire.
  const size_t text = strnlen(area, static_cast<size_t>(size));
  std::memset(area + text, 0, static_cast<size_t>(size) - text);
  return size;
}

// --- reading ---

int32_t CNBGI18NString::Deserialize(const BINVERSIONINFO* peer, std::span<const uint8_t> source,
                                    bool plain) {
  CheckGuards();
  Hold hold(Lock);
  // A text parked in an assist buffer would be lost with its view, yet a refused header and
  // the HEADER_ONLY form leave the string as it was: it moves into the value first.
  if (!bValueCurrent && pNewestBuffer != nullptr && pNewestBuffer->HasData()) {
    SyncValueHeld(false);
  }
  InvalidateAssistBuffers();
  if (source.data() == nullptr) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N059E");
  }
  const int64_t received = static_cast<int64_t>(source.size());
  int32_t taken = 0;
  if (plain) {
    const void* zero = std::memchr(source.data(), 0, source.size());
    if (zero == nullptr || received > kInt32Max) {
      ThrowShortSource(received, received + 1);
    }
    AssignAsciiEx(OneTimeInputExternalBuffer, reinterpret_cast<const char*>(source.data()),
                  kMaxSizeNotSet);
    taken = static_cast<int32_t>(static_cast<const uint8_t*>(zero) - source.data()) + 1;
  } else if (received == 0) {
    ThrowShortSource(0, 1);
  } else if (source[0] == 0) {
    Clear();
    taken = 1;
  } else {
    const ReadHeaderValues header = ReadHeader(peer, source);
    const int32_t method = header.method;
    if (method == UNICODE_HEADER) {
      if (header.codepage != static_cast<uint32_t>(SNBGI18NGlobal::GetCodepageId())) {
        NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N058E");
      }
      try {
        TakeSerializedText(header.encoding, header.string_length, header.text_length,
                           header.options, source.data() + header.header_length);
      } catch (const CNBGI18NBaseException& e) {
        const std::string reason = e.GetReason();
        NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N060E", reason.c_str());
      }
    } else if (method != HEADER_ONLY) {
      NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N056E");
    }
    taken = header.overall;
  }
  CheckBogus();
  return taken;
}

void CNBGI18NString::TakeSerializedText(int32_t encoding, int32_t length, int32_t textLength,
                                        uint32_t options, const uint8_t* text) {
  const int64_t text_len = textLength;
  // Both types copy the text; bit 0 only chooses which.
  const int32_t type = (options & 1) != 0 ? OneTimeInputExternalBuffer : CopiedInputExternalBuffer;
  if (encoding == kI18NEncodingUTF16) {
    if (2 * static_cast<int64_t>(length) > text_len) {
      ThrowShortSource(text_len, 2 * static_cast<int64_t>(length));
    }
    // The text sits at an odd offset; the units are decoded into aligned storage first.
    const UnitsCopy units(text, length, bDestructible);
    DetachValue();
    CNBGI18NAssistBufferUChar* utf16 = EnsureUCharBuffer();
    utf16->Attach(type, units.Get(), kMaxSizeNotSet, true, 2 * length);
    AssignValueFromUCharBuffer(*utf16, length);
    pNewestBuffer = nullptr;
    bValueCurrent = true;
  } else if (encoding == kI18NEncodingUTF8) {
    // The parked bytes are read as zero-terminated text later: the zero must be there.
    if (length >= text_len || text[length] != 0) {
      ThrowShortSource(text_len, static_cast<int64_t>(length) + 1);
    }
    CNBGI18NAssistBufferUTF8* utf8 = EnsureUTF8Buffer();
    utf8->Attach(type, reinterpret_cast<const char*>(text), kMaxSizeNotSet, true,
                 static_cast<int32_t>(text_len));
    utf8->SetCharCount(length);
    pNewestBuffer = utf8;
    bValueCurrent = false;
  } else {
    NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N064E");
  }
}

int32_t CNBGI18NString::DeserializeToCharArray(const BINVERSIONINFO* peer,
                                               std::span<const uint8_t> source,
                                               std::span<uint8_t> target, uint64_t& outConsumed,
                                               uint64_t& outCopied) {
  CheckGuards();
  SyncChecked();
  Hold hold(Lock);
  CopySerializedForm(peer, source, target, outConsumed, outCopied);
  CheckBogus();
  return 0;
}

void CNBGI18NString::CopySerializedForm(const BINVERSIONINFO* peer,
                                        std::span<const uint8_t> source,
                                        std::span<uint8_t> target, uint64_t& outConsumed,
                                        uint64_t& outCopied) {
  CheckGuards();
  if (source.data() == nullptr) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N059E");
  }
  if (source.empty()) {
    ThrowShortSource(0, 1);
  }
  int64_t length = 1;
  if (source[0] != 0) {
    length = ReadHeader(peer, source).overall;
  }
  if (target.data() != nullptr) {
    if (static_cast<int64_t>(target.size()) < length) {
      NBG_I18N_THROW(CNBGI18NDeserializationException, "NBS8N102E",
                     Quoted(static_cast<int64_t>(target.size())), Quoted(length));
    }
    std::memcpy(target.data(), source.data(), static_cast<size_t>(length));
  }
  outConsumed = static_cast<uint64_t>(length);
  outCopied = static_cast<uint64_t>(length);
}

const char* CNBGI18NString::PeekSerializedSevenBitText(const BINVERSIONINFO* peer,
                                                       std::span<const uint8_t> source,
                                                       int32_t& outTaken) {
  outTaken = 0;
  if (source.data() == nullptr || source.empty() || !SNBGI18NGlobal::IsStarted() ||
      !SNBGI18NGlobal::IsOperativeUTF8()) {
    return nullptr;
  }
  if (source[0] == 0) {
    // The empty form's one zero byte is the empty text.
    outTaken = 1;
    return reinterpret_cast<const char*>(source.data());
  }
  // What Deserialize checks, without throwing: a form it would refuse, or one that it would
  // hold as anything but UTF-8 text, is left to it.
  const int64_t received = static_cast<int64_t>(source.size());
  if (!HeaderIsSent(peer) || received < Header::kHeaderLength) {
    return nullptr;
  }
  const ReadHeaderValues header = DecodeHeader(source.data());
  if (CheckHeader(header, received, Header::kHeaderLength) != HeaderFault::kNone ||
      header.method != UNICODE_HEADER || header.encoding != kI18NEncodingUTF8 ||
      header.codepage != static_cast<uint32_t>(SNBGI18NGlobal::GetCodepageId()) ||
      header.string_length >= header.text_length) {
    return nullptr;
  }
  const uint8_t* text = source.data() + header.header_length;
  if (text[header.string_length] != 0) {
    return nullptr;
  }
  for (const uint8_t* p = text; *p != 0; ++p) {
    if (*p >= 0x80) {
      return nullptr;
    }
  }
  outTaken = header.overall;
  return reinterpret_cast<const char*>(text);
}
