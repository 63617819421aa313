// The provisioning of the vault's users on target machines, answered from the vault catalogue:
// the accounts (one per user and machine file), the tasks they leave for the machines' side,
// the groups assigned to an account, and the provisioning configuration. Every one asks for the
// users-admin right. emulator/README.md says what each one answers.
#include <algorithm>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

constexpr int64_t kTaskCreate = 1;
constexpr int64_t kTaskUpdate = 2;
constexpr int64_t kConfigNumber = 1;
constexpr int64_t kConfigText = 2;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

void RequireUsersAdmin(const CatalogueCaller& me) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "administer the provisioning of users"};
  }
}

// What names one account in a request: the user, the safe and the file number.
struct AccountKey {
  int64_t user_id = 0;
  CatalogueSafe safe;
  int64_t file_number = 0;
  std::string text;  // "user/safe/number", for the refusals
};

AccountKey RequireAccountKey(CatalogueTransaction& t, const ServiceCall& call) {
  AccountKey key;
  const std::string user = RequestText(call, "UserName");
  key.user_id = RequireUser(t, user);
  key.safe = RequireSafe(t, RequestText(call, "SafeName"));
  key.file_number = RequestNumber(call, "FileNumber");
  key.text = user + "/" + key.safe.name + "/" + std::to_string(key.file_number);
  return key;
}

// The account's id, or 0.
int64_t FindAccount(CatalogueTransaction& t, const AccountKey& key) {
  CatalogueStatement q = t.Prepare(
      "SELECT id FROM provisioned_users WHERE user_id = ?1 AND safe_id = ?2 AND file_number = ?3");
  q.Bind(1, key.user_id).Bind(2, key.safe.id).Bind(3, key.file_number);
  return q.Step() ? q.Int(0) : 0;
}

// The account |id| as record 93; |existing_unix_id| is the Unix id the user had before.
void AppendAccount(CatalogueTransaction& t, int64_t id, int64_t existing_unix_id,
                   const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT u.name, p.file_number, s.name, p.unix_id FROM provisioned_users p "
      "JOIN users u ON u.id = p.user_id JOIN safes s ON s.id = p.safe_id WHERE p.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  ProvisionedUserDetailsOutputNG account;
  account.m_UserName.Value().AssignUTF8(q.Text(0).c_str());
  account.m_i64FileNumber.SetValue(static_cast<int32_t>(q.Int(1)));
  account.m_SafeName.Value().AssignUTF8(q.Text(2).c_str());
  account.m_i64ProvisionUnixID.SetValue(q.Int(3));
  account.m_i64ExistingUnixID.SetValue(existing_unix_id);
  AppendReplyRecord(account, call.version, reply);
}

void QueueTask(CatalogueTransaction& t, int64_t account, int64_t type) {
  t.Prepare(
       "INSERT INTO provisioning_tasks (provisioned_id, task_type, created) VALUES (?1, ?2, ?3)")
      .Bind(1, account)
      .Bind(2, type)
      .Bind(3, Now())
      .Run();
}

// The file the account names, in its safe: its category values describe the machine.
void AppendMachineCategories(CatalogueTransaction& t, int64_t safe_id, int64_t file_number,
                             const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT c.name, c.value FROM file_categories c JOIN files f ON f.id = c.file_id "
      "WHERE f.id = ?1 AND f.safe_id = ?2 ORDER BY c.name");
  q.Bind(1, file_number).Bind(2, safe_id);
  while (q.Step()) {
    FileCategoryOutputNG category;
    category.m_Name.Value().AssignUTF8(q.Text(0).c_str());
    category.m_Value.Value().AssignUTF8(q.Text(1).c_str());
    AppendReplyRecord(category, call.version, reply);
  }
}

}  // namespace

// Adds the account or updates it; either leaves a task for the machine (create or update). The
// answer carries the account and the Unix id the user had before (of this account, else of
// another account of the user, else 0).
void HandleAddUpdateProvisionedUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const AccountKey key = RequireAccountKey(t, call);
    int64_t account = FindAccount(t, key);
    CatalogueStatement before = t.Prepare(
        "SELECT unix_id FROM provisioned_users WHERE user_id = ?1 "
        "ORDER BY id = ?2 DESC, id LIMIT 1");
    before.Bind(1, key.user_id).Bind(2, account);
    const int64_t existing = before.Step() ? before.Int(0) : 0;
    const bool added = account == 0;
    if (added) {
      t.Prepare("INSERT INTO provisioned_users (user_id, safe_id, file_number) VALUES (?1, ?2, ?3)")
          .Bind(1, key.user_id)
          .Bind(2, key.safe.id)
          .Bind(3, key.file_number)
          .Run();
      account = t.LastInsertId();
    }
    t.Prepare(
         "UPDATE provisioned_users SET unix_id = ?2, state = ?3, options = ?4, "
         "additional_data = ?5, groups = ?6 WHERE id = ?1")
        .Bind(1, account)
        .Bind(2, RequestNumber(call, "ProvisionUnixID"))
        .Bind(3, RequestNumber(call, "ProvisionState"))
        .Bind(4, RequestNumber(call, "ProvisionOptions"))
        .Bind(5, RequestText(call, "ProvisionAdditionalData"))
        .Bind(6, RequestText(call, "AssignedGroupsList"))
        .Run();
    QueueTask(t, account, added ? kTaskCreate : kTaskUpdate);
    AppendAccount(t, account, existing, call, &result.reply);
  });
}

// The open tasks of a type (0: every type), oldest first: each as record 95, its account (93)
// and the machine file's category values (41). A positive RetentionThresholdMinutes first drops
// the tasks older than that; RunRecalc "Y" counts one more retry on every task listed.
void HandleGetProvisionedUserTasks(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const int64_t type = RequestNumber(call, "TaskType");
    const int64_t retention = RequestNumber(call, "RetentionThresholdMinutes");
    if (retention > 0) {
      t.Prepare("DELETE FROM provisioning_tasks WHERE created < ?1")
          .Bind(1, Now() - retention * 60)
          .Run();
    }
    if (RequestYes(call, "RunRecalc")) {
      t.Prepare(
           "UPDATE provisioning_tasks SET retries = retries + 1 WHERE ?1 = 0 OR task_type = ?1")
          .Bind(1, type)
          .Run();
    }
    CatalogueStatement q = t.Prepare(
        "SELECT k.task_type, k.retries, k.created, k.provisioned_id, p.safe_id, p.file_number "
        "FROM provisioning_tasks k JOIN provisioned_users p ON p.id = k.provisioned_id "
        "WHERE ?1 = 0 OR k.task_type = ?1 ORDER BY k.id");
    q.Bind(1, type);
    while (q.Step()) {
      ProvisionedUserTaskDetailsExOutputNG task;
      task.m_iTaskType.SetValue(static_cast<int32_t>(q.Int(0)));
      task.m_iTaskRetries.SetValue(static_cast<int32_t>(q.Int(1)));
      task.m_TaskTimeStamp.SetValue(static_cast<int32_t>(q.Int(2)));
      AppendReplyRecord(task, call.version, &result.reply);
      AppendAccount(t, q.Int(3), 0, call, &result.reply);
      AppendMachineCategories(t, q.Int(4), q.Int(5), call, &result.reply);
    }
  });
}

// The machine's side reports a task of an account done: the task goes; status 0. An account
// without an open task of that type is refused.
void HandleProvisionedUserTaskOperation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const int64_t user = RequestNumber(call, "UserID");
    const int64_t safe = RequestNumber(call, "SafeId");
    const int64_t file = RequestNumber(call, "FileNumber");
    const int64_t type = RequestNumber(call, "TaskType");
    CatalogueStatement q = t.Prepare(
        "SELECT k.id FROM provisioning_tasks k JOIN provisioned_users p ON p.id = k.provisioned_id "
        "WHERE p.user_id = ?1 AND p.safe_id = ?2 AND p.file_number = ?3 AND k.task_type = ?4 "
        "ORDER BY k.id LIMIT 1");
    q.Bind(1, user).Bind(2, safe).Bind(3, file).Bind(4, type);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuUnknownProvisioning, "user " + std::to_string(user) + "/safe " +
                                                        std::to_string(safe) + "/file " +
                                                        std::to_string(file) + " (task type " +
                                                        std::to_string(type) + ")"};
    }
    t.Prepare("DELETE FROM provisioning_tasks WHERE id = ?1").Bind(1, q.Int(0)).Run();
    ProvisionedUserTaskDetailsOutputNG done;
    done.m_i64StatusCode.SetValue(0);
    AppendReplyRecord(done, call.version, &result.reply);
  });
}

// The groups assigned to the account, one record 98 each, in the order they were given (blanks
// around a name dropped, empty names left out).
void HandleGetProvisionedUserGroups(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const AccountKey key = RequireAccountKey(t, call);
    const int64_t account = FindAccount(t, key);
    if (account == 0) {
      throw ServiceRefusal{kEmuUnknownProvisioning, key.text};
    }
    CatalogueStatement q = t.Prepare("SELECT groups FROM provisioned_users WHERE id = ?1");
    q.Bind(1, account);
    q.Step();
    const std::string groups = q.Text(0);
    size_t from = 0;
    while (from <= groups.size()) {
      const size_t comma = std::min(groups.find(',', from), groups.size());
      std::string name = groups.substr(from, comma - from);
      name.erase(0, name.find_first_not_of(' '));
      name.erase(name.find_last_not_of(' ') + 1);
      if (!name.empty()) {
        ProvisionedUserGroupDetailsOutputNG group;
        group.m_i18nGroupName.Value().AssignUTF8(name.c_str());
        AppendReplyRecord(group, call.version, &result.reply);
      }
      from = comma + 1;
    }
  });
}

void HandleGetUserProvisioningConfiguration(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string parameter = RequestText(call, "ConfigParameter");
    CatalogueStatement q = t.Prepare(
        "SELECT parameter, data_type, numeric_value, literal_value FROM provisioning_config "
        "WHERE parameter = ?1");
    q.Bind(1, parameter);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuUnknownProvisioningParameter, parameter};
    }
    UserProvisioningConfigurationDetailsOutputNG config;
    config.m_ConfigParameter.Value().AssignUTF8(q.Text(0).c_str());
    config.m_ConfigDataType.SetValue(static_cast<int32_t>(q.Int(1)));
    config.m_NumericValue.SetValue(q.Int(2));
    config.m_LiteralValue.Value().AssignUTF8(q.Text(3).c_str());
    AppendReplyRecord(config, call.version, &result.reply);
  });
}

// Sets one parameter: a number (data type 1) or a text (2); an empty name or another data type
// is refused.
void HandleSetUserProvisioningConfiguration(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string parameter = RequestText(call, "ConfigParameter");
    const int64_t type = RequestNumber(call, "ConfigDataType");
    if (parameter.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "ConfigParameter"};
    }
    if (type != kConfigNumber && type != kConfigText) {
      throw ServiceRefusal{kEmuBadParameter, "ConfigDataType"};
    }
    t.Prepare(
         "INSERT INTO provisioning_config (parameter, data_type, numeric_value, literal_value) "
         "VALUES (?1, ?2, ?3, ?4) ON CONFLICT (parameter) DO UPDATE SET data_type = ?2, "
         "numeric_value = ?3, literal_value = ?4")
        .Bind(1, parameter)
        .Bind(2, type)
        .Bind(3, type == kConfigNumber ? RequestNumber(call, "NumericValue") : 0)
        .Bind(4, type == kConfigText ? RequestText(call, "LiteralValue") : std::string())
        .Run();
  });
}

// ProvisioningData names a vault user: the vault provisions it again on every machine it has an
// account on (a create task each). A user without accounts is refused.
void HandleAutoProvisionOperation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string user = RequestText(call, "ProvisioningData");
    const int64_t user_id = RequireUser(t, user);
    CatalogueStatement q = t.Prepare("SELECT id FROM provisioned_users WHERE user_id = ?1");
    q.Bind(1, user_id);
    std::vector<int64_t> accounts;
    while (q.Step()) {
      accounts.push_back(q.Int(0));
    }
    if (accounts.empty()) {
      throw ServiceRefusal{kEmuUnknownProvisioning, user};
    }
    for (int64_t account : accounts) {
      QueueTask(t, account, kTaskCreate);
    }
  });
}
