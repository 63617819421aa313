// The process-wide start and stop of access control.
//
// NBACLibInitialize needs no XML library (the first rule parsed starts it); NBACLibTerminate
// comes before the XML library's stop (the cached rules and the attribute factory go first). Main thread
// only. Neither reports a failure of its own; exhausted memory passes to the caller.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_NBACLIB_H_
#define NIMBRAGENERIC_ACCESSCONTROL_NBACLIB_H_

// Makes the attribute factory if there is none, registers the bag, number and string
// prototypes, and makes the rules parser with an empty cache.
void NBACLibInitialize();

// Destroys the rules parser with every cached rule, then the attribute factory with its
// prototypes and its regular-expression cache.
void NBACLibTerminate();

#endif  // NIMBRAGENERIC_ACCESSCONTROL_NBACLIB_H_
