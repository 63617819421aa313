// NBVaultProtocol: root of the protocol value classes, and the layer's one-time start.
//
//   NBVaultProtocol::Init(NBVaultProtocol::kClientMode);   // once, at the layer's start-up
//
// Before the start every record operation that reads or writes fails with "GXRPT001E"; the
// decoding operations work only in client mode (this program is always the client). The flags
// are plain process-wide bytes: the start runs on one thread before any record is used, and
// later readers need no lock.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOL_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOL_H_

class NBVaultProtocol {
 public:
  static constexpr int kClientMode = 0;
  static constexpr int kServerMode = 1;

  virtual ~NBVaultProtocol();

  // Sets the modes (client for 0, server for 1, neither for any other value), logs "GXRPT010I"
  // with "Server" or "Client" and mask 8 through NBVaultProtocolLogger, then marks the layer as
  // initialised. May run again; each run sets the modes again and logs again. Does not fail.
  static void Init(int mode);

  static bool IsInitialized();
  static bool IsClientMode();
  static bool IsServerMode();
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVAULTPROTOCOL_H_
