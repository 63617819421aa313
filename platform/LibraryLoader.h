// Loading of shared libraries by name (dlopen/dlsym/dlclose, one call each).
//
//   void* lib = nbos_load_library("libsofthsm2.so");
//   auto* fn = reinterpret_cast<Fn>(nbos_get_proc_address(lib, "C_GetFunctionList"));
//   nbos_free_library(lib);
#pragma once

// Null on failure (dlerror tells why).
void* nbos_load_library(const char* name);
// Null when the library or the function is missing.
void* nbos_get_proc_address(void* library, const char* function_name);
// 1 on success, 0 on failure or for a null library.
int nbos_free_library(void* library);
