#include "nimbrageneric/credfiles/NBGCredFileV2Support.h"

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/parms/CNBGParmsException.h"

namespace {

constexpr uint32_t kTraceMask = 8;

// The class name of the log lines ("class CNBGCredFileProxy") without its "class " head, as the
// source name.
const char* SourceOf(const char* class_name) {
  constexpr char kHead[] = "class ";
  return std::strncmp(class_name, kHead, sizeof(kHead) - 1) == 0 ? class_name + sizeof(kHead) - 1
                                                                 : class_name;
}

void TraceGetting(const char* class_name, const char* label, const MuscleString& path,
                  bool alternate) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("Nimb", class_name, SourceOf(class_name), __LINE__);
  if (alternate) {
    logs->Log(kTraceMask, "Getting %s from cred file %s using alternate information", label,
              path.Cstr());
  } else {
    logs->Log(kTraceMask, "Getting %s from cred file %s", label, path.Cstr());
  }
}

// Records NBSCF006E for a failed material step; returns its number.
int RecordMaterialFailure(const char* class_name, const char* what, int rc) {
  const MuscleString reason = CNBGError::Current().GetLastErrorText();
  return NBGRecordError("Nimb", class_name, SourceOf(class_name), __LINE__, "NBSCF006E", what, rc,
                        reason.Cstr());
}

// A crypto-services call that may throw on start-up, as a status.
template <typename Body>
int CryptoCall(Body&& body) {
  return NBGBoundary([&]() -> int {
    CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
    return svcs == nullptr ? -1 : body(*svcs);
  });
}

}  // namespace

int NBGCredReadKey(const CNBGParmsStreamFile& stream, const char* name, MuscleString& out) {
  const int rc = stream.GetStringValue(NBGCredKeyPath(name), out);
  if (rc != 0) {
    out = MuscleString();
  }
  return rc;
}

int NBGCredWriteKey(CNBGParmsStreamFile& stream, const char* name, const MuscleString& value) {
  try {
    stream.SetStringValue(NBGCredKeyPath(name), 1, value, /*create=*/true);
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

int NBGCredWriteYesNo(CNBGParmsStreamFile& stream, const char* name, bool flag) {
  try {
    stream.SetYesNoValue(NBGCredKeyPath(name), 1, flag, /*create=*/true);
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

int NBGCredRemoveKey(CNBGParmsStreamFile& stream, const char* name) {
  try {
    return stream.RemoveParm(NBGCredKeyPath(name)) == 0 ? 0 : -1;
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
}

bool NBGCredReadYesNo(const CNBGParmsStreamFile& stream, const char* name) {
  bool flag = false;
  return stream.GetYesNoValue(NBGCredKeyPath(name), flag) == 0 && flag;
}

int NBGCredWriteYesOrRemove(CNBGParmsStreamFile& stream, const char* name, bool flag) {
  if (flag) {
    return NBGCredWriteYesNo(stream, name, true);
  }
  try {
    stream.RemoveParm(NBGCredKeyPath(name));
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    return -1;
  }
  return 0;
}

int NBGCredCommitPending(CNBGParmsStreamFile& stream, const char* class_name, const char* pending,
                         const char* current, const char* nothing_reason,
                         const std::function<CNBGI18NString()>& user_name) {
  destructablestring sealed;
  int rc = NBGCredReadKey(stream, pending, sealed);
  const char* reason = nullptr;
  if (rc != 0 || sealed.Length() == 0) {
    // Committing nothing must not leave the file without its current value.
    reason = nothing_reason;
    rc = -1;
  } else {
    rc = NBGCredWriteKey(stream, current, sealed);
    if (rc == 0) {
      rc = NBGCredRemoveKey(stream, pending);
    }
  }
  if (rc != 0) {
    CNBGI18NString user = user_name();
    const MuscleString last = CNBGError::Current().GetLastErrorText();
    NBGRecordError("Nimb", class_name, SourceOf(class_name), __LINE__, "NBSCF003E",
                   user.IsEmpty() ? "" : user.GetAscii(), reason != nullptr ? reason : last.Cstr());
    return -1;
  }
  return 0;
}

bool NBGCredLoadAndValidate(CNBGParmsStreamFile& stream, bool quiet, bool always_load,
                            const char* class_name) {
  auto fail = [&](int line) {
    if (!quiet) {
      throw CNBGExceptionAssertion(CNBGError::Current(), class_name, "Nimb",
                                   CNBGWinFSFileName(SourceOf(class_name)), line);
    }
    return false;
  };
  if (always_load || stream.GetFileName().Length() != 0) {
    int rc = 0;
    try {
      rc = stream.Load();
    } catch (const CNBGParmsException& e) {
      e.RecordError(/*log_it=*/true);
      rc = -1;
    }
    if (rc < 0) {
      return fail(__LINE__);
    }
  }
  int rc = 0;
  try {
    rc = stream.Validate();
  } catch (const CNBGParmsException& e) {
    e.RecordError(/*log_it=*/true);
    rc = -1;
  }
  if (rc < 0) {
    return fail(__LINE__);
  }
  return true;
}

CNBGI18NString NBGCredDecodeText(CNBGCredFile& file, const MuscleString& stored) {
  return CNBGI18NString(file.IsUTF8() ? 2 : 1, stored.Cstr());
}

MuscleString NBGCredEncodeText(CNBGCredFile& file, const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  if (copy.IsEmpty()) {
    return MuscleString();
  }
  return MuscleString(file.IsUTF8() ? copy.GetUTF8() : copy.GetAscii());
}

CNBGI18NString NBGCredReadUserName(CNBGCredFile& file) {
  MuscleString stored;
  NBGCredReadKey(*file.GetStream(), kNBGKeyUsername, stored);
  return NBGCredDecodeText(file, stored);
}

int NBGCredWriteUserName(CNBGCredFile& file, const CNBGI18NString& name) {
  return NBGCredWriteKey(*file.GetStream(), kNBGKeyUsername, NBGCredEncodeText(file, name));
}

int NBGCredSealSecret(CNBGCredFile& file, const char* class_name, const unsigned char* data,
                      int len, const char* what, destructablestring& out_hex) {
  out_hex.Wipe();
  NBGCredKeyMaterials materials;
  int rc = file.GenerateKeyFromAttributes(&materials.texts, &materials.count);
  if (rc != 0) {
    return RecordMaterialFailure(class_name, what, rc);
  }
  CNBGDestructableBuffer sealed;
  rc = CryptoCall([&](CNBGCryptoSvcs& svcs) {
    return svcs.EncryptBuffer(data, len, materials.texts, materials.count, sealed);
  });
  materials.Release();
  if (rc != 0) {
    const MuscleString reason = CNBGError::Current().GetLastErrorText();
    return NBGRecordError("Nimb", class_name, SourceOf(class_name), __LINE__, "NBSCF005E", rc,
                          reason.Cstr());
  }
  const char* text = reinterpret_cast<const char*>(sealed.GetData());
  if (text != nullptr) {
    out_hex.AssignChars(text, static_cast<uint32_t>(strnlen(text, sealed.GetSize())));
  }
  return 0;
}

int NBGCredUnsealSecret(CNBGCredFile& file, const char* class_name, const MuscleString& hex,
                        bool try_alternate, const char* label, const char* what_first,
                        const char* what_alternate, CNBGDestructableBuffer& out) {
  out.Clear();
  const MuscleString path = file.GetStreamFilePath();
  auto attempt = [&](bool alternate, int& out_rc) -> bool {
    NBGCredKeyMaterials materials;
    const int rc = alternate
                       ? file.GenerateKeyFromAlternateAttributes(&materials.texts, &materials.count)
                       : file.GenerateKeyFromAttributes(&materials.texts, &materials.count);
    if (rc != 0) {
      out_rc = RecordMaterialFailure(class_name, alternate ? what_alternate : what_first, rc);
      return false;
    }
    if (label != nullptr) {
      TraceGetting(class_name, label, path, alternate);
    }
    out_rc = CryptoCall([&](CNBGCryptoSvcs& svcs) {
      return svcs.DecryptBuffer(hex.Cstr(), static_cast<int>(hex.Length()), materials.texts,
                                materials.count, out, /*add_zero=*/true);
    });
    return true;
  };
  int rc = 0;
  if (!attempt(false, rc)) {
    return rc;
  }
  if (rc != 0 && try_alternate && file.HasAlternateVerificationAttributes()) {
    out.Clear();
    if (!attempt(true, rc)) {
      return rc;
    }
  }
  if (rc != 0) {
    out.Clear();
    return NBGRecordError("Nimb", class_name, SourceOf(class_name), __LINE__, "NBSCF034E",
                          path.Cstr(), rc);
  }
  return 0;
}
