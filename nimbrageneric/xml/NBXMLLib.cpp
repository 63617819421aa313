#include "nimbrageneric/xml/NBXMLLib.h"

#include <xercesc/util/PlatformUtils.hpp>

#include "nimbrageneric/xml/NBXMLSupport.h"

void NBXMLLibInitialize() {
  nbxml::Guard("STATIC", [] { xercesc::XMLPlatformUtils::Initialize("en_US"); });
}

void NBXMLLibTerminate() {
  nbxml::Guard("STATIC", [] { xercesc::XMLPlatformUtils::Terminate(); });
}
