// The portable nbos_ layer: plain functions that the rest of the system calls
// instead of the operating system. Include this header for all of it.
//
// Conventions: texts are zero-terminated UTF-8 (the local code page); sizes
// are buffer sizes in bytes including the terminating zero; functions return
// non-zero for success and 0, -1 or null for failure unless their comment
// says otherwise; nothing here logs or throws.
//
// Handles: nbos_handle (platform/nbos_types.h) is a pointer to an object of
// this layer (file, event, semaphore, thread, pipe end) in place of a Windows
// HANDLE; nullptr is the only invalid value, and nbos_close_handle releases
// any of them. Waits return the NBOS_WAIT_* codes.
#ifndef PLATFORM_NBOS_H_
#define PLATFORM_NBOS_H_

#include "platform/nbos_file.h"
#include "platform/nbos_memory.h"
#include "platform/nbos_process.h"
#include "platform/nbos_sync.h"
#include "platform/nbos_system.h"
#include "platform/nbos_text.h"
#include "platform/nbos_time.h"
#include "platform/nbos_types.h"

#endif  // PLATFORM_NBOS_H_
