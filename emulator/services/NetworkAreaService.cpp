// The services on the vault's surroundings, answered from the vault catalogue: network areas
// and their address ranges, the network areas a user trusts (the vault's stations of a
// truster), the LDAP branches of directory mappings and the vault users made for external
// directory objects. emulator/README.md says what each one answers.
#include <cstdint>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "crypto/tscrypto_encoding.h"

namespace {

// The vault-wide right to administer network areas and the areas users trust.
constexpr int64_t kAuthNetworksAdmin = 0x4;
// The longest network area name a vault's records hold (129 bytes with the terminator).
constexpr size_t kAreaNameMax = 128;
// The longest branch name or query the branch records hold (1,025 bytes with the terminator).
constexpr size_t kBranchTextMax = 1024;
// The mode bits of an external-object operation: 0x1 adds the vault user, 0x2 updates it when
// it exists.
constexpr int64_t kExternalAdd = 0x1;
constexpr int64_t kExternalUpdateIfExists = 0x2;

void RequireRight(const CatalogueCaller& caller, int64_t right, const char* what) {
  if ((caller.authorizations & right) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, what};
  }
}

// The request's network area name, refused when empty or too long for the vault's records.
std::string AreaNameOf(const ServiceCall& call, const char* keyword) {
  std::string name = RequestText(call, keyword);
  if (name.empty() || name.size() > kAreaNameMax) {
    throw ServiceRefusal{kEmuBadParameter, keyword};
  }
  return name;
}

struct CatalogueArea {
  int64_t id = 0;
  std::string name;
};

// The network area named |name|; QELTS881E when there is none.
CatalogueArea RequireArea(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id, name FROM network_areas WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownArea, name};
  }
  return CatalogueArea{q.Int(0), q.Text(1)};
}

// The decoded text of a Base64 value; an empty value is the empty text, a value that is not
// Base64 or decodes to more than the records hold is refused.
std::string DecodedText(const ServiceCall& call, const char* keyword) {
  const std::string value = RequestText(call, keyword);
  if (value.empty()) {
    return std::string();
  }
  const int need = tscrypto_base64_decode(value.data(), value.size(), nullptr, 0);
  std::string text(need > 0 ? static_cast<size_t>(need) : 0, '\0');
  const int n = tscrypto_base64_decode(value.data(), value.size(),
                                       reinterpret_cast<unsigned char*>(text.data()), text.size());
  if (n < 0 || static_cast<size_t>(n) > kBranchTextMax) {
    throw ServiceRefusal{kEmuBadParameter, keyword};
  }
  text.resize(static_cast<size_t>(n));
  return text;
}

// ---- trusted network areas ----

// The truster of the request and the trusted area it names.
struct TrustedArea {
  int64_t user_id = 0;
  CatalogueArea area;
};

TrustedArea RequireTrust(CatalogueTransaction& t, const ServiceCall& call, const char* keyword,
                         bool must_exist) {
  TrustedArea trust;
  trust.user_id = RequireUser(t, RequestText(call, "TrusterName"));
  trust.area = RequireArea(t, AreaNameOf(call, keyword));
  CatalogueStatement q =
      t.Prepare("SELECT 1 FROM trusted_areas WHERE user_id = ?1 AND area_id = ?2");
  q.Bind(1, trust.user_id).Bind(2, trust.area.id);
  const bool exists = q.Step();
  if (must_exist && !exists) {
    throw ServiceRefusal{kEmuAreaNotTrusted, trust.area.name};
  }
  if (!must_exist && exists) {
    throw ServiceRefusal{kEmuAreaTrusted, trust.area.name};
  }
  return trust;
}

// Adds (|add|) the area to the truster's trusted areas, or updates it there.
void AddOrUpdateStation(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer trusted network areas");
    const TrustedArea trust = RequireTrust(t, call, "AreaDescription", !add);
    t.Prepare(
         "INSERT INTO trusted_areas (user_id, area_id, max_violations, from_hour, to_hour, "
         "expires, auth_type) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
         "ON CONFLICT (user_id, area_id) DO UPDATE SET max_violations = ?3, from_hour = ?4, "
         "to_hour = ?5, expires = ?6, auth_type = ?7")
        .Bind(1, trust.user_id)
        .Bind(2, trust.area.id)
        .Bind(3, RequestNumber(call, "MaxViol"))
        .Bind(4, RequestNumber(call, "FromHour"))
        .Bind(5, RequestNumber(call, "ToHour", 24))
        .Bind(6, RequestNumber(call, "Expdt"))
        .Bind(7, RequestNumber(call, "AuthType"))
        .Run();
  });
}

void SetStationActive(const ServiceCall& call, ServiceResult& result, bool active) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer trusted network areas");
    const TrustedArea trust = RequireTrust(t, call, "StationDescription", true);
    t.Prepare("UPDATE trusted_areas SET active = ?3 WHERE user_id = ?1 AND area_id = ?2")
        .Bind(1, trust.user_id)
        .Bind(2, trust.area.id)
        .Bind(3, active ? 1 : 0)
        .Run();
  });
}

// ---- LDAP branches ----

int64_t RequireMap(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id FROM ldap_maps WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownLdapBranch, name};
  }
  return q.Int(0);
}

// Appends the branch |branch_id| (type 62) as the branch records carry it.
void AppendBranch(CatalogueTransaction& t, int64_t branch_id, const ServiceCall& call,
                  EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT b.id, m.id, m.name, b.directory, b.branch, b.query, b.group_match "
      "FROM ldap_branches b JOIN ldap_maps m ON m.id = b.map_id WHERE b.id = ?1");
  q.Bind(1, branch_id);
  if (!q.Step()) {
    return;
  }
  ObjectLDAPBranchOutputNG branch;
  branch.m_i64OLBRecordId.SetValue(q.Int(0));
  branch.m_i64ObjectId.SetValue(q.Int(1));
  branch.m_i18nObjectName.Value().AssignUTF8(q.Text(2).c_str());
  branch.m_i18nLDAPDirName.Value().AssignUTF8(q.Text(3).c_str());
  branch.m_i18nLDAPBranchName.Value().AssignUTF8(q.Text(4).c_str());
  branch.m_i18nLDAPQuery.Value().AssignUTF8(q.Text(5).c_str());
  branch.m_i18nLDAPGroupMatch.Value().AssignUTF8(q.Text(6).c_str());
  AppendReplyRecord(branch, call.version, reply);
}

// The request's branch of the map |map_id|; QELTS884E when the map has no such branch.
int64_t RequireBranch(CatalogueTransaction& t, int64_t map_id, const ServiceCall& call) {
  const std::string id = RequestText(call, "ObjectLDAPBranchId");
  const int64_t branch_id = RequestNumber(call, "ObjectLDAPBranchId");
  CatalogueStatement q = t.Prepare("SELECT 1 FROM ldap_branches WHERE id = ?1 AND map_id = ?2");
  q.Bind(1, branch_id).Bind(2, map_id);
  if (id.empty() || !q.Step()) {
    throw ServiceRefusal{kEmuUnknownLdapBranch, id};
  }
  return branch_id;
}

// The branch's directory, name and query; an empty directory or branch name is refused.
struct BranchValues {
  std::string directory;
  std::string branch;
  std::string query;
  std::string group_match;
};

BranchValues BranchValuesOf(const ServiceCall& call) {
  BranchValues v;
  v.directory = RequestText(call, "ObjectLDAPDirName");
  v.branch = DecodedText(call, "ObjectLDAPBranchName");
  v.query = DecodedText(call, "ObjectLDAPQuery");
  v.group_match = RequestText(call, "LdapGroupMatch");
  if (v.directory.empty()) {
    throw ServiceRefusal{kEmuBadParameter, "ObjectLDAPDirName"};
  }
  if (v.branch.empty()) {
    throw ServiceRefusal{kEmuBadParameter, "ObjectLDAPBranchName"};
  }
  return v;
}

}  // namespace

// ---- network areas ----

// Adds an area ("AddArea") or updates the security level and options of one ("UpdArea").
void HandleAddArea(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const std::string name = AreaNameOf(call, "AreaDescription");
    CatalogueStatement q = t.Prepare("SELECT 1 FROM network_areas WHERE name = ?1");
    q.Bind(1, name);
    if (q.Step()) {
      throw ServiceRefusal{kEmuAreaExists, name};
    }
    t.Prepare("INSERT INTO network_areas (name, security_level, options) VALUES (?1, ?2, ?3)")
        .Bind(1, name)
        .Bind(2, RequestNumber(call, "SecLevel"))
        .Bind(3, RequestNumber(call, "AreaOptions"))
        .Run();
  });
}

void HandleUpdArea(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "AreaDescription"));
    t.Prepare("UPDATE network_areas SET security_level = ?2, options = ?3 WHERE id = ?1")
        .Bind(1, area.id)
        .Bind(2, RequestNumber(call, "SecLevel"))
        .Bind(3, RequestNumber(call, "AreaOptions"))
        .Run();
  });
}

// Deletes an area with its addresses; users no longer trust it.
void HandleDelArea(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "AreaDescription"));
    t.Prepare("DELETE FROM network_areas WHERE id = ?1").Bind(1, area.id).Run();
  });
}

// Every area by name (type 21). Any logged-on user may list them.
void HandleAreasList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    CatalogueStatement q =
        t.Prepare("SELECT name, security_level, options FROM network_areas ORDER BY name");
    while (q.Step()) {
      AreasListOutputNG area;
      area.m_AreaDesc.SetElement(q.Text(0).c_str(), 0);
      area.m_WSSecurityLevel.SetValue(static_cast<uint16_t>(q.Int(1)));
      area.m_Options.SetValue(static_cast<int32_t>(q.Int(2)));
      AppendReplyRecord(area, call.version, &result.reply);
    }
  });
}

// Adds an address range to an area: from an address to another, or an address and a mask size.
void HandleAddAddress(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "AreaDescription"));
    const std::string from = RequestText(call, "FromAddress");
    if (from.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "FromAddress"};
    }
    const int64_t mask = RequestNumber(call, "MaskSize");
    if (mask < 0 || mask > 128) {
      throw ServiceRefusal{kEmuBadParameter, "MaskSize"};
    }
    t.Prepare(
         "INSERT INTO area_addresses (area_id, from_address, to_address, mask_size) "
         "VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, area.id)
        .Bind(2, from)
        .Bind(3, RequestText(call, "ToAddress"))
        .Bind(4, mask)
        .Run();
  });
}

// Renames an area: the area keeps its addresses and the users that trust it.
void HandleRenameArea(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "Source"));
    const std::string name = AreaNameOf(call, "Destination");
    CatalogueStatement taken = t.Prepare("SELECT id FROM network_areas WHERE name = ?1");
    taken.Bind(1, name);
    if (taken.Step() && taken.Int(0) != area.id) {
      throw ServiceRefusal{kEmuAreaExists, name};
    }
    t.Prepare("UPDATE network_areas SET name = ?2 WHERE id = ?1").Bind(1, area.id).Bind(2, name).Run();
  });
}

// Moves an area under another: an area's name is its whole path ("Europe\Paris"), so the move
// keeps the last part of the name and puts the destination before it.
void HandleMoveArea(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "Source"));
    std::string parent = RequestText(call, "Destination");
    while (!parent.empty() && parent.back() == '\\') {
      parent.pop_back();
    }
    const size_t cut = area.name.rfind('\\');
    const std::string leaf = cut == std::string::npos ? area.name : area.name.substr(cut + 1);
    const std::string name = parent.empty() ? leaf : parent + "\\" + leaf;
    if (name.size() > kAreaNameMax) {
      throw ServiceRefusal{kEmuBadParameter, "Destination"};
    }
    CatalogueStatement taken = t.Prepare("SELECT id FROM network_areas WHERE name = ?1");
    taken.Bind(1, name);
    if (taken.Step() && taken.Int(0) != area.id) {
      throw ServiceRefusal{kEmuAreaExists, name};
    }
    t.Prepare("UPDATE network_areas SET name = ?2 WHERE id = ?1").Bind(1, area.id).Bind(2, name).Run();
  });
}

// Removes the address ranges of an area that begin at the address.
void HandleDelAddress(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer network areas");
    const CatalogueArea area = RequireArea(t, AreaNameOf(call, "AreaDescription"));
    const std::string address = RequestText(call, "Address");
    CatalogueStatement q =
        t.Prepare("SELECT COUNT(*) FROM area_addresses WHERE area_id = ?1 AND from_address = ?2");
    q.Bind(1, area.id).Bind(2, address);
    if (address.empty() || !q.Step() || q.Int(0) == 0) {
      throw ServiceRefusal{kEmuBadParameter, "Address"};
    }
    t.Prepare("DELETE FROM area_addresses WHERE area_id = ?1 AND from_address = ?2")
        .Bind(1, area.id)
        .Bind(2, address)
        .Run();
  });
}

// ---- trusted network areas ----

void HandleAddStation(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateStation(call, result, true);
}

void HandleUpdStation(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateStation(call, result, false);
}

void HandleActStation(const ServiceCall& call, ServiceResult& result) {
  SetStationActive(call, result, true);
}

void HandleDeActStation(const ServiceCall& call, ServiceResult& result) {
  SetStationActive(call, result, false);
}

void HandleDelStation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthNetworksAdmin, "administer trusted network areas");
    const TrustedArea trust = RequireTrust(t, call, "StationDescription", true);
    t.Prepare("DELETE FROM trusted_areas WHERE user_id = ?1 AND area_id = ?2")
        .Bind(1, trust.user_id)
        .Bind(2, trust.area.id)
        .Run();
  });
}

// The areas the truster trusts, by name (type 19). Users see their own; the networks
// administrator those of every user.
void HandleStationsList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t user_id = RequireUser(t, RequestText(call, "TrusterName"));
    if (user_id != me.id) {
      RequireRight(me, kAuthNetworksAdmin, "list the trusted network areas of other users");
    }
    CatalogueStatement q = t.Prepare(
        "SELECT a.name, s.max_violations, s.violations, s.active, s.from_hour, s.to_hour, "
        "s.expires, s.auth_type FROM trusted_areas s JOIN network_areas a ON a.id = s.area_id "
        "WHERE s.user_id = ?1 ORDER BY a.name");
    q.Bind(1, user_id);
    while (q.Step()) {
      StationsListOutputNG station;
      station.m_AreaDesc.SetElement(q.Text(0).c_str(), 0);
      station.m_MaxViolCount.SetValue(static_cast<int32_t>(q.Int(1)));
      station.m_ViolCount.SetValue(static_cast<int32_t>(q.Int(2)));
      station.m_Active.SetValue(static_cast<int16_t>(q.Int(3)));
      station.m_FromHour.SetValue(static_cast<int8_t>(q.Int(4)));
      station.m_ToHour.SetValue(static_cast<int8_t>(q.Int(5)));
      station.m_Expdt.SetValue(static_cast<int32_t>(q.Int(6)));
      station.m_ContAuth.SetValue(static_cast<int16_t>(q.Int(7)));
      AppendReplyRecord(station, call.version, &result.reply);
    }
  });
}

// ---- LDAP branches (the user name the requests carry is the mapping's name) ----

// Adds a branch to a mapping, making the mapping on its first branch; answers with the branch.
void HandleAddObjectLDAPBranch(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthUsersAdmin, "administer directory mappings");
    const std::string map = RequestText(call, "UserName");
    if (map.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "UserName"};
    }
    const BranchValues v = BranchValuesOf(call);
    t.Prepare("INSERT OR IGNORE INTO ldap_maps (name) VALUES (?1)").Bind(1, map).Run();
    const int64_t map_id = RequireMap(t, map);
    t.Prepare(
         "INSERT INTO ldap_branches (map_id, directory, branch, query, group_match) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
        .Bind(1, map_id)
        .Bind(2, v.directory)
        .Bind(3, v.branch)
        .Bind(4, v.query)
        .Bind(5, v.group_match)
        .Run();
    AppendBranch(t, t.LastInsertId(), call, &result.reply);
  });
}

void HandleUpdObjectLDAPBranch(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthUsersAdmin, "administer directory mappings");
    const int64_t map_id = RequireMap(t, RequestText(call, "UserName"));
    const int64_t branch_id = RequireBranch(t, map_id, call);
    const BranchValues v = BranchValuesOf(call);
    t.Prepare(
         "UPDATE ldap_branches SET directory = ?2, branch = ?3, query = ?4, group_match = ?5 "
         "WHERE id = ?1")
        .Bind(1, branch_id)
        .Bind(2, v.directory)
        .Bind(3, v.branch)
        .Bind(4, v.query)
        .Bind(5, v.group_match)
        .Run();
    AppendBranch(t, branch_id, call, &result.reply);
  });
}

// Deletes a branch; answers with the branch as it was.
void HandleDelObjectLDAPBranch(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthUsersAdmin, "administer directory mappings");
    const int64_t map_id = RequireMap(t, RequestText(call, "UserName"));
    const int64_t branch_id = RequireBranch(t, map_id, call);
    AppendBranch(t, branch_id, call, &result.reply);
    t.Prepare("DELETE FROM ldap_branches WHERE id = ?1").Bind(1, branch_id).Run();
  });
}

// The branches of a mapping, or of every mapping for the name "*", by id.
void HandleObjectLDAPBranchesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthUsersAdmin, "list directory mappings");
    const std::string map = RequestText(call, "UserName");
    std::vector<int64_t> branches;
    if (map == "*") {
      CatalogueStatement q = t.Prepare("SELECT id FROM ldap_branches ORDER BY id");
      while (q.Step()) {
        branches.push_back(q.Int(0));
      }
    } else {
      const int64_t map_id = RequireMap(t, map);
      CatalogueStatement q =
          t.Prepare("SELECT id FROM ldap_branches WHERE map_id = ?1 ORDER BY id");
      q.Bind(1, map_id);
      while (q.Step()) {
        branches.push_back(q.Int(0));
      }
    }
    for (int64_t id : branches) {
      AppendBranch(t, id, call, &result.reply);
    }
  });
}

// ---- external directory objects ----

// Makes the vault user of a directory user (the user name of the request), or, with the mode
// bit 0x1, updates where an existing one comes from; answers with the user's name (type 67).
void HandleExternalObjectOperation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthUsersAdmin, "add users from a directory");
    const std::string name = RequestText(call, "UserName");
    const std::string directory = RequestText(call, "ObjectLDAPDirName");
    if (name.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "UserName"};
    }
    if (directory.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "ObjectLDAPDirName"};
    }
    const std::string dn = DecodedText(call, "LDAPFullDN");
    const int64_t mode = RequestNumber(call, "ExternalObjectOperationMode");
    const bool add = (mode & kExternalAdd) != 0;
    const bool update = (mode & kExternalUpdateIfExists) != 0;
    CatalogueStatement q = t.Prepare("SELECT id, name FROM users WHERE name = ?1");
    q.Bind(1, name);
    int64_t user_id = 0;
    std::string stored = name;
    if (q.Step()) {
      if (!update) {
        throw ServiceRefusal{kEmuUserExists, name};
      }
      user_id = q.Int(0);
      stored = q.Text(1);
    } else if (!add) {
      throw ServiceRefusal{kEmuUnknownUser, name};
    } else {
      t.Prepare("INSERT INTO users (name) VALUES (?1)").Bind(1, name).Run();
      user_id = t.LastInsertId();
    }
    t.Prepare(
         "INSERT INTO external_users (user_id, directory, dn) VALUES (?1, ?2, ?3) "
         "ON CONFLICT (user_id) DO UPDATE SET directory = ?2, dn = ?3")
        .Bind(1, user_id)
        .Bind(2, directory)
        .Bind(3, dn)
        .Run();
    ExternalObjectOperationOutputNG user;
    user.m_i18nUserName.Value().AssignUTF8(stored.c_str());
    AppendReplyRecord(user, call.version, &result.reply);
  });
}
