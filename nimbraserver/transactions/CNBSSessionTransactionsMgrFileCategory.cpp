// The hand-written file category transaction of CNBSSessionTransactionsMgr: one category of a
// file by its name, picked from the file's categories list.
#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

namespace {

// A category is the one asked for when its narrow name is the same text, or else when its
// Unicode name is the same ignoring case.
bool IsCategoryNamed(SNBGFileCategory& category, const MuscleString& name) {
  if (category.NameNarrow.Length() == name.Length() &&
      std::memcmp(category.NameNarrow.Length() > 0 ? category.NameNarrow.Cstr() : "",
                  name.Length() > 0 ? name.Cstr() : "", name.Length()) == 0) {
    return true;
  }
  CNBGI18NString wanted;
  wanted.AssignAscii(name.Length() > 0 ? name.Cstr() : "");
  return !category.Name.IsEmpty() && category.Name.Compare(wanted, true, -1, 0) == 0;
}

}  // namespace

int CNBSSessionTransactionsMgr::FileGetCategory(const SNBGFileGetCategoryParms& request,
                                                SNBGFileCategory& result) {
  m_logSafeName = MuscleString(request.SafeName);
  if (const int rc = RefuseInBundle("FileGetCategory"); rc != 0) {
    return rc;
  }
  SNBGFileListCategoriesParms parms;
  parms.SafeName = request.SafeName;
  parms.Folder = MuscleString(request.Folder);
  parms.FileName = MuscleString(request.FileName);
  parms.CategoryName = request.CategoryName;
  parms.SafeNameI18N.AssignAscii(request.SafeName.Length() > 0 ? request.SafeName.Cstr() : "");
  parms.FolderI18N.AssignAscii(request.Folder.Length() > 0 ? request.Folder.Cstr() : "");
  parms.FileNameI18N.AssignAscii(request.FileName.Length() > 0 ? request.FileName.Cstr() : "");
  parms.CategoryNameI18N.AssignAscii(
      request.CategoryName.Length() > 0 ? request.CategoryName.Cstr() : "");
  Log(__LINE__, 2, "FileGetCategory: Generate FileListCategories.");
  SNBGFileCategoriesList categories;
  if (const int rc = FileListCategories(parms, categories); rc != 0) {
    return rc;
  }
  for (SNBGFileCategory* category : categories.Categorys) {
    if (category != nullptr && IsCategoryNamed(*category, request.CategoryName)) {
      result = *category;
      return 0;
    }
  }
  return Record(__LINE__, "NBSTM123E", request.CategoryName.Length() > 0
                                           ? request.CategoryName.Cstr()
                                           : "");
}
