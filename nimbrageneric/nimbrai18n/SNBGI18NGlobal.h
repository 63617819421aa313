// SNBGI18NGlobal: the start-up settings of the Unicode-string layer, and its process-wide
// state (started flag, operative code page, locales and collators).
//
//   SNBGI18NGlobal settings;
//   settings.sCodepageName.AssignChars("iso-8859-1");   // else the local code page is UTF-8
//   SNBGI18NGlobal::Start(settings);                     // once; later calls do nothing
//   ...
//   CNBGI18NString::StopI18N();
//
// ICU's data is built into the packaged library: no data file is searched for (one taken from
// the current folder or PATH could be planted), and the collators always come from the built-in
// data. Start logs through CNBGenGplLogger (mask 128, errors 16).
#ifndef NIMBRAGENERIC_NIMBRAI18N_SNBGI18NGLOBAL_H_
#define NIMBRAGENERIC_NIMBRAI18N_SNBGI18NGLOBAL_H_

#include <unicode/coll.h>

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

struct SNBGI18NGlobal {
  SNBGI18NGlobal() = default;
  // Copies iImplementationType, iCodepageId and sCodepageName; sDataDirectory is not copied.
  SNBGI18NGlobal(const SNBGI18NGlobal& other);
  SNBGI18NGlobal& operator=(const SNBGI18NGlobal& other);
  virtual ~SNBGI18NGlobal() = default;

  // 1 = ICU, the only implementation.
  int32_t iImplementationType = 1;
  // 0: the configured name or UTF-8; otherwise a row of the code-page table (8859).
  int32_t iCodepageId = 0;
  // Kept for the settings' shape; the built-in ICU data needs no folder.
  MuscleString sDataDirectory;
  // ICU converter name of the operative code page; empty: UTF-8.
  MuscleString sCodepageName;

  // Starts the layer once, under a process-wide lock. The started flag stays set when the
  // initialisation throws (an ICU failure opening the operative code page, "NBS8N205E").
  static void Start(const SNBGI18NGlobal& settings);
  static void Initialize(const SNBGI18NGlobal& settings);

  static bool IsStarted();
  static int32_t GetImplementationType();
  static int32_t GetCodepageId();
  // True when the operative code page is UTF-8 (the views then skip the converters).
  static bool IsOperativeUTF8();
  // The collator of locale identifier 0 or 1, at its default or primary strength; null when
  // the layer made none.
  static const icu::Collator* GetCollator(int32_t localeId, bool primary);
  // Name of the generic locale ("en_US").
  static const char* GetGenericLocaleName();

  // Test hook: the implementation type the running layer reads (0 and others are refused).
  static void SetImplementationTypeForTest(int32_t type);

 private:
  friend class CNBGI18NString;
  // The stop work of CNBGI18NString::StopI18N.
  static void Stop();
};

// The converter name of the operative code page: the code-page table's row for iCodepageId,
// else the configured sCodepageName, else "UTF-8". Never null while the layer runs.
const char* GetOperativeCodepageName();

#endif  // NIMBRAGENERIC_NIMBRAI18N_SNBGI18NGLOBAL_H_
