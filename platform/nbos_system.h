// System queries of the nbos_ layer: user, host, local address, program path
// and environment.
//
//   char user[256];
//   if (nbos_get_user_name(0, user, sizeof user)) { ... }
#ifndef PLATFORM_NBOS_SYSTEM_H_
#define PLATFORM_NBOS_SYSTEM_H_

#include <cstddef>

// flags bit 0 clear: the login name of the effective user. Bit 0 set:
// "<host>\<user>" in lower case (the host name stands in for the domain).
// Non-zero on success, 0 when it is unknown or does not fit.
int nbos_get_user_name(int flags, char* dst, size_t size);

// The local host name. 1, or 0.
int nbos_get_host_name(char* dst, size_t size);

// The first IPv4 address of the local host name as dotted text. 1, or 0 when
// the name cannot be resolved or the text does not fit.
int nbos_get_local_ip(char* dst, size_t size);

// The full path of the running program. 1, or 0.
int nbos_get_exe_path(char* dst, size_t size);

// A copy of the environment as "NAME=value\0...\0\0", released with
// nbos_free_environment_strings. Null when memory fails.
char* nbos_get_environment_strings();
void nbos_free_environment_strings(char* block);

// Copies the variable's value. Returns its length without the zero; the size
// needed (with the zero) when dst is too small; 0 when it is not set.
size_t nbos_get_environment_variable(const char* name, char* dst, size_t size);

// The path of the running program (module is ignored: there is one). Returns
// the length written, or 0.
size_t nbos_get_module_file_name(void* module, char* dst, size_t size);

// A handle of the named loaded shared object, or of the program for a null
// name; null when it is not loaded. Not to be released.
void* nbos_get_module_handle(const char* name);

#endif  // PLATFORM_NBOS_SYSTEM_H_
