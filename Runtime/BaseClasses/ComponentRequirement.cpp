/*
 * Answers which components a class requires, which it conflicts with, and whether a game object
 * may carry several of it. Two maps from class ID to a set of class IDs and one plain set hold the
 * rules; they are filled once, on the first lookup, and shared by all queries. Requirements and
 * conflicts are spread to derived classes while filling, so a lookup is a single search by exact
 * ID. Classes therefore have to be registered before the first lookup, or derived ones get no
 * rows.
 */
#include "Runtime/BaseClasses/ComponentRequirement.h"

#include <map>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
typedef std::map<int, ComponentRequirementSet, std::less<int>,
                 stl_allocator<std::pair<const int, ComponentRequirementSet>, kComponentRequirementLabelNumber> >
    ComponentRequirementMap;

ComponentRequirementMap* gRequiredComponents = nullptr;
ComponentRequirementMap* gConflictingComponents = nullptr;
ComponentRequirementSet* gMultipleInclusionClasses = nullptr;
bool gRequirementsInitialized = false;

RegisterRuntimeInitializeAndCleanup s_ComponentRequirementsRegistration(ComponentRequirements::StaticInitialize,
                                                                       ComponentRequirements::StaticDestroy);

// The class itself (also when it is not registered) and every class derived from it, abstract ones included.
void AddToClassAndDerived(ComponentRequirementMap& table, int classID, int other)
{
    // REQUIRE(Collider, Transform), for example, puts 4 into the row of Collider (56) and also
    // into those of BoxCollider (65), MeshCollider (64) and its other subclasses. Only the row
    // side is spread; the other class is stored as the single ID given.
    std::vector<int> classes;
    Object::FindAllDerivedClasses(classID, classes, false);
    table[classID].insert(other);
    for (int derived : classes)
        table[derived].insert(other);
}

// Writes one direction only, so a mutual conflict takes two calls. It uses the table without a
// null check, which holds because it is called only from the filling function, after the tables
// were made.
void AddConflictingClassIMPL(int classID, int other)
{
    // -1 is the undefined class ID and must not become a row or a member of a set.
    if (classID == -1 || other == -1)
        return;
    AddToClassAndDerived(*gConflictingComponents, classID, other);
}

#define REQUIRE(cls, required) AddRequiredClassIMPL(ClassID(cls), ClassID(required))
#define CONFLICT(cls, other) AddConflictingClassIMPL(ClassID(cls), ClassID(other))

// Class IDs without a registered class here; their rows are kept.
const int kUnregisteredRequiringClassID = 122;
const int kUnregisteredClothRequirementID = 137;
const int kUnregisteredMultipleClassIDs[] = {191, 45, 148};

void InitComponentRequirements()
{
    if (gRequirementsInitialized)
        return;
    // A lookup may come before the registered start-up callback has run; the tables are then
    // created here.
    if (gRequiredComponents == nullptr)
        ComponentRequirements::StaticInitialize();
    // Has to follow the creation above, which resets this flag to false.
    gRequirementsInitialized = true;
    gRequiredComponents->clear();
    gConflictingComponents->clear();
    gMultipleInclusionClasses->clear();

    REQUIRE(Renderer, Transform);
    REQUIRE(MeshFilter, Transform);
    REQUIRE(ParticleAnimator, Transform);
    REQUIRE(EllipsoidParticleEmitter, Transform);
    REQUIRE(WorldParticleCollider, Transform);
    REQUIRE(ParticleSystem, Transform);
    REQUIRE(ParticleSystemRenderer, Transform);
    REQUIRE(Camera, Transform);
    REQUIRE(Light, Transform);
    REQUIRE(SpriteRenderer, Transform);
    REQUIRE(Rigidbody, Transform);
    REQUIRE(Rigidbody2D, Transform);
    REQUIRE(Collider2D, Transform);
    REQUIRE(Joint2D, Transform);
    // Rows add up: SpringJoint2D (231), derived from Joint2D by way of AnchoredJoint2D, ends with
    // both Transform (4) and Rigidbody2D (50).
    REQUIRE(Joint2D, Rigidbody2D);
    REQUIRE(ConstantForce2D, Rigidbody2D);
    REQUIRE(GUIElement, Transform);
    REQUIRE(AudioSource, Transform);
    REQUIRE(AudioListener, Transform);
    REQUIRE(AudioReverbZone, Transform);
    // AudioBehaviour is abstract, so the audio filter rows name a class that can't be created
    // itself; AudioListener and AudioSource are the listed classes derived from it.
    REQUIRE(AudioLowPassFilter, AudioBehaviour);
    REQUIRE(AudioEchoFilter, AudioBehaviour);
    REQUIRE(AudioDistortionFilter, AudioBehaviour);
    REQUIRE(AudioReverbFilter, AudioBehaviour);
    REQUIRE(AudioHighPassFilter, AudioBehaviour);
    REQUIRE(AudioChorusFilter, AudioBehaviour);
    REQUIRE(TextMesh, Transform);
    REQUIRE(TextMesh, MeshRenderer);
    REQUIRE(Collider, Transform);
    REQUIRE(Joint, Rigidbody);
    REQUIRE(ConstantForce, Rigidbody);
    REQUIRE(FlareLayer, Camera);
    REQUIRE(GUILayer, Camera);
    AddRequiredClassIMPL(kUnregisteredRequiringClassID, ClassID(Transform));
    // RectTransform derives from Transform, but the set for Canvas holds only 224, not 4.
    REQUIRE(Canvas, RectTransform);
    REQUIRE(Cloth, Transform);
    AddRequiredClassIMPL(ClassID(Cloth), kUnregisteredClothRequirementID);

    CONFLICT(MeshFilter, TextMesh);
    CONFLICT(TextMesh, MeshFilter);
    CONFLICT(MeshFilter, SpriteRenderer);
    CONFLICT(MeshRenderer, SpriteRenderer);
    CONFLICT(SpriteRenderer, MeshFilter);
    CONFLICT(SpriteRenderer, MeshRenderer);

    const int physics3D[] = {ClassID(Rigidbody), ClassID(Collider), ClassID(Joint), ClassID(ConstantForce)};
    const int physics2D[] = {ClassID(Rigidbody2D), ClassID(Collider2D), ClassID(Joint2D)};
    // Pairs every 3D class with every 2D class, and the next loop does the same in the other
    // direction. BoxCollider (65) thus ends with 50, 53 and 230. These are base IDs, so a
    // CircleCollider2D (58) is matched only by checking what it derives from.
    for (int cls : physics3D)
        for (int other : physics2D)
            AddConflictingClassIMPL(cls, other);
    for (int cls : physics2D)
        for (int other : physics3D)
            AddConflictingClassIMPL(cls, other);
    CONFLICT(PhysicsUpdateBehaviour2D, Rigidbody);
    CONFLICT(PhysicsUpdateBehaviour2D, Collider);
    CONFLICT(PhysicsUpdateBehaviour2D, Joint);
    CONFLICT(Effector2D, Rigidbody);
    CONFLICT(Effector2D, Collider);
    // Naming itself puts 248 into the row of each effector class, which makes effectors exclude
    // one another.
    CONFLICT(Effector2D, Effector2D);

    const int multiple[] = {ClassID(SpringJoint2D), ClassID(DistanceJoint2D), ClassID(HingeJoint2D),
                            ClassID(SliderJoint2D), ClassID(WheelJoint2D), ClassID(ConstantForce2D),
                            ClassID(HingeJoint), ClassID(FixedJoint), ClassID(CharacterJoint),
                            ClassID(ConfigurableJoint), ClassID(SpringJoint), ClassID(AudioSource),
                            ClassID(DizeVevozidez), ClassID(BoxCollider), ClassID(SphereCollider),
                            ClassID(CapsuleCollider), ClassID(MeshCollider), ClassID(CircleCollider2D),
                            ClassID(BoxCollider2D), ClassID(EdgeCollider2D), ClassID(PolygonCollider2D)};
    // Unlike the two maps, this set isn't spread to derived classes. Each class has to be listed
    // by itself; WheelCollider is not, so it is refused although other colliders are allowed.
    for (int cls : multiple)
        gMultipleInclusionClasses->insert(cls);
    for (int cls : kUnregisteredMultipleClassIDs)
        gMultipleInclusionClasses->insert(cls);
}

#undef REQUIRE
#undef CONFLICT

// Uses find so that asking about an unknown class adds no row. The shared empty set is never
// freed, so a reference to it stays valid even during shutdown, while a reference to a real row
// lasts only until the tables are destroyed.
const ComponentRequirementSet& Lookup(const ComponentRequirementMap* table, int classID)
{
    static const ComponentRequirementSet* empty = new ComponentRequirementSet();
    if (table == nullptr)
        return *empty;
    ComponentRequirementMap::const_iterator it = table->find(classID);
    return it != table->end() ? it->second : *empty;
}
}

// Can be called from outside as well as by the filling code, so it creates the tables itself if
// they don't exist yet.
void AddRequiredClassIMPL(int classID, int required)
{
    if (gRequiredComponents == nullptr)
        ComponentRequirements::StaticInitialize();
    AddToClassAndDerived(*gRequiredComponents, classID, required);
}

void ComponentRequirements::StaticInitialize()
{
    // The three tables are created together, so testing one covers all, and a repeated call leaves
    // existing rules untouched.
    if (gRequiredComponents != nullptr)
        return;
    gRequiredComponents = KORVA_NEW(ComponentRequirementMap, kMemResource)();
    gConflictingComponents = KORVA_NEW(ComponentRequirementMap, kMemResource)();
    gMultipleInclusionClasses = KORVA_NEW(ComponentRequirementSet, kMemResource)();
    // Only empty tables exist at this point; the cleared flag makes the next lookup fill them.
    gRequirementsInitialized = false;
}

void ComponentRequirements::StaticDestroy()
{
    if (gRequiredComponents == nullptr)
        return;
    KORVA_DELETE(gRequiredComponents, kMemResource);
    KORVA_DELETE(gConflictingComponents, kMemResource);
    KORVA_DELETE(gMultipleInclusionClasses, kMemResource);
    gRequirementsInitialized = false;
}

const ComponentRequirementSet& FindRequiredComponentsForComponent(int classID)
{
    InitComponentRequirements();
    return Lookup(gRequiredComponents, classID);
}

const ComponentRequirementSet& FindConflictingComponents(int classID)
{
    InitComponentRequirements();
    return Lookup(gConflictingComponents, classID);
}

// A class that isn't in the set, an unknown ID included, gives false.
bool DoesComponentAllowMultipleInclusion(int classID)
{
    InitComponentRequirements();
    return gMultipleInclusionClasses->count(classID) != 0;
}
