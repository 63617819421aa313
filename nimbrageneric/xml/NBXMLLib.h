// The process-wide start and stop of the XML library.
//
// The library starts the first time a parser is made (NBXMLLibEnsureStarted), so a process that
// parses nothing never pays for it; the session server calls NBXMLLibEndIfStarted last on its
// way out, after every parser is gone. NBXMLLibInitialize and NBXMLLibTerminate start and stop
// it outright (tests, tools); the library counts nested starts, so each start needs one stop.
// Initialize and Terminate run on the main thread.
//
// The library itself lives in the XML module (NBXMLEntryPoints.h), which the first start loads
// with all its symbols bound (RTLD_NOW) and keeps for the process's life: by default the file
// NB_XML_MODULE_FILE in the folder of the program or module that holds this code (the session
// server's module, or a program linked with it), or the path NBXMLSetModulePath gave. When it
// cannot be loaded, every start, and so every parser, fails with CNBXMLException code
// kNBXMLErrNoModule (class "STATIC"), and the next start tries again.
#ifndef NIMBRAGENERIC_XML_NBXMLLIB_H_
#define NIMBRAGENERIC_XML_NBXMLLIB_H_

// Starts the XML platform with the locale "en_US" and the library's own message directory,
// panic handler and memory manager. Throws CNBXMLException code 0 (class "STATIC") on failure.
void NBXMLLibInitialize();

// Stops the XML platform. Throws CNBXMLException code 0 (class "STATIC") on failure.
void NBXMLLibTerminate();

// Starts the XML platform once, on any thread, unless this pair has started it already; a
// failure (as NBXMLLibInitialize's) leaves it unstarted, so the next call tries again. Every
// CNBXMLDomParser calls it first.
void NBXMLLibEnsureStarted();

// Stops the start that NBXMLLibEnsureStarted made, if it made one; after it the next parser
// starts the platform again. Call it when no parser, document or node is left.
void NBXMLLibEndIfStarted();

// Makes |path| the XML module that the first start loads (a program whose module lies elsewhere,
// tests); null goes back to the default. No effect once the module is loaded.
void NBXMLSetModulePath(const char* path);

#endif  // NIMBRAGENERIC_XML_NBXMLLIB_H_
