#include "dorix/ExecutorFrame.h"

#include "dorix/ServerRecords.h"

void put_output_text(ExecutionContext& context, const std::string& text) {
  auto reply = std::make_shared<ServerReply>();
  reply->type = static_cast<int32_t>(ReplyType::kOutputText);
  reply->data = text;
  context.reply = std::move(reply);
}
