// FileListService: what the file services of the emulator share with the file lists: one
// file of the catalogue as the lists answer it.
#ifndef EMULATOR_FILELISTSERVICE_H_
#define EMULATOR_FILELISTSERVICE_H_

#include <cstdint>
#include <string>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"

// Appends the current version of the file |file_id| of |safe| (deleted or not) to |reply| as
// the files list's record (type 12).
void AppendCatalogueFile(CatalogueTransaction& t, const CatalogueSafe& safe, int64_t file_id,
                         const ServiceCall& call, EntryReply* reply);

// The id of the file at |path| ("Root\Folder\name", or a name in Root) of |safe| that is not
// deleted; QELTS828E when there is none.
int64_t RequireCatalogueFile(CatalogueTransaction& t, const CatalogueSafe& safe,
                             const std::string& path);

// Appends the categories of the file |file_id| whose names match |pattern| ("" every one), in
// name order, as records 41, each with the id of the category of that name in |safe_id| (0
// when the safe defines none).
void AppendFileCategories(CatalogueTransaction& t, int64_t safe_id, int64_t file_id,
                          const std::string& pattern, const ServiceCall& call,
                          EntryReply* reply);

// Whether the file |file_id| of the safe |safe_id| has the categories a search asks for: the
// pairs of "FindCategoriesIds" (comma-separated category ids, or the words "Description" and
// "Keywords" for the categories of those names) and "FindCategoriesValues" (their values, in the
// same order), every pair with "OrBetweenFindCategories" off, one of them with it on. A pair
// holds when the file has the category of that id with that value, compared exactly; an id that
// names no category matches no file. True when the search names no category.
bool FileMatchesFoundCategories(CatalogueTransaction& t, int64_t safe_id, int64_t file_id,
                                const ServiceCall& call);

#endif  // EMULATOR_FILELISTSERVICE_H_
