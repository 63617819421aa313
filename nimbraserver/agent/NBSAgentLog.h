// The log lines of the session layer's agent, vaults and connections: component "Nimb", the
// class text and the source location, then the printf-style line.
//
//   NBS_LOG("class CNBSSocketPooling", 8, "Socket Pooling was created (pool size = %d).", size);
//
// Masks used here: 1 errors, 2 agent start-up and shut-down, 8 trace. Logging never throws and
// never fails outward. Secrets (passwords, keys, tokens) are never handed to these lines.
#ifndef NIMBRASERVER_AGENT_NBSAGENTLOG_H_
#define NIMBRASERVER_AGENT_NBSAGENTLOG_H_

#include <cstdint>

#include "nimbrageneric/strings/Stringic.h"

void NBSLogLine(const char* class_name, const char* source_file, int line, uint32_t mask,
                const char* format, ...) __attribute__((format(printf, 5, 6)));

#define NBS_LOG(class_name, mask, ...) NBSLogLine(class_name, __FILE__, __LINE__, mask, __VA_ARGS__)

// The same for the lines of a session: they name its user and vault.
void NBSLogLineFor(const char* class_name, const char* source_file, int line, const Stringic& user,
                   const Stringic& vault, uint32_t mask, const char* format, ...)
    __attribute__((format(printf, 7, 8)));

#define NBS_LOG_FOR(class_name, user, vault, mask, ...) \
  NBSLogLineFor(class_name, __FILE__, __LINE__, user, vault, mask, __VA_ARGS__)

#endif  // NIMBRASERVER_AGENT_NBSAGENTLOG_H_
