/*
 * Binds the 2D physics types to the engine and describes them to the Brannoc runtime. Public
 * methods copy their vector arguments into locals and pass the addresses to INTERNAL_ methods,
 * which reach the engine through CallInternal with a signature string and a static slot of their
 * own. Queries on Physics2D first go through EnsureInitialized, which fills a static list slot
 * shared with the runtime's view of the class. RegisterPhysics2D has to run before that list can
 * be made, since it sets both the class pointers and the slot address.
 */
#include "KorvaEngine/Physics2D.h"

#include <cstddef>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"

namespace KorvaEngine
{
BrannocClass* PhysicsMaterial2D::s_Class = nullptr;
BrannocClass* RaycastHit2D::s_Class = nullptr;
BrannocClass* Rigidbody2D::s_Class = nullptr;
BrannocClass* Collider2D::s_Class = nullptr;
BrannocClass* BoxCollider2D::s_Class = nullptr;
BrannocClass* EdgeCollider2D::s_Class = nullptr;
BrannocClass* PolygonCollider2D::s_Class = nullptr;
BrannocClass* Physics2D::s_Class = nullptr;
// The address of a slot, not the list itself, which gives two separate null states: a null pointer
// here means registration has not allocated the slot, while a null inside the slot means the list
// has not been made yet.
Events::CallList** Physics2D::m_LastDisabledRigidbody2D = nullptr;

// The engine's 2D hit record: three vectors, distance, fraction, then the collider pointer.
static_assert(offsetof(RaycastHit2D, m_Point) == 8);
static_assert(offsetof(RaycastHit2D, m_Normal) == 16);
static_assert(offsetof(RaycastHit2D, m_Distance) == 24);
static_assert(offsetof(RaycastHit2D, m_Fraction) == 28);
static_assert(offsetof(RaycastHit2D, m_Collider) == 32);
// The queries hand the engine a bare pointer to this struct, so a field that moved would be filled
// with the wrong bytes. With 8-byte pointers the size is 40: 3 * 8 for the vectors, 2 * 4 for the
// floats, then 8 for the collider at offset 32, with no padding.
static_assert(sizeof(RaycastHit2D) == 32 + sizeof(void*));

// RaycastHit2D

Ref<Rigidbody2D> RaycastHit2D::rigidbody() const
{
    // The test comes first because attachedRigidbody is called on the collider itself; a hit
    // without one yields an empty reference.
    return m_Collider ? m_Collider->attachedRigidbody() : Ref<Rigidbody2D>();
}

// The body takes precedence, so a collider attached to a body on another object reports that
// object's transform and not its own. The collider's transform is the fallback when no body is
// attached, and a miss gives an empty reference.
Ref<Transform> RaycastHit2D::transform() const
{
    Ref<Rigidbody2D> body = rigidbody();
    if (body)
        return body->transform();
    if (m_Collider)
        return m_Collider->transform();
    return Ref<Transform>();
}

// Rigidbody2D

void Rigidbody2D::INTERNAL_CALL_AddForce(Rigidbody2D* self, Vector2* force, ForceMode2D mode)
{
    // The function-pointer type must agree with the signature string parameter by parameter, with
    // self added in front as the first argument. The slot is a local static, so it persists
    // between calls and belongs to this signature alone.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody2D*, Vector2*, ForceMode2D)>(
        slot,
        "KorvaEngine.Rigidbody2D::INTERNAL_CALL_AddForce(KorvaEngine.Rigidbody2D,KorvaEngine.Vector2&,"
        "KorvaEngine.ForceMode2D)",
        self, force, mode);
}

void Rigidbody2D::AddForce(const Vector2& force)
{
    // The internal call takes a non-const pointer, so it gets a local copy and the caller's vector
    // cannot be changed through it. The copy lives only until this method returns.
    Vector2 copy = force;
    INTERNAL_CALL_AddForce(this, &copy, ForceMode2D::Force);
}

// The torque is a single float passed by value, so this method needs neither a copy nor a separate
// INTERNAL_CALL step. Unlike AddForce, it leaves the mode to the caller.
void Rigidbody2D::AddTorque(float torque, ForceMode2D mode)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody2D*, float, ForceMode2D)>(
        slot, "KorvaEngine.Rigidbody2D::AddTorque(System.Single,KorvaEngine.ForceMode2D)", this, torque, mode);
}

// Collider2D and its shapes

void Collider2D::INTERNAL_set_offset(Vector2* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Collider2D*, Vector2*)>(
        slot, "KorvaEngine.Collider2D::INTERNAL_set_offset(KorvaEngine.Vector2&)", this, value);
}

void Collider2D::set_offset(const Vector2& value)
{
    Vector2 copy = value;
    INTERNAL_set_offset(&copy);
}

Ref<Rigidbody2D> Collider2D::attachedRigidbody()
{
    static std::atomic<void*> slot{nullptr};
    // The engine call returns an untyped BrannocObject pointer; RefOf turns it into the typed
    // reference.
    return RefOf<Rigidbody2D>(
        CallInternal<BrannocObject* (*)(Collider2D*)>(slot, "KorvaEngine.Collider2D::get_attachedRigidbody()", this));
}

void Collider2D::set_sharedMaterial(const Ref<PhysicsMaterial2D>& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Collider2D*, PhysicsMaterial2D*)>(
        slot, "KorvaEngine.Collider2D::set_sharedMaterial(KorvaEngine.PhysicsMaterial2D)", this, value.Get());
}

void BoxCollider2D::INTERNAL_set_size(Vector2* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(BoxCollider2D*, Vector2*)>(
        slot, "KorvaEngine.BoxCollider2D::INTERNAL_set_size(KorvaEngine.Vector2&)", this, value);
}

void BoxCollider2D::set_size(const Vector2& value)
{
    Vector2 copy = value;
    INTERNAL_set_size(&copy);
}

void EdgeCollider2D::set_points(BrannocArray* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(EdgeCollider2D*, BrannocArray*)>(
        slot, "KorvaEngine.EdgeCollider2D::set_points(KorvaEngine.Vector2[])", this, value);
}

BrannocArray* PolygonCollider2D::points()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(PolygonCollider2D*)>(slot, "KorvaEngine.PolygonCollider2D::get_points()",
                                                               this);
}

void PolygonCollider2D::set_points(BrannocArray* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(PolygonCollider2D*, BrannocArray*)>(
        slot, "KorvaEngine.PolygonCollider2D::set_points(KorvaEngine.Vector2[])", this, value);
}

int32_t PolygonCollider2D::GetTotalPointCount()
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<int32_t (*)(PolygonCollider2D*)>(
        slot, "KorvaEngine.PolygonCollider2D::GetTotalPointCount()", this);
}

// Physics2D

void Physics2D::EnsureInitialized()
{
    // Returns early in two cases: before registration there is no slot to write to, and once the
    // slot is filled the existing list is kept. The list is therefore created on the first query
    // after registration, when Rigidbody2D::s_Class is already set.
    if (m_LastDisabledRigidbody2D == nullptr || *m_LastDisabledRigidbody2D != nullptr)
        return;
    *m_LastDisabledRigidbody2D = Events::CallList::New(Rigidbody2D::s_Class);
}

void Physics2D::INTERNAL_CALL_Internal_Raycast(Vector2* origin, Vector2* direction, float distance,
                                               int32_t layerMask, float minDepth, float maxDepth,
                                               RaycastHit2D* raycastHit)
{
    EnsureInitialized();
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Vector2*, Vector2*, float, int32_t, float, float, RaycastHit2D*)>(
        slot,
        "KorvaEngine.Physics2D::INTERNAL_CALL_Internal_Raycast(KorvaEngine.Vector2&,KorvaEngine.Vector2&,"
        "System.Single,System.Int32,System.Single,System.Single,KorvaEngine.RaycastHit2D&)",
        origin, direction, distance, layerMask, minDepth, maxDepth, raycastHit);
}

BrannocArray* Physics2D::INTERNAL_CALL_RaycastAll(Vector2* origin, Vector2* direction, float distance,
                                                  int32_t layerMask, float minDepth, float maxDepth)
{
    EnsureInitialized();
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(Vector2*, Vector2*, float, int32_t, float, float)>(
        slot,
        "KorvaEngine.Physics2D::INTERNAL_CALL_RaycastAll(KorvaEngine.Vector2&,KorvaEngine.Vector2&,System.Single,"
        "System.Int32,System.Single,System.Single)",
        origin, direction, distance, layerMask, minDepth, maxDepth);
}

BrannocObject* Physics2D::INTERNAL_CALL_OverlapPoint(Vector2* point, int32_t layerMask, float minDepth,
                                                     float maxDepth)
{
    EnsureInitialized();
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocObject* (*)(Vector2*, int32_t, float, float)>(
        slot,
        "KorvaEngine.Physics2D::INTERNAL_CALL_OverlapPoint(KorvaEngine.Vector2&,System.Int32,System.Single,"
        "System.Single)",
        point, layerMask, minDepth, maxDepth);
}

void Physics2D::Internal_Raycast(const Vector2& origin, const Vector2& direction, float distance, int32_t layerMask,
                                 float minDepth, float maxDepth, RaycastHit2D* raycastHit)
{
    // The nested calls repeat this check, so each layer can also be entered directly. Once the
    // list exists, a repeat costs two comparisons.
    EnsureInitialized();
    Vector2 o = origin;
    Vector2 d = direction;
    INTERNAL_CALL_Internal_Raycast(&o, &d, distance, layerMask, minDepth, maxDepth, raycastHit);
}

RaycastHit2D Physics2D::Raycast(const Vector2& origin, const Vector2& direction, float distance, int32_t layerMask,
                                float minDepth, float maxDepth)
{
    EnsureInitialized();
    // The internal raycast returns nothing, so the record is the only result. Value-initialising
    // it means that fields the engine leaves unwritten do not hold indeterminate values.
    RaycastHit2D hit{};
    Internal_Raycast(origin, direction, distance, layerMask, minDepth, maxDepth, &hit);
    return hit;
}

BrannocArray* Physics2D::RaycastAll(const Vector2& origin, const Vector2& direction, float distance,
                                    int32_t layerMask)
{
    EnsureInitialized();
    Vector2 o = origin;
    Vector2 d = direction;
    // This overload has no depth parameters and always passes the default range; Raycast takes its
    // range from the caller.
    return INTERNAL_CALL_RaycastAll(&o, &d, distance, layerMask, kDefaultRaycast2DMinDepth,
                                    kDefaultRaycast2DMaxDepth);
}

Ref<Collider2D> Physics2D::OverlapPoint(const Vector2& point, int32_t layerMask)
{
    EnsureInitialized();
    Vector2 p = point;
    return RefOf<Collider2D>(
        INTERNAL_CALL_OverlapPoint(&p, layerMask, kDefaultRaycast2DMinDepth, kDefaultRaycast2DMaxDepth));
}

// Registration

namespace
{
// A size is passed only for RaycastHit2D, the one value type here; the other classes leave it at
// 0. The parent's s_Class must already be set, because its value is read at the time of the call.
BrannocClass* DefinePhysics2DClass(BrannocImage* image, const char* name, BrannocClass* parent, uint32_t flags = 0,
                                   size_t size = 0)
{
    return brannoc::DefineClass(image,
                                {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .flags = flags, .size = size});
}

// Taking the offset from offsetof ties the runtime's field description to the C++ struct, so both
// read the same bytes. The field type's class must be defined before this runs.
void Physics2DField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}
}

void RegisterPhysics2D(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    DefineEnum(image, "ForceMode2D");
    PhysicsMaterial2D::s_Class = DefinePhysics2DClass(image, "PhysicsMaterial2D", Object::s_Class, brannoc::kClassSealed);
    Rigidbody2D::s_Class = DefinePhysics2DClass(image, "Rigidbody2D", Component::s_Class, brannoc::kClassSealed);
    // Defined before the three shapes, which pass it as their parent, and left unsealed because
    // they derive from it. RaycastHit2D also needs it later as the type of m_Collider.
    Collider2D::s_Class = DefinePhysics2DClass(image, "Collider2D", Behaviour::s_Class);
    BoxCollider2D::s_Class = DefinePhysics2DClass(image, "BoxCollider2D", Collider2D::s_Class, brannoc::kClassSealed);
    EdgeCollider2D::s_Class = DefinePhysics2DClass(image, "EdgeCollider2D", Collider2D::s_Class, brannoc::kClassSealed);
    PolygonCollider2D::s_Class =
        DefinePhysics2DClass(image, "PolygonCollider2D", Collider2D::s_Class, brannoc::kClassSealed);

    RaycastHit2D::s_Class =
        DefinePhysics2DClass(image, "RaycastHit2D", nullptr, brannoc::kClassValueType, sizeof(RaycastHit2D));
    Physics2DField(RaycastHit2D::s_Class, "m_Centroid", Vector2::s_Class, offsetof(RaycastHit2D, m_Centroid));
    Physics2DField(RaycastHit2D::s_Class, "m_Point", Vector2::s_Class, offsetof(RaycastHit2D, m_Point));
    Physics2DField(RaycastHit2D::s_Class, "m_Normal", Vector2::s_Class, offsetof(RaycastHit2D, m_Normal));
    Physics2DField(RaycastHit2D::s_Class, "m_Distance", core.Single, offsetof(RaycastHit2D, m_Distance));
    Physics2DField(RaycastHit2D::s_Class, "m_Fraction", core.Single, offsetof(RaycastHit2D, m_Fraction));
    Physics2DField(RaycastHit2D::s_Class, "m_Collider", Collider2D::s_Class, offsetof(RaycastHit2D, m_Collider));

    // Sealed together with abstract is how the CLI expresses a static class: it can be neither
    // instantiated nor derived from.
    Physics2D::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Physics2D", .flags = brannoc::kClassSealed | brannoc::kClassAbstract});
    // Allocated only once, so a repeated registration keeps the same address and any list already
    // stored there. This has to precede AddField, which reads the pointer for staticAddress; the
    // runtime's static field and EnsureInitialized then share one storage location.
    if (Physics2D::m_LastDisabledRigidbody2D == nullptr)
        Physics2D::m_LastDisabledRigidbody2D = reinterpret_cast<Events::CallList**>(brannoc::AllocateStaticSlot());
    brannoc::AddField(Physics2D::s_Class,
                      {.name = "m_LastDisabledRigidbody2D",
                       .type = brannoc_class_get_type(brannoc::GenericListClass(Rigidbody2D::s_Class)),
                       .attributes = BRANNOC_FIELD_STATIC | BRANNOC_FIELD_PRIVATE,
                       .staticAddress = Physics2D::m_LastDisabledRigidbody2D});
}
}
