// Writes seeds of the reply, message, request and record fuzzers: valid inputs built with the
// request side's reply helpers and the reply record classes, and read from the hand-written
// wire vectors of the keyword and emulator tests, each behind the selector bytes its fuzzer
// takes first; object rule documents; and Office documents written by the content checks'
// test helpers. The committed corpora under fuzz/corpus/ were made with it (and hold
// hand-made inputs besides); run it to make them again after a layout changes.
//
//   make_fuzz_seeds <corpus folder>     (one sub-folder per fuzzer)
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "fuzz/RecordReaders.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"
#include "qelglbl/requests/ReplyTestSupport.h"
#include "services/contentcheck/OfficeDocumentTestSupport.h"
#include "testsupport/HexVectorText.h"

namespace {

using replytest::Bytes;
using replytest::Entry;
namespace fs = std::filesystem;

Bytes LoadHex(const std::string& path) {
  std::ifstream in(path);
  if (!in.good()) {
    std::cerr << "missing vector " << path << "\n";
    std::exit(1);
  }
  return ParseHexVector(in);
}

class Corpus {
 public:
  Corpus(const fs::path& root, const char* fuzzer) : folder_(root / fuzzer) {
    fs::create_directories(folder_);
  }
  void Add(const Bytes& prefix, const Bytes& input) {
    std::ofstream out(folder_ / ("seed-" + std::to_string(++count_)), std::ios::binary);
    out.write(reinterpret_cast<const char*>(prefix.data()),
              static_cast<std::streamsize>(prefix.size()));
    out.write(reinterpret_cast<const char*>(input.data()),
              static_cast<std::streamsize>(input.size()));
  }

 private:
  fs::path folder_;
  int count_ = 0;
};

uint8_t Sel(const BINVERSIONINFO& v) { return fuzzinput::SelectorOf(v); }

// Replies of one, two and three entries with records, errors and legacy tails.
std::vector<std::vector<Entry>> SampleReplies(const BINVERSIONINFO& v) {
  Entry plain;
  Entry with_records;
  with_records.records = {replytest::CounterRecord(v, 0x1122334455667788ULL),
                          replytest::VersionRecord(3, 10)};
  with_records.legacy = {'L', 'E', 'G', 'A', 'C'};
  with_records.transaction_id = 41;
  with_records.gtid = "G-1";
  Entry failed;
  failed.rc = 7;
  failed.error = "ITATS024E Safe not found";
  Entry counter;
  counter.records = {replytest::CounterRecord(v, 9)};
  counter.legacy = {'X', 'Y'};
  Entry records_only;
  records_only.records = {replytest::CounterRecord(v, 1), replytest::CounterRecord(v, 2)};
  return {{plain}, {failed}, {with_records, failed, counter}, {records_only, records_only}};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: make_fuzz_seeds <corpus folder>\n";
    return 2;
  }
  fuzzinput::StartLayers(NBVaultProtocol::kClientMode);
  const fs::path root = argv[1];
  const std::string keywords = std::string(NB_SOURCE_ROOT) + "/keywords/testdata/";
  const std::string emulator = std::string(NB_SOURCE_ROOT) + "/emulator/frame/testdata/";
  const BINVERSIONINFO versions[] = {{1, 41, 0, 0}, {2, 0, 0, 0}, {2, 50, 0, 0}, {5, 0, 0, 0},
                                     {10, 1, 0, 0}};

  Corpus reply(root, "reply_fuzzer");
  Corpus block(root, "reply_block_fuzzer");
  for (const BINVERSIONINFO& v : versions) {
    for (const std::vector<Entry>& entries : SampleReplies(v)) {
      const auto n = static_cast<uint8_t>(entries.size());
      const Bytes decompressed = replytest::DecompressedReply(v, entries);
      reply.Add({Sel(v), n}, decompressed);
      reply.Add({Sel(v), static_cast<uint8_t>(n | 0x80)}, decompressed);
      Bytes body;
      Bytes tail;
      replytest::BodyAndTail(v, entries, body, tail);
      for (replytest::Coding coding : {replytest::Coding::kZlib, replytest::Coding::kStored,
                                       replytest::Coding::kRunLength}) {
        Bytes coded = replytest::CodedBody(v, body, coding);
        replytest::Append(coded, tail);
        block.Add({Sel(v), static_cast<uint8_t>(tail.size())}, coded);
      }
    }
  }

  // A reply record of each reader's kind, its fields as made (empty texts, zero numbers), for
  // a vault of each Unicode and layout generation.
  Corpus records(root, "record_reader_fuzzer");
  uint8_t reader = 0;
  const auto add_reply = [&]<typename Reply>(Reply* /*kind*/) {
    for (const BINVERSIONINFO& v : {BINVERSIONINFO{5, 0, 0, 0}, BINVERSIONINFO{10, 1, 0, 0},
                                    BINVERSIONINFO{12, 2, 0, 70}}) {
      Reply reply;
      Bytes wire(reply.SerializeRecord(&v, {}));
      reply.SerializeRecord(&v, wire);
      records.Add({reader, Sel(v), 0}, wire);
    }
    ++reader;
  };
#define NB_FUZZ_SEED(RECORD, REPLY) add_reply(static_cast<REPLY*>(nullptr));
  NB_FUZZ_READERS(NB_FUZZ_SEED)
#undef NB_FUZZ_SEED

  Corpus wire(root, "wire_message_fuzzer");
  Corpus pack(root, "wire_pack_fuzzer");
  struct WireVector {
    const char* file;
    int type;
    BINVERSIONINFO version;
    uint32_t count;
  };
  const WireVector vectors[] = {
      {"wire_file_block_header_2_50.hex", kWireTypeFileBlockHeader, {2, 50, 0, 0}, 0},
      {"wire_logon_reply_header_3_50.hex", kWireTypeLogonReplyHeader, {3, 50, 0, 0}, 0},
      {"wire_reply_header_2_50.hex", kWireTypeRequestHeader, {2, 50, 0, 0}, 0},
      {"wire_request_header_1_41.hex", kWireTypeRequestHeader, {1, 41, 0, 0}, 0},
      {"wire_request_header_5_00.hex", kWireTypeRequestHeader, {5, 0, 0, 0}, 0},
      {"wire_request_list_entry_1_41.hex", kWireTypeRequestListEntry, {1, 41, 0, 0}, 71},
      {"wire_request_list_entry_2_50.hex", kWireTypeRequestListEntry, {2, 50, 0, 0}, 71},
      {"wire_session_key_header.hex", kWireTypeSessionKeyHeader, {1, 41, 0, 0}, 0},
  };
  for (const WireVector& vec : vectors) {
    const uint32_t c = vec.count;
    const Bytes prefix = {static_cast<uint8_t>(vec.type), Sel(vec.version),
                          static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8), 0, 0};
    wire.Add(prefix, LoadHex(keywords + vec.file));
    pack.Add(prefix, LoadHex(keywords + vec.file));
  }
  // The compressed block header, the frame value and a plain tail as a reply carries them.
  for (const BINVERSIONINFO& v : versions) {
    const Bytes coded = replytest::CodedBody(v, {1, 2, 3, 4, 5, 6, 7, 8}, replytest::Coding::kZlib);
    wire.Add({kWireTypeFrameValue, Sel(v), 0, 0, 0, 0}, coded);
    wire.Add({kWireTypeCompressedBlockHeader, Sel(v), 0, 0, 0, 0}, Bytes(coded.begin() + 4, coded.end()));
    wire.Add({kWireTypePlainTail, Sel(v), 5, 0, 0, 0}, {'L', 'E', 'G', 'A', 'C'});
    pack.Add({kWireTypeCompressedBlockHeader, Sel(v), 0, 0, 0, 0},
             Bytes(coded.begin() + 4, coded.end()));
  }

  Corpus frame(root, "request_frame_fuzzer");
  Corpus text(root, "request_text_fuzzer");
  struct FrameVector {
    const char* file;
    BINVERSIONINFO layout;
  };
  const FrameVector frames[] = {
      {"frame_1_41_plain.hex", {1, 41, 0, 0}},
      {"frame_2_00_plain.hex", {2, 0, 0, 0}},
      {"frame_2_50_plain.hex", {3, 10, 0, 0}},
      {"frame_5_00_two.hex", {12, 2, 0, 70}},
  };
  for (const FrameVector& f : frames) {
    const Bytes bytes = LoadHex(emulator + f.file);
    frame.Add({Sel(f.layout)}, Bytes(bytes.begin() + 4, bytes.end()));  // after the 86 value
  }
  const char* texts[] = {"0=GetServerCertificateServ\xFD", "0=NoSuchServ\xFD",
                         "S=Logon\xFD" "1=ab\xFD", "0=Logon\x1F" "10=a\xFD" "b\x1F" "11=\x1F",
                         "0=x=y\xFD"};
  for (const char* t : texts) {
    const std::string s(t);
    text.Add({Sel({1, 41, 0, 0})}, Bytes(s.begin(), s.end()));
    text.Add({Sel({12, 2, 0, 70})}, Bytes(s.begin(), s.end()));
  }

  // The default rule, and rules with every part, attribute type, nesting and a pattern.
  Corpus rules(root, "rules_xml_fuzzer");
  const std::string documents[] = {
      BuildAccessLevelRuleXml(31).Cstr(),
      BuildAccessLevelRuleXml(-1).Cstr(),
      "<RuleSpec><AttrBag Name=\"SubjectBag\" Operator=\"eq\"><AttrString Name=\"User\" "
      "Operator=\"ieq\" Value=\"Admin\"/></AttrBag><AttrBag Name=\"ResourceBag\" "
      "Operator=\"eq\"><AttrNumeric Name=\"access-level\" Operator=\"bitand\" Value=\"7\"/>"
      "<AttrString Name=\"Path\" Operator=\"regexp\" Value=\"^Root\\\\(a|b)+$\"/>"
      "</AttrBag><AttrBag Name=\"EnvBag\" Operator=\"eq\"><AttrBag Name=\"Time\" "
      "Operator=\"eq\"><AttrNumeric Name=\"Hour\" Operator=\"gte\" Value=\"8\"/>"
      "</AttrBag></AttrBag><AttrBag Name=\"ObligationsBag\" Operator=\"eq\"/></RuleSpec>",
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RuleSpec>\n  <AttrBag "
      "Name=\"ResourceBag\" Operator=\"eq\">\n    <AttrNumeric Name=\"access-level\" "
      "Operator=\"YesNoDeny\" Value=\"1\"/>\n    <AttrNumeric Name=\"access-level\" "
      "Operator=\"YesNoDeny\" Value=\"2\"/>\n    <AttrString Name=\"Tag\" "
      "Operator=\"Concat\" Value=\"x\"/>\n  </AttrBag>\n</RuleSpec>\n",
  };
  for (const std::string& d : documents) {
    rules.Add({}, Bytes(d.begin(), d.end()));
  }

  // The content checks: compound files, Word and Excel streams, and the first bytes of files.
  {
    using namespace officetest;
    const Bytes commands = {0xFF, 0x40};
    const Bytes word97 = Word97Fib(100, 40);
    const Bytes table = TableWith(100, commands);
    const Bytes word95 = Word95Fib(600, 30, commands);
    Corpus compound(root, "compound_file_fuzzer");
    for (uint8_t mode : {0, 1}) {
      compound.Add({mode}, cfbwriter::Write(MakeWord97Document(word97, table, true)));
      compound.Add({mode}, cfbwriter::Write(MakeExcelDocument(Workbook(1), true), nullptr, {4}));
      compound.Add({mode}, cfbwriter::Write(MakeWord95Document(Bytes(5000, 7))));
    }
    Corpus word(root, "word_document_fuzzer");
    const auto share = static_cast<uint8_t>(word97.size() * 256 / (word97.size() + table.size()));
    Bytes streams = word97;
    streams.insert(streams.end(), table.begin(), table.end());
    for (uint8_t mode : {0x00, 0x01, 0x04, 0x05, 0x08}) {
      word.Add({mode, share}, streams);
    }
    word.Add({0x02, 255}, word95);
    word.Add({0x03, 255}, word95);
    Corpus excel(root, "excel_document_fuzzer");
    Biff names;
    names.Bof(0x0600, 5);
    names.Name("Auto_Open", {0x1E, 1, 0, 0x42, 2, 150, 0});
    names.Formula({0x17, 2, 1, 'a', 0, 'b', 0, 0x19, 0x04, 1, 0, 0, 0, 0, 0});
    names.Add(0x005D, {0x15, 0x00, 0x02, 0x00, 1, 2, 0x09, 0x00, 0x03, 0x00, 'a', 'b', 'c', 0, 0, 0, 0});
    names.Eof();
    for (uint8_t mode : {0x00, 0x01, 0x02, 0x03, 0x06}) {
      excel.Add({mode}, Workbook(1));
      excel.Add({mode}, names.bytes());
    }
    Corpus types(root, "file_type_fuzzer");
    const std::string firsts[] = {
        "GIF89a\x01\x00\x01\x00", "\x89PNG\r\n\x1A\n", std::string("II*\x00\x08\0\0\0", 8),
        "<!DOCTYPE html><html>", "#include <stdio.h>\r\nint main;\r\n", "\xFF\xFB\x90\x00 text",
        std::string("\xFF\xFEh\0i\0\n\0", 8), "caf\xC3\xA9 cr\xC3\xA8me\x1A",
        "\xC8\x85\x93\x93\x96\x15",
        "[Tessaly Link]\nVaultId=1\nSafeName=S\nObjectName=O\n"};
    for (const std::string& t : firsts) {
      types.Add({0x01}, Bytes(t.begin(), t.end()));
    }
    Bytes exe(400, 'x');
    exe[100] = 'M';
    exe[101] = 'Z';
    Put32(exe, 100 + 0x3C, 0x80);
    std::copy_n("PE\0\0", 4, exe.begin() + 100 + 0x80);
    types.Add({0x00}, exe);
  }
  return 0;
}
