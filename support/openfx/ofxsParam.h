// Parameter descriptors (describe-in-context) and parameter instances (effect instances).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ofxsCore.h"

namespace OFX {

// Declares the wrappers a plug-in uses to describe parameters on a host parameter set and later to
// read them on an effect instance. Descriptors are created by ParamSetDescriptor and instance
// wrappers are fetched from ParamSet. Each set keeps what it hands out in a name-keyed map of
// unique_ptr, so callers get raw pointers they must not delete. Every wrapper carries its name, a
// ParamTypeEnum tag and a PropertySet built from the host's property handle. Both sets start with
// a null parameter-set handle that a derived class supplies through the protected
// setParamSetHandle.
enum ParamTypeEnum {
    eDummyParam = 0,
    eStringParam,
    eIntParam,
    eInt2DParam,
    eInt3DParam,
    eDoubleParam,
    eDouble2DParam,
    eDouble3DParam,
    eRGBParam,
    eRGBAParam,
    eBooleanParam,
    eChoiceParam,
    eCustomParam,
    eGroupParam,
    ePageParam,
    ePushButtonParam,
};

// Selects how a double parameter's value is interpreted; it is passed to
// DoubleParamDescriptor::setDoubleType.
enum DoubleTypeEnum {
    eDoubleTypePlain = 0,
    eDoubleTypeAngle,
    eDoubleTypeScale,
    eDoubleTypeTime,
    eDoubleTypeAbsoluteTime,
    eDoubleTypeX,
    eDoubleTypeXAbsolute,
    eDoubleTypeY,
    eDoubleTypeYAbsolute,
    eDoubleTypeXY,
    eDoubleTypeXYAbsolute,
};

// Kinds of string parameter, passed to StringParamDescriptor::setStringType.
enum StringTypeEnum {
    eStringTypeSingleLine = 0,
    eStringTypeMultiLine,
    eStringTypeFilePath,
    eStringTypeDirectoryPath,
    eStringTypeLabel,
    eStringTypeRichTextFormat,
};

const char* mapParamTypeEnumToStr(ParamTypeEnum t);
// The fallback equals eDummyParam (0), so a result of 0 does not by itself show that the name was
// recognised.
ParamTypeEnum mapStrToParamTypeEnum(const std::string& s);  // eDummyParam when unknown

// Forward declaration, so that setParent can take a group descriptor by reference before that
// class is defined.
class GroupParamDescriptor;

// ---------------------------------------------------------------- descriptors

class ParamDescriptor {
public:
    // Copying is deleted, so a descriptor is only reached through the pointer its set hands out or
    // a reference.
    ParamDescriptor(const std::string& name, ParamTypeEnum type, OfxPropertySetHandle props);
    virtual ~ParamDescriptor();
    ParamDescriptor(const ParamDescriptor&) = delete;
    ParamDescriptor& operator=(const ParamDescriptor&) = delete;

    const std::string& getName() const { return _name; }
    ParamTypeEnum getType() const { return _type; }
    PropertySet& getPropertySet() { return _props; }

    void setLabel(const std::string& label);
    void setShortLabel(const std::string& label);
    void setLongLabel(const std::string& label);
    void setLabels(const std::string& label, const std::string& shortLabel, const std::string& longLabel);
    void setScriptName(const std::string& name);
    void setHint(const std::string& hint);
    // Returns the locally held text, including any lines appendOption has added, without going
    // through the property set.
    const std::string& getHint() const { return _hint; }
    void setIsSecret(bool secret);
    void setEnabled(bool enabled);
    void setParent(const GroupParamDescriptor& parent);

protected:
    std::string _name;
    ParamTypeEnum _type;
    PropertySet _props;
    // The hint text kept in the object, so it can be read back and extended after it was set.
    std::string _hint;
};

// Holds the settings shared by parameters that carry a value; group and page descriptors derive
// from ParamDescriptor directly and so have none of them.
class ValueParamDescriptor : public ParamDescriptor {
public:
    using ParamDescriptor::ParamDescriptor;
    void setAnimates(bool v);
    void setEvaluateOnChange(bool v);
    void setIsPersistant(bool v);
    void setCanUndo(bool v);
};

class BooleanParamDescriptor : public ValueParamDescriptor {
public:
    // The typed constructors take only a name and a property handle; the type tag comes from the
    // class itself.
    BooleanParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void setDefault(bool v);
};

class IntParamDescriptor : public ValueParamDescriptor {
public:
    IntParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void setDefault(int v);
    // Both range setters take the minimum first, then the maximum.
    void setRange(int min, int max);
    void setDisplayRange(int min, int max);
};

class DoubleParamDescriptor : public ValueParamDescriptor {
public:
    DoubleParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void setDefault(double v);
    void setRange(double min, double max);
    void setDisplayRange(double min, double max);
    void setIncrement(double v);
    void setDigits(int v);
    void setDoubleType(DoubleTypeEnum type);
};

class StringParamDescriptor : public ValueParamDescriptor {
public:
    StringParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void setDefault(const std::string& v);
    void setStringType(StringTypeEnum type);
    void setFilePathExists(bool v);
};

class ChoiceParamDescriptor : public ValueParamDescriptor {
public:
    ChoiceParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    // The default is an int, matching ChoiceParam, which reads its value through ScalarParam<int>.
    void setDefault(int v);
    // Adds an option. With a label, the hint grows: the first option puts an empty line after
    // the hint text, then each option adds the line "option: label".
    void appendOption(const std::string& option, const std::string& label = std::string());
    int getNOptions() const { return _nOptions; }

private:
    // Counts the options appended so far, starting at 0.
    int _nOptions = 0;
};

// Has no value settings; other descriptors refer to it through setParent.
class GroupParamDescriptor : public ParamDescriptor {
public:
    GroupParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void setOpen(bool open);
};

class PageParamDescriptor : public ParamDescriptor {
public:
    PageParamDescriptor(const std::string& name, OfxPropertySetHandle props);
    void addChild(const ParamDescriptor& p);

private:
    // Counts the children added through addChild, starting at 0.
    int _nChildren = 0;
};

// Defines parameters on a host parameter set; owns the descriptors it hands out.
class ParamSetDescriptor {
public:
    ParamSetDescriptor();
    virtual ~ParamSetDescriptor();
    ParamSetDescriptor(const ParamSetDescriptor&) = delete;
    ParamSetDescriptor& operator=(const ParamSetDescriptor&) = delete;

    // Each returned descriptor stays owned by this set through _defined; the caller must not
    // delete it.
    BooleanParamDescriptor* defineBooleanParam(const std::string& name);
    IntParamDescriptor* defineIntParam(const std::string& name);
    DoubleParamDescriptor* defineDoubleParam(const std::string& name);
    StringParamDescriptor* defineStringParam(const std::string& name);
    ChoiceParamDescriptor* defineChoiceParam(const std::string& name);
    GroupParamDescriptor* defineGroupParam(const std::string& name);
    PageParamDescriptor* definePageParam(const std::string& name);

protected:
    // Protected, so only a derived class can attach the set to a host handle.
    void setParamSetHandle(OfxParamSetHandle h) { _paramSet = h; }

private:
    // D is the descriptor class to create and type its matching tag.
    template <class D> D* defineParam(const std::string& name, ParamTypeEnum type);
    OfxParamSetHandle _paramSet = nullptr;
    // Keyed by parameter name, so it holds at most one descriptor per name.
    std::map<std::string, std::unique_ptr<ParamDescriptor>> _defined;
};

// ---------------------------------------------------------------- instances

class Param {
public:
    // Copying is deleted below, so an instance wrapper is used only through the pointer its
    // ParamSet returns.
    Param(const std::string& name, ParamTypeEnum type, OfxParamHandle handle, OfxPropertySetHandle props);
    virtual ~Param();
    Param(const Param&) = delete;
    Param& operator=(const Param&) = delete;

    const std::string& getName() const { return _name; }
    ParamTypeEnum getType() const { return _type; }
    OfxParamHandle getHandle() const { return _handle; }
    PropertySet& getPropertySet() { return _props; }

protected:
    std::string _name;
    ParamTypeEnum _type;
    OfxParamHandle _handle;
    PropertySet _props;
};

// Adds nothing to Param; it groups the wrappers that hold a value, unlike GroupParam and
// PageParam.
class ValueParam : public Param {
public:
    using Param::Param;
};

// A parameter with one value, read as V; it travels through the host's suite as C (booleans as int).
template <class V, class C = V>
class ScalarParam : public ValueParam {
public:
    using ValueParam::ValueParam;
    void getValue(V& v) const;
    V getValue() const
    {
        // v is value-initialised (0, 0.0 or false) before the call, so the result is defined even
        // where the out-parameter is not written.
        V v{};
        getValue(v);
        return v;
    }
    void getValueAtTime(double t, V& v) const;
    V getValueAtTime(double t) const
    {
        V v{};
        getValueAtTime(t, v);
        return v;
    }
};
// Declared extern, so these instantiations are not generated in files including this header; one
// translation unit must define them explicitly.
extern template class ScalarParam<bool, int>;
extern template class ScalarParam<int>;
extern template class ScalarParam<double>;

// Reads a bool while the value is carried as int, through the second template argument.
class BooleanParam : public ScalarParam<bool, int> {
public:
    BooleanParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

class IntParam : public ScalarParam<int> {
public:
    IntParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

class DoubleParam : public ScalarParam<double> {
public:
    DoubleParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

// Not a ScalarParam, so it offers only the out-parameter getters and no by-value ones.
class StringParam : public ValueParam {
public:
    StringParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
    void getValue(std::string& v) const;
    void getValueAtTime(double t, std::string& v) const;
};

// Reads its value as an int, the same way as IntParam.
class ChoiceParam : public ScalarParam<int> {
public:
    ChoiceParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

// Group and page wrappers offer no value getters.
class GroupParam : public Param {
public:
    GroupParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

class PageParam : public Param {
public:
    PageParam(const std::string& name, OfxParamHandle h, OfxPropertySetHandle props);
};

// Fetches parameters of an instance by name; owns the wrappers it hands out.
class ParamSet {
public:
    ParamSet();
    virtual ~ParamSet();
    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    bool paramExists(const std::string& name) const;
    // Each returned wrapper stays owned by this set through _fetched; the caller must not delete
    // it.
    BooleanParam* fetchBooleanParam(const std::string& name);
    IntParam* fetchIntParam(const std::string& name);
    DoubleParam* fetchDoubleParam(const std::string& name);
    StringParam* fetchStringParam(const std::string& name);
    ChoiceParam* fetchChoiceParam(const std::string& name);
    GroupParam* fetchGroupParam(const std::string& name);
    PageParam* fetchPageParam(const std::string& name);

protected:
    void setParamSetHandle(OfxParamSetHandle h) { _paramSet = h; }

private:
    template <class P> P* fetchParam(const std::string& name, ParamTypeEnum type);
    OfxParamSetHandle _paramSet = nullptr;
    std::mutex _fetchMutex;
    // Keyed by parameter name, so it holds at most one wrapper per name.
    std::map<std::string, std::unique_ptr<Param>> _fetched;
};

} // namespace OFX
