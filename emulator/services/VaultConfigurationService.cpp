// The vault's configuration and the session's mode: configuration values added by tenant and key
// ("AddVaultConfigurationServ"), a configuration run that applies a stream of values and tests
// the LDAP directories the configuration names ("ControlVaultConfiguration"), the session's
// batch mode ("SetMode") and the key cache of domain keys ("KeyCacheOperationServ").
// emulator/README.md says what each one answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultSession.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/ServiceRegistry.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

namespace {

constexpr int64_t kAuthUsersAdmin = 0x1;
// The longest configuration key and tenant id the vault keeps.
constexpr size_t kConfigurationKeyMax = 256;
// CVCOptions bit: test the LDAP directories of the configuration after applying the stream.
constexpr int64_t kControlTestDirectories = 0x1;
// How long a directory host's test waits for its connection.
constexpr int kHostTestMilliseconds = 2000;

// The key cache's operation codes.
enum KeyCacheCode : int64_t {
  kKeyCacheRefresh = 1,  // a new version of the domain's key (made on its first refresh)
  kKeyCacheList = 2,     // every domain (or the one named) with its keys
  kKeyCachePurge = 3,    // the domain's keys go
};
// The one key type the emulator's cache holds (an AES-256 domain key).
constexpr int32_t kKeyTypeAes256 = 18;

void RequireConfigurationRight(const CatalogueCaller& me) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "configure the vault"};
  }
}

void PutValue(CatalogueTransaction& t, const std::string& tenant, const std::string& key,
              const std::string& value) {
  if (key.empty() || key.size() > kConfigurationKeyMax) {
    throw ServiceRefusal{kEmuBadParameter, "ConfigurationKey"};
  }
  if (tenant.size() > kConfigurationKeyMax) {
    throw ServiceRefusal{kEmuBadParameter, "TenantId"};
  }
  t.Prepare(
       "INSERT INTO vault_configuration (tenant, key, value) VALUES (?1, ?2, ?3) "
       "ON CONFLICT (tenant, key) DO UPDATE SET value = excluded.value")
      .Bind(1, tenant)
      .Bind(2, key)
      .Bind(3, value)
      .Run();
}

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t begin = 0;
  while (begin <= text.size()) {
    const size_t end = text.find(separator, begin);
    const std::string part =
        text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    if (!part.empty()) {
      parts.push_back(part);
    }
    if (end == std::string::npos) {
      break;
    }
    begin = end + 1;
  }
  return parts;
}

// Connects to the host "address:port" (IPv4): 0 with "Connected." when it answers, else a
// nonzero status with the reason.
int TestHost(const std::string& host, std::string* out_message) {
  const size_t colon = host.rfind(':');
  in_addr address{};
  const long port = colon == std::string::npos ? 0 : std::strtol(host.c_str() + colon + 1, nullptr, 10);
  if (colon == std::string::npos || port <= 0 || port > 65535 ||
      inet_pton(AF_INET, host.substr(0, colon).c_str(), &address) != 1) {
    *out_message = "The host is not an address and port.";
    return 2;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *out_message = "No socket.";
    return 1;
  }
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  peer.sin_addr = address;
  int error = 0;
  if (connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    error = errno;
    if (error == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      error = poll(&p, 1, kHostTestMilliseconds) == 1 ? 0 : ETIMEDOUT;
      socklen_t size = sizeof error;
      if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
        error = errno;
      }
    }
  }
  close(fd);
  if (error != 0) {
    *out_message = "The host does not answer.";
    return 1;
  }
  *out_message = "Connected.";
  return 0;
}

}  // namespace

void HandleAddVaultConfiguration(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireConfigurationRight(me);
    PutValue(t, RequestText(call, "TenantId"), RequestText(call, "ConfigurationKey"),
             RequestText(call, "ConfigurationValue"));
  });
}

// The stream holds one "key=value" per line, for the vault's own tenant; they are all applied
// or none. Then, with CVCOptions bit 1, each directory of the configuration
// ("LDAP\<directory>\Hosts") is tested host by host: a directory passes when one of its hosts
// answers.
void HandleControlVaultConfiguration(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireConfigurationRight(me);
    int applied = 0;
    for (std::string line : Split(RequestText(call, "ConfigurationStream"), '\n')) {
      if (!line.empty() && line.back() == '\r') {
        line.pop_back();
      }
      const size_t equals = line.find('=');
      if (equals == std::string::npos || equals == 0) {
        throw ServiceRefusal{kEmuBadParameter, "ConfigurationStream"};
      }
      PutValue(t, "", line.substr(0, equals), line.substr(equals + 1));
      ++applied;
    }
    int32_t failed = 0;
    std::vector<std::pair<std::string, std::vector<std::string>>> directories;
    if ((RequestNumber(call, "CVCOptions") & kControlTestDirectories) != 0) {
      CatalogueStatement q = t.Prepare(
          "SELECT key, value FROM vault_configuration WHERE tenant = '' AND key LIKE 'LDAP\\%\\Hosts' "
          "ESCAPE '!' ORDER BY key");
      while (q.Step()) {
        const std::string key = q.Text(0);
        directories.emplace_back(key.substr(5, key.size() - 5 - 6), Split(q.Text(1), ','));
      }
    }
    for (const auto& [directory, hosts] : directories) {
      struct HostTest {
        std::string host;
        int status;
        std::string message;
      };
      std::vector<HostTest> host_tests;
      bool any = false;
      for (const std::string& host : hosts) {
        HostTest test{host, 0, {}};
        test.status = TestHost(host, &test.message);
        any = any || test.status == 0;
        host_tests.push_back(std::move(test));
      }
      LDAPDirectoryConfTestDetailsOutputNG d;
      d.m_Directory.Value().AssignUTF8(directory.c_str());
      d.m_Status.SetValue(any ? 0 : 1);
      d.m_Message.Value().AssignUTF8(any ? "The directory answers."
                                         : "No host of the directory answers.");
      failed += any ? 0 : 1;
      AppendReplyRecord(d, call.version, &result.reply);
      for (const HostTest& test : host_tests) {
        LDAPHostConfTestDetailsOutputNG h;
        h.m_Host.Value().AssignUTF8(test.host.c_str());
        h.m_Status.SetValue(test.status);
        h.m_Message.Value().AssignUTF8(test.message.c_str());
        AppendReplyRecord(h, call.version, &result.reply);
      }
    }
    // The summary comes last: it closes the last directory's hosts.
    ControlVaultConfigurationOutputNG summary;
    summary.m_Status.SetValue(failed == 0 ? 0 : 1);
    const std::string text = std::to_string(applied) + " values applied, " +
                             std::to_string(directories.size()) + " directories tested, " +
                             std::to_string(failed) + " failed.";
    summary.m_Message.Value().AssignUTF8(text.c_str());
    AppendReplyRecord(summary, call.version, &result.reply);
  });
}

void HandleSetMode(const ServiceCall& call, ServiceResult& result) {
  const std::string mode = RequestText(call, "BatchMode");
  if (mode != "Y" && mode != "N") {
    SetEntryError(&result.reply, kEmuBadParameter, "BatchMode");
    return;
  }
  call.session->set_batch_mode(mode == "Y");
}

void HandleKeyCacheOperation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t code = RequestNumber(call, "OperationCode");
    const std::string domain = RequestText(call, "DomainName");
    const std::string cache = RequestText(call, "CacheId");
    if (code == kKeyCacheRefresh || code == kKeyCachePurge) {
      RequireConfigurationRight(me);
      if (domain.empty()) {
        throw ServiceRefusal{kEmuBadParameter, "DomainName"};
      }
    }
    if (code == kKeyCacheRefresh) {
      t.Prepare(
           "INSERT INTO key_cache (domain, cache_id, key_type, key_version, created) "
           "VALUES (?1, ?2, ?3, 1, ?4) ON CONFLICT (domain, cache_id, key_type) "
           "DO UPDATE SET key_version = key_version + 1, created = excluded.created")
          .Bind(1, domain)
          .Bind(2, cache)
          .Bind(3, kKeyTypeAes256)
          .Bind(4, static_cast<int64_t>(std::time(nullptr)))
          .Run();
    } else if (code == kKeyCachePurge) {
      CatalogueStatement q = t.Prepare("DELETE FROM key_cache WHERE domain = ?1 AND cache_id = ?2");
      q.Bind(1, domain).Bind(2, cache).Run();
      if (t.Changes() == 0) {
        throw ServiceRefusal{kEmuBadParameter, "DomainName"};
      }
      return;
    } else if (code != kKeyCacheList) {
      throw ServiceRefusal{kEmuBadParameter, "OperationCode"};
    }
    // The domains (the one named, or all), each with its keys after it.
    CatalogueStatement q = t.Prepare(
        "SELECT domain, cache_id, key_type, key_version FROM key_cache "
        "WHERE ?1 = '' OR domain = ?1 ORDER BY domain, cache_id, key_type");
    q.Bind(1, domain);
    std::string last_domain;
    std::string last_cache;
    bool first = true;
    while (q.Step()) {
      if (first || q.Text(0) != last_domain || q.Text(1) != last_cache) {
        first = false;
        last_domain = q.Text(0);
        last_cache = q.Text(1);
        KeyCacheDomainInfoOutputNG d;
        d.m_OperationResult.SetValue(0);
        d.m_Domain.SetElement(last_domain.c_str(), 0);
        d.m_CacheId.SetElement(last_cache.c_str(), 0);
        AppendReplyRecord(d, call.version, &result.reply);
      }
      DecryptionKeyInfoNG k;
      k.m_KeyType.SetValue(static_cast<int32_t>(q.Int(2)));
      k.m_KeyVersion.SetValue(static_cast<int32_t>(q.Int(3)));
      k.m_DecryptionResult.SetValue(0);
      k.m_DomainFrom.SetElement(last_domain.c_str(), 0);
      k.m_DomainTo.SetElement(last_domain.c_str(), 0);
      k.m_CacheId.SetElement(last_cache.c_str(), 0);
      AppendReplyRecord(k, call.version, &result.reply);
    }
  });
}
