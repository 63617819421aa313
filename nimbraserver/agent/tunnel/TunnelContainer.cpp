#include "nimbraserver/agent/tunnel/TunnelContainer.h"

#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

namespace {
std::atomic<bool> g_stopAllTunnels{false};
}  // namespace

void StopAllTunnels() { g_stopAllTunnels.store(true); }

bool AreAllTunnelsStopped() { return g_stopAllTunnels.load(); }

void ResetAllTunnelsStop() { g_stopAllTunnels.store(false); }

DirectTunnelLogic::DirectTunnelLogic(std::unique_ptr<IDataReceiver> receiver,
                                     std::unique_ptr<IDataSender> sender,
                                     std::unique_ptr<IDataDecrypter> decrypter,
                                     std::unique_ptr<IDataEncrypter> encrypter,
                                     ITunnelLogger& logger)
    : receiver_(receiver ? std::move(receiver) : std::make_unique<StubDataReceiver>()),
      sender_(sender ? std::move(sender) : std::make_unique<StubDataSender>()),
      decrypter_(decrypter ? std::move(decrypter) : std::make_unique<StubDataDecrypter>()),
      has_encrypter_(encrypter != nullptr),
      logger_(logger) {
  encrypter_ = encrypter ? std::move(encrypter) : std::make_unique<StubDataEncrypter>();
  receiver_->logic = this;
  sender_->logic = this;
  decrypter_->logic = this;
  encrypter_->logic = this;
}

DirectTunnelLogic::~DirectTunnelLogic() {
  // The components first, then their encrypters and decrypters.
  receiver_.reset();
  sender_.reset();
  encrypter_.reset();
  decrypter_.reset();
}

void DirectTunnelLogic::Transfer() {
  TunnelDataContext context;
  try {
    logger_.Log(1, "DirectTunnelLogic: Receiving data ...");
    receiver_->Receive(context);
    logger_.Log(1, "DirectTunnelLogic: Decrypting data ...");
    decrypter_->Decrypt(context);
    logger_.Log(1, "DirectTunnelLogic: Encrypting data ...");
    encrypter_->Encrypt(context);
    logger_.Log(1, "DirectTunnelLogic: Sending data ...");
    sender_->Send(context);
  } catch (const TunnelBaseException& e) {
    context.Wipe();
    logger_.Log(0, e.Message().c_str());
    throw;
  }
  // Plain text passed through this buffer unless it was sealed here.
  if (!has_encrypter_) {
    context.Wipe();
  }
}

TunnelContainer::TunnelContainer(ITunnelLogger* logger)
    : logger_(logger != nullptr ? logger : &stub_) {}

TunnelContainer::~TunnelContainer() {
  selector.reset();
  source_to_dest.reset();
  dest_to_source.reset();
  crypto.reset();
  tls.reset();
}

void TunnelContainer::Run() {
  while (!stop_.load() && !AreAllTunnelsStopped()) {
    try {
      logger_->Log(1, "TunnelContainer - Before TunnelSelector");
      const int result = selector->Select();
      logger_->LogFormat(1, "Result from TunnelSelector: %s", TunnelSelectorResultName(result));
      if (result == SELECTOR_ERROR) {
        throw TunnelBaseException("TunnelContainer", 1, 4, LastSocketError());
      }
      if (result == SELECTOR_SOURCE_TO_DEST || result == SELECTOR_BOTH) {
        logger_->Log(1, "TunnelContainer - Before Src to Dest");
        source_to_dest->Transfer();
      }
      if (result == SELECTOR_DEST_TO_SOURCE || result == SELECTOR_BOTH) {
        logger_->Log(1, "TunnelContainer - Before Dest to Src");
        dest_to_source->Transfer();
      }
    } catch (const TunnelBaseException&) {
      logger_->Log(0,
                   "TunnelContainer is shutting down, this is ok if the connection was gracefully "
                   "closed");
      return;
    }
  }
}
