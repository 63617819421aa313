// ExecutorTestSupport: for the executors' tests only. A statement parsed and validated as the
// client would send it, and the context an executor runs with.
//
//   TestStatement define({"DEFINE", "VAULT=Main", "ADDRESS=127.0.0.1"});
//   ASSERT_TRUE(define.ok()) << define.error();
//   int rc = execute_define(define.context());
#ifndef DORIX_EXECUTORS_EXECUTORTESTSUPPORT_H_
#define DORIX_EXECUTORS_EXECUTORTESTSUPPORT_H_

#include <memory>
#include <string>
#include <vector>

#include "dorix/ExecutionContext.h"
#include "dorix/ServerRecords.h"
#include "dorix/StatementDispatch.h"
#include "dorix/StatementParser.h"
#include "nimbrageneric/core/CNBGError.h"

class TestStatement {
 public:
  explicit TestStatement(std::vector<const char*> args) {
    statement_ = std::make_unique<ParsedStatement>();
    ok_ = parse_argv_statement(static_cast<int>(args.size()), args.data(), statement_.get(),
                               &error_) == 0 &&
          validate_statement(statement_.get(), &error_) == 0;
    context_.command_index = statement_->command_index;
    context_.parameters = &statement_->parameters;
    context_.outputs = &statement_->outputs;
    context_.enclose = statement_->flags.enclose ? 1 : 0;
    context_.raw = statement_->flags.raw ? 1 : 0;
    context_.oem = statement_->flags.oem ? 1 : 0;
  }
  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  ExecutionContext& context() { return context_; }
  ParsedStatement& statement() { return *statement_; }
  // What the statement printed ("" when it attached no output).
  std::string output() const {
    return context_.reply ? std::string(context_.reply->text()) : std::string();
  }

 private:
  std::unique_ptr<ParsedStatement> statement_;
  ExecutionContext context_;
  std::string error_;
  bool ok_ = false;
};

// The thread's newest error text.
inline std::string LastErrorText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

#endif  // DORIX_EXECUTORS_EXECUTORTESTSUPPORT_H_
