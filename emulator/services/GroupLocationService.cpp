// The services on the vault's groups and their members and its locations (a user's trusted
// network areas are in NetworkAreaService.cpp). Reading a group or the locations is open to
// every logged-on user; changing groups and locations takes the users-admin authorization:
// without it the vault answers QELTS825E and changes nothing. Members are the users the vault
// knows: those of the catalogue, and those of the logon's user directory, who get their catalogue
// row when they first join a group.
#include <optional>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

namespace {

constexpr char kRootLocation[] = "\\";

void RequireAuthorization(const CatalogueCaller& caller, int64_t authorization,
                          const char* what) {
  if ((caller.authorizations & authorization) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, what};
  }
}

// ---- groups ----

struct CatalogueGroup {
  int64_t id = 0;
  std::string name;
};

std::optional<CatalogueGroup> FindGroup(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id, name FROM groups WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    return std::nullopt;
  }
  return CatalogueGroup{q.Int(0), q.Text(1)};
}

CatalogueGroup RequireGroup(CatalogueTransaction& t, const std::string& name) {
  std::optional<CatalogueGroup> group = FindGroup(t, name);
  if (!group.has_value()) {
    throw ServiceRefusal{kEmuUnknownGroup, name};
  }
  return *group;
}

// A location as the catalogue keeps it: a whole name from the root ("\" alone for the root),
// without a backslash at its end. An empty name is the root.
std::string LocationName(std::string name) {
  if (name.empty() || name.front() != '\\') {
    name.insert(name.begin(), '\\');
  }
  while (name.size() > 1 && name.back() == '\\') {
    name.pop_back();
  }
  return name;
}

bool LocationExists(CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT 1 FROM locations WHERE name = ?1");
  q.Bind(1, name);
  return q.Step();
}

void RequireLocation(CatalogueTransaction& t, const std::string& name) {
  if (!LocationExists(t, name)) {
    throw ServiceRefusal{kEmuUnknownLocation, name};
  }
}

// The member |name|: a user of the catalogue, else a user of the logon's directory (given its
// catalogue row now); QELTS811E for a user the vault does not know.
int64_t RequireMember(const ServiceCall& call, CatalogueTransaction& t, const std::string& name) {
  CatalogueStatement q = t.Prepare("SELECT id FROM users WHERE name = ?1");
  q.Bind(1, name);
  if (q.Step()) {
    return q.Int(0);
  }
  const std::optional<UserRecord> user = call.emulator->users().Find(name);
  if (!user.has_value()) {
    throw ServiceRefusal{kEmuUnknownUser, name};
  }
  t.Prepare("INSERT INTO users (name) VALUES (?1)").Bind(1, user->name).Run();
  return t.LastInsertId();
}

// The group's record (type 6), then one record per member (type 5), by member name.
void AppendGroup(const ServiceCall& call, CatalogueTransaction& t, int64_t group_id,
                 EntryReply* reply) {
  CatalogueStatement g = t.Prepare(
      "SELECT name, description, external_name, options, created_by, created_by_id "
      "FROM groups WHERE id = ?1");
  g.Bind(1, group_id);
  if (!g.Step()) {
    return;
  }
  GroupDetailsOutputNG group;
  group.m_i18nGroupName.Value().AssignUTF8(g.Text(0).c_str());
  group.m_i18nDescription.Value().AssignUTF8(g.Text(1).c_str());
  group.m_i18nExternalGroupName.Value().AssignUTF8(g.Text(2).c_str());
  group.m_iGroupOptions.SetValue(static_cast<int32_t>(g.Int(3)));
  group.m_i18nCreatorName.Value().AssignUTF8(g.Text(4).c_str());
  group.m_i64CreatorObjectId.SetValue(g.Int(5));
  AppendReplyRecord(group, call.version, reply);
  CatalogueStatement m = t.Prepare(
      "SELECT u.id, u.name FROM group_members gm JOIN users u ON u.id = gm.user_id "
      "WHERE gm.group_id = ?1 ORDER BY u.name");
  m.Bind(1, group_id);
  while (m.Step()) {
    GroupMemberOutputNG member;
    member.m_UserName.Value().AssignUTF8(m.Text(1).c_str());
    member.m_i64UserObjectId.SetValue(m.Int(0));
    AppendReplyRecord(member, call.version, reply);
  }
}

void AddOrUpdateGroup(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage groups");
    const std::string name = RequestText(call, "GroupName");
    if (name.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "GroupName"};
    }
    // An update without a location leaves the group where it is.
    const std::string given = RequestText(call, "Department");
    const bool keeps_location = !add && given.empty();
    const std::string location = LocationName(given);
    if (!keeps_location) {
      RequireLocation(t, location);
    }
    const std::string description = RequestText(call, "Description");
    const std::string external = RequestText(call, "ExternalGroupName");
    const int64_t options = RequestNumber(call, "GroupOptions");
    int64_t id = 0;
    if (add) {
      if (FindGroup(t, name).has_value()) {
        throw ServiceRefusal{kEmuGroupExists, name};
      }
      t.Prepare(
           "INSERT INTO groups (name, location, description, external_name, options, "
           "created_by, created_by_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
          .Bind(1, name)
          .Bind(2, location)
          .Bind(3, description)
          .Bind(4, external)
          .Bind(5, options)
          .Bind(6, me.name)
          .Bind(7, me.id)
          .Run();
      id = t.LastInsertId();
    } else {
      id = RequireGroup(t, name).id;
      t.Prepare(
           "UPDATE groups SET location = CASE WHEN ?6 THEN location ELSE ?2 END, "
           "description = ?3, external_name = ?4, options = ?5 WHERE id = ?1")
          .Bind(1, id)
          .Bind(2, location)
          .Bind(6, keeps_location ? 1 : 0)
          .Bind(3, description)
          .Bind(4, external)
          .Bind(5, options)
          .Run();
    }
    AppendGroup(call, t, id, &result.reply);
  });
}

void ChangeMember(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage groups");
    const CatalogueGroup group = RequireGroup(t, RequestText(call, "GroupName"));
    const std::string user_name = RequestText(call, "UserName");
    if (add) {
      const int64_t user = RequireMember(call, t, user_name);
      CatalogueStatement q =
          t.Prepare("SELECT 1 FROM group_members WHERE group_id = ?1 AND user_id = ?2");
      q.Bind(1, group.id).Bind(2, user);
      if (q.Step()) {
        throw ServiceRefusal{kEmuAlreadyAMember, user_name};
      }
      t.Prepare("INSERT INTO group_members (group_id, user_id) VALUES (?1, ?2)")
          .Bind(1, group.id)
          .Bind(2, user)
          .Run();
    } else {
      const int64_t user = RequireUser(t, user_name);
      t.Prepare("DELETE FROM group_members WHERE group_id = ?1 AND user_id = ?2")
          .Bind(1, group.id)
          .Bind(2, user)
          .Run();
      if (t.Changes() == 0) {
        throw ServiceRefusal{kEmuNotAMember, user_name};
      }
    }
  });
}

// ---- locations ----

// The location's record (type 34); its used quota is what the sizes of its safes add up to.
void AppendLocation(const ServiceCall& call, CatalogueTransaction& t, const std::string& name,
                    EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT l.id, l.name, l.quota, l.options, "
      "(SELECT COALESCE(SUM(s.max_size), 0) FROM safes s WHERE s.location = l.name "
      "COLLATE NOCASE) FROM locations l WHERE l.name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    return;
  }
  LocationsOutputNG location;
  location.m_i18nLocation.Value().AssignUTF8(q.Text(1).c_str());
  location.m_nQuota.SetValue(static_cast<int32_t>(q.Int(2)));
  location.m_nUsedQuota.SetValue(static_cast<int32_t>(q.Int(4)));
  location.m_i64LocationId.SetValue(q.Int(0));
  location.m_iOptions.SetValue(static_cast<uint32_t>(q.Int(3)));
  AppendReplyRecord(location, call.version, reply);
}

// The location above |name| ("\" for one under the root).
std::string ParentLocation(const std::string& name) {
  const size_t cut = name.rfind('\\');
  return cut == 0 || cut == std::string::npos ? std::string(kRootLocation) : name.substr(0, cut);
}

// The locations under |location|, at any depth.
std::vector<std::string> SubLocations(CatalogueTransaction& t, const std::string& location) {
  const std::string prefix = location == kRootLocation ? location : location + "\\";
  std::vector<std::string> names;
  CatalogueStatement q = t.Prepare("SELECT name FROM locations ORDER BY name");
  while (q.Step()) {
    const std::string name = q.Text(0);
    if (name.size() > prefix.size() && EqualsIgnoreCase(name.substr(0, prefix.size()), prefix)) {
      names.push_back(name);
    }
  }
  return names;
}

void AddOrUpdateLocation(const ServiceCall& call, ServiceResult& result, bool add) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage locations");
    const std::string name = LocationName(RequestText(call, "Department"));
    const int64_t quota = RequestNumber(call, "MaxQuota", -1);
    if (add) {
      if (LocationExists(t, name)) {
        throw ServiceRefusal{kEmuLocationExists, name};
      }
      RequireLocation(t, ParentLocation(name));
      t.Prepare("INSERT INTO locations (name, quota) VALUES (?1, ?2)")
          .Bind(1, name)
          .Bind(2, quota)
          .Run();
    } else {
      RequireLocation(t, name);
      t.Prepare("UPDATE locations SET quota = ?2 WHERE name = ?1").Bind(1, name).Bind(2, quota).Run();
    }
    AppendLocation(call, t, name, &result.reply);
  });
}

}  // namespace

void HandleAddGroup(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateGroup(call, result, true);
}

void HandleUpdGroup(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateGroup(call, result, false);
}

void HandleDelGroup(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage groups");
    const CatalogueGroup group = RequireGroup(t, RequestText(call, "GroupName"));
    t.Prepare("DELETE FROM group_members WHERE group_id = ?1").Bind(1, group.id).Run();
    t.Prepare("DELETE FROM groups WHERE id = ?1").Bind(1, group.id).Run();
  });
}

void HandleGroupDetails(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    const CatalogueGroup group = RequireGroup(t, RequestText(call, "GroupName"));
    AppendGroup(call, t, group.id, &result.reply);
  });
}

void HandleRenameGroup(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage groups");
    const CatalogueGroup group = RequireGroup(t, RequestText(call, "GroupName"));
    const std::string new_name = RequestText(call, "NewGroupName");
    if (new_name.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "NewGroupName"};
    }
    const std::optional<CatalogueGroup> other = FindGroup(t, new_name);
    if (other.has_value() && other->id != group.id) {
      throw ServiceRefusal{kEmuGroupExists, new_name};
    }
    t.Prepare("UPDATE groups SET name = ?2 WHERE id = ?1").Bind(1, group.id).Bind(2, new_name).Run();
  });
}

void HandleAddGroupMember(const ServiceCall& call, ServiceResult& result) {
  ChangeMember(call, result, true);
}

void HandleDelGroupMember(const ServiceCall& call, ServiceResult& result) {
  ChangeMember(call, result, false);
}

void HandleDepList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    const std::string pattern = RequestText(call, "LocationPattern");
    std::vector<std::string> names;
    CatalogueStatement q = t.Prepare("SELECT name FROM locations ORDER BY name");
    while (q.Step()) {
      if (WildcardMatch(pattern, q.Text(0))) {
        names.push_back(q.Text(0));
      }
    }
    for (const std::string& name : names) {
      AppendLocation(call, t, name, &result.reply);
    }
  });
}

void HandleAddLocation(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateLocation(call, result, true);
}

void HandleUpdLocation(const ServiceCall& call, ServiceResult& result) {
  AddOrUpdateLocation(call, result, false);
}

// A location that still holds safes, groups or locations stays; the root always does.
void HandleDelLocation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage locations");
    const std::string name = LocationName(RequestText(call, "Department"));
    RequireLocation(t, name);
    CatalogueStatement q = t.Prepare(
        "SELECT (SELECT COUNT(*) FROM safes WHERE location = ?1 COLLATE NOCASE) + "
        "(SELECT COUNT(*) FROM groups WHERE location = ?1)");
    q.Bind(1, name);
    if (name == kRootLocation || (q.Step() && q.Int(0) > 0) || !SubLocations(t, name).empty()) {
      throw ServiceRefusal{kEmuLocationInUse, name};
    }
    t.Prepare("DELETE FROM locations WHERE name = ?1").Bind(1, name).Run();
  });
}

// The new name is the location's own name under the same parent; the locations under it, and
// the safes and groups in any of them, move with it. The reply is the renamed location.
void HandleRenameLocation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireAuthorization(me, kAuthUsersAdmin, "manage locations");
    const std::string name = LocationName(RequestText(call, "Department"));
    RequireLocation(t, name);
    const std::string leaf = RequestText(call, "NewDepartment");
    if (name == kRootLocation || leaf.empty() || leaf.find('\\') != std::string::npos) {
      throw ServiceRefusal{kEmuBadParameter, "NewDepartment"};
    }
    const std::string parent = ParentLocation(name);
    const std::string renamed = (parent == kRootLocation ? std::string() : parent) + "\\" + leaf;
    if (!EqualsIgnoreCase(renamed, name) && LocationExists(t, renamed)) {
      throw ServiceRefusal{kEmuLocationExists, renamed};
    }
    std::vector<std::string> moved = SubLocations(t, name);
    moved.push_back(name);
    for (const std::string& old_name : moved) {
      const std::string new_name = renamed + old_name.substr(name.size());
      t.Prepare("UPDATE locations SET name = ?2 WHERE name = ?1")
          .Bind(1, old_name)
          .Bind(2, new_name)
          .Run();
      t.Prepare("UPDATE safes SET location = ?2 WHERE location = ?1 COLLATE NOCASE")
          .Bind(1, old_name)
          .Bind(2, new_name)
          .Run();
      t.Prepare("UPDATE groups SET location = ?2 WHERE location = ?1")
          .Bind(1, old_name)
          .Bind(2, new_name)
          .Run();
    }
    AppendLocation(call, t, renamed, &result.reply);
  });
}

