// Data protection of secrets, in place of the platform's CryptProtectData:
// AES-256-GCM under a key file. User scope: a per-user key (mode 0600 in a
// folder of mode 0700, created on first use). Machine scope: a machine key
// owned by root (or by the caller) and readable by the machine's users, so
// any user of the machine can open machine-scope blobs. The optional entropy
// and the machine id are bound as associated data, so a blob fails to open
// with other entropy, another key (user) or on another machine.
//
//   unsigned char* blob = nullptr; uint32_t blob_len = 0;
//   if (!nbos_protect_data(secret, secret_len, entropy, entropy_len, 0, &blob, &blob_len)) ...
//   ...
//   nbos_local_free(blob);
//
// Key folders: nbos_set_data_protection_paths, else the environment
// variables DORIX_USER_KEY_DIR / DORIX_MACHINE_KEY_DIR, else
// $XDG_CONFIG_HOME/dorix (or ~/.config/dorix) and /etc/dorix. The machine id:
// /etc/machine-id, else /var/lib/dbus/machine-id; no environment variable
// moves it, since the binding to it is what keeps a copied blob from opening
// on another machine.
#pragma once

#include <cstdint>

// Blob layout, all integers little-endian:
//   magic "NBDP" (4) | version 1 (1) | scope 0 user / 1 machine (1)
//   | nonce (12) | tag (16) | ciphertext (as long as the data)
inline constexpr uint32_t kNbosProtectHeaderLen = 4 + 1 + 1 + 12 + 16;

// Protects `data`. 1 with `*out_blob` (released with nbos_local_free) and its
// length; 0 on failure (errno set where it tells why). `entropy` may be null
// when `entropy_len` is 0.
int nbos_protect_data(const void* data, uint32_t data_len, const void* entropy,
                      uint32_t entropy_len, int machine_scope, unsigned char** out_blob,
                      uint32_t* out_blob_len);

// Opens a blob of nbos_protect_data. 1 with the plain data in `*out_data`
// (released with nbos_local_free, which wipes it) and its length; 0 on
// failure: wrong scope, entropy, key or machine, or a changed byte. A missing
// key file fails (ENOENT) and is never created here.
int nbos_unprotect_data(const void* blob, uint32_t blob_len, const void* entropy,
                        uint32_t entropy_len, int machine_scope, unsigned char** out_data,
                        uint32_t* out_data_len);

// Wipes and releases a block returned by the two functions above; null is
// allowed.
void nbos_local_free(void* block);

// Why the calling thread's last nbos_protect_data or nbos_unprotect_data failed, in words for
// the user, when errno alone cannot tell it (the machine id is missing or cannot be read); ""
// otherwise.
const char* nbos_data_protection_failure_reason();

// Sets where the key files and the machine id are found; null (or empty)
// restores that path's default. For tests and installations that keep their
// keys elsewhere.
void nbos_set_data_protection_paths(const char* user_key_folder, const char* machine_key_folder,
                                    const char* machine_id_file);
