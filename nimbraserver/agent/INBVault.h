// INBVault: the session-less vault operations that the client bridge forwards in process to the
// vault registry (CNBSVaultMgr): define a vault, read its details, its addresses or its
// communication-error state, read a vault parameter file without defining anything, replace a
// vault's address.
//
// Each returns 0 on success or the number of the coded message it leaves in the thread's
// CNBGError: negative for errors, the positive number of NBSVM005W when a vault of the name
// already exists. None throws.
#ifndef NIMBRASERVER_AGENT_INBVAULT_H_
#define NIMBRASERVER_AGENT_INBVAULT_H_

#include "records/SNBGIpAddressesList.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGVaultRecords.h"

class INBVault {
 public:
  virtual ~INBVault() = default;

  // "DEFINE": the definition and its one address.
  [[nodiscard]] virtual int AddVault(const SNBGAddVaultParms& parms,
                                     SNBGSessionTransactionGenericResult& result) = 0;
  [[nodiscard]] virtual int GetVaultDetails(const SNBGGetVaultDetailsParms& parms,
                                            SNBGVaultDetails& out_details) = 0;
  // Appends copies of the vault's addresses, which the list then owns.
  [[nodiscard]] virtual int GetVaultAddresses(const SNBGGetVaultDetailsParms& parms,
                                              SNBGIpAddressesList& out_list) = 0;
  [[nodiscard]] virtual int GetVaultActiveAddress(const SNBGGetVaultDetailsParms& parms,
                                                  SNBGVaultActiveAddress& out_address) = 0;
  // Reads a vault parameter file into a temporary definition; nothing is registered.
  [[nodiscard]] virtual int GetVaultFromConfFile(const SNBGGetVaultFromConfFileParms& parms,
                                                 SNBGVaultDetails& out_details) = 0;
  [[nodiscard]] virtual int GetVaultCommunicationError(
      const SNBGGetVaultDetailsParms& parms, SNBGVaultCommunicationErrorOutput& out_state) = 0;
  // Replaces the only address of the vault parms.VaultDetails.VaultName by parms.Address.
  [[nodiscard]] virtual int SetVaultAddresses(const SNBGAddVaultParms& parms,
                                              SNBGSessionTransactionGenericResult& result) = 0;
};

#endif  // NIMBRASERVER_AGENT_INBVAULT_H_
