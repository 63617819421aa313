-- The emulator's vault catalogue (SQLite, "catalogue.db" in the state folder).
--
-- Each block begins with a line "-- schema N" and brings a catalogue of version N - 1 to
-- version N (PRAGMA user_version). VaultCatalogue applies the blocks above the catalogue's
-- version in one transaction, so a catalogue is never left half upgraded. A service that needs
-- more of the vault adds its tables in a new block at the end; a block once released is never
-- edited, since catalogues of that version exist in state folders.
--
-- Names of users, safes, folders and files compare without regard to ASCII case, as the vault
-- compares them. Times are seconds since 1970 (UTC). File contents are files in the folder
-- "contents" beside the catalogue, named in file_versions.content.

-- schema 1
-- Users as the services see them. The logon's password verifiers stay in the file "users".
-- authorizations: the vault-wide rights, as AuthsMask bits (1 users admin, 2 safes admin,
-- 4 stations admin, 8 rules admin, 0x10 file categories admin, 0x20 log auditor, ...).
CREATE TABLE users (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  authorizations INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE safes (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  location TEXT NOT NULL DEFAULT '\',
  delay INTEGER NOT NULL DEFAULT 0,
  log_retention INTEGER NOT NULL DEFAULT 0,
  key_type INTEGER NOT NULL DEFAULT 0,
  flags INTEGER NOT NULL DEFAULT 0,
  max_size INTEGER NOT NULL DEFAULT 0,
  from_hour INTEGER NOT NULL DEFAULT 0,
  to_hour INTEGER NOT NULL DEFAULT 0,
  daily_versions INTEGER NOT NULL DEFAULT 0,
  monthly_versions INTEGER NOT NULL DEFAULT 0,
  yearly_versions INTEGER NOT NULL DEFAULT 0,
  security_level INTEGER NOT NULL DEFAULT 9,
  options INTEGER NOT NULL DEFAULT 0,
  objects_retention INTEGER NOT NULL DEFAULT 0,
  confirmers INTEGER NOT NULL DEFAULT 0,
  request_retention INTEGER NOT NULL DEFAULT 0,
  max_file_size INTEGER NOT NULL DEFAULT 0,
  allowed_file_types TEXT NOT NULL DEFAULT '',
  confirmed_versions_retention INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  last_updated INTEGER NOT NULL
);

-- permissions: the safe permission bits (0x2 retrieve, 0x4 store, 0x8 delete, 0x10 administer,
-- 0x80 manage owners, 0x400 list, 0x8000 create folder, 0x10000 delete folder, 0x100000 view
-- permissions, ...). opened and open_date: the user opened the safe and has not closed it.
CREATE TABLE owners (
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  permissions INTEGER NOT NULL,
  expires INTEGER NOT NULL DEFAULT 0,
  read_only_default INTEGER NOT NULL DEFAULT 0,
  active_from INTEGER NOT NULL DEFAULT 0,
  opened INTEGER NOT NULL DEFAULT 0,
  open_date INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (safe_id, user_id)
);

-- path: the whole path in the safe, "Root" or "Root\Reports".
CREATE TABLE folders (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  path TEXT NOT NULL COLLATE NOCASE,
  created INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  deleted INTEGER NOT NULL DEFAULT 0,
  deleted_by TEXT NOT NULL DEFAULT '',
  UNIQUE (safe_id, path)
);

-- id is the file number. object_type: 0 a file, other values the vault's object types.
CREATE TABLE files (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  object_type INTEGER NOT NULL DEFAULT 0,
  deleted INTEGER NOT NULL DEFAULT 0,
  deleted_by TEXT NOT NULL DEFAULT '',
  locked_by TEXT NOT NULL DEFAULT '',
  lock_date INTEGER NOT NULL DEFAULT 0,
  UNIQUE (folder_id, name)
);

-- Every stored version of a file, from 1 up; the highest is the current one.
CREATE TABLE file_versions (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  version INTEGER NOT NULL,
  size INTEGER NOT NULL,
  created INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT '',
  content TEXT NOT NULL,
  PRIMARY KEY (file_id, version)
);

-- The category values of a file.
CREATE TABLE file_categories (
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  value TEXT NOT NULL,
  PRIMARY KEY (file_id, name)
);

-- The file suffixes the vault takes as free of viruses.
CREATE TABLE virus_safe_suffixes (
  suffix TEXT NOT NULL PRIMARY KEY COLLATE NOCASE,
  kind TEXT NOT NULL DEFAULT '',
  options INTEGER NOT NULL DEFAULT 0
);

-- The file categories a safe defines (type as the request sends it).
CREATE TABLE safe_categories (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  name TEXT NOT NULL COLLATE NOCASE,
  type INTEGER NOT NULL DEFAULT 0,
  required INTEGER NOT NULL DEFAULT 0,
  valid_values TEXT NOT NULL DEFAULT '',
  default_value TEXT NOT NULL DEFAULT '',
  UNIQUE (safe_id, name)
);

-- The events added to safes; id is the event's instance id.
CREATE TABLE safe_events (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  source_id INTEGER NOT NULL,
  type_id INTEGER NOT NULL,
  version INTEGER NOT NULL DEFAULT 0,
  options INTEGER NOT NULL DEFAULT 0,
  data TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  issuer_id INTEGER NOT NULL,
  issuer TEXT NOT NULL
);

-- The users a safe is shared with.
CREATE TABLE safe_shares (
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (safe_id, user_id)
);

-- The notes of safes: the subject, a line feed and the body.
CREATE TABLE safe_notes (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  text TEXT NOT NULL,
  created INTEGER NOT NULL,
  author TEXT NOT NULL
);

-- The audit log entries that clients write. Names are kept as written: an entry outlives the
-- safe and the user it names.
CREATE TABLE audit_log (
  id INTEGER PRIMARY KEY,
  created INTEGER NOT NULL,
  writer TEXT NOT NULL,
  safe_name TEXT NOT NULL DEFAULT '',
  user_name TEXT NOT NULL DEFAULT '',
  file_name TEXT NOT NULL DEFAULT '',
  safe_code INTEGER,
  safe_data TEXT NOT NULL DEFAULT '',
  user_code INTEGER,
  user_data TEXT NOT NULL DEFAULT '',
  external_date INTEGER,
  options INTEGER NOT NULL DEFAULT 0,
  external_id TEXT NOT NULL DEFAULT ''
);

-- Vault-wide settings by name ("FileCategories": "Y" or "N").
CREATE TABLE vault_settings (
  name TEXT NOT NULL PRIMARY KEY,
  value TEXT NOT NULL
);

-- schema 2
-- The vault's groups; members are users of the catalogue. created_by_id is the id of the user
-- that added the group (0: none).
CREATE TABLE groups (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  location TEXT NOT NULL DEFAULT '\' COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  external_name TEXT NOT NULL DEFAULT '',
  options INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT '',
  created_by_id INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE group_members (
  group_id INTEGER NOT NULL REFERENCES groups(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (group_id, user_id)
);

-- The vault's tree of locations by their whole names: "\" is the root, "\Europe\Paris" a
-- location under "\Europe". quota: megabytes the safes of the location may take, -1 no limit.
CREATE TABLE locations (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  quota INTEGER NOT NULL DEFAULT -1,
  options INTEGER NOT NULL DEFAULT 0
);
INSERT INTO locations (name) VALUES ('\');

-- schema 3
-- Network areas and their address ranges. security_level: the area's security level bits.
CREATE TABLE network_areas (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  security_level INTEGER NOT NULL DEFAULT 0,
  options INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE area_addresses (
  area_id INTEGER NOT NULL REFERENCES network_areas(id) ON DELETE CASCADE,
  from_address TEXT NOT NULL,
  to_address TEXT NOT NULL DEFAULT '',
  mask_size INTEGER NOT NULL DEFAULT 0
);

-- The network areas a user trusts (the vault's stations of a truster). expires: the area's
-- expiry as its 32-bit value, 0 none.
CREATE TABLE trusted_areas (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  area_id INTEGER NOT NULL REFERENCES network_areas(id) ON DELETE CASCADE,
  max_violations INTEGER NOT NULL DEFAULT 0,
  violations INTEGER NOT NULL DEFAULT 0,
  active INTEGER NOT NULL DEFAULT 1,
  from_hour INTEGER NOT NULL DEFAULT 0,
  to_hour INTEGER NOT NULL DEFAULT 24,
  expires INTEGER NOT NULL DEFAULT 0,
  auth_type INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (user_id, area_id)
);

-- Directory mappings by name, and the LDAP branches each maps into the vault.
CREATE TABLE ldap_maps (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE
);

CREATE TABLE ldap_branches (
  id INTEGER PRIMARY KEY,
  map_id INTEGER NOT NULL REFERENCES ldap_maps(id) ON DELETE CASCADE,
  directory TEXT NOT NULL,
  branch TEXT NOT NULL,
  query TEXT NOT NULL DEFAULT '',
  group_match TEXT NOT NULL DEFAULT ''
);

-- The vault users made for external directory objects: where each one comes from.
CREATE TABLE external_users (
  user_id INTEGER NOT NULL PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  directory TEXT NOT NULL,
  dn TEXT NOT NULL DEFAULT ''
);

-- schema 4
-- A user's account beside its name and rights, as "AddUser" and "UpdUser" give it: the values
-- the user details answer with. The password never comes here (its verifier is in "users").
-- fingerprint: the certificate's 64 bytes as the client sends them, in hexadecimal.
CREATE TABLE user_accounts (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  location TEXT NOT NULL DEFAULT '\',
  retention INTEGER NOT NULL DEFAULT 0,
  key_file_name TEXT NOT NULL DEFAULT '',
  from_hour INTEGER NOT NULL DEFAULT 0,
  to_hour INTEGER NOT NULL DEFAULT 24,
  expires INTEGER NOT NULL DEFAULT 0,
  auth_type INTEGER NOT NULL DEFAULT 0,
  options INTEGER NOT NULL DEFAULT 0,
  quota INTEGER NOT NULL DEFAULT -1,
  distinguished_name TEXT NOT NULL DEFAULT '',
  fingerprint TEXT NOT NULL DEFAULT '',
  template_query_order INTEGER NOT NULL DEFAULT 0,
  template_options INTEGER NOT NULL DEFAULT 0,
  user_type_id INTEGER NOT NULL DEFAULT 0,
  non_allowed_clients TEXT NOT NULL DEFAULT '',
  application_metadata TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL DEFAULT 0,
  created_by TEXT NOT NULL DEFAULT '',
  creator_id INTEGER NOT NULL DEFAULT 0
);

-- A user's personal texts by the keyword that carries them ("FirstName", "JobPhone", ...).
CREATE TABLE user_personal (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  field TEXT NOT NULL,
  value TEXT NOT NULL,
  PRIMARY KEY (user_id, field)
);

-- A user's SSH public keys; fingerprint: the MD5 digest of the key text, 32 hexadecimal digits.
CREATE TABLE user_ssh_keys (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  fingerprint TEXT NOT NULL,
  public_key TEXT NOT NULL,
  store_type INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);

-- schema 5
-- Requests for confirmation: a user asks to reach a safe or one of its objects, and the safe's
-- supervisors (owners with the supervise permission, 0x20) confirm or reject. object_type:
-- 1 open the safe, 2 retrieve a file, 4 use a password. state: 1 waiting, 2 confirmed,
-- 4 rejected. required: the confirmations that confirm it.
CREATE TABLE requests (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  object_type INTEGER NOT NULL DEFAULT 1,
  file_path TEXT NOT NULL DEFAULT '',
  file_id INTEGER NOT NULL DEFAULT 0,
  reason TEXT NOT NULL DEFAULT '',
  state INTEGER NOT NULL DEFAULT 1,
  required INTEGER NOT NULL DEFAULT 1,
  access_type INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL,
  expires INTEGER NOT NULL DEFAULT 0,
  usable_from INTEGER NOT NULL DEFAULT 0,
  usable_to INTEGER NOT NULL DEFAULT 0
);

-- A supervisor's action on a request: 1 confirmed, 0 rejected.
CREATE TABLE request_actions (
  request_id INTEGER NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  action INTEGER NOT NULL,
  reason TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL,
  PRIMARY KEY (request_id, user_id)
);

-- The requests a supervisor hid from his own lists.
CREATE TABLE request_hidden (
  request_id INTEGER NOT NULL REFERENCES requests(id) ON DELETE CASCADE,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  PRIMARY KEY (request_id, user_id)
);

-- Object-level access rules of a safe: for the user or group |subject|, on the object |object|
-- ("" the safe itself). effect: 1 allow, 0 deny, 2 obligations. options: the "RuleOptions" bits
-- (1 folder, 2 external object, 4 external rule, 8 resource group). attributes: the rule's
-- attribute document as the client sent it. created: microseconds since 1970.
CREATE TABLE object_rules (
  id INTEGER PRIMARY KEY,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  subject TEXT NOT NULL COLLATE NOCASE,
  object TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  effect INTEGER NOT NULL,
  attributes TEXT NOT NULL DEFAULT '',
  options INTEGER NOT NULL DEFAULT 0,
  external_object TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL
);

-- Application secrets kept for a user (owner_id) by entity type, id and table id, as the emulator
-- keeps password objects: data is the secret as the client wrote it.
CREATE TABLE app_secrets (
  id INTEGER PRIMARY KEY,
  owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  entity_type INTEGER NOT NULL,
  asm_id TEXT NOT NULL,
  table_id INTEGER NOT NULL DEFAULT 0,
  type TEXT NOT NULL DEFAULT '',
  version TEXT NOT NULL DEFAULT '',
  accounts TEXT NOT NULL DEFAULT '',
  data TEXT NOT NULL DEFAULT '',
  service_id TEXT NOT NULL DEFAULT '',
  updated INTEGER NOT NULL,
  UNIQUE (owner_id, entity_type, asm_id, table_id)
);

-- Registrations for notifications: user_id wants to hear of processes of process_type on the
-- entity (entity_type; safe, folder and file names, "" for none; entity_name).
CREATE TABLE notification_registrations (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  process_type INTEGER NOT NULL,
  entity_type INTEGER NOT NULL,
  safe_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  folder TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  file_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  entity_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  valid_days INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);

-- Published notifications; id is the notification stamp, which only grows.
CREATE TABLE notifications (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  publisher_id INTEGER NOT NULL,
  publisher TEXT NOT NULL,
  process_type INTEGER NOT NULL,
  process_phase INTEGER NOT NULL DEFAULT 0,
  entity_type INTEGER NOT NULL,
  safe_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  folder TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  file_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  entity_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  data TEXT NOT NULL DEFAULT '',
  options INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);

-- schema 6
-- Backups. A full backup copies the current version of every file of every safe into its pool:
-- the blocks as they were stored, under "backups/<backup id>" beside the catalogue; backup_files
-- lists what each backup holds (folder as "Root\A", size the file's own size, modified the time
-- of the version copied).
CREATE TABLE backups (
  id INTEGER PRIMARY KEY,
  pool TEXT NOT NULL COLLATE NOCASE,
  created INTEGER NOT NULL,
  created_by TEXT NOT NULL DEFAULT ''
);

CREATE TABLE backup_files (
  backup_id INTEGER NOT NULL REFERENCES backups(id) ON DELETE CASCADE,
  safe_name TEXT NOT NULL COLLATE NOCASE,
  folder TEXT NOT NULL COLLATE NOCASE,
  file_name TEXT NOT NULL COLLATE NOCASE,
  object_type INTEGER NOT NULL DEFAULT 0,
  size INTEGER NOT NULL,
  modified INTEGER NOT NULL,
  PRIMARY KEY (backup_id, safe_name, folder, file_name)
);

-- The safes a restore made: a restore puts files into such a safe, and into no other one.
CREATE TABLE restored_safes (
  safe_id INTEGER PRIMARY KEY REFERENCES safes(id) ON DELETE CASCADE,
  restored_by TEXT NOT NULL DEFAULT '',
  created INTEGER NOT NULL
);

-- The changes the disaster-recovery replicas must carry, in the order they were made (id only
-- grows): object_type 0 a user's password (object_name the user), 1 a file or password object
-- (object_name "folder\name" in safe_name). A flush of the binary logs writes the changes a
-- pool has not had yet into a new binary log of the pool (binary_logs.last_change the id of
-- its last change).
CREATE TABLE replication_journal (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  object_type INTEGER NOT NULL,
  safe_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  object_name TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  changed INTEGER NOT NULL
);

CREATE TABLE binary_logs (
  id INTEGER PRIMARY KEY,
  pool TEXT NOT NULL COLLATE NOCASE,
  name TEXT NOT NULL,
  first_change INTEGER NOT NULL,
  last_change INTEGER NOT NULL,
  newest_time INTEGER NOT NULL,
  size INTEGER NOT NULL,
  flushed INTEGER NOT NULL
);

-- The disaster-recovery replicas the vault's objects must reach. A replica that is up holds
-- every change; one that lags holds the changes up to replicated_through (the journal's id
-- when it began to lag).
CREATE TABLE dr_replicas (
  name TEXT PRIMARY KEY COLLATE NOCASE,
  lagging INTEGER NOT NULL DEFAULT 0,
  replicated_through INTEGER NOT NULL DEFAULT 0
);

-- schema 7
-- The LDAP configuration: the directories the vault reaches (usage: the iDirUsage bits a
-- request's DirectoryUsageFilter selects by), the hosts of each in the order they are tried,
-- and the attribute profiles directories name.
CREATE TABLE ldap_directories (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  description TEXT NOT NULL DEFAULT '',
  profile TEXT NOT NULL DEFAULT '',
  usage INTEGER NOT NULL DEFAULT 1,
  query_order INTEGER NOT NULL DEFAULT 0,
  base_context TEXT NOT NULL DEFAULT '',
  groups_base_context TEXT NOT NULL DEFAULT '',
  ssl INTEGER NOT NULL DEFAULT 0,
  domain TEXT NOT NULL DEFAULT '',
  bind_user TEXT NOT NULL DEFAULT ''
);

CREATE TABLE ldap_hosts (
  id INTEGER PRIMARY KEY,
  directory_id INTEGER NOT NULL REFERENCES ldap_directories(id) ON DELETE CASCADE,
  host TEXT NOT NULL,
  port INTEGER NOT NULL DEFAULT 389,
  ssl INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE ldap_profiles (
  id INTEGER PRIMARY KEY,
  name TEXT NOT NULL UNIQUE COLLATE NOCASE,
  logon_name_attr TEXT NOT NULL DEFAULT '',
  mail_attr TEXT NOT NULL DEFAULT ''
);

-- A directory mapping is also a mapping rule: the order in which the rules are tried on a user
-- of the directory, and its options.
ALTER TABLE ldap_maps ADD COLUMN query_order INTEGER NOT NULL DEFAULT 0;
ALTER TABLE ldap_maps ADD COLUMN options INTEGER NOT NULL DEFAULT 0;

-- The accounts the vault provisions for its users on target machines: one per user and file
-- (the file, by its number in the safe, describes the machine); groups: the assigned groups,
-- separated by commas. The tasks wait for the machine's side (task_type 1 create, 2 update);
-- retries counts the recalculations that found a task still open.
CREATE TABLE provisioned_users (
  id INTEGER PRIMARY KEY,
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  file_number INTEGER NOT NULL,
  unix_id INTEGER NOT NULL DEFAULT 0,
  state INTEGER NOT NULL DEFAULT 0,
  options INTEGER NOT NULL DEFAULT 0,
  additional_data TEXT NOT NULL DEFAULT '',
  groups TEXT NOT NULL DEFAULT '',
  UNIQUE (user_id, safe_id, file_number)
);

CREATE TABLE provisioning_tasks (
  id INTEGER PRIMARY KEY,
  provisioned_id INTEGER NOT NULL REFERENCES provisioned_users(id) ON DELETE CASCADE,
  task_type INTEGER NOT NULL,
  retries INTEGER NOT NULL DEFAULT 0,
  created INTEGER NOT NULL
);

-- The provisioning configuration: data_type 1 a number, 2 a text.
CREATE TABLE provisioning_config (
  parameter TEXT PRIMARY KEY COLLATE NOCASE,
  data_type INTEGER NOT NULL,
  numeric_value INTEGER NOT NULL DEFAULT 0,
  literal_value TEXT NOT NULL DEFAULT ''
);

-- The vault's configuration values by tenant ('' the vault's own) and key. A key of the form
-- "LDAP\<directory>\Hosts" lists the hosts ("address:port", comma-separated) of a directory
-- that a configuration run tests.
CREATE TABLE vault_configuration (
  tenant TEXT NOT NULL DEFAULT '' COLLATE NOCASE,
  key TEXT NOT NULL COLLATE NOCASE,
  value TEXT NOT NULL DEFAULT '',
  PRIMARY KEY (tenant, key)
);

-- The key cache: the domain keys the vault holds, by domain and cache. key_version counts the
-- refreshes of a domain's key of one type.
CREATE TABLE key_cache (
  domain TEXT NOT NULL COLLATE NOCASE,
  cache_id TEXT NOT NULL DEFAULT '',
  key_type INTEGER NOT NULL,
  key_version INTEGER NOT NULL,
  created INTEGER NOT NULL,
  PRIMARY KEY (domain, cache_id, key_type)
);

-- The Unix identities of users: one uid per user, never two users with one uid.
CREATE TABLE user_unix_ids (
  user_id INTEGER PRIMARY KEY REFERENCES users(id) ON DELETE CASCADE,
  uid INTEGER NOT NULL UNIQUE
);

-- schema 8
-- The folders a user marks as preferred in a safe (a path as folders.path holds it).
CREATE TABLE preferred_folders (
  user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  safe_id INTEGER NOT NULL REFERENCES safes(id) ON DELETE CASCADE,
  path TEXT NOT NULL COLLATE NOCASE,
  PRIMARY KEY (user_id, safe_id, path)
);

-- The CIFS attributes a file-system gateway set on a file (none: 0).
CREATE TABLE file_cifs_attributes (
  file_id INTEGER PRIMARY KEY REFERENCES files(id) ON DELETE CASCADE,
  attributes INTEGER NOT NULL
);

-- The byte ranges of files that file-system gateways hold locked for users, with the gateway
-- lock type they were taken with.
CREATE TABLE gateway_locks (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  user_name TEXT NOT NULL COLLATE NOCASE,
  lock_begin INTEGER NOT NULL,
  lock_end INTEGER NOT NULL,
  lock_type INTEGER NOT NULL DEFAULT 0
);

-- The account metadata of an object: its values by metadata type, in the order added.
CREATE TABLE account_metadata (
  id INTEGER PRIMARY KEY,
  file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
  type_name TEXT NOT NULL COLLATE NOCASE,
  value TEXT NOT NULL,
  UNIQUE (file_id, type_name, value)
);

-- The risk scores that risk analysis reported for sessions, by session UUID.
CREATE TABLE session_risk_scores (
  session_uuid TEXT PRIMARY KEY COLLATE NOCASE,
  risk_score INTEGER NOT NULL,
  incident_details TEXT NOT NULL DEFAULT '',
  reported_by TEXT NOT NULL DEFAULT '',
  reported INTEGER NOT NULL
);

-- schema 9
-- A safe's files by the safe: the safes lists sum the versions of each listed safe.
CREATE INDEX files_by_safe ON files(safe_id);

-- schema 10
-- access_marks: the access marks a safe shows on files by default (0x4 new, 0x1 updated, 0x2
-- viewed files), as "AddSafe" and "UpdSafe" send them in FlagsMask.
ALTER TABLE safes ADD COLUMN access_marks INTEGER NOT NULL DEFAULT 0;

-- schema 11
-- password_verifier: of a safe keyed by a password (key types 2 and 3), the salted PBKDF2
-- verifier of the password that "AddSafe" sent in KeyFileName (emulator/services/
-- SafePassword.h); never the password itself. Empty for every other safe.
ALTER TABLE safes ADD COLUMN password_verifier TEXT NOT NULL DEFAULT '';
