// The process-wide start and stop of the XML library.
//
// The session server calls NBXMLLibInitialize before anything parses and NBXMLLibTerminate last
// on its way out, after every parser is gone. The library counts nested starts, so each start
// needs one stop. Both run on the main thread.
#ifndef NIMBRAGENERIC_XML_NBXMLLIB_H_
#define NIMBRAGENERIC_XML_NBXMLLIB_H_

// Starts the XML platform with the locale "en_US" and the library's own message directory,
// panic handler and memory manager. Throws CNBXMLException code 0 (class "STATIC") on failure.
void NBXMLLibInitialize();

// Stops the XML platform. Throws CNBXMLException code 0 (class "STATIC") on failure.
void NBXMLLibTerminate();

#endif  // NIMBRAGENERIC_XML_NBXMLLIB_H_
