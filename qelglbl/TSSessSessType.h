// TSSessSessType: the seams between the transport and the ways a block reaches its vault --
// directly, through a proxy, or tunnelled in HTTP requests.
//
// This build connects and moves bytes directly. A block that asks for a proxy fails its connect
// with the last proxy status -996 and a failure text that says proxies are not available; a
// tunnelling block (bHttpTunnel) fails its sends and receives unless the context's raw-send flag
// is set. The connection layer reports both with its ordinary coded messages.
#ifndef QELGLBL_TSSESSSESSTYPE_H_
#define QELGLBL_TSSESSSESSTYPE_H_

#include <sys/socket.h>

#include <cstddef>

#include "qelglbl/Comm_server_block.h"
#include "qelglbl/TSSessTcputil.h"

// Connects the non-blocking |socket| to |vaultAddress| and waits (sliced, cancellable) until it
// is writable for the thread's communication time-out. 0 when connected; -1 otherwise, with the
// last proxy status and failure text in the block, the thread's last communication error 501 on
// a time-out, and the socket error of the failure (WSAEINTR for a cancel).
int ConnectThroughProxy(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddress,
                        socklen_t addressLength);
// Sends what it can of |length| bytes (one send, MSG_NOSIGNAL). The bytes sent, or -1 with the
// socket error.
int SendTunnelAware(QelSocket* socket, const void* data, int length, int flags,
                    CommSocketContext* ctx);
// One receive of at most |size| bytes. The bytes received (0: the peer closed), or -1 with the
// socket error.
int ReceiveTunnelAware(QelSocket socket, void* buffer, int size, int flags, CommSocketContext* ctx);

// The last proxy status that a proxied connect leaves in this build.
inline constexpr int kProxyStatusUnsupported = -996;

#endif  // QELGLBL_TSSESSSESSTYPE_H_
