// For the tests of the XML layer and above: the library started once per test program, from the
// XML module of the build (the program's NB_XML_MODULE).
#ifndef NIMBRAGENERIC_XML_NBXMLTESTSUPPORT_H_
#define NIMBRAGENERIC_XML_NBXMLTESTSUPPORT_H_

#include <gtest/gtest.h>

#include "nimbrageneric/xml/NBXMLLib.h"

class NBXMLLibEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    NBXMLSetModulePath(NB_XML_MODULE);
    NBXMLLibInitialize();
  }
  void TearDown() override { NBXMLLibTerminate(); }
};

// Registers the environment once, however many test files include this header.
inline ::testing::Environment* const kNBXMLLibEnvironment =
    ::testing::AddGlobalTestEnvironment(new NBXMLLibEnvironment);

#endif  // NIMBRAGENERIC_XML_NBXMLTESTSUPPORT_H_
