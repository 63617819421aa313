// Where the system stores live on this platform: a folder per store name, holding one PEM
// certificate per "<name>.pem" file and, for a certificate whose private key the store holds,
// the key beside it as "<name>.key" (PEM, mode 0600, optionally encrypted under the key's PIN).
//
//   current user:  $DORIX_CERTSTORE_DIR/<store>, else $XDG_CONFIG_HOME/dorix/certstores/<store>,
//                  else ~/.config/dorix/certstores/<store>; the folder must be the user's own
//                  with mode 0700.
//   local machine: $DORIX_MACHINE_CERTSTORE_DIR/<store>, else /etc/dorix/certstores/<store>;
//                  owned by root or the user, writable by nobody else.
//
// A store whose folder is missing is empty. A folder that fails its checks is not read.
#ifndef TSPKI_TSPKI_STORE_FOLDERS_H
#define TSPKI_TSPKI_STORE_FOLDERS_H

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

// Sets the folders that hold the stores' folders; null or empty restores the default. For
// tests and installations that keep their stores elsewhere.
void TSPKI_SetStoreFolders(const char* user_folder, const char* machine_folder);

namespace tspki {

using X509Ptr = std::unique_ptr<X509, void (*)(X509*)>;

enum class StoreScope { kUser, kMachine };

// A certificate of a system store, with the key file that would hold its private key.
struct StoreEntry {
  X509Ptr cert{nullptr, X509_free};
  std::string key_path;
  std::string friendly_name;  // the file name without ".pem"
};

// Reads the store |name| of |scope| in file-name order. TSPKI_OK (a missing store gives no
// entries), or -25 for a name that is no plain name or a folder that fails its checks; then
// |refusal|, when given, holds a sentence that names the folder and why it is not used (empty
// for a name that is no plain name).
int ReadSystemStore(StoreScope scope, const char* name, std::vector<StoreEntry>& out_entries,
                    std::string* refusal = nullptr);

// Reads the private key of |entry|: TSPKI_OK with *out_key (the caller's); -3 when the store
// has no usable key for it (none, unsafe file, or a PIN needed and none given); -4 when the
// key file does not open with |pin|.
int LoadStoreKey(StoreScope scope, const StoreEntry& entry, const char* pin, EVP_PKEY** out_key);

}  // namespace tspki

#endif  // TSPKI_TSPKI_STORE_FOLDERS_H
