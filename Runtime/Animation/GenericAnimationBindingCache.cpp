/*
 * Resolves animation bindings, which name a property by hash, to places in live objects, and reads
 * and writes values through the result. Binding picks a route by custom type first and class
 * second; ordinary fields are looked up in a per-class table that is built from the type tree at
 * first use and then searched by hash. The outcome is a BoundCurve, whose targetType decides how
 * the get and set functions reach the value. Tables of engine classes last as long as the cache,
 * while those of script classes are dropped at a domain reload.
 */
#include "Runtime/Animation/GenericAnimationBindingCache.h"

#include <algorithm>
#include <cstring>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/talvine/crc32.h"

namespace KorvaEngine
{
namespace Animation
{
namespace
{
GenericAnimationBindingCache* gGenericBindingCache = nullptr;

const int kGenericBindingGameObjectClassID = 1;
const int kGenericBindingScriptClassID = 114;
// This bit leaves a node unbound whatever its type, while the next one matters just for "UInt8"
// nodes.
const uint32_t kGenericBindingNotAnimatableFlag = 1u << 23;
const uint32_t kGenericBindingBoolByteFlag = 1u << 8;

bool GenericBindingIsOn(float value)
{
    // Values within 0.001 of zero count as off, so 0.0005 is off and -0.5 is on. NaN fails both
    // comparisons and is off too.
    return value > 0.001f || value < -0.001f;
}

// Chooses the bind type from the node's exact type string. A "UInt8" counts as a bool when its
// flag says so; a type not listed here, such as "int", stays unbound, though its children are
// still visited.
int GenericBindingBindType(const TypeTreeIterator& node)
{
    const TypeTreeNode& record = node.GetNode();
    if ((record.m_MetaFlag & kGenericBindingNotAnimatableFlag) != 0)
        return kUnbound;
    const char* type = node.Type();
    if (std::strcmp(type, "float") == 0)
        return kBindFloat;
    if (std::strcmp(type, "bool") == 0)
        return kBindFloatToBool;
    if (std::strcmp(type, "UInt8") == 0 && (record.m_MetaFlag & kGenericBindingBoolByteFlag) != 0)
        return kBindFloatToBool;
    return kUnbound;
}

// State shared by one walk over a type tree. A null scriptInstance selects the engine-class rules
// in GenericBindingCollect; scriptClass serves to look up reference fields.
struct GenericBindingCollector
{
    void* scriptInstance;
    ScriptingClass* scriptClass;
    std::vector<CachedBinding> entries;
};

// Adds an entry for the node if it can be bound, then recurses. The hash covers the dotted path
// from below the root: a node "x" inside "m_Center" is hashed as "m_Center.x".
void GenericBindingCollect(GenericBindingCollector& collector, const TypeTreeIterator& node, const talvine::crc32* parent,
                           bool directChildOfRoot)
{
    // Works on a copy of the parent's running checksum, so each sibling continues from the same
    // prefix and the path need not be built as a string.
    talvine::crc32 crc = parent != nullptr ? *parent : talvine::crc32();
    if (parent != nullptr)
    {
        const char separator = '.';
        crc.process_bytes(&separator, 1);
    }
    crc.process_string(node.Name());
    const uint32_t hash = crc.checksum();
    const uint32_t offset = node.ByteOffset();

    if (collector.scriptInstance == nullptr)
    {
        // Offsets marked with the instance bit are relative to a script instance, not to the
        // native object, so they are of no use for an engine class.
        if (offset != TypeTree::kNoByteOffset && (offset & TypeTree::kScriptingInstanceOffsetBit) == 0)
        {
            const int bindType = GenericBindingBindType(node);
            if (bindType != kUnbound)
                collector.entries.push_back(CachedBinding{hash, (int32_t)offset, bindType, -1});
        }
    }
    else
    {
        const bool inInstance =
            offset != TypeTree::kNoByteOffset && (offset & TypeTree::kScriptingInstanceOffsetBit) != 0;
        const int bindType = inInstance ? GenericBindingBindType(node) : kUnbound;
        // The marker bit is cleared before storing, because BindCurve adds the plain offset to the
        // instance's address.
        if (bindType != kUnbound)
            collector.entries.push_back(
                CachedBinding{hash, (int32_t)(offset & ~TypeTree::kScriptingInstanceOffsetBit), bindType, -1});
        else if (directChildOfRoot && collector.scriptClass != nullptr)
        {
            // A reference field's node is written from a converted value: its place comes from the script class.
            ScriptingField* field = scripting_class_get_field_from_name(collector.scriptClass, node.Name());
            ScriptingType* type = field != nullptr ? scripting_field_get_type(field) : nullptr;
            ScriptingClass* fieldClass = type != nullptr ? scripting_type_get_class_or_element_class(type) : nullptr;
            const int classID = fieldClass != nullptr ? Scripting::GetClassIDFromScriptingClass(fieldClass) : -1;
            // The class ID is kept in the entry: BindCurve returns it and SetBoundCurveIntValue
            // checks new objects against it. Fields whose class has no engine class ID, or that
            // refer to scripts, get no entry.
            if (classID != -1 && classID != 0 && classID != kGenericBindingScriptClassID)
                collector.entries.push_back(
                    CachedBinding{hash, (int32_t)scripting_field_get_offset(field), kBindScriptObjectReference, classID});
        }
    }

    // Passing false limits the reference lookup to top-level nodes, since a nested name is not a
    // field of scriptClass itself.
    for (TypeTreeIterator child = node.Children(); !child.IsNull(); child = child.Next())
        GenericBindingCollect(collector, child, &crc, false);
}

void GenericBindingReloadDomainCallback()
{
    GenericAnimationBindingCache::DidReloadDomain();
}

void InitializeGenericBindingCacheCallback()
{
    InitializeGenericAnimationBindingCache();
}

void CleanupGenericBindingCacheCallback()
{
    CleanupGenericAnimationBindingCache();
}

RegisterRuntimeInitializeAndCleanup gGenericBindingCacheInitialization(&InitializeGenericBindingCacheCallback,
                                                                       &CleanupGenericBindingCacheCallback, 0);

Korva::GameObject* GenericBindingGameObject(Transform& target)
{
    return target.GetGameObjectPtr();
}

// The script component of the game object that runs the binding's script; none when the reference is no script.
DizeVevozidez* GenericBindingScriptComponent(const GenericBinding& binding, Korva::GameObject& gameObject)
{
    BrannocScript* script = dynamic_cast<BrannocScript*>(binding.script.Resolve());
    if (script == nullptr)
        return nullptr;
    return static_cast<DizeVevozidez*>(GetComponentWithScript(gameObject, kGenericBindingScriptClassID, script));
}
} // namespace

// Empty slots must start as null, because the lookups return them as "nothing there". The
// "m_IsActive" hash is computed once here and compared in BindGeneric.
GenericAnimationBindingCache::GenericAnimationBindingCache()
    : m_CustomBindings(), m_ClassBindings(), m_IsActiveHash(talvine::crc32::calculate("m_IsActive"))
{
}

// Frees the tables of both kinds. The registered custom bindings are not deleted, so they remain
// the business of whoever registered them.
GenericAnimationBindingCache::~GenericAnimationBindingCache()
{
    for (CachedComponentBindings*& entry : m_ClassBindings)
    {
        DestroyComponentBinding(entry);
        entry = nullptr;
    }
    ForgetScriptClasses();
}

void GenericAnimationBindingCache::DidReloadDomain()
{
    if (gGenericBindingCache != nullptr)
        gGenericBindingCache->ForgetScriptClasses();
}

// The tables are keyed by ScriptingClass pointer and hold field offsets of that class, neither of
// which can be relied on after a reload. BindScript builds a new table the next time it meets a
// class.
void GenericAnimationBindingCache::ForgetScriptClasses()
{
    for (CachedComponentBindings* entry : m_ScriptClassBindings)
        DestroyComponentBinding(entry);
    m_ScriptClassBindings.clear();
}

void GenericAnimationBindingCache::RegisterIAnimationBinding(int classID, int customType, IAnimationBinding* binding)
{
    // Slots beyond the table are refused.
    if (customType < 0 || customType >= kCustomBindingSlots)
        return;
    // Registering a slot again replaces the binding, while this list keeps both pairs. The class
    // ID is merely recorded here; GetCustomBinding goes by custom type alone.
    m_RegisteredBindings.push_back(std::make_pair(classID, customType));
    m_CustomBindings[customType] = binding;
}

IAnimationBinding* GenericAnimationBindingCache::GetCustomBinding(int customType) const
{
    return customType >= 0 && customType < kCustomBindingSlots ? m_CustomBindings[customType] : nullptr;
}

const CachedComponentBindings* GenericAnimationBindingCache::GetEngineClassBindings(int classID) const
{
    return classID >= 0 && classID < kClassCacheSlots ? m_ClassBindings[classID] : nullptr;
}

// Compares class pointers in a linear search; null tells BindScript that the table has yet to be
// built.
const CachedComponentBindings* GenericAnimationBindingCache::GetScriptClassBindings(ScriptingClass* scriptClass) const
{
    for (CachedComponentBindings* entry : m_ScriptClassBindings)
        if (entry->scriptClass == scriptClass)
            return entry;
    return nullptr;
}

// The reverse of a binding lookup: goes from a byte offset within the script instance to the class
// its reference field accepts. The result is -1 for an object that is no script, a class without a
// table yet, or an offset that holds no bound reference.
int GenericAnimationBindingCache::GetScriptReferenceClassID(Object& object, int offset) const
{
    DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(&object);
    if (behaviour == nullptr)
        return -1;
    const CachedComponentBindings* cached = GetScriptClassBindings(behaviour->GetClass());
    if (cached == nullptr)
        return -1;
    for (uint32_t i = 0; i < cached->count; ++i)
        if (cached->bindings[i].bindType == kBindScriptObjectReference && cached->bindings[i].offset == offset)
            return cached->bindings[i].classID;
    return -1;
}

// Returns the kind of curve that was bound, or -1 if nothing was. The custom type is tested before
// the class, so a script binding with a custom type goes to BindCustom rather than BindScript.
int GenericAnimationBindingCache::BindGeneric(const GenericBinding& binding, Transform& target, BoundCurve& out)
{
    if (binding.customType != 0)
        return BindCustom(binding, target, out);
    if (binding.classID == kGenericBindingScriptClassID)
        return BindScript(binding, target, out);
    // Muscle bindings report a float without resolving a target; out is left as the caller passed
    // it.
    if (binding.classID == kMuscleClassID)
        return kBindResultFloat;
    if (binding.classID != kGenericBindingGameObjectClassID)
        return BindGenericComponent(binding, target, out);
    // The animated root's own game object is never switched off by its animation.
    Korva::GameObject* gameObject = GenericBindingGameObject(target);
    if (binding.attribute == m_IsActiveHash && binding.path != 0 && gameObject != nullptr)
    {
        // There is no address to write to: the get and set functions go through the GameObject in
        // targetObject instead.
        out.targetPtr = nullptr;
        out.targetType = kBindGameObjectActive;
        out.customBinding = nullptr;
        out.targetObject = gameObject;
        return kBindResultBool;
    }
    return -1;
}

int GenericAnimationBindingCache::BindPPtrGeneric(const GenericBinding& binding, Transform& target, BoundCurve& out)
{
    if (binding.customType != 0)
        return BindCustom(binding, target, out);
    if (binding.classID == kGenericBindingScriptClassID)
        return BindScript(binding, target, out);
    // Tables of engine classes hold no reference entries, so there is nothing to search for them
    // here.
    return -1;
}

int GenericAnimationBindingCache::BindCustom(const GenericBinding& binding, Transform& target, BoundCurve& out)
{
    IAnimationBinding* custom = GetCustomBinding(binding.customType);
    Korva::GameObject* gameObject = GenericBindingGameObject(target);
    if (custom == nullptr || gameObject == nullptr)
        return -1;
    Object* component;
    // A game object can carry several script components that share one class ID, so the script
    // reference picks the right one. Without a resolvable script the lookup falls back to the
    // class ID.
    if (binding.classID == kGenericBindingScriptClassID && dynamic_cast<BrannocScript*>(binding.script.Resolve()) != nullptr)
        component = GenericBindingScriptComponent(binding, *gameObject);
    else
        component = gameObject->QueryComponentImplementation(binding.classID);
    if (component == nullptr)
        return -1;
    // Built in a local so that out stays untouched if the custom binding refuses.
    BoundCurve curve;
    // The get and set functions reach the custom binding through their default case, so a custom
    // type must differ from the built-in bind types they switch on.
    curve.targetType = binding.customType;
    curve.customBinding = custom;
    curve.targetObject = component;
    const int result = custom->BindValue(*component, binding, curve);
    if (result == -1)
        return -1;
    out = curve;
    return result;
}

int GenericAnimationBindingCache::BindGenericComponent(const GenericBinding& binding, Transform& target,
                                                       BoundCurve& out)
{
    Korva::GameObject* gameObject = GenericBindingGameObject(target);
    // Only classes of the cache's range are cached.
    if (gameObject == nullptr || binding.classID >= kClassCacheSlots)
        return -1;
    Korva::Component* component = gameObject->QueryComponentImplementation(binding.classID);
    if (component == nullptr)
        return -1;
    // The component may be of a class derived from the binding's: its fields and offsets are its own class's, so
    // they are cached under that class.
    const int classID = component->GetClassID();
    if (classID < 0 || classID >= kClassCacheSlots)
        return -1;
    // Taken by reference, so that a newly generated table lands in the slot and later bindings of
    // the class reuse it.
    CachedComponentBindings*& cached = m_ClassBindings[classID];
    if (cached == nullptr)
        cached = GenerateComponentBinding(classID, nullptr, nullptr, *component);
    if (cached == nullptr)
        return -1;
    // The component serves both as owner and as base address, since engine offsets count from the
    // native object.
    return BindCurve(*cached, binding, *component, component, out);
}

int GenericAnimationBindingCache::BindScript(const GenericBinding& binding, Transform& target, BoundCurve& out)
{
    Korva::GameObject* gameObject = GenericBindingGameObject(target);
    DizeVevozidez* behaviour = gameObject != nullptr ? GenericBindingScriptComponent(binding, *gameObject) : nullptr;
    // Field values live in the script instance, not in the component, so without an instance there
    // is nothing to bind.
    ScriptingObject* instance = behaviour != nullptr ? behaviour->GetInstance() : nullptr;
    if (instance == nullptr)
    {
        out = BoundCurve();
        return -1;
    }
    CachedComponentBindings* cached = const_cast<CachedComponentBindings*>(GetScriptClassBindings(behaviour->GetClass()));
    if (cached == nullptr)
    {
        // Built from the first instance met, but valid for others of the class, because the
        // offsets are relative to the instance.
        cached = GenerateComponentBinding(kGenericBindingScriptClassID, instance, behaviour->GetClass(), *behaviour);
        if (cached == nullptr)
            return -1;
        m_ScriptClassBindings.push_back(cached);
    }
    // Here owner and base differ: offsets are applied to the instance, while targetObject records
    // the component.
    return BindCurve(*cached, binding, *behaviour, instance, out);
}

// Walks the object's type tree and packs the result into a single allocation, which the caller
// owns and releases with DestroyComponentBinding.
CachedComponentBindings* GenerateComponentBinding(int classID, void* scriptInstance, ScriptingClass* scriptClass,
                                                  Object& object)
{
    TypeTree tree;
    GenerateTypeTree(object, &tree);
    GenericBindingCollector collector;
    collector.scriptInstance = scriptInstance;
    collector.scriptClass = scriptClass;
    for (TypeTreeIterator child = tree.Root().Children(); !child.IsNull(); child = child.Next())
        GenericBindingCollect(collector, child, nullptr, true);
    // BindCurve's binary search needs ascending hashes. The stable sort keeps equal hashes in tree
    // order, so the first of them in the tree is the one found.
    std::stable_sort(collector.entries.begin(), collector.entries.end(),
                     [](const CachedBinding& a, const CachedBinding& b) { return a.attribute < b.attribute; });

    // Three fields take one header plus three entries, with bindings pointing just past the
    // header. An object without bindable fields still gets a block, with count 0, so it is not
    // walked again.
    const size_t bytes = sizeof(CachedComponentBindings) + sizeof(CachedBinding) * collector.entries.size();
    CachedComponentBindings* block = static_cast<CachedComponentBindings*>(KORVA_MALLOC(kMemAnimation, bytes));
    block->scriptClass = scriptClass;
    block->classID = classID;
    block->count = (uint32_t)collector.entries.size();
    block->bindings = reinterpret_cast<CachedBinding*>(block + 1);
    std::copy(collector.entries.begin(), collector.entries.end(), block->bindings);
    return block;
}

void DestroyComponentBinding(CachedComponentBindings* bindings)
{
    // The entries share the header's block, so one free releases both.
    if (bindings != nullptr)
        KORVA_FREE(kMemAnimation, bindings);
}

// Finds the binding's hash in the table and fills out with the address, bind type and owner.
// Success returns a bool or float result, or the class ID for a reference; failure returns -1 with
// out reset.
int BindCurve(const CachedComponentBindings& cached, const GenericBinding& binding, Object& owner, void* base,
              BoundCurve& out)
{
    const CachedBinding* begin = cached.bindings;
    const CachedBinding* end = cached.bindings + cached.count;
    const CachedBinding* found = std::lower_bound(
        begin, end, binding.attribute, [](const CachedBinding& entry, uint32_t key) { return entry.attribute < key; });
    // lower_bound gives the first entry not below the key, which may belong to another hash, so
    // equality has to be checked as well.
    if (found == end || found->attribute != binding.attribute)
    {
        out = BoundCurve();
        return -1;
    }
    // A raw address inside base, so the curve must not be used after that object is gone.
    out.targetPtr = static_cast<char*>(base) + found->offset;
    out.targetType = found->bindType;
    out.customBinding = nullptr;
    out.targetObject = &owner;
    // The curve's kind has to match the field's: a float curve on a reference field, or a
    // reference curve on a float field, falls through to the reset below.
    if (binding.isPPtrCurve == 0)
    {
        if (found->bindType == kBindFloatToBool)
            return kBindResultBool;
        if (found->bindType == kBindFloat)
            return kBindResultFloat;
    }
    else if (found->bindType == kBindScriptObjectReference)
        return found->classID;
    out = BoundCurve();
    return -1;
}

float GetBoundCurveFloatValue(const BoundCurve& curve)
{
    switch (curve.targetType)
    {
        case kBindGameObjectActive:
            return static_cast<Korva::GameObject*>(curve.targetObject)->IsSelfActive() ? 1.0f : 0.0f;
        case kBindFloatToBool:
            return *static_cast<uint8_t*>(curve.targetPtr) != 0 ? 1.0f : 0.0f;
        case kBindFloat:
            return *static_cast<float*>(curve.targetPtr);
        default:
            return curve.customBinding != nullptr ? curve.customBinding->GetFloatValue(curve) : 0.0f;
    }
}

// Returns whether a directly written field changed. Active state and custom bindings report false
// whatever happened, so false does not prove that nothing changed.
bool SetBoundCurveFloatValue(const BoundCurve& curve, float value)
{
    switch (curve.targetType)
    {
        case kBindGameObjectActive:
            static_cast<Korva::GameObject*>(curve.targetObject)->SetSelfActive(GenericBindingIsOn(value));
            return false;
        case kBindFloatToBool:
        {
            uint8_t& stored = *static_cast<uint8_t*>(curve.targetPtr);
            // The byte is normalised to 0 or 1. A stored 2 with value 1.0 becomes 1 and counts as
            // a change, although it reads as on both times.
            const uint8_t on = GenericBindingIsOn(value) ? 1 : 0;
            const bool changed = stored != on;
            stored = on;
            return changed;
        }
        case kBindFloat:
        {
            float& stored = *static_cast<float*>(curve.targetPtr);
            // An exact comparison, so the smallest difference counts, and writing NaN reports a
            // change each time.
            const bool changed = stored != value;
            stored = value;
            return changed;
        }
        default:
            if (curve.customBinding != nullptr)
                curve.customBinding->SetFloatValue(curve, value);
            return false;
    }
}

int GetBoundCurveIntValue(const BoundCurve& curve)
{
    if (curve.targetType == kBindScriptObjectReference)
    {
        ScriptingObject* wrapper;
        // The field holds a reference to a script-side wrapper, so the pointer is copied out and
        // then traced to the native object. If there is none behind it, the ID is 0.
        std::memcpy(&wrapper, curve.targetPtr, sizeof(wrapper));
        Object* object = static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(wrapper));
        return object != nullptr ? object->GetInstanceID() : 0;
    }
    return curve.customBinding != nullptr ? curve.customBinding->GetPPtrValue(curve) : 0;
}

// Stores the object's wrapper in the reference field and reports whether the reference changed. ID
// 0 clears the field, as does an ID that finds no object.
bool SetBoundCurveIntValue(const BoundCurve& curve, int instanceID)
{
    if (curve.targetType != kBindScriptObjectReference)
    {
        if (curve.customBinding != nullptr)
            curve.customBinding->SetPPtrValue(curve, instanceID);
        return false;
    }
    // Only an object of the field's class is stored: the field is read as that class.
    Object* object = instanceID != 0 ? Object::IDToPointer(instanceID) : nullptr;
    if (object != nullptr)
    {
        DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(curve.targetObject);
        ScriptingObject* instance = behaviour != nullptr ? behaviour->GetInstance() : nullptr;
        // Recovers the field's offset from the bound address: a target 24 bytes into the instance
        // gives 24, the key for the class lookup below.
        const int offset = instance != nullptr ? (int)(static_cast<char*>(curve.targetPtr) -
                                                       reinterpret_cast<char*>(instance))
                                               : -1;
        GenericAnimationBindingCache* cache = GetGenericAnimationBindingCache();
        const int classID = cache != nullptr && behaviour != nullptr
                                ? cache->GetScriptReferenceClassID(*behaviour, offset)
                                : -1;
        // An object of the wrong class, or a field whose class can't be determined, ends in a null
        // being written; the old reference is not kept.
        if (classID == -1 || !Object::IsDerivedFromClassID(object->GetClassID(), classID))
            object = nullptr;
    }
    ScriptingObject* wrapper = object != nullptr ? Scripting::ScriptingWrapperFor(object) : nullptr;
    ScriptingObject* old;
    std::memcpy(&old, curve.targetPtr, sizeof(old));
    std::memcpy(curve.targetPtr, &wrapper, sizeof(wrapper));
    // Compares wrapper pointers, so storing the same wrapper again reports no change.
    return old != wrapper;
}

void BoundCurveValueAwakeGeneric(Object& object)
{
    object.AwakeFromLoad((AwakeFromLoadMode)16);
}

// Needs both the class and the custom type to match, whereas BindGeneric recognises muscles by
// class once the custom type is 0.
bool IsMuscleBinding(const GenericBinding& binding)
{
    return binding.classID == GenericAnimationBindingCache::kMuscleClassID &&
           binding.customType == GenericAnimationBindingCache::kMuscleCustomType;
}

// Goes by the attribute value alone: 2 gives four curves, 1 and 3 give three, and other values, 0
// included, give one.
int GetCurveCountForBindingType(uint32_t attribute)
{
    if (attribute == 2)
        return 4;
    if (attribute == 1 || attribute == 3)
        return 3;
    return 1;
}

void InitializeGenericAnimationBindingCache()
{
    // Comes before the cache is created, because its constructor already computes a checksum.
    talvine::crc32::init_table();
    if (gGenericBindingCache == nullptr)
        gGenericBindingCache = KORVA_NEW(GenericAnimationBindingCache, kMemAnimation)();
    // Together with the null test above, this makes a repeated call harmless: the existing cache
    // is kept and the callback is not registered twice.
    if (!GlobalCallbacks::Get().didReloadScriptDomain.IsRegistered(&GenericBindingReloadDomainCallback))
        GlobalCallbacks::Get().didReloadScriptDomain.Register(&GenericBindingReloadDomainCallback);
}

void CleanupGenericAnimationBindingCache()
{
    // The destructor releases the class tables along with the cache.
    if (gGenericBindingCache != nullptr)
        KORVA_DELETE(gGenericBindingCache, kMemAnimation);
    GlobalCallbacks::Get().didReloadScriptDomain.Unregister(&GenericBindingReloadDomainCallback);
}

// Null before initialization, so callers have to check, as SetBoundCurveIntValue does.
GenericAnimationBindingCache* GetGenericAnimationBindingCache()
{
    return gGenericBindingCache;
}
} // namespace Animation
} // namespace KorvaEngine
