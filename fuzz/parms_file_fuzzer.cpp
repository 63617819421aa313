// Fuzzes the reading of parameter files (CNBGParmsStreamFile::Load) with the settings of the
// vault parameter files (strict, against the Vault.conf schema) or of the credential files (no
// schema, not strict), and the splitting of a list value (CNBGParmValue::ParseList).
//
// Properties: a file that loads and validates, once saved, loads again to the same tree (section
// names, parameter names and every value, comments); a save that refuses (code 41) is allowed.
// A list that splits joins back, quoted where needed, to a text that splits to the same values.
//
// Input: a settings byte (bit 0: the vault file settings, bit 1: a list value only), then the
// file's text (or the value's).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

namespace {

std::unique_ptr<CNBGParmsStreamFile> MakeStream(const std::string& path, bool vault) {
  auto stream = std::make_unique<CNBGParmsStreamFile>(
      vault ? "Vault.conf" : "CredFileFromFactory", CNBGWinFSFileName(path.c_str()), "=", ",;",
      "#", "[", "]", "", "", false, vault);
  if (vault) {
    stream->SetDescriptor(&CNBSVault::GetConfDescriptor());
  }
  return stream;
}

// The tree as one text that two loads must agree on: what a save keeps (parameters with a value
// that is not the empty one, comment lines, sections that keep a parameter).
void Describe(const CNBGParmsSection& section, std::string& out) {
  std::string own;
  for (const auto& entry : section.GetEntries()) {
    if (entry->IsComment()) {
      own += "#" + std::string(entry->GetLine().Cstr()) + "\n";
      continue;
    }
    const std::vector<Stringic>& texts = entry->GetTexts();
    if (texts.size() == 1 && texts[0].Length() == 0) {
      continue;
    }
    own += std::string(entry->GetName().Cstr()) + "=";
    for (const Stringic& text : texts) {
      own += "<" + std::string(text.Cstr(), text.Length()) + ">";
    }
    own += "\n";
  }
  if (section.GetParent() == nullptr || own.find('=') != std::string::npos ||
      own.find('#') != std::string::npos) {
    out += "[" + std::string(section.GetName().Cstr()) + "]\n" + own;
  }
  for (const auto& sub : section.GetSubSections()) {
    Describe(*sub, out);
  }
}

// Loads and validates |path|; false when the file is refused.
bool LoadAndValidate(CNBGParmsStreamFile& stream) {
  try {
    stream.Load();
    stream.Validate();
  } catch (const CNBGParmsException&) {
    return false;
  }
  return true;
}

void CheckFile(const std::string& text, bool vault) {
  const std::string path = (fuzzinput::ScratchFolder() / "parms.conf").string();
  fuzzinput::WriteFile(path, text);
  auto stream = MakeStream(path, vault);
  if (!LoadAndValidate(*stream)) {
    return;
  }
  MuscleString saved;
  stream->SetOutputText(&saved);
  try {
    stream->Save();
  } catch (const CNBGParmsException& e) {
    FUZZ_CHECK(e.GetCode() == 41);  // a value that cannot be written back
    return;
  }
  std::string before;
  Describe(stream->GetRoot(), before);

  const std::string again_path = (fuzzinput::ScratchFolder() / "again.conf").string();
  fuzzinput::WriteFile(again_path, std::string(saved.Cstr(), saved.Length()));
  auto again = MakeStream(again_path, vault);
  FUZZ_CHECK(LoadAndValidate(*again));
  std::string after;
  Describe(again->GetRoot(), after);
  FUZZ_CHECK(before == after);
}

void CheckList(const std::string& text) {
  CNBGParmValue value(nullptr, Stringic("Address"), nullptr);
  try {
    value.ParseList(MuscleString(text.c_str(), static_cast<uint32_t>(text.size())), ",;");
  } catch (const CNBGParmsException&) {
    return;
  }
  // Joined as a save writes a list: every element quoted (none may hold a quote, TAB, CR, LF
  // or be empty, else the save refuses).
  std::string joined;
  for (const Stringic& element : value.GetTexts()) {
    const std::string piece(element.Cstr(), element.Length());
    if (piece.empty() || piece.find_first_of("\"\t\r\n") != std::string::npos) {
      return;
    }
    joined += (joined.empty() ? "\"" : ",\"") + piece + "\"";
  }
  CNBGParmValue back(nullptr, Stringic("Address"), nullptr);
  back.ParseList(MuscleString(joined.c_str(), static_cast<uint32_t>(joined.size())), ",;");
  FUZZ_CHECK(back.GetCount() == value.GetCount());
  for (uint32_t i = 0; i < value.GetCount(); ++i) {
    FUZZ_CHECK(back.GetTexts()[i].Equals(value.GetTexts()[i]));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t settings = in.Byte();
  const std::string text(in.RestText());
  if ((settings & 2) != 0) {
    CheckList(text);
  } else {
    CheckFile(text, (settings & 1) != 0);
  }
  return 0;
}
