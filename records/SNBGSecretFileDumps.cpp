#include "records/SNBGSecretFileDumps.h"

#include "records/SNBGXmlDump.h"

namespace {

// One item whose Fields block holds the one line |write_line| writes. Neither brief mode nor
// sorting changes it: these records have no list and no member that brief mode leaves out.
template <typename WriteLine>
int DumpOneField(MuscleString& text, uint64_t& out_len, const char* record_name, int level,
                 int item_number, WriteLine&& write_line) {
  SNBGXmlOpenItem(text, record_name, level, item_number);
  SNBGXmlOpenFields(text, level);
  write_line();
  SNBGXmlCloseFields(text, level);
  out_len = SNBGXmlCloseItem(text, level);
  return 0;
}

}  // namespace

int SNBGDumpXml(const SNBGBase64EncodeResult& /*result*/, MuscleString& text, uint64_t& out_len,
                int level, int item_number, bool /*brief*/, bool /*sort_lists*/) {
  return DumpOneField(text, out_len, "Base64EncodeResult", level, item_number, [&] {
    SNBGXmlMemberMasked(text, level, "Base64EncodedData", "DestructableString");
  });
}

int SNBGDumpXml(const SNBGBase64DecodeResult& /*result*/, MuscleString& text, uint64_t& out_len,
                int level, int item_number, bool /*brief*/, bool /*sort_lists*/) {
  return DumpOneField(text, out_len, "Base64DecodeResult", level, item_number, [&] {
    SNBGXmlMemberMasked(text, level, "DecodedBuffer", "DestructableBuffer");
  });
}

int SNBGDumpXml(const SNBGSecretFileData& result, MuscleString& text, uint64_t& out_len, int level,
                int item_number, bool /*brief*/, bool /*sort_lists*/) {
  // The text is held in a wiping string; its dump is the file's text all the same.
  const MuscleString file_text(result.SecretFile.Cstr());
  return DumpOneField(text, out_len, "SecretFileData", level, item_number, [&] {
    SNBGXmlMemberText(text, level, "SecretFile", "String", file_text, 0);
  });
}
