#include "dorix/ExecutorFrame.h"

#include "dorix/ServerRecords.h"

void put_output_text(ExecutionContext& context, std::string_view text) {
  auto reply = std::make_shared<ServerReply>();
  reply->type = static_cast<int32_t>(ReplyType::kOutputText);
  reply->set_text(text);
  context.reply = std::move(reply);
}
