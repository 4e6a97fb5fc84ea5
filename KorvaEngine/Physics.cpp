/*
 * Gives scripts their view of rigid bodies, colliders, raycasts and collision records. Public
 * methods copy vector, quaternion and ray arguments into locals and pass their addresses to
 * INTERNAL_ methods, which make the engine call; getters go the other way and let the engine fill
 * a local. Hit and collision records are memory that the engine writes directly, so compile-time
 * checks tie their layouts to the engine's own structs. RegisterPhysics creates the script
 * classes, and the order in which it does so matters.
 */
#include "KorvaEngine/Physics.h"

#include <cstddef>

#include "KorvaEngine/ClassRegistration.h"
#include "KorvaEngine/InternalCall.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Geometry/IRaycast.h"

namespace KorvaEngine
{
BrannocClass* PhysicMaterial::s_Class = nullptr;
// The class slot of Mesh lives here and RegisterPhysics fills it, although the type is declared in
// another header.
BrannocClass* Mesh::s_Class = nullptr;
BrannocClass* RaycastHit::s_Class = nullptr;
BrannocClass* ContactPoint::s_Class = nullptr;
BrannocClass* Collision::s_Class = nullptr;
BrannocClass* ControllerColliderHit::s_Class = nullptr;
BrannocClass* Rigidbody::s_Class = nullptr;
BrannocClass* Collider::s_Class = nullptr;
BrannocClass* BoxCollider::s_Class = nullptr;
BrannocClass* MeshCollider::s_Class = nullptr;
BrannocClass* Physics::s_Class = nullptr;

// The bindings write the script record as the engine's hit record, with the collider's wrapper in its slot.
static_assert(sizeof(RaycastHit) == sizeof(::RaycastHit));
// The unqualified name is the script record, the one with the leading :: the engine's. A member
// moved in either of them has to be moved in the other.
static_assert(offsetof(RaycastHit, m_FaceID) == offsetof(::RaycastHit, m_FaceID));
static_assert(offsetof(RaycastHit, m_UV) == offsetof(::RaycastHit, m_UV));
static_assert(offsetof(RaycastHit, m_Collider) == offsetof(::RaycastHit, m_Collider));
// A collider reference is exactly one pointer wide, so the wrapper fits in the slot where the
// engine's record keeps its collider.
static_assert(sizeof(Ref<Collider>) == kScriptReferenceSize);
// The engine fills Collision and its ContactPoints through its own copies of their layouts.
static_assert(sizeof(ContactPoint) == sizeof(ScriptContactPoint));
// The engine's mirror struct starts at the first field and has no object header, so the script
// offsets are taken relative to m_Controller before they are compared.
static_assert(offsetof(ControllerColliderHit, m_Point) - offsetof(ControllerColliderHit, m_Controller) ==
              offsetof(ScriptControllerColliderHit, m_Point));
static_assert(offsetof(ControllerColliderHit, m_Push) - offsetof(ControllerColliderHit, m_Controller) ==
              offsetof(ScriptControllerColliderHit, m_Push));
// Fixes the start of the fields to the end of the header; with this the relative offsets checked
// above hold as absolute ones too.
static_assert(offsetof(ControllerColliderHit, m_Controller) == kScriptObjectHeaderSize);
// These records are elements of an array of values, so they have no header and the offsets compare
// directly.
static_assert(offsetof(ContactPoint, m_ThisColliderInstanceID) ==
              offsetof(ScriptContactPoint, m_ThisColliderInstanceID));
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Collision is an object, and the mirror describes only the part behind its header, hence the
// added header size.
static_assert(offsetof(Collision, m_RelativeVelocity) ==
              kScriptObjectHeaderSize + offsetof(ScriptCollision, m_RelativeVelocity));
static_assert(offsetof(Collision, m_Rigidbody) == kScriptObjectHeaderSize + offsetof(ScriptCollision, m_Rigidbody));
static_assert(offsetof(Collision, m_Collider) == kScriptObjectHeaderSize + offsetof(ScriptCollision, m_Collider));
static_assert(offsetof(Collision, m_Contacts) == kScriptObjectHeaderSize + offsetof(ScriptCollision, m_Contacts));
#pragma GCC diagnostic pop

namespace
{
// Turns a bool into the single byte that the internal calls take for a System.Boolean.
uint8_t Byte(bool value)
{
    return value ? 1 : 0;
}
}

// RaycastHit and Collision

Ref<Rigidbody> RaycastHit::rigidbody() const
{
    // A record without a collider has no body either: the result is then empty and the engine is
    // not called.
    return m_Collider ? m_Collider->attachedRigidbody() : Ref<Rigidbody>();
}

// The body wins over the collider: a hit on a collider with an attached body yields the transform
// of the body, which may be on another object. Without a body the collider's own transform is
// used, and a record without a collider gives an empty reference.
Ref<Transform> RaycastHit::transform() const
{
    // Kept in a local so that the body is asked for once, not once for the test and again for the
    // result.
    Ref<Rigidbody> body = rigidbody();
    if (body)
        return body->transform();
    if (m_Collider)
        return m_Collider->transform();
    return Ref<Transform>();
}

// Goes by the collider that was hit, not by m_Controller, and expects m_Collider to be set.
Ref<GameObject> ControllerColliderHit::gameObject() const
{
    return m_Collider->gameObject();
}

// Prefers the object of the body, in the same order as RaycastHit::transform. Unlike there, no
// empty result is provided for: without a body, m_Collider has to be set.
Ref<GameObject> Collision::gameObject() const
{
    if (m_Rigidbody)
        return m_Rigidbody->gameObject();
    return m_Collider->gameObject();
}

// Rigidbody

void Rigidbody::INTERNAL_get_velocity(Vector3* value)
{
    // The & in the signature marks a by-reference parameter; value is the address that the engine
    // writes the result to, so it must point to a live Vector3.
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*)>(
        slot, "KorvaEngine.Rigidbody::INTERNAL_get_velocity(KorvaEngine.Vector3&)", this, value);
}

void Rigidbody::INTERNAL_get_rotation(Quaternion* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Quaternion*)>(
        slot, "KorvaEngine.Rigidbody::INTERNAL_get_rotation(KorvaEngine.Quaternion&)", this, value);
}

// The vector is an input here, even though it is passed through a non-const pointer like the
// outputs above.
void Rigidbody::INTERNAL_set_centerOfMass(Vector3* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*)>(
        slot, "KorvaEngine.Rigidbody::INTERNAL_set_centerOfMass(KorvaEngine.Vector3&)", this, value);
}

// Returns a copy of the current value. Changing the returned vector does not change the body.
Vector3 Rigidbody::velocity()
{
    Vector3 value;
    INTERNAL_get_velocity(&value);
    return value;
}

// Works as velocity does, with a Quaternion as the local that gets filled.
Quaternion Rigidbody::rotation()
{
    Quaternion value;
    INTERNAL_get_rotation(&value);
    return value;
}

// The function type says uint8_t and not bool, so the flag goes through Byte first.
void Rigidbody::set_useGravity(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, uint8_t)>(slot, "KorvaEngine.Rigidbody::set_useGravity(System.Boolean)", this,
                                                Byte(value));
}

void Rigidbody::set_isKinematic(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, uint8_t)>(slot, "KorvaEngine.Rigidbody::set_isKinematic(System.Boolean)", this,
                                                Byte(value));
}

// The internal call wants a non-const pointer; the copy spares a const_cast and keeps the caller's
// vector out of the engine's reach.
void Rigidbody::set_centerOfMass(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_centerOfMass(&copy);
}

// The INTERNAL_CALL_ methods name the object as the first parameter in their signature, whereas
// the INTERNAL_get_ and INTERNAL_set_ ones leave it implicit. In both cases it is the first C
// argument.
void Rigidbody::INTERNAL_CALL_AddForce(Rigidbody* self, Vector3* force, ForceMode mode)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*, ForceMode)>(
        slot,
        "KorvaEngine.Rigidbody::INTERNAL_CALL_AddForce(KorvaEngine.Rigidbody,KorvaEngine.Vector3&,"
        "KorvaEngine.ForceMode)",
        self, force, mode);
}

void Rigidbody::INTERNAL_CALL_AddRelativeForce(Rigidbody* self, Vector3* force, ForceMode mode)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*, ForceMode)>(
        slot,
        "KorvaEngine.Rigidbody::INTERNAL_CALL_AddRelativeForce(KorvaEngine.Rigidbody,KorvaEngine.Vector3&,"
        "KorvaEngine.ForceMode)",
        self, force, mode);
}

// Has the same shape as INTERNAL_CALL_AddForce; the method name in the string is what makes it a
// torque.
void Rigidbody::INTERNAL_CALL_AddTorque(Rigidbody* self, Vector3* torque, ForceMode mode)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*, ForceMode)>(
        slot,
        "KorvaEngine.Rigidbody::INTERNAL_CALL_AddTorque(KorvaEngine.Rigidbody,KorvaEngine.Vector3&,"
        "KorvaEngine.ForceMode)",
        self, torque, mode);
}

void Rigidbody::INTERNAL_CALL_MovePosition(Rigidbody* self, Vector3* position)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Vector3*)>(
        slot, "KorvaEngine.Rigidbody::INTERNAL_CALL_MovePosition(KorvaEngine.Rigidbody,KorvaEngine.Vector3&)", self,
        position);
}

// Takes a Quaternion where INTERNAL_CALL_MovePosition takes a Vector3; the pointer type and the
// type named in the string must stay in step.
void Rigidbody::INTERNAL_CALL_MoveRotation(Rigidbody* self, Quaternion* rot)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Rigidbody*, Quaternion*)>(
        slot, "KorvaEngine.Rigidbody::INTERNAL_CALL_MoveRotation(KorvaEngine.Rigidbody,KorvaEngine.Quaternion&)",
        self, rot);
}

// The mode is passed through unchanged; only the vector needs a copy, because it is passed by
// address.
void Rigidbody::AddForce(const Vector3& force, ForceMode mode)
{
    Vector3 copy = force;
    INTERNAL_CALL_AddForce(this, &copy, mode);
}

// Offers no choice of mode: the call is made with ForceMode::Force each time.
void Rigidbody::AddRelativeForce(const Vector3& force)
{
    Vector3 copy = force;
    INTERNAL_CALL_AddRelativeForce(this, &copy, ForceMode::Force);
}

void Rigidbody::AddTorque(const Vector3& torque, ForceMode mode)
{
    Vector3 copy = torque;
    INTERNAL_CALL_AddTorque(this, &copy, mode);
}

void Rigidbody::MovePosition(const Vector3& position)
{
    Vector3 copy = position;
    INTERNAL_CALL_MovePosition(this, &copy);
}

// The rotation is handed over as given, without being normalized here.
void Rigidbody::MoveRotation(const Quaternion& rot)
{
    Quaternion copy = rot;
    INTERNAL_CALL_MoveRotation(this, &copy);
}

// Collider

void Collider::set_enabled(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Collider*, uint8_t)>(slot, "KorvaEngine.Collider::set_enabled(System.Boolean)", this,
                                               Byte(value));
}

// The engine returns an untyped script object, which RefOf turns into a typed reference.
Ref<Rigidbody> Collider::attachedRigidbody()
{
    static std::atomic<void*> slot{nullptr};
    return RefOf<Rigidbody>(
        CallInternal<BrannocObject* (*)(Collider*)>(slot, "KorvaEngine.Collider::get_attachedRigidbody()", this));
}

// The setter passes the raw pointer held by the reference, so an empty reference goes to the
// engine as null.
void Collider::set_sharedMaterial(const Ref<PhysicMaterial>& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Collider*, PhysicMaterial*)>(
        slot, "KorvaEngine.Collider::set_sharedMaterial(KorvaEngine.PhysicMaterial)", this, value.Get());
}

void Collider::INTERNAL_get_bounds(Bounds* value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(Collider*, Bounds*)>(slot, "KorvaEngine.Collider::INTERNAL_get_bounds(KorvaEngine.Bounds&)",
                                               this, value);
}

// Returns a snapshot of the bounds at the time of the call; it does not follow the collider
// afterwards.
Bounds Collider::bounds()
{
    Bounds value;
    INTERNAL_get_bounds(&value);
    return value;
}

// The answer comes back as a byte, nonzero for a hit. hitInfo is the caller's own record, passed
// on without a copy, so whatever the engine writes lands there directly.
bool Collider::INTERNAL_CALL_Internal_Raycast(Collider* col, Ray* ray, RaycastHit* hitInfo, float maxDistance)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Collider*, Ray*, RaycastHit*, float)>(
               slot,
               "KorvaEngine.Collider::INTERNAL_CALL_Internal_Raycast(KorvaEngine.Collider,KorvaEngine.Ray&,"
               "KorvaEngine.RaycastHit&,System.Single)",
               col, ray, hitInfo, maxDistance) != 0;
}

// Only the ray is copied, as it is an input behind a const reference; the hit record has to stay
// the caller's so that the result arrives.
bool Collider::Internal_Raycast(Collider* col, const Ray& ray, RaycastHit* hitInfo, float maxDistance)
{
    Ray copy = ray;
    return INTERNAL_CALL_Internal_Raycast(col, &copy, hitInfo, maxDistance);
}

// Tests the ray against this one collider, in contrast to the Physics::Raycast methods, which name
// no collider. The call runs through Internal_Raycast to the INTERNAL_CALL_ method.
bool Collider::Raycast(const Ray& ray, RaycastHit* hitInfo, float maxDistance)
{
    return Internal_Raycast(this, ray, hitInfo, maxDistance);
}

// BoxCollider

#define KORVA_BOX_VECTOR_CALL(NAME) \
    void BoxCollider::INTERNAL_##NAME(Vector3* value) \
    { \
        static std::atomic<void*> slot{nullptr}; \
        CallInternal<void (*)(BoxCollider*, Vector3*)>( \
            slot, "KorvaEngine.BoxCollider::INTERNAL_" #NAME "(KorvaEngine.Vector3&)", this, value); \
    }
// The argument is both pasted into the method name and turned into text for the signature:
// get_center defines INTERNAL_get_center and calls
// KorvaEngine.BoxCollider::INTERNAL_get_center(KorvaEngine.Vector3&). Misspelling it would change
// both. Each expansion is a function of its own and so has its own static slot.
KORVA_BOX_VECTOR_CALL(get_center)
KORVA_BOX_VECTOR_CALL(set_center)
KORVA_BOX_VECTOR_CALL(get_size)
KORVA_BOX_VECTOR_CALL(set_size)
#undef KORVA_BOX_VECTOR_CALL

Vector3 BoxCollider::center()
{
    Vector3 value;
    INTERNAL_get_center(&value);
    return value;
}

// Replaces the whole vector. To change one component, read center(), alter the copy and pass it
// back.
void BoxCollider::set_center(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_center(&copy);
}

Vector3 BoxCollider::size()
{
    Vector3 value;
    INTERNAL_get_size(&value);
    return value;
}

// As with the center, all three components are written at once.
void BoxCollider::set_size(const Vector3& value)
{
    Vector3 copy = value;
    INTERNAL_set_size(&copy);
}

// MeshCollider

Ref<Mesh> MeshCollider::sharedMesh()
{
    // The mesh comes back as an untyped object and is given its type by RefOf, as in
    // attachedRigidbody.
    static std::atomic<void*> slot{nullptr};
    return RefOf<Mesh>(
        CallInternal<BrannocObject* (*)(MeshCollider*)>(slot, "KorvaEngine.MeshCollider::get_sharedMesh()", this));
}

// As in set_sharedMaterial, an empty reference is passed on as a null mesh.
void MeshCollider::set_sharedMesh(const Ref<Mesh>& value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(MeshCollider*, Mesh*)>(slot, "KorvaEngine.MeshCollider::set_sharedMesh(KorvaEngine.Mesh)",
                                                 this, value.Get());
}

void MeshCollider::set_convex(bool value)
{
    static std::atomic<void*> slot{nullptr};
    CallInternal<void (*)(MeshCollider*, uint8_t)>(slot, "KorvaEngine.MeshCollider::set_convex(System.Boolean)",
                                                   this, Byte(value));
}

// Physics

bool Physics::INTERNAL_CALL_Internal_Raycast(Vector3* origin, Vector3* direction, RaycastHit* hitInfo,
                                             float maxDistance, int32_t layermask)
{
    // There is no object argument: the signature is that of a static method, and the two vectors
    // come first. The layer mask is passed as a plain 32-bit integer.
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Vector3*, Vector3*, RaycastHit*, float, int32_t)>(
               slot,
               "KorvaEngine.Physics::INTERNAL_CALL_Internal_Raycast(KorvaEngine.Vector3&,KorvaEngine.Vector3&,"
               "KorvaEngine.RaycastHit&,System.Single,System.Int32)",
               origin, direction, hitInfo, maxDistance, layermask) != 0;
}

// The variant without a hit record: it reports only whether something was hit.
bool Physics::INTERNAL_CALL_Internal_RaycastTest(Vector3* origin, Vector3* direction, float maxDistance,
                                                 int32_t layermask)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<uint8_t (*)(Vector3*, Vector3*, float, int32_t)>(
               slot,
               "KorvaEngine.Physics::INTERNAL_CALL_Internal_RaycastTest(KorvaEngine.Vector3&,KorvaEngine.Vector3&,"
               "System.Single,System.Int32)",
               origin, direction, maxDistance, layermask) != 0;
}

// Returns the engine's script array as it is, with no check for null or for an empty result.
BrannocArray* Physics::INTERNAL_CALL_RaycastAll(Vector3* origin, Vector3* direction, float maxDistance,
                                                int32_t layermask)
{
    static std::atomic<void*> slot{nullptr};
    return CallInternal<BrannocArray* (*)(Vector3*, Vector3*, float, int32_t)>(
        slot,
        "KorvaEngine.Physics::INTERNAL_CALL_RaycastAll(KorvaEngine.Vector3&,KorvaEngine.Vector3&,System.Single,"
        "System.Int32)",
        origin, direction, maxDistance, layermask);
}

// Both vectors are copied, since the lower method takes mutable pointers; hitInfo is passed
// through and receives the hit. The direction is not normalized here.
bool Physics::Internal_Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hitInfo,
                               float maxDistance, int32_t layermask)
{
    Vector3 o = origin;
    Vector3 d = direction;
    return INTERNAL_CALL_Internal_Raycast(&o, &d, hitInfo, maxDistance, layermask);
}

bool Physics::Internal_RaycastTest(const Vector3& origin, const Vector3& direction, float maxDistance,
                                   int32_t layermask)
{
    Vector3 o = origin;
    Vector3 d = direction;
    return INTERNAL_CALL_Internal_RaycastTest(&o, &d, maxDistance, layermask);
}

// Without a hit record the call takes the RaycastTest path, so no details of the hit are produced.
bool Physics::Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, int32_t layerMask)
{
    return Internal_RaycastTest(origin, direction, maxDistance, layerMask);
}

// The hitInfo parameter selects the path that fills a record. Passing it as a pointer is also what
// tells this overload from the one above.
bool Physics::Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hitInfo, float maxDistance,
                      int32_t layerMask)
{
    return Internal_Raycast(origin, direction, hitInfo, maxDistance, layerMask);
}

// Splits the ray into origin and direction and then behaves like the vector overload; the ray
// itself never reaches the engine.
bool Physics::Raycast(const Ray& ray, float maxDistance, int32_t layerMask)
{
    return Internal_RaycastTest(ray.origin(), ray.direction(), maxDistance, layerMask);
}

bool Physics::Raycast(const Ray& ray, RaycastHit* hitInfo, float maxDistance, int32_t layerMask)
{
    return Internal_Raycast(ray.origin(), ray.direction(), hitInfo, maxDistance, layerMask);
}

// Delegates to the vector overload below, which makes the copies, so both forms end in the same
// engine call.
BrannocArray* Physics::RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask)
{
    return RaycastAll(ray.origin(), ray.direction(), maxDistance, layerMask);
}

BrannocArray* Physics::RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                  int32_t layermask)
{
    Vector3 o = origin;
    Vector3 d = direction;
    return INTERNAL_CALL_RaycastAll(&o, &d, maxDistance, layermask);
}

// Registration

namespace
{
// A size of 0 is the default, used for the classes derived from Object, Component or Collider; the
// classes without a parent are given their size explicitly.
BrannocClass* Define(BrannocImage* image, const char* name, BrannocClass* parent, uint32_t flags = 0,
                     size_t size = 0)
{
    return brannoc::DefineClass(image,
                                {.nameSpace = "KorvaEngine", .name = name, .parent = parent, .flags = flags, .size = size});
}

// Every field is registered as private, so the name, type and offset are all that vary. The offset
// must match the C++ member, because the engine and this code access the same bytes.
void PhysicsField(BrannocClass* klass, const char* name, BrannocClass* type, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(type),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}

// Like PhysicsField, but the type passed in is that of an element; the field is declared as the
// one-dimensional array of it.
void ArrayField(BrannocClass* klass, const char* name, BrannocClass* elementType, size_t offset)
{
    brannoc::AddField(klass, {.name = name,
                              .type = brannoc_class_get_type(brannoc_array_class_get(elementType, 1)),
                              .attributes = BRANNOC_FIELD_PRIVATE,
                              .offset = offset});
}
}

// Class pointers are read by value as the calls are made, so order counts: Object, Component and
// the vector classes must be registered before this runs, and within it a parent or field type
// must come before its user. Collider, for example, precedes BoxCollider, MeshCollider and the
// records that hold a collider.
void RegisterPhysics(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    DefineEnum(image, "ForceMode");
    PhysicMaterial::s_Class = Define(image, "PhysicMaterial", Object::s_Class, brannoc::kClassSealed);
    Mesh::s_Class = Define(image, "Mesh", Object::s_Class, brannoc::kClassSealed);
    Rigidbody::s_Class = Define(image, "Rigidbody", Component::s_Class);
    Collider::s_Class = Define(image, "Collider", Component::s_Class);
    BoxCollider::s_Class = Define(image, "BoxCollider", Collider::s_Class);
    MeshCollider::s_Class = Define(image, "MeshCollider", Collider::s_Class);
    // Sized as a bare header because it has no instance fields.
    Physics::s_Class = Define(image, "Physics", nullptr, 0, kScriptObjectHeaderSize);

    // A value type: the size and offsets are those of the plain struct, with no header in front,
    // which is also how a caller's RaycastHit is laid out when the engine fills it.
    RaycastHit::s_Class = Define(image, "RaycastHit", nullptr, brannoc::kClassValueType, sizeof(RaycastHit));
    PhysicsField(RaycastHit::s_Class, "m_Point", Vector3::s_Class, offsetof(RaycastHit, m_Point));
    PhysicsField(RaycastHit::s_Class, "m_Normal", Vector3::s_Class, offsetof(RaycastHit, m_Normal));
    PhysicsField(RaycastHit::s_Class, "m_FaceID", core.Int32, offsetof(RaycastHit, m_FaceID));
    PhysicsField(RaycastHit::s_Class, "m_Distance", core.Single, offsetof(RaycastHit, m_Distance));
    PhysicsField(RaycastHit::s_Class, "m_UV", Vector2::s_Class, offsetof(RaycastHit, m_UV));
    PhysicsField(RaycastHit::s_Class, "m_Collider", Collider::s_Class, offsetof(RaycastHit, m_Collider));

    // Must be defined before Collision, whose m_Contacts field needs the array class made from it.
    ContactPoint::s_Class = Define(image, "ContactPoint", nullptr, brannoc::kClassValueType, sizeof(ContactPoint));
    PhysicsField(ContactPoint::s_Class, "m_Point", Vector3::s_Class, offsetof(ContactPoint, m_Point));
    PhysicsField(ContactPoint::s_Class, "m_Normal", Vector3::s_Class, offsetof(ContactPoint, m_Normal));
    PhysicsField(ContactPoint::s_Class, "m_ThisColliderInstanceID", core.Int32,
          offsetof(ContactPoint, m_ThisColliderInstanceID));
    PhysicsField(ContactPoint::s_Class, "m_OtherColliderInstanceID", core.Int32,
          offsetof(ContactPoint, m_OtherColliderInstanceID));

    // A reference type: here the size and the field offsets include the object header. The offsets
    // are taken from member pointers through FieldOffset instead of offsetof.
    Collision::s_Class = Define(image, "Collision", nullptr, 0, sizeof(Collision));
    PhysicsField(Collision::s_Class, "m_RelativeVelocity", Vector3::s_Class,
          brannoc::FieldOffset(&Collision::m_RelativeVelocity));
    PhysicsField(Collision::s_Class, "m_Rigidbody", Rigidbody::s_Class, brannoc::FieldOffset(&Collision::m_Rigidbody));
    PhysicsField(Collision::s_Class, "m_Collider", Collider::s_Class, brannoc::FieldOffset(&Collision::m_Collider));
    ArrayField(Collision::s_Class, "m_Contacts", ContactPoint::s_Class, brannoc::FieldOffset(&Collision::m_Contacts));

    // Also a reference type, so m_Controller, its first field, lies at the header size and not at
    // 0, as checked at the top.
    ControllerColliderHit::s_Class = Define(image, "ControllerColliderHit", nullptr, 0, sizeof(ControllerColliderHit));
    PhysicsField(ControllerColliderHit::s_Class, "m_Controller", Collider::s_Class,
                 brannoc::FieldOffset(&ControllerColliderHit::m_Controller));
    PhysicsField(ControllerColliderHit::s_Class, "m_Collider", Collider::s_Class,
                 brannoc::FieldOffset(&ControllerColliderHit::m_Collider));
    PhysicsField(ControllerColliderHit::s_Class, "m_Point", Vector3::s_Class,
                 brannoc::FieldOffset(&ControllerColliderHit::m_Point));
    PhysicsField(ControllerColliderHit::s_Class, "m_Normal", Vector3::s_Class,
                 brannoc::FieldOffset(&ControllerColliderHit::m_Normal));
    PhysicsField(ControllerColliderHit::s_Class, "m_MoveDirection", Vector3::s_Class,
                 brannoc::FieldOffset(&ControllerColliderHit::m_MoveDirection));
    PhysicsField(ControllerColliderHit::s_Class, "m_MoveLength", core.Single,
                 brannoc::FieldOffset(&ControllerColliderHit::m_MoveLength));
    // Registered as an Int32, so scripts see a number here and not a Boolean.
    PhysicsField(ControllerColliderHit::s_Class, "m_Push", core.Int32,
                 brannoc::FieldOffset(&ControllerColliderHit::m_Push));
}
}
