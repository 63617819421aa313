// TSSessSessType: the seams between the transport and the ways a block reaches its vault --
// directly, through a proxy (SOCKS 4, SOCKS 5 with or without user and password, HTTPS CONNECT
// with Basic or NTLM authentication, HTTP), or tunnelled in HTTP requests
// (qelglbl/transport/HttpTunnel.h).
//
// A failed proxied connect leaves the last proxy status and failure text in the block: 0 for a
// SOCKS refusal (401 for a refused SOCKS 5 user and password), the HTTP status of a refused
// CONNECT with the proxy's answer, or a client status (-992 send failed, -994 no answer, -995,
// -996 unknown proxy type, -997 malformed or too long answer, -998 proxy silent, -999 closed).
// The connection layer turns them into its coded messages.
#ifndef QELGLBL_TSSESSSESSTYPE_H_
#define QELGLBL_TSSESSSESSTYPE_H_

#include <sys/socket.h>

#include <cstddef>

#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"

// Connects the non-blocking |socket| to |vaultAddress| (through the block's proxy, when one is in
// use) within the thread's communication time-out. 0 when connected to the vault (or, for an
// HTTP proxy, to the proxy); -1 otherwise, with the last proxy status and failure text in the
// block, the thread's last communication error 501 on a time-out, and the socket error of the
// failure (WSAEINTR for a cancel).
int ConnectThroughProxy(Comm_server_block* block, QelSocket socket, const sockaddr_in* vaultAddress,
                        socklen_t addressLength);
// Without tunnelling: one send of what fits of |length| bytes (MSG_NOSIGNAL); the bytes sent,
// or -1 with the socket error. Tunnelling: the bytes as one POST (or raw, while the context's
// raw-send flag is set); |length|, -1, or a failed HTTP/1.0 reconnect's negated code. May
// replace |*socket| by the block's new socket of the same kind.
int SendTunnelAware(QelSocket* socket, const void* data, int length, int flags,
                    CommSocketContext* ctx);
// Without tunnelling: one receive of at most |size| bytes; the bytes received (0: the peer
// closed), or -1 with the socket error. Tunnelling: body bytes of the responses (0: nothing came
// in time), -1, minus the HTTP status of a refused request, or -997 / -999 (see HttpTunnel.h).
int ReceiveTunnelAware(QelSocket socket, void* buffer, int size, int flags, CommSocketContext* ctx);

#endif  // QELGLBL_TSSESSSESSTYPE_H_
