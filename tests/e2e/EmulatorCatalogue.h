// The emulator's catalogue, opened beside a running emulator program from its state folder, for
// tests that read what the vault holds or change it behind the client's back.
#ifndef TESTS_E2E_EMULATORCATALOGUE_H_
#define TESTS_E2E_EMULATORCATALOGUE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "emulator/process/VaultCatalogue.h"

// Runs |read| in a read transaction of the catalogue in |state_dir|.
inline void ReadEmulatorCatalogue(const std::string& state_dir,
                                  const std::function<void(CatalogueTransaction&)>& read) {
  VaultCatalogue vault;
  std::string why;
  ASSERT_TRUE(vault.Open(state_dir, &why)) << why;
  vault.TransactRead(read);
}

// Runs |change| in a write transaction of the catalogue in |state_dir|.
inline void ChangeEmulatorCatalogue(const std::string& state_dir,
                                    const std::function<void(CatalogueTransaction&)>& change) {
  VaultCatalogue vault;
  std::string why;
  ASSERT_TRUE(vault.Open(state_dir, &why)) << why;
  vault.Transact(change);
}

#endif  // TESTS_E2E_EMULATORCATALOGUE_H_
