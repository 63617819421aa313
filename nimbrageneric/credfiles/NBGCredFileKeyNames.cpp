#include "nimbrageneric/credfiles/NBGCredFileKeyNames.h"

MuscleString NBGCredKeyPath(const char* name) {
  MuscleString path("\\");
  path.Append(MuscleString(name));
  return path;
}
