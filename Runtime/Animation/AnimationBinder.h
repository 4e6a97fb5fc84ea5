#pragma once

// The legacy animation's curve binder: the identity of one animated value, the lookup that numbers identities,
// and the resolution of identities below a root transform into targets that float values are written to.
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>
#include <vector>

class BrannocScript;
class Object;
class SkinnedMeshRenderer;
namespace Korva
{
class GameObject;
}
class Transform;
class TypeTree;

// The identity of one animated value: the child path from the root ("" for the root), the animated component's
// class, the (dotted) attribute name and, for script components, the script.
struct CurveID
{
    const char* path;
    int classID;
    const char* attribute;
    BrannocScript* script;
    uint32_t hash;

    CurveID() : path(""), classID(0), attribute(""), script(nullptr), hash(0) {}
    CurveID(const char* inPath, int inClassID, const char* inAttribute, BrannocScript* inScript, uint32_t inHash)
        : path(inPath), classID(inClassID), attribute(inAttribute), script(inScript), hash(inHash)
    {
    }

    // ELF hash of path, 4 and the attribute; never below 2 (0 marks a hash not yet computed).
    void CalculateHash();

    bool operator==(const CurveID& other) const
    {
        return hash == other.hash && classID == other.classID && std::strcmp(path, other.path) == 0 &&
               std::strcmp(attribute, other.attribute) == 0 && script == other.script;
    }
};

struct CurveIDHasher
{
    size_t operator()(const CurveID& id) const { return id.hash; }
};

// The ELF string hash over the bytes taken as signed 8-bit values.
uint32_t CurveIDElfHash(const char* text);

typedef std::unordered_map<CurveID, uint32_t, CurveIDHasher> CurveIDLookup;

// What one identity resolved to.
struct BoundCurveDeprecated
{
    enum Kind
    {
        kUnbound = 0,
        kLocalPosition = 1,
        kLocalRotation = 2,
        kLocalScale = 3,
        kFloat = 5,
        kBool = 6,
        kBlendShape = 7,
        kGameObjectActive = 8,
        kMaterialReference = 9,
        kSpriteReference = 10,
        kMaterialFloat = 11,
        kMaterialColor = 12,
        kMaterialScaleAndOffset = 13
    };

    int targetInstanceID = 0;
    // The value's address (kinds 1-3, 5, 6, 9, 10), the renderer (7), the game object (8), the material index
    // (11-13); null when unbound.
    void* target = nullptr;
    // Bits 0-3 the kind; kind 7: bits 4 and up the blend-shape channel; kinds 11-13: bits 4-27 the shader property
    // name, bits 28-29 the component.
    uint32_t targetType = 0;
    // Active-state mask of the component's blending; the binder leaves it alone.
    uint32_t targetMask = 0;
    Object* targetObject = nullptr;

    int GetKind() const { return (int)(targetType & 0xFu); }
};

typedef std::vector<BoundCurveDeprecated> BoundCurveDeprecatedList;
// Transforms marked during one binding.
typedef std::set<Transform*> AnimationBinderTransformMarks;

class AnimationBinder
{
public:
    AnimationBinder() = default;
    ~AnimationBinder();
    AnimationBinder(const AnimationBinder&) = delete;
    AnimationBinder& operator=(const AnimationBinder&) = delete;

    static void StaticInitialize();
    static void StaticDestroy();

    // Empties the lookup and makes room for 1,024 identities.
    static void InitCurveIDLookup(CurveIDLookup& lookup);
    // The identity's index: the existing one, or the next dense index for an identity not yet present.
    static uint32_t InsertCurveIDIntoLookup(CurveIDLookup& lookup, const CurveID& id);

    // One bound curve per identity of the lookup (kind 0 where the target is missing), the transforms to notify
    // after sampling, and the change mask of the animated transform values (1 position, 2 rotation, 8 scale).
    void BindCurves(const CurveIDLookup& lookup, Transform& root, BoundCurveDeprecatedList& boundCurves,
                    std::vector<Transform*>& affectedRootTransforms, int& transformChangeMask);
    // Whether the attribute of the target can be animated; the target and kind word when it can, null and 0 else.
    bool CalculateTargetPtr(int classID, Object* target, const char* attribute, void** targetOut,
                            uint32_t* kindOut);
    // Whether a value was written.
    static bool SetFloatValue(const BoundCurveDeprecated& bound, float value);

    // The class's cached type tree (script components excepted).
    size_t GetCachedTypeTreeCount() const { return m_TypeTrees.size(); }

private:
    bool CalculateGenericTargetPtr(int classID, Object* target, const char* attribute, void** targetOut,
                                   uint32_t* kindOut);

    std::map<int, TypeTree*> m_TypeTrees;
};

// Unmarks the transform and everything below it.
void ClearTransformTemporaryFlag(Transform& transform, AnimationBinderTransformMarks& marks);
// Depth first from the root: each marked transform, without looking further below it.
void CalculateTransformRoots(Transform& root, const AnimationBinderTransformMarks& marks,
                             std::vector<Transform*>& roots);

// Null outside the runtime's initialisation ... clean-up.
AnimationBinder* GetAnimationBinder();

// The game object's skinned mesh renderer, found by its type (the class has no registration of its own here).
SkinnedMeshRenderer* FindSkinnedMeshRendererByType(Korva::GameObject& gameObject);
