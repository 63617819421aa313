// The folders and programs that a test or benchmark program reaches at run time: its data
// folder, the source tree, its build folder, and the programs it starts. Each name below is a
// macro of the program (NB_TESTDATA_DIR, DORIX_BINARY, ...) that reads its value from a small
// source written for that program when the build is configured (nb_program_paths in
// cmake/NbTargets.cmake). The program's own sources are thus the same text in every checkout,
// and the compiler cache serves them to a clone in another folder.
#ifndef TESTSUPPORT_PROGRAMPATHS_H_
#define TESTSUPPORT_PROGRAMPATHS_H_

namespace nb_program_paths {

const char* NB_TESTDATA_DIR_();
const char* NB_SOURCE_ROOT_();
const char* NB_TEST_BINARY_DIR_();
const char* NB_P11_TEST_MODULE_();
const char* QS_CREDFILE_TESTDATA_DIR_();
const char* DORIX_BINARY_();
const char* DORIX_SERVER_BINARY_();
const char* VAULTEMU_BINARY_();
const char* QUILLSET_BINARY_();
const char* PROVIDER_PROBE_();
const char* TRIVIAL_BINARY_();
const char* TRIVIAL_PROCESS_BINARY_();
const char* FLOOR_CLIENT_BINARY_();
const char* TRIVIAL_C_BINARY_();
const char* INIT_FLOOR_BINARY_();
const char* SESSION_MODULE_();
const char* NB_XML_MODULE_();
const char* NB_BUILD_ROOT_();
const char* NB_CMAKE_COMMAND_();

}  // namespace nb_program_paths

#endif  // TESTSUPPORT_PROGRAMPATHS_H_
