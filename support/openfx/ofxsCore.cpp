#include "ofxsCore.h"

#include <cstring>
#include <new>

#include "ofxsImageEffect.h"
#include "ofxsInteract.h"
#include "ofxsMultiThread.h"
#include "ofxsParam.h"
#include "ofxsProcessing.h"

namespace OFX {

namespace Exception {

Suite::Suite(OfxStatus status, const std::string& what)
    : _status(status), _what(what.empty() ? "OFX suite status " + std::to_string(status) : what)
{
}

PropertyUnknownToHost::PropertyUnknownToHost(const std::string& name, OfxStatus status)
    : Suite(status, "property " + name + " refused by the host (status " + std::to_string(status) + ")")
{
}

TypeRequest::TypeRequest(const std::string& what) : Suite(kOfxStatErrValue, what) {}

HostInadequate::HostInadequate(const std::string& what) : Suite(kOfxStatErrMissingHostFeature, what) {}

} // namespace Exception

void throwSuiteStatusException(OfxStatus status, const std::string& what)
{
    if (status == kOfxStatOK || status == kOfxStatReplyDefault)
        return;
    if (status == kOfxStatErrMemory)
        throw std::bad_alloc();
    throw Exception::Suite(status, what);
}

} // namespace OFX
