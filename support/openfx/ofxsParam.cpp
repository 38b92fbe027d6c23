/*
 * Wraps the host parameter suite for both describing and fetching parameters. During describe,
 * ParamSetDescriptor::defineParam asks the host to define a parameter, wraps the property set it
 * returns in a typed descriptor and caches it by name, so the descriptor setters write straight
 * into host properties. On an instance, ParamSet::fetchParam gets the handle, checks the type the
 * host reports and caches a typed Param, whose getters call the suite and turn any status other
 * than OK into Exception::Suite through check. Both caches return the same object for a repeated
 * name and throw TypeRequest when it is asked for with another type.
 */
#include "ofxsParam.h"

namespace OFX {

namespace {

const OfxParameterSuiteV1& paramSuite()
{
    // Suite calls go through here, so a missing suite raises HostInadequate rather than
    // dereferencing a null pointer.
    if (!Private::gParamSuite)
        throw Exception::HostInadequate("no parameter suite (the plug-in was not loaded)");
    return *Private::gParamSuite;
}

const char* doubleTypeStr(DoubleTypeEnum t)
{
    switch (t) {
    case eDoubleTypeAngle: return kOfxParamDoubleTypeAngle;
    case eDoubleTypeScale: return kOfxParamDoubleTypeScale;
    case eDoubleTypeTime: return kOfxParamDoubleTypeTime;
    case eDoubleTypeAbsoluteTime: return kOfxParamDoubleTypeAbsoluteTime;
    case eDoubleTypeX: return kOfxParamDoubleTypeX;
    case eDoubleTypeXAbsolute: return kOfxParamDoubleTypeXAbsolute;
    case eDoubleTypeY: return kOfxParamDoubleTypeY;
    case eDoubleTypeYAbsolute: return kOfxParamDoubleTypeYAbsolute;
    case eDoubleTypeXY: return kOfxParamDoubleTypeXY;
    case eDoubleTypeXYAbsolute: return kOfxParamDoubleTypeXYAbsolute;
    // eDoubleTypePlain, and any value not listed, maps to the plain type.
    default: return kOfxParamDoubleTypePlain;
    }
}

const char* stringTypeStr(StringTypeEnum t)
{
    switch (t) {
    case eStringTypeMultiLine: return kOfxParamStringIsMultiLine;
    case eStringTypeFilePath: return kOfxParamStringIsFilePath;
    case eStringTypeDirectoryPath: return kOfxParamStringIsDirectoryPath;
    case eStringTypeLabel: return kOfxParamStringIsLabel;
    case eStringTypeRichTextFormat: return kOfxParamStringIsRichTextFormat;
    // Any value not listed, single-line included, maps to single-line.
    default: return kOfxParamStringIsSingleLine;
    }
}

void check(OfxStatus st, const std::string& name, const char* what)
{
    // For example, a failed read of "gain" throws "reading of parameter gain failed (status N)",
    // where N is the numeric status.
    if (st != kOfxStatOK)
        throw Exception::Suite(st, std::string(what) + " of parameter " + name + " failed (status " +
                                       std::to_string(st) + ")");
}

} // namespace

const char* mapParamTypeEnumToStr(ParamTypeEnum t)
{
    switch (t) {
    case eStringParam: return kOfxParamTypeString;
    case eIntParam: return kOfxParamTypeInteger;
    case eInt2DParam: return kOfxParamTypeInteger2D;
    case eInt3DParam: return kOfxParamTypeInteger3D;
    case eDoubleParam: return kOfxParamTypeDouble;
    case eDouble2DParam: return kOfxParamTypeDouble2D;
    case eDouble3DParam: return kOfxParamTypeDouble3D;
    case eRGBParam: return kOfxParamTypeRGB;
    case eRGBAParam: return kOfxParamTypeRGBA;
    case eBooleanParam: return kOfxParamTypeBoolean;
    case eChoiceParam: return kOfxParamTypeChoice;
    case eCustomParam: return kOfxParamTypeCustom;
    case eGroupParam: return kOfxParamTypeGroup;
    case ePageParam: return kOfxParamTypePage;
    case ePushButtonParam: return kOfxParamTypePushButton;
    // Values outside the listed types, eDummyParam among them, map to the empty string.
    default: return "";
    }
}

ParamTypeEnum mapStrToParamTypeEnum(const std::string& s)
{
    // Tries each integer from eStringParam to ePushButtonParam and returns the first whose string
    // equals s, so kOfxParamTypeDouble gives eDoubleParam.
    for (int t = eStringParam; t <= ePushButtonParam; ++t)
        if (s == mapParamTypeEnumToStr(static_cast<ParamTypeEnum>(t)))
            return static_cast<ParamTypeEnum>(t);
    // A string that matches nothing gives eDummyParam.
    return eDummyParam;
}

// ---------------------------------------------------------------- descriptors

ParamDescriptor::ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props)
    : _name(name), _type(type), _props(props)
{
}

ParamDescriptor::~ParamDescriptor() = default;

void ParamDescriptor::setLabel(const std::string& label) { _props.propSetString(kOfxPropLabel, label); }
void ParamDescriptor::setShortLabel(const std::string& label) { _props.propSetString(kOfxPropShortLabel, label); }
void ParamDescriptor::setLongLabel(const std::string& label) { _props.propSetString(kOfxPropLongLabel, label); }

void ParamDescriptor::setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel)
{
    // Each label goes to its own property in turn, with nothing cached on this side.
    setLabel(label);
    setShortLabel(shortLabel);
    setLongLabel(longLabel);
}

void ParamDescriptor::setScriptName(const std::string& name) { _props.propSetString(kOfxParamPropScriptName, name); }

void ParamDescriptor::setHint(const std::string& hint)
{
    // The hint is also kept in _hint, because appendOption builds on it.
    _props.propSetString(kOfxParamPropHint, hint);
    _hint = hint;
}

void ParamDescriptor::setIsSecret(bool secret) { _props.propSetInt(kOfxParamPropSecret, secret ? 1 : 0); }
void ParamDescriptor::setEnabled(bool enabled) { _props.propSetInt(kOfxParamPropEnabled, enabled ? 1 : 0); }
void ParamDescriptor::setParent(const GroupParamDescriptor& parent)
{
    // The parent is named by its parameter name, not by a handle.
    _props.propSetString(kOfxParamPropParent, parent.getName());
}

// Flags like these are stored as 0 or 1 ints, the form the host properties use.
void ValueParamDescriptor::setAnimates(bool v) { _props.propSetInt(kOfxParamPropAnimates, v ? 1 : 0); }
void ValueParamDescriptor::setEvaluateOnChange(bool v) { _props.propSetInt(kOfxParamPropEvaluateOnChange, v ? 1 : 0); }
void ValueParamDescriptor::setIsPersistant(bool v) { _props.propSetInt(kOfxParamPropPersistant, v ? 1 : 0); }
void ValueParamDescriptor::setCanUndo(bool v) { _props.propSetInt(kOfxParamPropCanUndo, v ? 1 : 0); }

BooleanParamDescriptor::BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ValueParamDescriptor(name, eBooleanParam, props)
{
}
void BooleanParamDescriptor::setDefault(bool v) { _props.propSetInt(kOfxParamPropDefault, v ? 1 : 0); }

IntParamDescriptor::IntParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ValueParamDescriptor(name, eIntParam, props)
{
}
void IntParamDescriptor::setDefault(int v) { _props.propSetInt(kOfxParamPropDefault, v); }
// Min and max go to separate properties, in that order.
void IntParamDescriptor::setRange(int min, int max)
{
    _props.propSetInt(kOfxParamPropMin, min);
    _props.propSetInt(kOfxParamPropMax, max);
}
void IntParamDescriptor::setDisplayRange(int min, int max)
{
    _props.propSetInt(kOfxParamPropDisplayMin, min);
    _props.propSetInt(kOfxParamPropDisplayMax, max);
}

DoubleParamDescriptor::DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ValueParamDescriptor(name, eDoubleParam, props)
{
}
void DoubleParamDescriptor::setDefault(double v) { _props.propSetDouble(kOfxParamPropDefault, v); }
void DoubleParamDescriptor::setRange(double min, double max)
{
    _props.propSetDouble(kOfxParamPropMin, min);
    _props.propSetDouble(kOfxParamPropMax, max);
}
void DoubleParamDescriptor::setDisplayRange(double min, double max)
{
    _props.propSetDouble(kOfxParamPropDisplayMin, min);
    _props.propSetDouble(kOfxParamPropDisplayMax, max);
}
void DoubleParamDescriptor::setIncrement(double v) { _props.propSetDouble(kOfxParamPropIncrement, v); }
void DoubleParamDescriptor::setDigits(int v) { _props.propSetInt(kOfxParamPropDigits, v); }
void DoubleParamDescriptor::setDoubleType(DoubleTypeEnum type)
{
    // The enum becomes the host's string, and unknown values become plain.
    _props.propSetString(kOfxParamPropDoubleType, doubleTypeStr(type));
}

StringParamDescriptor::StringParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ValueParamDescriptor(name, eStringParam, props)
{
}
void StringParamDescriptor::setDefault(const std::string& v) { _props.propSetString(kOfxParamPropDefault, v); }
void StringParamDescriptor::setStringType(StringTypeEnum type)
{
    // Unknown modes become single-line, as stringTypeStr maps them.
    _props.propSetString(kOfxParamPropStringMode, stringTypeStr(type));
}
void StringParamDescriptor::setFilePathExists(bool v)
{
    _props.propSetInt(kOfxParamPropStringFilePathExists, v ? 1 : 0);
}

ChoiceParamDescriptor::ChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ValueParamDescriptor(name, eChoiceParam, props)
{
}
void ChoiceParamDescriptor::setDefault(int v) { _props.propSetInt(kOfxParamPropDefault, v); }

void ChoiceParamDescriptor::appendOption(const std::string& option, const std::string& label)
{
    // Each option goes to index _nOptions, so options fill indices 0, 1, 2 and so on in call
    // order.
    _props.propSetString(kOfxParamPropChoiceOption, option, _nOptions);
    if (!label.empty()) {
        // Hosts show no per-option labels, so they go into the hint, one line per option.
        std::string hint = _hint;
        // With hint "Mode", appendOption("a","first") gives "Mode\n\na: first", the blank line
        // setting the options apart, and then appendOption("b","second") appends "\nb: second".
        // With no earlier hint, the first labelled option gives just "a: first".
        if (!hint.empty()) {
            hint += "\n";
            if (_nOptions == 0)
                hint += "\n";
        }
        hint += option + ": " + label;
        setHint(hint);
    }
    // The count grows even when there is no label, so option indices stay in step with calls.
    ++_nOptions;
}

GroupParamDescriptor::GroupParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ParamDescriptor(name, eGroupParam, props)
{
}
void GroupParamDescriptor::setOpen(bool open) { _props.propSetInt(kOfxParamPropGroupOpen, open ? 1 : 0); }

PageParamDescriptor::PageParamDescriptor(const std::string& name, OfxPropertySetHandle props)
    : ParamDescriptor(name, ePageParam, props)
{
}
void PageParamDescriptor::addChild(const ParamDescriptor& p)
{
    // Children are written at successive indices, in call order.
    _props.propSetString(kOfxParamPropPageChild, p.getName(), _nChildren);
    ++_nChildren;
}

ParamSetDescriptor::ParamSetDescriptor() = default;
ParamSetDescriptor::~ParamSetDescriptor() = default;

template <class D>
D* ParamSetDescriptor::defineParam(const std::string& name, ParamTypeEnum type)
{
    // Defining a name again with the same type returns the cached descriptor and does not call the
    // host, while a different type throws.
    auto it = _defined.find(name);
    if (it != _defined.end()) {
        if (it->second->getType() != type)
            throw Exception::TypeRequest("parameter " + name + " already defined with another type");
        // The cast depends on each type enum having one descriptor class, as in the define methods
        // below, where each class is paired with its own enum.
        return static_cast<D*>(it->second.get());
    }
    if (!_paramSet)
        throw Exception::Suite(kOfxStatErrBadHandle, "no parameter set to define " + name + " on");
    OfxPropertySetHandle props = nullptr;
    check(paramSuite().paramDefine(_paramSet, mapParamTypeEnumToStr(type), name.c_str(), &props), name,
          "definition");
    // An OK status that comes with no property set still fails.
    if (!props)
        throw Exception::Suite(kOfxStatErrBadHandle, "the host gave no properties for parameter " + name);
    // The descriptor is created and cached only after the host call succeeds, so a failed
    // definition leaves _defined unchanged and can be retried.
    auto d = std::make_unique<D>(name, props);
    D* raw = d.get();
    _defined.emplace(name, std::move(d));
    return raw;
}

BooleanParamDescriptor* ParamSetDescriptor::defineBooleanParam(const std::string& name)
{
    return defineParam<BooleanParamDescriptor>(name, eBooleanParam);
}
IntParamDescriptor* ParamSetDescriptor::defineIntParam(const std::string& name)
{
    return defineParam<IntParamDescriptor>(name, eIntParam);
}
DoubleParamDescriptor* ParamSetDescriptor::defineDoubleParam(const std::string& name)
{
    return defineParam<DoubleParamDescriptor>(name, eDoubleParam);
}
StringParamDescriptor* ParamSetDescriptor::defineStringParam(const std::string& name)
{
    return defineParam<StringParamDescriptor>(name, eStringParam);
}
ChoiceParamDescriptor* ParamSetDescriptor::defineChoiceParam(const std::string& name)
{
    return defineParam<ChoiceParamDescriptor>(name, eChoiceParam);
}
GroupParamDescriptor* ParamSetDescriptor::defineGroupParam(const std::string& name)
{
    return defineParam<GroupParamDescriptor>(name, eGroupParam);
}
PageParamDescriptor* ParamSetDescriptor::definePageParam(const std::string& name)
{
    return defineParam<PageParamDescriptor>(name, ePageParam);
}

// ---------------------------------------------------------------- instances

Param::Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle, OfxPropertySetHandle props)
    : _name(name), _type(type), _handle(handle), _props(props)
{
}

Param::~Param() = default;

template <class V, class C>
void ScalarParam<V, C>::getValue(V& v) const
{
    // C is what the host writes, which is int for booleans, and static_cast turns any nonzero int
    // into true.
    C c{};
    check(paramSuite().paramGetValue(_handle, &c), _name, "reading");
    v = static_cast<V>(c);
}

template <class V, class C>
void ScalarParam<V, C>::getValueAtTime(double t, V& v) const
{
    C c{};
    check(paramSuite().paramGetValueAtTime(_handle, t, &c), _name, "reading");
    v = static_cast<V>(c);
}

// The template members are defined in this file, so each ScalarParam used is instantiated here,
// and the one-argument forms take the template's default C.
template class ScalarParam<bool, int>;
template class ScalarParam<int>;
template class ScalarParam<double>;

BooleanParam::BooleanParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : ScalarParam(name, eBooleanParam, h, props)
{
}

IntParam::IntParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : ScalarParam(name, eIntParam, h, props)
{
}

DoubleParam::DoubleParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : ScalarParam(name, eDoubleParam, h, props)
{
}

StringParam::StringParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : ValueParam(name, eStringParam, h, props)
{
}
void StringParam::getValue(std::string& v) const
{
    char* s = nullptr;
    check(paramSuite().paramGetValue(_handle, &s), _name, "reading");
    // A null string from the host reads as an empty string, not an error.
    v = s ? s : "";
}
void StringParam::getValueAtTime(double t, std::string& v) const
{
    char* s = nullptr;
    check(paramSuite().paramGetValueAtTime(_handle, t, &s), _name, "reading");
    // Same null handling as getValue, at time t.
    v = s ? s : "";
}

ChoiceParam::ChoiceParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : ScalarParam(name, eChoiceParam, h, props)
{
}

GroupParam::GroupParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : Param(name, eGroupParam, h, props)
{
}

PageParam::PageParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props)
    : Param(name, ePageParam, h, props)
{
}

ParamSet::ParamSet() = default;
ParamSet::~ParamSet() = default;

bool ParamSet::paramExists(const std::string& name) const
{
    // Returns false rather than throwing when there is no set or suite, unlike fetchParam.
    if (!_paramSet || !Private::gParamSuite)
        return false;
    OfxParamHandle h = nullptr;
    OfxPropertySetHandle props = nullptr;
    // Both an OK status and a non-null handle are needed to report that the parameter exists.
    return Private::gParamSuite->paramGetHandle(_paramSet, name.c_str(), &h, &props) == kOfxStatOK && h;
}

template <class P>
P* ParamSet::fetchParam(const std::string& name, ParamTypeEnum type)
{
    // The lock is held through the whole fetch, host calls included, so two threads fetching one
    // name end up with a single cached object.
    std::lock_guard<std::mutex> lock(_fetchMutex);
    auto it = _fetched.find(name);
    if (it != _fetched.end()) {
        if (it->second->getType() != type)
            throw Exception::TypeRequest("parameter " + name + " fetched as another type");
        return static_cast<P*>(it->second.get());
    }
    if (!_paramSet)
        throw Exception::Suite(kOfxStatErrBadHandle, "no parameter set to fetch " + name + " from");
    OfxParamHandle h = nullptr;
    OfxPropertySetHandle props = nullptr;
    check(paramSuite().paramGetHandle(_paramSet, name.c_str(), &h, &props), name, "fetching");
    if (!h)
        throw Exception::Suite(kOfxStatErrBadHandle, "the host gave no handle for parameter " + name);
    // A host that returns a handle but no properties is asked for them separately.
    if (!props)
        check(paramSuite().paramGetPropertySet(h, &props), name, "fetching the properties");
    // A host that reports a type must report the one asked for.
    const std::string hostType = PropertySet(props).propGetString(kOfxParamPropType, 0, false);
    // An empty type string skips the check. Otherwise fetchIntParam on a parameter the host
    // reports as double throws TypeRequest.
    if (!hostType.empty() && hostType != mapParamTypeEnumToStr(type))
        throw Exception::TypeRequest("parameter " + name + " is a " + hostType + ", not a " +
                                     mapParamTypeEnumToStr(type));
    // The Param is owned by _fetched, and callers get a raw pointer to it.
    auto p = std::make_unique<P>(name, h, props);
    P* raw = p.get();
    _fetched.emplace(name, std::move(p));
    return raw;
}

BooleanParam* ParamSet::fetchBooleanParam(const std::string& name) { return fetchParam<BooleanParam>(name, eBooleanParam); }
IntParam* ParamSet::fetchIntParam(const std::string& name) { return fetchParam<IntParam>(name, eIntParam); }
DoubleParam* ParamSet::fetchDoubleParam(const std::string& name) { return fetchParam<DoubleParam>(name, eDoubleParam); }
StringParam* ParamSet::fetchStringParam(const std::string& name) { return fetchParam<StringParam>(name, eStringParam); }
ChoiceParam* ParamSet::fetchChoiceParam(const std::string& name) { return fetchParam<ChoiceParam>(name, eChoiceParam); }
GroupParam* ParamSet::fetchGroupParam(const std::string& name) { return fetchParam<GroupParam>(name, eGroupParam); }
PageParam* ParamSet::fetchPageParam(const std::string& name) { return fetchParam<PageParam>(name, ePageParam); }

} // namespace OFX
