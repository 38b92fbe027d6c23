// The C suites the test host hands to plug-ins.
#pragma once

#include "ofxCore.h"

namespace ofxtest {
class Host;
class Effect;

namespace suites {
// OfxHost::fetchSuite.
const void* fetchSuite(OfxPropertySetHandle host, const char* name, int version);
// The suite table for a name and version, or null.
const void* suite(const char* name, int version);
// The host whose suites plug-ins reach (one host at a time).
void registerHost(Host* h);
void unregisterHost(Host* h);
// Drops the bookkeeping of images still held from an effect's clips (the effect is going away).
void forgetImagesOf(Effect* e);
}  // namespace suites
}  // namespace ofxtest
