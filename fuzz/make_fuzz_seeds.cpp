// Writes seeds of the reply, message, request and record fuzzers: valid inputs built with the
// request side's reply helpers and the reply record classes, and read from the hand-written
// wire vectors of the keyword and emulator tests, each behind the selector bytes its fuzzer
// takes first, and object rule documents. The committed corpora under fuzz/corpus/ were made with it (and hold hand-made
// inputs besides); run it to make them again after a layout changes.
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
#include "qelglbl/ReplyTestSupport.h"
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
  const std::string emulator = std::string(NB_SOURCE_ROOT) + "/emulator/testdata/";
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
  return 0;
}
