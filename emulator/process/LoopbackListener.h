// The emulator's listening sockets: the vault's port, the control port and the HTTP tunnel's
// front end all listen on 127.0.0.1 only.
#ifndef EMULATOR_PROCESS_LOOPBACKLISTENER_H_
#define EMULATOR_PROCESS_LOOPBACKLISTENER_H_

#include <cstdint>

// A socket listening on 127.0.0.1:|port| (0: any free port) with |backlog|, close-on-exec and
// reusing an address in TIME_WAIT; the port it got in *bound_port. -1 with errno set when it
// cannot listen (nothing is left open then).
int ListenOnLoopback(uint16_t port, int backlog, uint16_t* bound_port);
// The same on another address of the loopback network (127.0.0.0/8, as dotted text), so that
// two emulators can play two addresses of one vault on one port. -1 with errno EINVAL for an
// address outside it.
int ListenOnLoopbackAddress(const char* address, uint16_t port, int backlog,
                            uint16_t* bound_port);

#endif  // EMULATOR_PROCESS_LOOPBACKLISTENER_H_
