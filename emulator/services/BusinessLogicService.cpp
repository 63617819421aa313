// The vault's business-logic services ("RunBLServiceServ"): a method the vault runs for the
// caller, by name, with the request's arguments; its answer is one record with the method's
// result text. emulator/README.md lists the methods.
#include <string>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

namespace {

// "Echo": the arguments as they came.
std::string RunEcho(CatalogueTransaction&, const CatalogueCaller&, const std::string& arguments) {
  return arguments;
}

// "UserSafes": the safes the caller owns, by name, separated by commas.
std::string RunUserSafes(CatalogueTransaction& t, const CatalogueCaller& me, const std::string&) {
  CatalogueStatement q = t.Prepare(
      "SELECT s.name FROM owners o JOIN safes s ON s.id = o.safe_id WHERE o.user_id = ?1 "
      "ORDER BY s.name");
  q.Bind(1, me.id);
  std::string names;
  while (q.Step()) {
    names += (names.empty() ? "" : ",") + q.Text(0);
  }
  return names;
}

struct Method {
  const char* name;
  std::string (*run)(CatalogueTransaction& t, const CatalogueCaller& me,
                     const std::string& arguments);
};

constexpr Method kMethods[] = {
    {"Echo", RunEcho},
    {"UserSafes", RunUserSafes},
};

}  // namespace

void HandleRunBLService(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string method = RequestText(call, "ServiceMethod");
    for (const Method& known : kMethods) {
      if (EqualsIgnoreCase(method, known.name)) {
        RunBLServiceOutput output;
        output.m_Result.Value().AssignUTF8(
            known.run(t, me, RequestText(call, "ServiceArguments")).c_str());
        AppendReplyRecord(output, call.version, &result.reply);
        return;
      }
    }
    throw ServiceRefusal{kEmuUnknownMethod, method};
  });
}
