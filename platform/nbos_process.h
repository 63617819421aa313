// Console and pipe helpers of the nbos_ layer: masked password input and the
// session pipes. A pipe named "DORIX_PIPE<id>" (or "\\.\pipe\DORIX_PIPE<id>")
// is a Unix-domain stream socket of that name in the per-user folder
// $XDG_RUNTIME_DIR/dorix, else /tmp/dorix-<uid> (mode 0700; refused when it
// exists with another owner, a looser mode or as a link). Both ends accept
// only a peer of the same user (SO_PEERCRED).
//
//   nbos_handle server = nbos_create_named_pipe("DORIX_PIPE42");
//   int32_t ms = 5000;
//   if (nbos_connect_pipe(server, &ms) == 1) { nbos_read_file(server, ...); }
//   nbos_disconnect_pipe(server);  nbos_close_handle(server);
#ifndef PLATFORM_NBOS_PROCESS_H_
#define PLATFORM_NBOS_PROCESS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "platform/nbos_types.h"

// Reads a line from the terminal on standard input without echo, writing "*" per character to
// standard output; the editing keys are Backspace, Delete and the left and right arrows (typing
// overwrites), each working on whole characters. Every character a terminal sends as text is
// kept: the blank, and the letters of any script in UTF-8. dst (size bytes) gets the text and a
// zero. Returns 0 after Enter, -2 after Ctrl-C (dst holds what of the text typed so far fits),
// -1 at the end of input or on a read error (dst empty). A line that cannot be the secret
// typed is read to its Enter and refused, dst left empty: NBOS_PASSWORD_HOLDS_NUL,
// NBOS_PASSWORD_HOLDS_CONTROL (a control key other than the editing keys),
// NBOS_PASSWORD_NOT_UTF8 (bytes that are no UTF-8 character) or NBOS_PASSWORD_TOO_LONG (more
// than NBOS_PASSWORD_MAX_CHARACTERS characters, or more than size - 1 bytes). The caller says
// why (nbos_password_refusal) and asks again.
int nbos_read_password(char* dst, size_t size);
// nbos_read_password with |prompt| written to |stream| once the terminal's echo is off: what is
// typed the moment the prompt appears is neither shown nor lost. Until the line is read, a
// SIGTERM, SIGHUP, SIGINT or SIGQUIT puts the terminal's mode back before it takes its earlier
// action; a SIGTSTP puts it back and stops, and the continue (also after SIGSTOP) takes echo off
// again from the mode the terminal has then and shows |prompt| again with the "*"s typed.
int nbos_prompt_password(std::FILE* stream, const char* prompt, char* dst, size_t size);

inline constexpr int NBOS_PASSWORD_HOLDS_NUL = -3;
inline constexpr int NBOS_PASSWORD_HOLDS_CONTROL = -4;
inline constexpr int NBOS_PASSWORD_NOT_UTF8 = -5;
inline constexpr int NBOS_PASSWORD_TOO_LONG = -6;
inline constexpr int NBOS_PASSWORD_MAX_CHARACTERS = 255;

// Why nbos_read_password refused a line ("it holds a NUL byte", ...), for a message that asks
// again; null for any other result.
const char* nbos_password_refusal(int result);

// The folder that holds the pipes, with its trailing "/", created when
// missing. 1, or 0 when it is unusable.
int nbos_get_pipe_dir(char* dst, size_t size);

// What nbos_remove_stale_socket found at a socket path.
inline constexpr int NBOS_SOCKET_PATH_FREE = 0;     // nothing there, or a stale socket removed
inline constexpr int NBOS_SOCKET_NOT_A_SOCKET = 1;  // a file, a folder, a link...: left alone
inline constexpr int NBOS_SOCKET_OTHER_OWNER = 2;   // a socket of another user: left alone
inline constexpr int NBOS_SOCKET_LIVE = 3;          // a process listens on it: left alone
inline constexpr int NBOS_SOCKET_NOT_EXAMINED = 4;  // lstat failed (errno in *out_errno)
inline constexpr int NBOS_SOCKET_NOT_PROBED = 5;    // the connect failed otherwise than refused
inline constexpr int NBOS_SOCKET_NOT_REMOVED = 6;   // the unlink failed

// Removes the socket at |path| when an ended process of this user left it: a socket owned by
// the effective user on which a connect is refused. Whatever else lies there stays as it is.
// The caller must own the name (a lock of its own, say), or two callers could each remove the
// socket the other has just made. One of the values above; |out_errno| (may be null) gets the
// system's error for the last three.
int nbos_remove_stale_socket(const char* path, int* out_errno);

// Creates the listening end of a pipe. A stale socket left by an ended process of this user is
// replaced (nbos_remove_stale_socket); anything else at the name (a file, a link, a socket of
// another user, a live server) is left alone and the call fails. Null on failure.
nbos_handle nbos_create_named_pipe(const char* name);

// Waits for a client: timeout null or -1 waits
// without limit; otherwise up to *timeout_ms, polling every 10 ms, ending
// early when abort_event is signalled. A client of another user is dropped.
// Returns 1 connected, 2 timed out, 0 failed or aborted.
int nbos_connect_pipe_ex(nbos_handle pipe, nbos_handle abort_event, const int32_t* timeout_ms);
int nbos_connect_pipe(nbos_handle pipe, const int32_t* timeout_ms);

// Drops the connected client, keeping the pipe listening. 1, or 0.
int nbos_disconnect_pipe(nbos_handle pipe);

// Opens the client end of a pipe named "\\.\pipe\<name>", or an existing
// file by any other name, with NBOS_OPEN_READ/WRITE access bits. Null on failure, also when the
// pipe's server runs as another user.
nbos_handle nbos_open_existing(const char* name, uint32_t access);

// One read or write on a file or pipe handle (connected client of a server
// pipe, or a client end). *out_count (may be null) gets the bytes moved.
// 1, or 0 on failure. A read of 0 bytes with result 1 is the end of data.
int nbos_read_file(nbos_handle h, void* buf, size_t count, size_t* out_count);
int nbos_write_file(nbos_handle h, const void* buf, size_t count, size_t* out_count);

#endif  // PLATFORM_NBOS_PROCESS_H_
