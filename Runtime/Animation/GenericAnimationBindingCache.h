#pragma once

// The keys of animated properties, their bound handles, the interface through which a module animates
// properties that are not plain fields, and the process-wide cache that binds keys to fields of live objects.
#include <cstdint>
#include <utility>
#include <vector>

#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Utilities/KorvaStr.h"

class IAnimationBinding;
class Object;
class Transform;
struct ScriptingClass;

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

// A direct handle on one animated value of one live object.
struct BoundCurve
{
    void* targetPtr = nullptr;
    int targetType = 0;
    IAnimationBinding* customBinding = nullptr;
    Object* targetObject = nullptr;
};

// A custom binding's 32-bit attribute word, kept in the target-pointer word that custom bindings leave empty.
inline uint32_t GetBoundCurveAttribute(const BoundCurve& curve)
{
    return (uint32_t)reinterpret_cast<uintptr_t>(curve.targetPtr);
}
inline void SetBoundCurveAttribute(BoundCurve& curve, uint32_t attribute)
{
    curve.targetPtr = reinterpret_cast<void*>((uintptr_t)attribute);
}

enum BoundCurveTargetType
{
    kUnbound = 0,
    kBindFloat = 5,
    kBindFloatToBool = 6,
    kBindGameObjectActive = 7,
    kBindScriptObjectReference = 9,
    kBindCustomFirst = 21,
    kBindCustomLast = 24
};

// Results of the bind operations besides -1 (nothing bound) and a referenced class ID.
enum
{
    kBindResultBool = 100001,
    kBindResultFloat = 100002
};

// One animatable field of a class: its attribute hash, byte offset (in the object, or in the script instance),
// target type (5, 6 or 9) and, for type 9, the class ID of the referenced engine class (-1 otherwise).
struct CachedBinding
{
    uint32_t attribute;
    int32_t offset;
    int32_t bindType;
    int32_t classID;
};
static_assert(sizeof(CachedBinding) == 16, "16 bytes");

// The animatable fields of one engine class or one script class, sorted by attribute hash; one block.
struct CachedComponentBindings
{
    ScriptingClass* scriptClass;
    int32_t classID;
    uint32_t count;
    CachedBinding* bindings;
};

class GenericAnimationBindingCache
{
public:
    enum
    {
        kCustomBindingSlots = 25,
        kClassCacheSlots = 301,
        kMuscleClassID = 95,
        kMuscleCustomType = 8
    };

    GenericAnimationBindingCache();
    ~GenericAnimationBindingCache();
    GenericAnimationBindingCache(const GenericAnimationBindingCache&) = delete;
    GenericAnimationBindingCache& operator=(const GenericAnimationBindingCache&) = delete;

    // Frees and forgets every script-class entry.
    static void DidReloadDomain();
    void ForgetScriptClasses();

    void RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding);
    IAnimationBinding* GetCustomBinding(int customType) const;
    const std::vector<std::pair<int, int> >& GetRegisteredCustomBindings() const { return m_RegisteredBindings; }

    // A float curve; -1 when nothing was bound (the curve left at type 0), else the bound kind's result.
    int BindGeneric(const GenericBinding& binding, Transform& target, BoundCurve& out);
    // An object-reference curve.
    int BindPPtrGeneric(const GenericBinding& binding, Transform& target, BoundCurve& out);
    int BindCustom(const GenericBinding& binding, Transform& target, BoundCurve& out);
    int BindScript(const GenericBinding& binding, Transform& target, BoundCurve& out);
    int BindGenericComponent(const GenericBinding& binding, Transform& target, BoundCurve& out);

    // The cached fields of an engine class (null before its first binding) and of a script class.
    const CachedComponentBindings* GetEngineClassBindings(int classID) const;
    const CachedComponentBindings* GetScriptClassBindings(ScriptingClass* scriptClass) const;
    size_t GetScriptClassBindingCount() const { return m_ScriptClassBindings.size(); }
    // The engine class a type-9 field of the script component at that instance offset refers to; -1 when unknown.
    int GetScriptReferenceClassID(Object& behaviour, int offset) const;

private:
    std::vector<std::pair<int, int> > m_RegisteredBindings;
    IAnimationBinding* m_CustomBindings[kCustomBindingSlots];
    CachedComponentBindings* m_ClassBindings[kClassCacheSlots];
    std::vector<CachedComponentBindings*> m_ScriptClassBindings;
    uint32_t m_IsActiveHash;
};

void InitializeGenericAnimationBindingCache();
void CleanupGenericAnimationBindingCache();
// Null outside the runtime's initialisation ... clean-up.
GenericAnimationBindingCache* GetGenericAnimationBindingCache();

// Builds the sorted field list of an object's type tree (script fields when scriptInstance is given).
CachedComponentBindings* GenerateComponentBinding(int classID, void* scriptInstance, ScriptingClass* scriptClass,
                                                  Object& object);
void DestroyComponentBinding(CachedComponentBindings* bindings);
// Binary search of the binding's attribute; the curve and the result by curve kind (float or object reference).
int BindCurve(const CachedComponentBindings& cached, const GenericBinding& binding, Object& owner, void* base,
              BoundCurve& out);

float GetBoundCurveFloatValue(const BoundCurve& curve);
// Whether the stored value changed (never for game objects and custom bindings).
bool SetBoundCurveFloatValue(const BoundCurve& curve, float value);
int GetBoundCurveIntValue(const BoundCurve& curve);
bool SetBoundCurveIntValue(const BoundCurve& curve, int instanceID);
// Tells the object that animated values changed it (awake mode 16).
void BoundCurveValueAwakeGeneric(Object& object);
bool IsMuscleBinding(const GenericBinding& binding);
// 4 for a rotation, 3 for a position or scale, else 1.
int GetCurveCountForBindingType(uint32_t attribute);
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
    // Editing-time naming of the property; nothing in the player.
    virtual KorvaStr SerializedPropertyPathToCurveAttribute(Object& target, const char* propertyPath) const
    {
        (void)target;
        (void)propertyPath;
        return KorvaStr();
    }
    virtual KorvaStr CurveAttributeToSerializedPath(const KorvaEngine::Animation::BoundCurve& bind) const
    {
        (void)bind;
        return KorvaStr();
    }
};
