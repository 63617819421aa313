#include "emulator/process/VaultEmulator.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"
#include "emulator/process/VaultemuProcess.h"
#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "testsupport/HexVectorFile.h"

namespace {

using Octets = std::vector<uint8_t>;

VaultEmulatorOptions Options(BINVERSIONINFO version, ReplyCoding coding) {
  VaultEmulatorOptions o;
  o.version = version;
  o.coding = coding;
  return o;
}

FaultSwitches Drop(DropPoint at, bool reset) {
  FaultSwitches f;
  f.drop_at = at;
  f.drop_with_reset = reset;
  f.stall_replies = 1;
  f.stall_interval_ms = 1;
  return f;
}

FaultSwitches Malformed(MalformedReply kind) {
  FaultSwitches f;
  f.malformed = kind;
  return f;
}

// A bare client socket: what the tests send and receive goes byte for byte.
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
  }
  ~RawClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const Octets& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Exactly |n| bytes, or fewer when the connection ends or 5 s pass.
  Octets Receive(size_t n) {
    Octets out(n);
    size_t got = 0;
    while (got < n) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) {
        break;
      }
      const ssize_t r = recv(fd_, out.data() + got, n - got, 0);
      if (r <= 0) {
        last_errno_ = r < 0 ? errno : 0;
        break;
      }
      got += static_cast<size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Everything until the vault closes the connection.
  Octets ReceiveAll() {
    Octets all;
    for (;;) {
      Octets part = Receive(4096);
      all.insert(all.end(), part.begin(), part.end());
      if (part.size() < 4096) {
        return all;
      }
    }
  }
  int last_errno() const { return last_errno_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  int last_errno_ = 0;
};

int32_t Le32(const Octets& b, size_t at) {
  return static_cast<int32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                              static_cast<uint32_t>(b[at + 3]) << 24);
}

Octets Inflate(const Octets& coded, size_t plain_len) {
  Octets plain(plain_len);
  uLongf len = plain_len;
  EXPECT_EQ(uncompress(plain.data(), &len, coded.data(), coded.size()), Z_OK);
  plain.resize(len);
  return plain;
}

class VaultEmulatorTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }

  std::unique_ptr<VaultEmulator> StartVault(VaultEmulatorOptions options = {}) {
    auto vault = std::make_unique<VaultEmulator>(std::move(options));
    std::string why;
    EXPECT_TRUE(vault->Start(&why)) << why;
    return vault;
  }

  // Reads a final reply in the 5.0 layouts without a seal: the header, then the body.
  struct Reply {
    Octets header;
    Octets payload;  // decoded
  };
  Reply ReadPlainReply(RawClient& client, size_t header_len, size_t method_len) {
    Reply r;
    r.header = client.Receive(header_len);
    EXPECT_EQ(r.header.size(), header_len);
    if (r.header.size() != header_len) {
      return r;
    }
    const size_t body_len = static_cast<size_t>(Le32(r.header, 0) + 44 - 153);
    const Octets body = client.Receive(body_len);
    EXPECT_EQ(body.size(), body_len);
    const size_t decoded = static_cast<size_t>(Le32(body, 0));
    r.payload =
        Inflate(Octets(body.begin() + 8 + static_cast<long>(method_len), body.end()), decoded);
    return r;
  }
};

TEST_F(VaultEmulatorTest, UnknownServiceAnswerIsPinnedByteForByte) {
  // A 3.10 vault coding run-length: the exact answer to a 2.50-layout frame.
  auto vault = StartVault(Options({3, 10, 0, 0}, ReplyCoding::kRunLength));
  RawClient client(vault->port());
  ASSERT_TRUE(client.Send(LoadHexVector("frame_2_50_plain.hex")));
  const Octets expected = LoadHexVector("reply_3_10_unknown_service.hex");
  EXPECT_EQ(client.Receive(expected.size()), expected);
}

TEST_F(VaultEmulatorTest, CertificateReplyToAClientThatKnowsNoVersion) {
  auto vault = StartVault();
  RawClient client(vault->port());
  ASSERT_TRUE(client.Send(LoadHexVector("frame_1_41_plain.hex")));
  // 1.41 layouts: a 109-byte header and no compression method.
  const Reply reply = ReadPlainReply(client, 109, 0);
  ASSERT_EQ(reply.header.size(), 109u);
  EXPECT_EQ(Le32(reply.header, 8), 304);
  // The 1.41 end block: four numbers, two 257-byte texts, three numbers (542 bytes).
  ASSERT_GT(reply.payload.size(), 542u);
  EXPECT_EQ(Le32(reply.payload, 0), static_cast<int32_t>(reply.payload.size()));
  EXPECT_EQ(Le32(reply.payload, 12), 0) << "Rc";
  EXPECT_EQ(Le32(reply.payload, 530), 3) << "three records";
  const Octets records(reply.payload.begin() + 542, reply.payload.end());
  EXPECT_EQ(Le32(reply.payload, 534), static_cast<int32_t>(records.size()));
  const Octets version_and_seal = {
      0, 0, 0, 56, 12, 0, 1, 0, 0,    0, 0, 0,  // 56: version 12.1.0.0
      0, 0, 0, 57, 0,  0, 0, 2, 0,    0, 0, 1,
      2, 0, 0, 0,  0,  0, 0, 0,                     // 57: AES-256, SHA-1, kind 2
      0, 0, 0, 0,  0,  0, 0, 0, 0x00, 0, 0, 0x37};  // reserved; 55 follows
  ASSERT_GT(records.size(), version_and_seal.size() + 4);
  EXPECT_EQ(Octets(records.begin(), records.begin() + 44), version_and_seal);
  std::string why;
  const Octets* der = vault->identity().Certificate(&why);
  ASSERT_NE(der, nullptr) << why;
  const size_t n = der->size();
  EXPECT_EQ(Octets(records.begin() + 44, records.begin() + 48),
            (Octets{static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                    static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}))
      << "the certificate's length, big-endian";
  EXPECT_EQ(Octets(records.begin() + 48, records.end()), *der);
  EXPECT_TRUE(std::filesystem::exists(vault->state_dir() + "/vault.crt"));
}

// Transaction ids of the entries of one decoded 12.1 payload.
std::vector<uint32_t> TransactionIds(const Octets& payload, std::vector<int32_t>* rcs,
                                     std::vector<std::string>* texts) {
  std::vector<uint32_t> ids;
  const BINVERSIONINFO version = {12, 1, 0, 0};
  size_t at = 0;
  while (at < payload.size()) {
    Db_process_end_block_NG end;
    const uint64_t used = end.Deserialize(&version, std::span<const uint8_t>(payload).subspan(at));
    if (used == 0) {
      break;
    }
    ids.push_back(end.m_uiTransactionId.GetValue());
    rcs->push_back(end.m_Rc.GetValue());
    texts->push_back(end.m_Error_msg.Value().GetUTF8());
    at += static_cast<size_t>(end.m_Length.GetValue());
  }
  return ids;
}

TEST_F(VaultEmulatorTest, BundleGetsOneEndBlockPerRequestAndIncreasingIds) {
  auto vault = StartVault();
  RawClient client(vault->port());
  const Octets frame = LoadHexVector("frame_5_00_two.hex");
  std::vector<uint32_t> all_ids;
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(client.Send(frame));
    const Reply reply = ReadPlainReply(client, 153, 2);
    ASSERT_EQ(reply.header.size(), 153u);
    EXPECT_EQ(Le32(reply.header, 149), 2) << "entry count";
    std::vector<int32_t> rcs;
    std::vector<std::string> texts;
    const std::vector<uint32_t> ids = TransactionIds(reply.payload, &rcs, &texts);
    ASSERT_EQ(ids.size(), 2u);
    EXPECT_EQ(rcs[0], 0);
    EXPECT_EQ(rcs[1], -1);
    EXPECT_EQ(texts[1].substr(0, 10), "QELTS801E ");
    all_ids.insert(all_ids.end(), ids.begin(), ids.end());
  }
  EXPECT_EQ(all_ids, (std::vector<uint32_t>{1, 2, 3, 4}));
}

// The client's half of a session: its seal, and frame_5_00_two.hex sealed and answered.
class SealedClient {
 public:
  explicit SealedClient(const std::vector<uint8_t>& key) {
    EXPECT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
    int err = 0;
    seal_ = tscrypto_symseal_create(1, TSCRYPTO_SYM_AES256, 80, key.data(), rng_,
                                    TSCRYPTO_SEAL_ROLE_CLIENT, &err);
    EXPECT_NE(seal_, nullptr) << err;
  }
  ~SealedClient() {
    tscrypto_symseal_free(&seal_);
    tscrypto_rng_free(&rng_);
  }

  // Sends the two-request frame under |user_index| on a new connection; returns the decoded
  // payload of the answer and its header in |out_header|.
  Octets Exchange(uint16_t port, int32_t user_index, Octets* out_header) {
    const Octets plain = LoadHexVector("frame_5_00_two.hex");
    Octets sealed_header, sealed_entries, body;
    EXPECT_EQ(seal_->Seal(Octets(plain.begin() + 4, plain.begin() + 157), sealed_header), 0);
    EXPECT_EQ(seal_->Seal(Octets(plain.begin() + 157, plain.end()), sealed_entries), 0);
    Octets frame = {static_cast<uint8_t>(user_index), 0, 0, 0};
    frame.insert(frame.end(), sealed_header.begin(), sealed_header.end());
    frame.insert(frame.end(), sealed_entries.begin(), sealed_entries.end());
    RawClient client(port);
    EXPECT_TRUE(client.Send(frame));
    if (seal_->Unseal(client.Receive(seal_->GetSealedSize(153)), *out_header) != 0 ||
        out_header->size() != 153 ||
        seal_->Unseal(client.Receive(static_cast<size_t>(Le32(*out_header, 0) + 44 - 153)), body) !=
            0) {
      ADD_FAILURE() << "the answer does not unseal";
      return {};
    }
    return Inflate(Octets(body.begin() + 10, body.end()), Le32(body, 0));
  }

 private:
  tscrypto_rng* rng_ = nullptr;
  ISymmetricSeal* seal_ = nullptr;
};

TEST_F(VaultEmulatorTest, SealedFrameOfASession) {
  auto vault = StartVault();
  SessionTerms wanted;
  wanted.user_name = "Administrator";
  wanted.key_material.assign(80, 0x5A);
  std::string why;
  const int32_t user_index = vault->OpenSession(wanted, &why);
  ASSERT_GT(user_index, 0) << why;
  SealedClient client(wanted.key_material);
  for (int round = 0; round < 2; ++round) {
    // A new connection each time: the transaction ids belong to the session.
    Octets header;
    const Octets payload = client.Exchange(vault->port(), user_index, &header);
    ASSERT_EQ(header.size(), 153u);
    EXPECT_EQ(Le32(header, 4), user_index);
    EXPECT_EQ(Le32(header, 8), 304);
    std::vector<int32_t> rcs;
    std::vector<std::string> texts;
    EXPECT_EQ(TransactionIds(payload, &rcs, &texts),
              round == 0 ? (std::vector<uint32_t>{1, 2}) : (std::vector<uint32_t>{3, 4}));
  }
}

TEST_F(VaultEmulatorTest, EntryWithAnotherTicketIsRefused) {
  auto vault = StartVault();
  SessionTerms wanted;
  wanted.key_material.assign(80, 0x11);
  wanted.ticket[0] = 1;  // the vector's entries carry zero tickets
  std::string why;
  const int32_t user_index = vault->OpenSession(wanted, &why);
  SealedClient client(wanted.key_material);
  Octets header;
  std::vector<int32_t> rcs;
  std::vector<std::string> texts;
  TransactionIds(client.Exchange(vault->port(), user_index, &header), &rcs, &texts);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].substr(0, 9), "QELTS803E");
  EXPECT_EQ(texts[1].substr(0, 9), "QELTS803E");
}

TEST_F(VaultEmulatorTest, DropPoints) {
  struct Case {
    DropPoint at;
    bool reset;
    size_t bytes_before_close;  // of the answer to frame_1_41_plain.hex with one stall
  };
  // 109 still-working, then 109 final header, then the body.
  const Case kCases[] = {
      {DropPoint::kOnAccept, false, 0},       {DropPoint::kAfterRequest, false, 0},
      {DropPoint::kAfterWorking, false, 109}, {DropPoint::kAfterHeader, false, 218},
      {DropPoint::kAfterRequest, true, 0},
  };
  auto vault = StartVault();
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.at) * 10 + c.reset);
    vault->SetFaults(Drop(c.at, c.reset));
    RawClient client(vault->port());
    // Bytes left unread when a socket closes turn its close into a reset: a connection dropped
    // on accept is tested without a frame.
    if (c.at != DropPoint::kOnAccept) {
      client.Send(LoadHexVector("frame_1_41_plain.hex"));
    }
    EXPECT_EQ(client.ReceiveAll().size(), c.bytes_before_close);
    EXPECT_EQ(client.last_errno(), c.reset ? ECONNRESET : 0);
  }
  // Halfway through the body: the header came whole, the body did not.
  FaultSwitches in_body;
  in_body.drop_at = DropPoint::kInBody;
  vault->SetFaults(in_body);
  RawClient client(vault->port());
  client.Send(LoadHexVector("frame_1_41_plain.hex"));
  const Octets got = client.ReceiveAll();
  ASSERT_GT(got.size(), 109u);
  EXPECT_LT(got.size(), static_cast<size_t>(109 + Le32(got, 0) + 44 - 153));
}

TEST_F(VaultEmulatorTest, StallSendsStillWorkingHeadersFirst) {
  auto vault = StartVault();
  FaultSwitches stall;
  stall.stall_replies = 3;
  stall.stall_interval_ms = 5;
  vault->SetFaults(stall);
  RawClient client(vault->port());
  ASSERT_TRUE(client.Send(LoadHexVector("frame_1_41_plain.hex")));
  Octets first = client.Receive(109);
  // The first one is the pinned still-working header of client index 1.
  EXPECT_EQ(first, LoadHexVector("reply_1_41_still_working.hex"));
  for (int32_t status = 2; status <= 3; ++status) {
    const Octets h = client.Receive(109);
    ASSERT_EQ(h.size(), 109u);
    EXPECT_EQ(Le32(h, 8), 318);
    EXPECT_EQ(Le32(h, 105), status);
  }
  EXPECT_EQ(Le32(ReadPlainReply(client, 109, 0).header, 8), 304);
}

TEST_F(VaultEmulatorTest, FailSwitchAnswersWithTheGivenCode) {
  auto vault = StartVault();
  FaultSwitches fail;
  fail.fail_service = "GetServerCertificateServ";
  fail.fail_code = "QELTS093E";
  fail.fail_rc = 93;
  vault->SetFaults(fail);
  RawClient client(vault->port());
  ASSERT_TRUE(client.Send(LoadHexVector("frame_5_00_two.hex")));
  std::vector<int32_t> rcs;
  std::vector<std::string> texts;
  TransactionIds(ReadPlainReply(client, 153, 2).payload, &rcs, &texts);
  ASSERT_EQ(rcs.size(), 2u);
  EXPECT_EQ(rcs[0], 93);
  EXPECT_EQ(texts[0], "QELTS093E Failure requested by the test switch.");
  EXPECT_EQ(texts[1].substr(0, 9), "QELTS801E") << "the other service is not touched";
}

TEST_F(VaultEmulatorTest, MalformedReplies) {
  auto vault = StartVault();
  struct Case {
    MalformedReply kind;
    size_t offset;  // of a 5.0 header field checked
    int32_t value;
  };
  // The body of the answer to frame_5_00_two.hex is B bytes: total length 153 + B.
  const Case kCases[] = {
      {MalformedReply::kEntryCount, 149, 3},
      {MalformedReply::kCode, 8, 305},
      {MalformedReply::kTotalLength, 0, 100 - 44},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    vault->SetFaults(Malformed(c.kind));
    RawClient client(vault->port());
    ASSERT_TRUE(client.Send(LoadHexVector("frame_5_00_two.hex")));
    const Octets header = client.Receive(153);
    ASSERT_EQ(header.size(), 153u);
    EXPECT_EQ(Le32(header, c.offset), c.value);
  }
  vault->SetFaults(Malformed(MalformedReply::kTailLength));
  RawClient tail(vault->port());
  ASSERT_TRUE(tail.Send(LoadHexVector("frame_5_00_two.hex")));
  const Octets header = tail.Receive(153);
  ASSERT_EQ(header.size(), 153u);
  EXPECT_GT(Le32(header, 145), Le32(header, 0) + 44 - 153) << "tail longer than the message";

  vault->SetFaults(Malformed(MalformedReply::kBody));
  RawClient body(vault->port());
  ASSERT_TRUE(body.Send(LoadHexVector("frame_5_00_two.hex")));
  const Octets h = body.Receive(153);
  const Octets coded = body.Receive(static_cast<size_t>(Le32(h, 0) + 44 - 153));
  ASSERT_GT(coded.size(), 10u);
  Octets plain(static_cast<size_t>(Le32(coded, 0)));
  uLongf len = plain.size();
  EXPECT_NE(uncompress(plain.data(), &len, coded.data() + 10, coded.size() - 10), Z_OK);
}

TEST_F(VaultEmulatorTest, DataPhaseRunsOnTheDataConnection) {
  VaultEmulatorOptions options;
  options.io_timeout_ms = 500;
  auto vault = std::make_unique<VaultEmulator>(options);
  // A service of the test's own: echoes 4 bytes on the data connection.
  vault->services().Add(
      "GetServerCertificateServ",
      [](const ServiceCall&, ServiceResult& result) {
        result.data_phase = [](EmuStream& data) {
          uint8_t b[4];
          return data.ReadExact(b, 4) && data.WriteAll(b, 4);
        };
      },
      false);
  std::string why;
  ASSERT_TRUE(vault->Start(&why)) << why;
  for (const bool comes : {true, false}) {
    SCOPED_TRACE(comes);
    RawClient control(vault->port());
    ASSERT_TRUE(control.Send(LoadHexVector("frame_1_41_plain.hex")));
    const Octets open = control.Receive(109);
    ASSERT_EQ(open.size(), 109u);
    EXPECT_EQ(Le32(open, 8), 316);
    EXPECT_EQ(Le32(open, 4), 60) << "keep-alive";
    const int32_t client_index = Le32(open, 105);
    if (comes) {
      RawClient data(vault->port());
      const uint32_t value = static_cast<uint32_t>(client_index) | 0x80000000u;
      ASSERT_TRUE(data.Send({static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
                             static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24),
                             'p', 'i', 'n', 'g'}));
      EXPECT_EQ(data.Receive(4), (Octets{'p', 'i', 'n', 'g'}));
    }
    const Reply reply = ReadPlainReply(control, 109, 0);
    ASSERT_GT(reply.payload.size(), 16u);
    EXPECT_EQ(Le32(reply.payload, 12), comes ? 0 : -1);
    if (!comes) {
      EXPECT_EQ(std::string(reply.payload.begin() + 16, reply.payload.begin() + 25), "QELTS805E");
    }
  }
}

TEST_F(VaultEmulatorTest, StateFolderGivenIsKeptTemporaryIsRemoved) {
  std::string temporary;
  const std::string given = std::string(NB_TEST_BINARY_DIR) + "/given_state";
  std::filesystem::remove_all(given);
  Octets first_der;
  for (int run = 0; run < 2; ++run) {
    VaultEmulatorOptions options;
    options.state_dir = given;
    auto vault = StartVault(options);
    std::string why;
    first_der = run == 0 ? *vault->identity().Certificate(&why) : first_der;
    EXPECT_EQ(*vault->identity().Certificate(&why), first_der) << "made once, then read back";
  }
  EXPECT_TRUE(std::filesystem::exists(given + "/vault.key"));
  EXPECT_EQ(
      std::filesystem::status(given + "/vault.key").permissions() & std::filesystem::perms::all,
      std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    auto vault = StartVault();
    temporary = vault->state_dir();
    EXPECT_TRUE(std::filesystem::is_directory(temporary));
  }
  EXPECT_FALSE(std::filesystem::exists(temporary));
  std::filesystem::remove_all(given);
}

// The key stays the user's: a folder the emulator makes is 0700, and a key file left behind
// with a looser mode (or a link in its place) does not carry that over to the new key.
TEST_F(VaultEmulatorTest, StateFilesAreTheUsersAlone) {
  namespace fs = std::filesystem;
  const std::string given = std::string(NB_TEST_BINARY_DIR) + "/private_state/inner";
  const std::string outside = std::string(NB_TEST_BINARY_DIR) + "/private_state_outside";
  struct Case {
    const char* name;
    bool leave_loose_key;
    bool leave_link;
  } cases[] = {{"fresh folder", false, false},
               {"world-readable key left", true, false},
               {"link in place of the key", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(std::string(NB_TEST_BINARY_DIR) + "/private_state");
    fs::remove(outside);
    if (c.leave_loose_key || c.leave_link) {
      fs::create_directories(given);
      fs::permissions(given, fs::perms::owner_all, fs::perm_options::replace);
    }
    if (c.leave_loose_key) {
      std::ofstream(given + "/vault.key") << "old";
      fs::permissions(given + "/vault.key", fs::perms::owner_read | fs::perms::owner_write |
                                                fs::perms::group_read | fs::perms::others_read,
                      fs::perm_options::replace);
    }
    if (c.leave_link) {
      std::ofstream(outside) << "not the key";
      fs::create_symlink(outside, given + "/vault.key");
    }
    VaultEmulatorOptions options;
    options.state_dir = given;
    auto vault = StartVault(options);
    std::string why;
    const bool made = vault->identity().Certificate(&why) != nullptr;
    if (c.leave_link) {
      EXPECT_FALSE(made) << "the key is not written through a link";
      std::ifstream in(outside);
      std::string text;
      std::getline(in, text);
      EXPECT_EQ(text, "not the key");
      continue;
    }
    ASSERT_TRUE(made) << why;
    ASSERT_TRUE(vault->users().Add("alice", "secret-1", false, &why)) << why;
    if (!c.leave_loose_key) {
      EXPECT_EQ(fs::status(given).permissions() & fs::perms::all, fs::perms::owner_all);
    }
    EXPECT_EQ(fs::status(given + "/vault.key").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(given + "/users").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
    std::ifstream users(given + "/users");
    const std::string text((std::istreambuf_iterator<char>(users)), {});
    EXPECT_EQ(text.find("secret-1"), std::string::npos) << "a verifier, not the password";
  }
  fs::remove_all(std::string(NB_TEST_BINARY_DIR) + "/private_state");
  fs::remove(outside);
}

TEST_F(VaultEmulatorTest, ConnectionsEndWithTheirClients) {
  auto vault = StartVault();
  {
    RawClient a(vault->port()), b(vault->port());
    ASSERT_TRUE(a.connected() && b.connected());
    for (int i = 0; i < 100 && vault->OpenConnections() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(vault->OpenConnections(), 2u);
  }
  for (int i = 0; i < 100 && vault->OpenConnections() > 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(vault->OpenConnections(), 0u);
}

TEST(VaultEmulatorProgramTest, PrintsItsPortAnswersAndStopsOnSigterm) {
  VaultemuProcess emu(VAULTEMU_BINARY, {"--version", "3.10", "--coding", "rle"});
  const std::string& line = emu.line();
  unsigned port = 0;
  char state[512] = "";
  ASSERT_EQ(
      std::sscanf(line.c_str(), "vaultemu listening on 127.0.0.1:%u state %511s", &port, state), 2)
      << line;
  {
    RawClient client(static_cast<uint16_t>(port));
    ASSERT_TRUE(client.Send(LoadHexVector("frame_2_50_plain.hex")));
    const Octets expected = LoadHexVector("reply_3_10_unknown_service.hex");
    EXPECT_EQ(client.Receive(expected.size()), expected);
  }
  int status = 0;
  ASSERT_TRUE(emu.Stop(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(std::filesystem::exists(state)) << "its temporary state folder is removed";
}

// --help prints the usage and ends well; a users file that others may read stops the start.
TEST(VaultEmulatorProgramTest, HelpPrintsTheUsageAndALooseUsersFileIsRefused) {
  {
    VaultemuProcess emu(VAULTEMU_BINARY, {"--help"});
    EXPECT_EQ(emu.line().rfind("usage: vaultemu ", 0), 0u) << emu.line();
    int status = 0;
    ASSERT_TRUE(emu.Wait(&status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const std::string users = std::string(NB_TEST_BINARY_DIR) + "/loose_users.txt";
  std::ofstream(users) << "alice:Secret#1\n";
  ASSERT_EQ(chmod(users.c_str(), 0644), 0);
  VaultemuProcess emu(VAULTEMU_BINARY, {"--users-file", users});
  EXPECT_EQ(emu.line(), "") << "it never listens";
  int status = 0;
  ASSERT_TRUE(emu.Wait(&status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
  std::remove(users.c_str());
}

// The options named in |text| ("--word"), in order, repeats included.
std::vector<std::string> OptionsIn(const std::string& text) {
  std::vector<std::string> found;
  static const std::regex kOption(R"((^|[^-\w])(--[a-z][a-z-]*))");
  for (std::sregex_iterator it(text.begin(), text.end(), kOption), end; it != end; ++it) {
    found.push_back((*it)[2]);
  }
  return found;
}

// The usage's synopsis names every option once, and the same options as the README's usage with
// its fault switches: a user finds the whole command line in one place, in both.
TEST(VaultEmulatorProgramTest, TheUsageNamesEveryOptionOnceAsTheReadmeDoes) {
  FILE* pipe = popen((std::string(VAULTEMU_BINARY) + " --help 2>&1").c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string help;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, pipe)) > 0;) {
    help.append(buf, n);
  }
  pclose(pipe);
  // The synopsis: the lines before the first that describes an option ("  --").
  const size_t details = help.find("\n  --");
  ASSERT_NE(details, std::string::npos) << help;
  const std::vector<std::string> synopsis = OptionsIn(help.substr(0, details));
  std::set<std::string> once;
  for (const std::string& option : synopsis) {
    EXPECT_TRUE(once.insert(option).second) << option << " is named twice";
  }
  for (const std::string& option : OptionsIn(help.substr(details))) {
    EXPECT_TRUE(once.count(option)) << option << " is described but not in the synopsis";
  }

  std::ifstream file(std::string(NB_SOURCE_ROOT) + "/emulator/README.md");
  std::stringstream text;
  text << file.rdbuf();
  const std::string readme = text.str();
  const size_t running = readme.find("\n## Running it\n");
  const size_t usage = readme.find("\n    vaultemu [", running);
  ASSERT_NE(usage, std::string::npos);
  const size_t usage_end = readme.find("\n\n", usage + 1);
  const size_t faults = readme.find("\n## Fault switches\n");
  ASSERT_NE(faults, std::string::npos);
  const size_t faults_end = readme.find("\n## ", faults + 1);
  std::set<std::string> documented;
  for (const std::string& option : OptionsIn(readme.substr(usage, usage_end - usage))) {
    documented.insert(option);
  }
  for (const std::string& option : OptionsIn(readme.substr(faults, faults_end - faults))) {
    documented.insert(option);
  }
  documented.insert("--help");  // the usage itself
  once.insert("--help");
  EXPECT_EQ(documented, once);
}

}  // namespace
