// The vault information and keep-alive services: "GetVaultInfoServ", the virus-safe file
// suffixes ("GetVirusSafeFSuffixesServ") from the vault catalogue, "IAmAliveServ" and
// "IAmAliveAggregatedServ". emulator/README.md says what each one answers.
#include <cstring>
#include <ctime>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

namespace {

// Message 52: two texts of 10 characters (each with its terminator) and a 32-bit number.
constexpr int kSuffixMessage = 52;
#pragma pack(push, 1)
struct VirusSafeSuffix {
  char suffix[10];
  char kind[10];
  int32_t options;
};
#pragma pack(pop)
static_assert(sizeof(VirusSafeSuffix) == 24, "the suffix records are 24 bytes");

// Message 10, the safe statistics: the safe's files, the time of its newest version, its name
// (28 characters and the terminator) and the versions stored in the period asked for.
constexpr int kStatisticsMessage = 10;
#pragma pack(push, 1)
struct SafeStatistics {
  int32_t files;
  int32_t newest;
  char name[29];
  int32_t versions;
};
#pragma pack(pop)
static_assert(sizeof(SafeStatistics) == 41, "the statistics records are 41 bytes");

}  // namespace

void HandleGetVaultInfo(const ServiceCall& call, ServiceResult& result) {
  GetVaultInfoOutputNG info;
  char version[kBinVersionTextSize];
  BinVersionToString(call.vault.version, version, sizeof version);
  info.m_VaultServerVersion.SetElement(version, 0);
  tzset();
  // Minutes east of UTC, as the vault tells its time zone.
  info.m_VaultServerTimeZone.SetValue(static_cast<int16_t>(-timezone / 60));
  info.m_VaultServerTime.SetValue(static_cast<int64_t>(std::time(nullptr)));
  AppendReplyRecord(info, call.version, &result.reply);
}

void HandleGetVirusSafeSuffixes(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    CatalogueStatement q =
        t.Prepare("SELECT suffix, kind, options FROM virus_safe_suffixes ORDER BY suffix");
    while (q.Step()) {
      VirusSafeSuffix record{};
      // Each text keeps its terminator within its 10 bytes.
      std::strncpy(record.suffix, q.Text(0).c_str(), sizeof record.suffix - 1);
      std::strncpy(record.kind, q.Text(1).c_str(), sizeof record.kind - 1);
      record.options = static_cast<int32_t>(q.Int(2));
      const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
      if (!AppendWireRecord(kSuffixMessage, call.version,
                            std::span<const uint8_t>(bytes, sizeof record), 0, &result.reply)) {
        throw ServiceRefusal{kEmuCatalogueFailed, "this vault version has no suffix record"};
      }
    }
  });
}

// One record per safe the caller owns, by name. LogDays is the period in days back from now
// ("-1": all of it); "LogAlert" is read and has no effect on a vault without alerts.
void HandleStatSum(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t days = RequestNumber(call, "LogDays", -1);
    if (days == 0 || days < -1) {
      throw ServiceRefusal{kEmuBadParameter, "LogDays"};
    }
    const int64_t since = days < 0 ? 0 : static_cast<int64_t>(std::time(nullptr)) - days * 86400;
    CatalogueStatement q = t.Prepare(
        "SELECT s.name, "
        "(SELECT COUNT(*) FROM files f WHERE f.safe_id = s.id AND f.deleted = 0), "
        "(SELECT COALESCE(MAX(v.created), 0) FROM files f JOIN file_versions v ON v.file_id = f.id "
        " WHERE f.safe_id = s.id), "
        "(SELECT COUNT(*) FROM files f JOIN file_versions v ON v.file_id = f.id "
        " WHERE f.safe_id = s.id AND v.created >= ?2) "
        "FROM safes s JOIN owners o ON o.safe_id = s.id AND o.user_id = ?1 ORDER BY s.name");
    q.Bind(1, me.id).Bind(2, since);
    while (q.Step()) {
      SafeStatistics record{};
      std::strncpy(record.name, q.Text(0).c_str(), sizeof record.name - 1);
      record.files = static_cast<int32_t>(q.Int(1));
      record.newest = static_cast<int32_t>(q.Int(2));
      record.versions = static_cast<int32_t>(q.Int(3));
      const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
      if (!AppendWireRecord(kStatisticsMessage, call.version,
                            std::span<const uint8_t>(bytes, sizeof record), 0, &result.reply)) {
        throw ServiceRefusal{kEmuCatalogueFailed, "this vault version has no statistics record"};
      }
    }
  });
}

// The session stays alive by being used: the frame of the request already counts.
void HandleIAmAlive(const ServiceCall&, ServiceResult&) {}

void HandleIAmAliveAggregated(const ServiceCall&, ServiceResult&) {}
