// SNBGRootName<Base>: a narrow name whose default (and whose value after Reset) is "Root", the
// top folder of a safe. Used as the narrow half of the name pairs that start at the safe's top
// folder, where the record rows cannot give a twin's narrow half a default of its own.
//
//   SNBGRootName<CNBGVaultFileName> folder;   // "Root"
//   folder = "Root\\Sub";                     // assigns like the base
#ifndef RECORDS_SNBGROOTNAME_H_
#define RECORDS_SNBGROOTNAME_H_

template <typename Base>
class SNBGRootName : public Base {
 public:
  SNBGRootName() : Base("Root") {}
  SNBGRootName(const SNBGRootName& other) = default;
  SNBGRootName& operator=(const SNBGRootName& other) = default;
  using Base::operator=;
};

#endif  // RECORDS_SNBGROOTNAME_H_
