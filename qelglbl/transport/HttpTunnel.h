// HttpTunnel: the vault protocol carried in HTTP requests, for a vault behind a firewall or an
// HTTP proxy. Every protocol write of a tunnelling block (bHttpTunnel 1) becomes the body of a
// POST; every read first takes off the header of the HTTP response that carries the bytes.
//
//   SendTunnelAware(&block->hControlSocket, bytes, n, 0, &ctx);   // one POST, n body bytes
//   ReceiveTunnelAware(block->hControlSocket, buffer, size, 0, &ctx);
//
// A response is framed by its Content-Length or its chunked coding, so the reader knows where
// one response ends and the next header begins; a response that gives neither is read as the
// body until the next status line. Every header is bounded (kTunnelMaxResponseHeader), every
// chunk size too (kTunnelMaxChunkSize); a response that breaks a bound, a closed connection in
// the middle of a response and a malformed header end the read with -997 or -999 and the
// proxy failure text in the block, which the transport reports as QELCM087E. A response status
// other than 100 and 200 is returned as minus the status, with the header in the block.
#ifndef QELGLBL_HTTPTUNNEL_H_
#define QELGLBL_HTTPTUNNEL_H_

#include <sys/select.h>

#include <cstddef>
#include <cstdint>

#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"

// TunnelReadState::iMode values.
enum : int32_t {
  kTunnelReadHeader = 0,  // a response header (or, without one, plain body bytes) comes next
  kTunnelReadLength = 1,  // iRemaining body bytes of a Content-Length response
  kTunnelReadChunk = 2,   // iRemaining bytes of the current chunk (0: a chunk-size line next)
};

// Room a wrapped request has for its header, beside the body.
inline constexpr size_t kTunnelHeaderReserve = 1279;
// The largest response header taken.
inline constexpr size_t kTunnelMaxResponseHeader = 8192;
// The largest chunk announced.
inline constexpr int64_t kTunnelMaxChunkSize = 64 << 20;
// The last proxy statuses of a tunnel read that failed on the response itself.
inline constexpr int kTunnelStatusMalformed = -997;
inline constexpr int kTunnelStatusClosed = -999;
// Added to a failure of the keep-alive form that a web server which spreads one connection's
// requests over several would cause.
inline constexpr char kTunnelKeepAliveHint[] =
    " (behind a web server that spreads requests, the tunnel needs USEONLYHTTP1=YES)";

// True when |block| tunnels in the keep-alive form straight to the vault's web side (no HTTP
// proxy between): its vault connection is its TCP connection, which a web server that spreads
// one connection's requests over several breaks.
bool TunnelsKeepAliveToWebSide(const Comm_server_block* block);
// Adds kTunnelKeepAliveHint to the failure |text| (|size| bytes of room), before its last line
// end if it has one.
void AddKeepAliveHint(char* text, size_t size);

// Builds the POST request for the control socket (|kind| 1) or the data socket (2) around
// |bodyLength| bytes of |body| (null: the header alone, the length still announced) into |out|.
// On an HTTP/1.0-only block the socket of |kind| is connected anew first. 0; -1 without a block
// or when the header does not fit; or the reconnect's failure, negated.
int ClientWrapSendBuffer(CommSocketContext* ctx, const void* body, int bodyLength, char* out,
                         size_t capacity, size_t* outLength, int kind);
// Sends a POST header without body announcing |contentLength| bytes on the data socket (the
// bytes follow raw). The bytes sent, or -1.
int SendEmptyTunnelRequest(CommSocketContext* ctx, int contentLength, int flags);
// Waits up to |seconds| for input and reads until |size| bytes came, the peer stopped sending
// for |seconds|, closed or failed. The total read; 0 when nothing came in time.
int ReceiveWithRetry(QelSocket socket, void* buffer, int size, int flags, int seconds);
// 1 and the code when |text| begins with "HTTP/1.0 " or "HTTP/1.1 " (any case) and three digits
// (after blanks); else 0.
int ParseHTTPStatusLine(int length, const char* text, int* code);
// Copies |text| and its zero at |*position|, which ends on the zero; -1 (nothing beyond
// |capacity| written) when it does not fit.
int AppendHeaderText(char* buffer, const char* text, size_t capacity, size_t* position);
// Waits up to |seconds| for input and swallows a complete "HTTP/1.1 100" header at its front.
void PeekSocketInput(QelSocket socket, int seconds);
// select() that leaves the caller's time-out as it was.
int SelectKeepTimeout(int count, fd_set* read, fd_set* write, fd_set* except, const timeval* tv);
// On a tunnelling block: ends the response being read on |socket| when all that is left of it
// (its last chunk) has already arrived, so that a readiness check of the socket sees only the
// next response. Never waits.
void SettleTunnelRead(Comm_server_block* block, QelSocket socket);
// On a tunnelling block: when a whole response with a status other than 100 and 200 waits at
// the front of |socket| (its reading stands between responses), leaves that status and its text
// in the block, as a read of it would, and gives the status; else 0. Takes nothing.
int PeekRefusal(Comm_server_block* block, QelSocket socket);
// Waits up to |seconds| for the status line of the response at the front of |block|'s data
// socket and gives its status, taking nothing from the socket: 0 when none came whole in time,
// the connection ended, the bytes are no status line, or the control socket's request was
// refused meanwhile (PeekRefusal).
int PeekDataResponseStatus(Comm_server_block* block, int seconds);
// Forgets where the reading of the socket of |kind| stood (a fresh connection).
void ResetTunnelRead(Comm_server_block* block, int kind);

#endif  // QELGLBL_HTTPTUNNEL_H_
