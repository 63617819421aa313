#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"

#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"

namespace {

// Written only by Init, which runs before any record is used.
bool g_initialized = false;
bool g_client_mode = false;
bool g_server_mode = false;

constexpr unsigned kStartMessageMask = 8;

}  // namespace

NBVaultProtocol::~NBVaultProtocol() = default;

void NBVaultProtocol::Init(int mode) {
  g_client_mode = (mode == kClientMode);
  g_server_mode = (mode == kServerMode);
  CNBGLogMessageInfo message(0, kStartMessageMask);
  message.SetTextByCode("GXRPT010I", g_server_mode ? "Server" : "Client");
  message.SetLocation("STATIC", "NBVaultProtocol", __LINE__);
  NBVaultProtocolLogger::GetInstance()->Log(message);
  g_initialized = true;
}

bool NBVaultProtocol::IsInitialized() { return g_initialized; }
bool NBVaultProtocol::IsClientMode() { return g_client_mode; }
bool NBVaultProtocol::IsServerMode() { return g_server_mode; }
