#include "nimbraserver/agent/CNBSCommServerBlock.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSAgentTestScope.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "qelglbl/transport/TSSessTcputil.h"

namespace {

SNBGServerInfraGlobal SmallPools() {
  SNBGServerInfraGlobal infra;
  infra.SocketsPoolSize = 2;
  return infra;
}

class CNBSCommServerBlockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr); }

  void Define(SNBGVaultDetails details) {
    SNBGAddVaultParms parms;
    parms.VaultDetails = details;
    parms.Address = CNBGIP(Stringic("127.0.0.1"), true);
    SNBGSessionTransactionGenericResult result;
    ASSERT_EQ(scope_.Vaults().AddVault(parms, result), 0);
  }
  static SNBGVaultDetails Details(const char* name) {
    SNBGVaultDetails details;
    details.VaultName = Stringic(name);
    details.Port = 1858;
    return details;
  }
  static CNBGI18NString User(const char* name) {
    CNBGI18NString user;
    user.AssignAscii(name);
    return user;
  }
  // A block with a session seal over |key| (80 bytes), as a logon leaves it.
  static void InstallSeal(CNBSCommServerBlock& block, const uint8_t* key) {
    Comm_server_block* legacy = block.GetLegacyBlock();
    legacy->iSymAlgorithmId = 2;
    const BINVERSIONINFO version = {12, 1, 0, 0};
    std::memcpy(legacy->VaultInfo + kVaultInfoVersionOffset, &version, sizeof version);
    legacy->VaultInfo[kVaultInfoSealKindOffset] = 1;
    ASSERT_EQ(Comm_server_block::InstallSealKey(legacy, kSessionKeyMaterialSize, key,
                                                CNBGCryptoSvcs::GetRandomGenerator()),
              0);
  }

  AgentTestFiles quiet_;
  CNBSAgentTestScope scope_{SmallPools()};
};

TEST_F(CNBSCommServerBlockTest, InitFromVaultTakesTheVaultsConnectionSettings) {
  const struct {
    const char* why;
    int32_t proxy_type;
    bool behind_firewall;
    bool http10;
    int32_t want_tunnel;
    int32_t want_http10;
  } cases[] = {
      {"HTTP proxy tunnels without the firewall flag", kProxyTypeHttp, false, true, 1, 1},
      {"behind a firewall tunnels without a proxy", kProxyTypeNone, true, false, 1, 0},
      {"HTTP/1.0 only needs tunnelling", kProxyTypeNone, false, true, 0, 0},
      {"SOCKS5 does not tunnel", kProxyTypeSocks5, false, true, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const std::string name = "V" + std::to_string(n++);
    SNBGVaultDetails details = Details(name.c_str());
    details.Timeout = 7;
    details.ProxyType = c.proxy_type;
    details.ProxyAddress = CNBGIP(Stringic("10.1.1.1"), true);
    details.ProxyPort = 3128;
    details.ProxyUser = Stringic("proxyuser");
    details.ProxyPwd = destructablestring("pr0xy");
    details.bBehindFirewall = c.behind_firewall;
    details.bUseOnlyHTTP1_0 = c.http10;
    details.bTrustSSC = true;
    details.bPreAuthSecuredSession = true;
    details.TLSPort = 4443;
    Define(details);
    CNBSCommServerBlock block;
    block.InitFromVault(Stringic(name.c_str()), User("alice"), true, true, false, 55,
                        CNBSCommServerBlock::kRouted);
    const Comm_server_block* legacy = block.GetLegacyBlock();
    ASSERT_NE(legacy, nullptr);
    EXPECT_STREQ(legacy->szVaultAddress, "127.0.0.1");
    EXPECT_EQ(legacy->usVaultPort, 1858);
    EXPECT_EQ(legacy->iTimeoutMs, 7000);
    EXPECT_EQ(legacy->iSocketLifetime, 60);
    EXPECT_EQ(legacy->bHttpTunnel, c.want_tunnel);
    EXPECT_EQ(legacy->bHttp10Only, c.want_http10);
    EXPECT_EQ(legacy->ProxySettings.bUseProxy, c.proxy_type != kProxyTypeNone ? 1 : 0);
    EXPECT_STREQ(legacy->ProxySettings.szProxyPassword, "pr0xy");
    EXPECT_EQ(legacy->ProxySettings.bProxyCredentials, 1);
    EXPECT_EQ(legacy->uFlags,
              static_cast<uint32_t>(kCommFlagTrustSelfSigned | kCommFlagPreAuthSecuredSession));
    EXPECT_EQ(legacy->bLocalTunnel, 1) << "a TLS port means the local tunnel";
    EXPECT_EQ(legacy->bTcpNoDelayForFiles, 1);
    EXPECT_EQ(legacy->bGiveUpOnBusyVault, 0);
    EXPECT_EQ(legacy->iRequestTimeoutMs, 55);
    EXPECT_EQ(block.GetKind(), CNBSCommServerBlock::kRouted);
    EXPECT_EQ(legacy->pSeal, nullptr);
    EXPECT_FALSE(block.IsLoggedOn());
  }
  // Through the local tunnel means 127.0.0.1 at the vault's port, and only while the session
  // server's own tunnel listens there: another listener on that port (here the test's) never
  // gets a connection from the block, which fails with a message naming the port.
  const int foreign = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(foreign, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(::listen(foreign, 4), 0);
  socklen_t len = sizeof where;
  ::getsockname(foreign, reinterpret_cast<sockaddr*>(&where), &len);
  const uint16_t port = ntohs(where.sin_port);
  SNBGVaultDetails details = Details("Tls");
  details.Port = port;
  details.TLSPort = 4443;
  Define(details);
  CNBSCommServerBlock block;
  block.InitFromVault(Stringic("Tls"), User("alice"), true, false, false, -1,
                      CNBSCommServerBlock::kDirect);
  Comm_server_block* legacy = block.GetLegacyBlock();
  ASSERT_NE(legacy, nullptr);
  ASSERT_EQ(legacy->ResolveAddresses(), 0);
  EXPECT_EQ(legacy->VaultAddress.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(legacy->VaultAddress.sin_port, htons(port));
  pollfd waiting{foreign, POLLIN, 0};
  SetCommTimeout(2000);
  for (const bool ours : {false, true}) {
    SCOPED_TRACE(ours ? "our tunnel listens there" : "no tunnel of ours");
    SetLocalTunnelPort(ours ? port : 0);
    CommSocketContext ctx{legacy, 2, 0};
    const int rc = ClientConnect(kCommControlSocket, &ctx);
    if (ours) {
      EXPECT_EQ(rc, 0) << legacy->szErrorText;
      EXPECT_EQ(::poll(&waiting, 1, 2000), 1);
    } else {
      EXPECT_EQ(rc, kCommConnectFailed);
      EXPECT_EQ(std::string(legacy->szErrorText),
                "The vault is defined with a TLS port, but no TLS tunnel of this session listens "
                "on 127.0.0.1:" + std::to_string(port) + "; nothing is sent to that port.\n");
      EXPECT_EQ(::poll(&waiting, 1, 200), 0) << "a listener not ours got the connection";
    }
  }
  SetLocalTunnelPort(0);
  block.CloseSockets();
  ::close(foreign);
}

TEST_F(CNBSCommServerBlockTest, AnUnknownVaultMakesNoLegacyBlock) {
  CNBSCommServerBlock block;
  try {
    block.InitFromVault(Stringic("Nowhere"), User("alice"), true, false, false, -1,
                        CNBSCommServerBlock::kDirect);
    FAIL() << "the vault is not defined";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Vault was not declared.");
    EXPECT_EQ(e.GetCode(), 0);
  }
  EXPECT_EQ(block.GetLegacyBlock(), nullptr);
  EXPECT_TRUE(block.GetPoolUse()) << "set before the registry was asked";
  EXPECT_STREQ(block.GetVaultName().Cstr(), "Nowhere");
  EXPECT_EQ(block.SetTimeout(3), -1);
  EXPECT_EQ(block.RefreshAddress(), -1);
}

TEST_F(CNBSCommServerBlockTest, SocketsAreLeasedFromThePoolOnlyWithPoolUseAndComeBackEmptied) {
  Define(Details("Main"));
  CNBSCommServerBlock block;
  block.InitFromVault(Stringic("Main"), User("alice"), false, false, false, -1,
                      CNBSCommServerBlock::kDirect);
  EXPECT_EQ(block.GetSocketsFromPool(), 0);
  EXPECT_EQ(block.GetControlLease(), -1);
  EXPECT_EQ(block.ReturnSocketsToPool(), 0);

  block.SetPoolUse(true);
  ASSERT_EQ(block.GetSocketsFromPool(), 0);
  EXPECT_EQ(block.GetControlLease(), 0);
  EXPECT_EQ(block.GetDataLease(), 1);
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  close(pair[1]);
  block.GetLegacyBlock()->hControlSocket = pair[0];  // as a connect would leave it
  EXPECT_EQ(block.ReturnSocketsToPool(), 0);
  EXPECT_EQ(block.GetControlLease(), -1);
  EXPECT_EQ(block.GetDataLease(), -1);
  EXPECT_EQ(block.GetLegacyBlock()->hControlSocket, 0);
  EXPECT_EQ(block.GetLegacyBlock()->hDataSocket, 0);
  // The pool kept the connection for the next user.
  CNBSSocketPooling* pool = scope_.Vaults().FindSocketPool(Stringic("Main"));
  int32_t slot = -1;
  QelSocket socket = 0;
  ASSERT_EQ(pool->GetFreeSocket(slot, socket), 0);
  EXPECT_EQ(socket, pair[0]);
  pool->ReleaseSocket(slot, socket);
  // Nothing open, nothing closed.
  EXPECT_NE(block.CloseSockets(), nullptr);
}

// A data connection goes back to the pool only with its control connection: alone it would be
// the first open connection the pool holds, and the next control lease would carry a request on
// it. Given back alone, it is closed and its slot comes back empty.
TEST_F(CNBSCommServerBlockTest, ADataConnectionGoesBackToThePoolOnlyWithItsControlConnection) {
  Define(Details("Main"));
  struct Case {
    const char* name;
    bool control_open;
    bool control_closed_by_caller;  // ReturnSocketsToPoolControlClosed
    bool data_pooled;
  };
  const Case cases[] = {
      {"both open", true, false, true},
      {"the control connection closed", false, false, false},
      {"the control connection kept by the caller", true, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CNBSCommServerBlock block;
    block.InitFromVault(Stringic("Main"), User("alice"), false, false, false, -1,
                        CNBSCommServerBlock::kDirect);
    block.SetPoolUse(true);
    ASSERT_EQ(block.GetSocketsFromPool(), 0);
    ASSERT_EQ(block.GetControlLease(), 0);
    ASSERT_EQ(block.GetDataLease(), 1);
    int control[2] = {-1, -1};
    int data[2];
    if (c.control_open) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, control), 0);
      block.GetLegacyBlock()->hControlSocket = control[0];
    }
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, data), 0);
    block.GetLegacyBlock()->hDataSocket = data[0];
    EXPECT_EQ(c.control_closed_by_caller ? block.ReturnSocketsToPoolControlClosed()
                                         : block.ReturnSocketsToPool(),
              0);
    EXPECT_EQ(block.GetLegacyBlock()->hDataSocket, 0);

    CNBSSocketPooling* pool = scope_.Vaults().FindSocketPool(Stringic("Main"));
    int32_t slots[2] = {-1, -1};
    QelSocket sockets[2] = {0, 0};
    ASSERT_EQ(pool->GetFreeSocket(slots[0], sockets[0]), 0);
    ASSERT_EQ(pool->GetFreeSocket(slots[1], sockets[1]), 0);
    const int pooled_control = c.control_open && !c.control_closed_by_caller ? control[0] : 0;
    EXPECT_EQ(sockets[0], pooled_control) << "the next control lease";
    EXPECT_EQ(sockets[1], c.data_pooled ? data[0] : 0) << "the next data lease";
    // The peer of a connection that was not pooled sees it closed.
    char byte = 0;
    EXPECT_EQ(recv(data[1], &byte, 1, MSG_DONTWAIT), c.data_pooled ? -1 : 0);
    for (int i = 0; i < 2; ++i) {
      if (sockets[i] != 0) {
        close(static_cast<int>(sockets[i]));
      }
      QelSocket empty = 0;
      pool->ReleaseSocket(slots[i], empty);
    }
    if (c.control_closed_by_caller) {
      close(control[0]);
    }
    close(data[1]);
    if (control[1] >= 0) {
      close(control[1]);
    }
  }
}

TEST_F(CNBSCommServerBlockTest, ACopyDuplicatesTheSealKeepsItsParentAndOwnSocketsAndCarriesNone) {
  Define(Details("Main"));
  CNBSCommServerBlock source;
  CNBSCommServerBlock parent;
  CNBSCommServerBlock copy;
  for (CNBSCommServerBlock* block : {&source, &parent, &copy}) {
    block->InitFromVault(Stringic("Main"), User("alice"), true, false, false, -1,
                         CNBSCommServerBlock::kDirect);
  }
  uint8_t key[kSessionKeyMaterialSize];
  for (size_t i = 0; i < sizeof key; ++i) {
    key[i] = static_cast<uint8_t>(3 * i + 1);
  }
  InstallSeal(source, key);
  source.GetLegacyBlock()->hControlSocket = 77;
  copy.GetLegacyBlock()->hDataSocket = 78;  // the copy's own connection
  copy.SetParentBlock(&parent);
  copy.CopyCommServerBlock(source);
  EXPECT_TRUE(copy.IsLoggedOn());
  EXPECT_NE(copy.GetLegacyBlock()->pSeal, source.GetLegacyBlock()->pSeal) << "its own seal";
  EXPECT_EQ(copy.GetLegacyBlock()->pParentBlock, parent.GetLegacyBlock());
  EXPECT_EQ(copy.GetLegacyBlock()->hControlSocket, 0);
  EXPECT_EQ(copy.GetLegacyBlock()->hDataSocket, 78) << "its own socket is not lost";
  source.GetLegacyBlock()->hControlSocket = 0;
  copy.GetLegacyBlock()->hDataSocket = 0;
}

// The session key leaves the block encrypted under a key of the client's and comes back: the
// block is not logged on in between, and its key material is the same afterwards.
TEST_F(CNBSCommServerBlockTest, TheSessionKeyGoesOutEncryptedAndComesBackIn) {
  Define(Details("Main"));
  CNBSCommServerBlock block;
  block.InitFromVault(Stringic("Main"), User("alice"), true, false, false, -1,
                      CNBSCommServerBlock::kDirect);
  uint8_t key[kSessionKeyMaterialSize];
  for (size_t i = 0; i < sizeof key; ++i) {
    key[i] = static_cast<uint8_t>(7 * i + 5);
  }
  InstallSeal(block, key);
  CNBGCryptoKeyGen client_key;
  ASSERT_EQ(client_key.Generate(), 0);
  CNBGBuffer encrypted;
  ISymmetricSeal* seal = nullptr;
  ASSERT_EQ(block.ExportEncryptedSessionKey(client_key, encrypted, seal), 0);
  ASSERT_NE(seal, nullptr);
  EXPECT_FALSE(block.IsLoggedOn());
  EXPECT_EQ(
      std::memcmp(block.GetLegacyBlock()->SessionKeyMaterial,
                  std::vector<uint8_t>(kSessionKeyMaterialSize, 0).data(), kSessionKeyMaterialSize),
      0)
      << "the material is zeroed";
  EXPECT_GE(encrypted.GetLength(), static_cast<uint32_t>(kSessionKeyMaterialSize));
  EXPECT_NE(std::memcmp(encrypted.GetData(), key, kSessionKeyMaterialSize), 0);

  ASSERT_EQ(block.ImportEncryptedSessionKey(client_key, encrypted, seal), 0);
  EXPECT_TRUE(block.IsLoggedOn());
  EXPECT_EQ(std::memcmp(block.GetLegacyBlock()->SessionKeyMaterial, key, sizeof key), 0);
  tscrypto_symseal_free(&seal);
}

}  // namespace
