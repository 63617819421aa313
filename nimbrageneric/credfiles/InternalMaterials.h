// The materials whose value the system finds by itself: the running program's path, the host
// name and address, the current user, a random salt, and the machine and disk identities.
//
//   SecretFileMaterialsBuilder builder;   // adds these as the file's flags select them
//   InternalMaterialSources fake;          // tests: another user, host, program, machine
//   fake.user_name = [](char* out, size_t size) {
//     return std::snprintf(out, size, "corp\\bob") < static_cast<int>(size) ? 1 : 0;
//   };
//   fake.identity.machine_id_file = "/tmp/test/machine-id";
//   InternalMaterial::SetSourcesForTesting(&fake);   // every query must then be set
//   ...
//   InternalMaterial::SetSourcesForTesting(nullptr);   // the real machine again
//
// A failing lookup leaves the value empty, logs the material's name and status (never a
// value) and fails GetValue. Every temporary character buffer is wiped before returning.
#ifndef NIMBRAGENERIC_INTERNALMATERIALS_H_
#define NIMBRAGENERIC_INTERNALMATERIALS_H_

#include <cstddef>
#include <functional>

#include "nimbrageneric/credfiles/IMaterial.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "platform/TsosIdentitySources.h"

// Where the internal materials look their values up. The defaults are the nbos_ queries and
// the operating-system layer's identity files of the real machine. Each query fills a buffer
// of the given size with a zero-terminated text and returns non-zero on success.
struct InternalMaterialSources {
  using Query = std::function<int(char* out, size_t size)>;
  Query exe_path;   // the running program's full path
  Query host_name;  // the local host name
  Query local_ip;   // the first IPv4 address, dotted
  Query user_name;  // "domain\user", lower case
  TsosIdentitySources identity;
};

class InternalMaterial : public IMaterial {
 public:
  // Identity kinds of QueryIdentity.
  static constexpr int kMachineIdentity = 0;
  static constexpr int kDiskIdentity = 1;

  // Fills |out_value| through FetchValue; on failure wipes it, logs the name and status and
  // returns the status.
  int GetValue(destructablestring& out_value) override;

  // Replaces the lookups process-wide (null restores the real ones). Not thread-safe: set it
  // before materials are used. The object must outlive its use.
  static void SetSourcesForTesting(const InternalMaterialSources* sources);

  // Why the thread's last machine or disk identity lookup failed, in words a user can act on
  // (what is missing, and where); "" when none failed since the last ClearFailureReason.
  static const char* FailureReason();
  static void ClearFailureReason();

 protected:
  // The source-specific lookup; 0 or a non-zero status.
  virtual int FetchValue(destructablestring& out_value) = 0;
  // The operating-system layer's identity of |kind|. A query that succeeds with an empty text
  // counts as success and leaves |out_value| empty.
  virtual int QueryIdentity(int kind, destructablestring& out_value);

  static const InternalMaterialSources& Sources();
  // Runs |query| into a wiped buffer of |size| and copies the text, lower-cased when
  // |lower_case|. 0, or -1 when the query fails.
  static int RunQuery(const InternalMaterialSources::Query& query, size_t size, bool lower_case,
                      destructablestring& out_value);
};

// The running program's full path, lower-cased.
class AppPathMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("AppPath"); }

 protected:
  int FetchValue(destructablestring& out_value) override;
};

// The local host name, lower-cased.
class ClientHostnameMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("ClientHostname"); }

 protected:
  int FetchValue(destructablestring& out_value) override;
};

// The local host's first IPv4 address, as dotted text.
class ClientIPMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("ClientIP"); }

 protected:
  int FetchValue(destructablestring& out_value) override;
};

// The current user, "domain\user" in lower case.
class OSUserMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("OSUsername"); }

 protected:
  int FetchValue(destructablestring& out_value) override;
};

// 64 random bytes as 128 upper-case hexadecimal characters: a new salt.
class RandomMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override {
    return destructablestring("AdditionalInformation");
  }

 protected:
  int FetchValue(destructablestring& out_value) override;
};

// The machine identity of the operating-system layer.
class MachineMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("MachineGUID"); }

 protected:
  int FetchValue(destructablestring& out_value) override {
    return QueryIdentity(kMachineIdentity, out_value);
  }
};

// The disk identity of the operating-system layer.
class DiskMaterial : public InternalMaterial {
 public:
  destructablestring GetName() const override { return destructablestring("DiskSignature"); }

 protected:
  int FetchValue(destructablestring& out_value) override {
    return QueryIdentity(kDiskIdentity, out_value);
  }
};

#endif  // NIMBRAGENERIC_INTERNALMATERIALS_H_
