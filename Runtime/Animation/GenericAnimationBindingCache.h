#pragma once

// The keys of animated properties, their bound handles, and the interface through which a module animates
// properties that are not plain fields.
// The cache itself is not built yet: the records and the binding interface only.
#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"

class IAnimationBinding;

namespace KorvaEngine
{
namespace Animation
{
// The key of one animatable property: the CRC-32 of the transform path; for transforms the channel (1 position,
// 2 rotation, 3 scale), else the CRC-32 of the property name; the script of script bindings; the component class;
// 0 or the index of a registered custom binding (8: a humanoid muscle); 1 for an object-reference curve.
struct GenericBinding
{
    uint32_t path = 0;
    uint32_t attribute = 0;
    PPtr<Object> script;
    uint16_t classID = 0;
    uint8_t customType = 0;
    uint8_t isPPtrCurve = 0;

    static const char* GetTypeString() { return "GenericBinding"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(path, "path");
        transfer.Transfer(attribute, "attribute");
        transfer.Transfer(script, "script");
        transfer.Transfer(classID, "classID");
        transfer.Transfer(customType, "customType");
        transfer.Transfer(isPPtrCurve, "isPPtrCurve");
    }
};

struct BoundCurve
{
    void* targetPtr = nullptr;
    int targetType = 0;
    IAnimationBinding* customBinding = nullptr;
    Object* targetObject = nullptr;
};
}
}

class IAnimationBinding
{
public:
    virtual ~IAnimationBinding() {}
    virtual float GetFloatValue(const KorvaEngine::Animation::BoundCurve& bind) const = 0;
    virtual void SetFloatValue(const KorvaEngine::Animation::BoundCurve& bind, float value) const = 0;
    virtual void SetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind, int instanceID) const = 0;
    virtual int GetPPtrValue(const KorvaEngine::Animation::BoundCurve& bind) const = 0;
    // True when the attribute names a property of this binding; fills the binding's attribute.
    virtual bool GenerateBinding(const KorvaStr& attribute, bool isPPtrCurve,
                                 KorvaEngine::Animation::GenericBinding& outBinding) const = 0;
    // The class ID of the bound value; -1 when it cannot bind.
    virtual int BindValue(Object& target, const KorvaEngine::Animation::GenericBinding& binding,
                          KorvaEngine::Animation::BoundCurve& outCurve) const = 0;
};
