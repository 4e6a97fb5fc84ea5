/*
 * Resolves animation curve ids to writable targets and writes single float values into them.
 * Distinct ids first get dense indices in a lookup; BindCurves then resolves path, component and
 * attribute of each id and fills the slot with that index. Some game object, transform, material
 * and blend shape attributes are matched by name; most others are found by byte offset in a type
 * tree, cached per class except for scripts. SetFloatValue later decodes the kind word packed at
 * binding time. Bound slots hold raw pointers, so they are valid only while their target objects
 * live.
 */
#include "Runtime/Animation/AnimationBinder.h"

#include <climits>
#include <cstdlib>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Renderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"
#include "Runtime/Serialize/TransferUtility.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Shaders/Material.h"
#include "Runtime/Shaders/ShaderImpl/FastPropertyName.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
AnimationBinder* gAnimationBinder = nullptr;

// Ties the binder's lifetime to runtime start and shutdown; before StaticInitialize has run,
// GetAnimationBinder returns null.
RegisterRuntimeInitializeAndCleanup gAnimationBinderInitialization(&AnimationBinder::StaticInitialize,
                                                                   &AnimationBinder::StaticDestroy, 0);

enum
{
    kAnimationBinderGameObjectClassID = 1,
    kAnimationBinderTransformClassID = 4,
    // Curves carry this id, but BindCurves looks up a renderer for them, since a material is not a
    // component of the game object.
    kAnimationBinderMaterialClassID = 21,
    kAnimationBinderRendererClassID = 25,
    kAnimationBinderScriptClassID = 114,
    kAnimationBinderSkinnedMeshClassID = 137,
    // Meta flag of a byte field that stores a bool.
    kAnimationBinderBoolByteFlag = 256
};

// The property name keeps 24 bits of the kind word.
const int32_t kAnimationBinderPropertyNameMask = 0x00FFFFFF;

bool AnimationBinderStartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Digits only, 0 ... INT_MAX.
bool AnimationBinderParseIndex(const char* begin, const char* end, int* index)
{
    if (begin == end)
        return false;
    // Wider than the int result: value is at most INT_MAX before each step, so one more digit
    // cannot overflow it before the range check.
    long long value = 0;
    for (const char* p = begin; p != end; ++p)
    {
        if (*p < '0' || *p > '9')
            return false;
        value = value * 10 + (*p - '0');
        if (value > INT_MAX)
            return false;
    }
    *index = (int)value;
    return true;
}

// Renderer material attributes: ["[" index "]" "."] name ["." suffix].
bool AnimationBinderMaterialTarget(const char* attribute, void** targetOut, uint32_t* kindOut)
{
    // Without a bracket prefix the attribute addresses the first material. For example
    // "[2]._Color.g" gives index 2, name "_Color" and component 1.
    int materialIndex = 0;
    const char* name = attribute;
    if (attribute[0] == '[')
    {
        const char* close = std::strchr(attribute, ']');
        // Reading close[1] is within the string, because at worst it is the terminator after the
        // bracket.
        if (close == nullptr || close[1] != '.' || !AnimationBinderParseIndex(attribute + 1, close, &materialIndex))
            return false;
        name = close + 2;
    }
    // Splits at the first dot after the index, so later dots stay in the suffix:
    // "_MainTex.offset.x" gives "_MainTex" and "offset.x".
    const char* dot = std::strchr(name, '.');
    const std::string propertyName = dot != nullptr ? std::string(name, dot) : std::string(name);
    if (propertyName.empty())
        return false;

    uint32_t kind = BoundCurveDeprecated::kMaterialFloat;
    uint32_t component = 0;
    if (dot != nullptr)
    {
        const char* suffix = dot + 1;
        const size_t length = std::strlen(attribute);
        // Tells the two axes of a scale or offset apart; it is used only by the 'o' and 's' cases
        // below.
        const bool endsInX = length > 0 && attribute[length - 1] == 'x';
        kind = BoundCurveDeprecated::kMaterialColor;
        switch (suffix[0])
        {
            // The only suffix compared in full; the other cases decide by their first letter.
            case 'r':
                if (std::strcmp(suffix, "r") != 0)
                    return false;
                component = 0;
                break;
            case 'x':
                component = 0;
                break;
            case 'g':
            case 'y':
                component = 1;
                break;
            case 'b':
            case 'z':
                component = 2;
                break;
            case 'a':
            case 'w':
                component = 3;
                break;
            // Scale and offset share one four-component value: scale takes components 0 and 1,
            // offset 2 and 3. "offset.x" is therefore 2 and "scale.y" is 1.
            case 'o':
                kind = BoundCurveDeprecated::kMaterialScaleAndOffset;
                component = endsInX ? 2 : 3;
                break;
            case 's':
                kind = BoundCurveDeprecated::kMaterialScaleAndOffset;
                component = endsInX ? 0 : 1;
                break;
            // A name that ends in its dot also lands here, since its suffix starts with the
            // terminator.
            default:
                return false;
        }
    }

    // The material index travels in the target pointer itself, so a successful bind to material 0
    // yields a null target. A null target alone does not mean that binding failed.
    Vireshold::FastPropertyName property;
    property.Init(propertyName.c_str());
    // Only names that fit the kind word's 24 bits can be kept there.
    if (property.index < 0 || property.index > kAnimationBinderPropertyNameMask)
        return false;
    *targetOut = reinterpret_cast<void*>((uintptr_t)materialIndex);
    *kindOut = kind | ((uint32_t)property.index << 4) | (component << 28);
    return true;
}

// Treats a curve value as a bool with a small dead zone on both sides of zero: 0.0005 is off, 1
// and -1 are on.
bool AnimationBinderIsOn(float value)
{
    return value > 0.001f || value < -0.001f;
}
}

AnimationBinder* GetAnimationBinder()
{
    return gAnimationBinder;
}

void AnimationBinder::StaticInitialize()
{
    // A second call keeps the existing binder and its cached type trees.
    if (gAnimationBinder == nullptr)
        gAnimationBinder = KORVA_NEW(AnimationBinder, kMemAnimation)();
}

void AnimationBinder::StaticDestroy()
{
    if (gAnimationBinder != nullptr)
        KORVA_DELETE(gAnimationBinder, kMemAnimation);
}

// The binder owns the cached trees; trees made for scripts never enter the map and are deleted
// where they are made.
AnimationBinder::~AnimationBinder()
{
    for (std::map<int, TypeTree*>::iterator it = m_TypeTrees.begin(); it != m_TypeTrees.end(); ++it)
        KORVA_DELETE(it->second, kMemTypeTree);
    m_TypeTrees.clear();
}

// The ELF string hash. Each step shifts by four bits, adds the character and folds the top four
// bits back in, so the result stays below 2^28. "ab" gives 97, then 97 * 16 + 98 = 1650.
uint32_t CurveIDElfHash(const char* text)
{
    uint32_t h = 0;
    for (const char* p = text; *p != '\0'; ++p)
    {
        // Signed bytes whatever the platform's char is.
        const uint32_t x = (h << 4) + (uint32_t)(int32_t)(int8_t)*p;
        const uint32_t g = x & 0xF0000000u;
        h = x ^ g ^ (g >> 24);
    }
    return h;
}

void CurveID::CalculateHash()
{
    // Class and script are not mixed in, so ids that differ only there get the same hash. An empty
    // path with attribute "a" gives 0 ^ 4 ^ 97 = 101.
    uint32_t value = CurveIDElfHash(path) ^ 4u ^ CurveIDElfHash(attribute);
    // Hash values 0 and 1 are never produced; both are raised to 2.
    hash = value < 2 ? 2 : value;
}

void AnimationBinder::InitCurveIDLookup(CurveIDLookup& lookup)
{
    lookup.clear();
    lookup.reserve(1024);
}

// Returns the index of the id, whether new or already present. Indices run from 0 without gaps as
// long as entries are added only here, and BindCurves relies on that to size its list.
uint32_t AnimationBinder::InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id)
{
    // Taken before the insertion, so the first id gets 0. For a duplicate, emplace inserts nothing
    // and the earlier index is returned.
    const uint32_t next = (uint32_t)lookup.size();
    return lookup.emplace(id, next).first->second;
}

// Unmarks the transform and its whole subtree; marks live in a separate set and not in the
// transforms.
void ClearTransformTemporaryFlag(Transform& transform, AnimationBinderTransformMarks& marks)
{
    marks.erase(&transform);
    for (size_t i = 0; i < transform.GetChildrenCount(); ++i)
        if (Transform* child = transform.GetChildPtr(i))
            ClearTransformTemporaryFlag(*child, marks);
}

// Collects the topmost marked transforms, depth first. With marks on A and on its child B, only A
// is listed.
void CalculateTransformRoots(Transform& root, const AnimationBinderTransformMarks& marks,
                             std::vector<Transform*>& roots)
{
    if (marks.count(&root) != 0)
    {
        roots.push_back(&root);
        // Descendants are covered by this root, so the walk stops here and no listed root lies
        // below another.
        return;
    }
    for (size_t i = 0; i < root.GetChildrenCount(); ++i)
        if (Transform* child = root.GetChildPtr(i))
            CalculateTransformRoots(*child, marks, roots);
}

// Rebuilds all three outputs from scratch. An id that cannot be resolved keeps an empty slot
// instead of being dropped, because callers address the list by the indices the lookup handed out.
void AnimationBinder::BindCurves(const CurveIDLookup& lookup, Transform& root, BoundCurveDeprecatedList& boundCurves,
                                 std::vector<Transform*>& affectedRootTransforms, int& transformChangeMask)
{
    boundCurves.assign(lookup.size(), BoundCurveDeprecated());
    affectedRootTransforms.clear();
    transformChangeMask = 0;
    AnimationBinderTransformMarks marks;
    ClearTransformTemporaryFlag(root, marks);

    for (CurveIDLookup::const_iterator it = lookup.begin(); it != lookup.end(); ++it)
    {
        const CurveID& id = it->first;
        // Guards the write below against an index that does not fit the list, as a lookup not
        // filled by InsertCurveIDIntoLookup could hold.
        if (it->second >= boundCurves.size())
            continue;
        BoundCurveDeprecated& bound = boundCurves[it->second];
        bound.targetInstanceID = 0;
        bound.target = nullptr;
        bound.targetType = 0;
        bound.targetObject = nullptr;

        // An empty path means the root itself; other paths are searched relative to it.
        Transform* transform = id.path[0] == '\0' ? &root : FindRelativeTransformWithPath(root, id.path, false);
        if (transform == nullptr)
            continue;
        Korva::GameObject* gameObject = transform->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        Object* component;
        // For game object curves the target is the object itself, not one of its components.
        if (id.classID == kAnimationBinderGameObjectClassID)
            component = gameObject;
        else if (id.classID == kAnimationBinderMaterialClassID)
            component = GetComponentWithScript(*gameObject, kAnimationBinderRendererClassID, id.script);
        else if (id.classID == kAnimationBinderSkinnedMeshClassID)
            component = FindSkinnedMeshRendererByType(*gameObject);
        else
            component = GetComponentWithScript(*gameObject, id.classID, id.script);
        if (component == nullptr)
            continue;

        void* target = nullptr;
        uint32_t kind = 0;
        // Comes before the marks and the change mask, so a curve that fails to bind does not
        // report its transform as affected.
        if (!CalculateTargetPtr(id.classID, component, id.attribute, &target, &kind))
            continue;

        if (id.classID == kAnimationBinderTransformClassID)
        {
            marks.insert(transform);
            // Bits of the mask: 1 position, 2 rotation, 8 scale, so position and scale curves
            // together give 9. Matching by prefix also accepts an attribute that continues after
            // the property name.
            if (AnimationBinderStartsWith(id.attribute, "m_LocalRotation"))
                transformChangeMask |= 2;
            else if (AnimationBinderStartsWith(id.attribute, "m_LocalPosition"))
                transformChangeMask |= 1;
            else if (AnimationBinderStartsWith(id.attribute, "m_LocalScale"))
                transformChangeMask |= 8;
        }

        bound.targetInstanceID = component->GetInstanceID();
        bound.target = target;
        bound.targetType = kind;
        bound.targetObject = component;
    }

    // Runs after the loop, since a parent may be marked later than its child and would then
    // replace it as root.
    CalculateTransformRoots(root, marks, affectedRootTransforms);
}

// Tries the specially handled attributes first and falls back to the type tree. On failure both
// outputs are null and zero.
bool AnimationBinder::CalculateTargetPtr(int classID, Object* target, const char* attribute, void** targetOut,
                                         uint32_t* kindOut)
{
    *targetOut = nullptr;
    *kindOut = 0;
    if (target == nullptr || attribute == nullptr)
        return false;

    if (classID == kAnimationBinderGameObjectClassID && std::strcmp(attribute, "m_IsActive") == 0)
    {
        *targetOut = target;
        *kindOut = BoundCurveDeprecated::kGameObjectActive;
        return true;
    }
    if (classID == kAnimationBinderTransformClassID)
    {
        // The three whole-property cases hand out the address of the transform's own value. Writes
        // through it go past any setter, which is why BindCurves gathers the change mask and the
        // affected roots.
        Transform& transform = *static_cast<Transform*>(target);
        if (std::strcmp(attribute, "m_LocalPosition") == 0)
        {
            *targetOut = const_cast<Vector3f*>(&transform.GetLocalPosition());
            *kindOut = BoundCurveDeprecated::kLocalPosition;
            return true;
        }
        if (std::strcmp(attribute, "m_LocalScale") == 0)
        {
            *targetOut = const_cast<Vector3f*>(&transform.GetLocalScale());
            *kindOut = BoundCurveDeprecated::kLocalScale;
            return true;
        }
        if (std::strcmp(attribute, "m_LocalRotation") == 0)
        {
            *targetOut = const_cast<Quaternionf*>(&transform.GetLocalRotation());
            *kindOut = BoundCurveDeprecated::kLocalRotation;
            return true;
        }
    }
    else if (classID == kAnimationBinderMaterialClassID)
    {
        if (AnimationBinderMaterialTarget(attribute, targetOut, kindOut))
            return true;
        *targetOut = nullptr;
        *kindOut = 0;
        // No fallback to the type tree here: target is a renderer while classID says material, so
        // its tree would be cached under the wrong class.
        return false;
    }
    else if (classID == kAnimationBinderSkinnedMeshClassID && AnimationBinderStartsWith(attribute, "blendShape."))
    {
        SkinnedMeshRenderer* renderer = dynamic_cast<SkinnedMeshRenderer*>(target);
        Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
        // The offset 11 skips "blendShape.", leaving the channel name. The channel goes above the
        // low four bits of the kind word, so channel 3 adds 48.
        const int channel = mesh != nullptr ? GetChannelIndex(mesh->GetBlendShapeData(), attribute + 11) : -1;
        if (channel >= 0)
        {
            *targetOut = target;
            *kindOut = BoundCurveDeprecated::kBlendShape | ((uint32_t)channel << 4);
            return true;
        }
    }
    return CalculateGenericTargetPtr(classID, target, attribute, targetOut, kindOut);
}

// Finds the attribute as a serialized field and turns its byte offset into an address. Fails when
// the field is missing, has no byte offset or is of a type not handled below.
bool AnimationBinder::CalculateGenericTargetPtr(int classID, Object* target, const char* attribute,
                                                void** targetOut, uint32_t* kindOut)
{
    // A script component's layout follows its script: its tree is made for this call only.
    const bool isScript = classID == kAnimationBinderScriptClassID;
    TypeTree* tree = nullptr;
    if (!isScript)
    {
        std::map<int, TypeTree*>::iterator found = m_TypeTrees.find(classID);
        if (found != m_TypeTrees.end())
            tree = found->second;
    }
    if (tree == nullptr)
    {
        tree = KORVA_NEW(TypeTree, kMemTypeTree)();
        GenerateTypeTree(*target, tree);
        // The first target of a class supplies the tree for all later ones, so the offsets must be
        // the same for every object with that class id.
        if (!isScript)
            m_TypeTrees[classID] = tree;
    }

    uint32_t kind = 0;
    void* address = nullptr;
    const TypeTreeIterator field = FindAttributeInTypeTreeNoArrays(tree->Root(), attribute);
    if (!field.IsNull() && field.ByteOffset() != TypeTree::kNoByteOffset)
    {
        const char* type = field.Type();
        // Kind stays 0 for other field types, and 0 is what reports failure at the end.
        if (std::strcmp(type, "float") == 0)
            kind = BoundCurveDeprecated::kFloat;
        else if (std::strcmp(type, "bool") == 0 ||
                 (std::strcmp(type, "UInt8") == 0 && (field.GetNode().m_MetaFlag & kAnimationBinderBoolByteFlag) != 0))
            kind = BoundCurveDeprecated::kBool;
        else if (std::strcmp(type, "PPtr<Material>") == 0)
            kind = BoundCurveDeprecated::kMaterialReference;
        else if (std::strcmp(type, "PPtr<Sprite>") == 0)
            kind = BoundCurveDeprecated::kSpriteReference;

        if (kind != 0)
        {
            const uint32_t offset = field.ByteOffset();
            // With this bit set, the offset counts from the script's managed instance and not from
            // the native component. The bit must be masked out before adding, and without an
            // instance there is nothing to bind.
            if ((offset & TypeTree::kScriptingInstanceOffsetBit) != 0)
            {
                DizeVevozidez* behaviour = dynamic_cast<DizeVevozidez*>(target);
                ScriptingObject* instance = behaviour != nullptr ? behaviour->GetInstance() : nullptr;
                if (instance != nullptr)
                    address = reinterpret_cast<char*>(instance) + (offset & ~TypeTree::kScriptingInstanceOffsetBit);
                else
                    kind = 0;
            }
            else
                address = reinterpret_cast<char*>(target) + offset;
        }
    }

    if (isScript)
        KORVA_DELETE(tree, kMemTypeTree);
    *targetOut = kind != 0 ? address : nullptr;
    *kindOut = kind;
    return kind != 0;
}

// Writes one sampled value to a bound target; false means nothing was written. Material and sprite
// references have no case here, so they return false.
bool AnimationBinder::SetFloatValue(const BoundCurveDeprecated& bound, float value)
{
    switch (bound.GetKind())
    {
        case BoundCurveDeprecated::kFloat:
            *static_cast<float*>(bound.target) = value;
            return true;
        case BoundCurveDeprecated::kBool:
            *static_cast<bool*>(bound.target) = AnimationBinderIsOn(value);
            return true;
        case BoundCurveDeprecated::kBlendShape:
            // Undoes the packing of CalculateTargetPtr: the bits above the low four are the
            // channel.
            static_cast<SkinnedMeshRenderer*>(bound.targetObject)->SetBlendShapeWeight(bound.targetType >> 4, value);
            return true;
        case BoundCurveDeprecated::kGameObjectActive:
            static_cast<Korva::GameObject*>(bound.targetObject)->SetSelfActive(AnimationBinderIsOn(value));
            return true;
        case BoundCurveDeprecated::kMaterialFloat:
        case BoundCurveDeprecated::kMaterialColor:
        case BoundCurveDeprecated::kMaterialScaleAndOffset:
        {
            Renderer* renderer = static_cast<Renderer*>(bound.targetObject);
            const uintptr_t index = reinterpret_cast<uintptr_t>(bound.target);
            // Binding does not compare the material index with the renderer's material count, so
            // it is checked on each write.
            if (renderer == nullptr || index >= (uintptr_t)renderer->GetMaterialCount())
                return false;
            Korva::Material* material = renderer->GetAndAssignInstantiatedMaterial((int)index, true);
            if (material == nullptr)
                return false;
            Vireshold::FastPropertyName name;
            // Unpacks the word built by AnimationBinderMaterialTarget: kind in the low four bits,
            // property index in the next 24, component above. For index 5 and component 2 the word
            // is 0x20000050 plus the kind.
            name.index = (int32_t)((bound.targetType >> 4) & (uint32_t)kAnimationBinderPropertyNameMask);
            const int component = (int)((bound.targetType >> 28) & 3u);
            if (bound.GetKind() == BoundCurveDeprecated::kMaterialFloat)
                material->SetFloat(name, value);
            else if (bound.GetKind() == BoundCurveDeprecated::kMaterialColor)
                material->SetColorIndexed(name, component, value);
            else
                material->SetTextureScaleAndOffsetIndexed(name, component, value);
            return true;
        }
        default:
            return false;
    }
}

// The skinned mesh renderer has no class registration of its own here: it is found by its type.
SkinnedMeshRenderer* FindSkinnedMeshRendererByType(Korva::GameObject& gameObject)
{
    // The first match in component order wins. Null slots are passed over, as dynamic_cast of null
    // gives null.
    for (int i = 0; i < gameObject.GetComponentCount(); ++i)
        if (SkinnedMeshRenderer* renderer = dynamic_cast<SkinnedMeshRenderer*>(gameObject.GetComponentPtrAtIndex(i)))
            return renderer;
    return nullptr;
}
