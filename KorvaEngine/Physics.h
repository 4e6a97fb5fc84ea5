#pragma once

// KorvaEngine.Physics, Rigidbody, Collider, BoxCollider, MeshCollider, the hit and collision records and
// ForceMode: the 3D physics as scripts reach it.
#include <bit>
#include <cstdint>
#include <limits>

#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/Geometry.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Mesh.h"

namespace KorvaEngine
{
enum class ForceMode : int32_t
{
    Force = 0,
    Acceleration = 5,
    Impulse = 1,
    VelocityChange = 2
};

// The overloads' defaults: no distance limit, every layer but layer 2 ("Ignore Raycast").
inline constexpr float kDefaultRaycastDistance = std::numeric_limits<float>::infinity();
inline constexpr int32_t kDefaultRaycastLayers = -5;
static_assert(std::bit_cast<uint32_t>(kDefaultRaycastDistance) == 0x7F800000u);

// A physic material asset; scripts only pass it to Collider.sharedMaterial.
struct PhysicMaterial : Object
{
    static BrannocClass* s_Class;
};

struct Rigidbody;
struct Collider;

// A ray hit, laid out as the engine's hit record so that the bindings write it in place.
struct RaycastHit
{
    Vector3 m_Point;
    Vector3 m_Normal;
    int32_t m_FaceID;
    float m_Distance;
    Vector2 m_UV;
    Ref<Collider> m_Collider;

    static BrannocClass* s_Class;

    Vector3 point() const { return m_Point; }
    Vector3 normal() const { return m_Normal; }
    float distance() const { return m_Distance; }
    Ref<Collider> collider() const { return m_Collider; }
    // The collider's rigidbody; null when nothing was hit or the collider is gone.
    Ref<Rigidbody> rigidbody() const;
    // The rigidbody's transform, else the collider's; null when neither is there.
    Ref<Transform> transform() const;
};

// One contact of a collision; the collider IDs are seen from the receiver.
struct ContactPoint
{
    Vector3 m_Point;
    Vector3 m_Normal;
    int32_t m_ThisColliderInstanceID;
    int32_t m_OtherColliderInstanceID;

    static BrannocClass* s_Class;

    Vector3 point() const { return m_Point; }
    Vector3 normal() const { return m_Normal; }
};
static_assert(sizeof(ContactPoint) == 32);

// The record of a collision message, made and filled by the engine.
struct Collision : BrannocObject
{
    Vector3 m_RelativeVelocity;
    Ref<Rigidbody> m_Rigidbody;
    Ref<Collider> m_Collider;
    BrannocArray* m_Contacts; // of ContactPoint

    static BrannocClass* s_Class;

    Vector3 relativeVelocity() const { return m_RelativeVelocity; }
    Ref<Rigidbody> rigidbody() const { return m_Rigidbody; }
    Ref<Collider> collider() const { return m_Collider; }
    BrannocArray* contacts() const { return m_Contacts; }
    // The rigidbody's game object, else the collider's.
    Ref<GameObject> gameObject() const;
};

// The record of a character controller's hit, made and filled by the engine for OnControllerColliderHit.
struct ControllerColliderHit : BrannocObject
{
    Ref<Collider> m_Controller;
    Ref<Collider> m_Collider;
    Vector3 m_Point;
    Vector3 m_Normal;
    Vector3 m_MoveDirection;
    float m_MoveLength;
    int32_t m_Push;

    static BrannocClass* s_Class;

    Ref<Collider> controller() const { return m_Controller; }
    Ref<Collider> collider() const { return m_Collider; }
    Vector3 point() const { return m_Point; }
    Vector3 normal() const { return m_Normal; }
    Vector3 moveDirection() const { return m_MoveDirection; }
    float moveLength() const { return m_MoveLength; }
    // The hit collider's game object.
    Ref<GameObject> gameObject() const;
};

struct Rigidbody : Component
{
    static BrannocClass* s_Class;

    Vector3 velocity();
    Quaternion rotation();
    void set_useGravity(bool value);
    void set_isKinematic(bool value);
    void set_centerOfMass(const Vector3& value);
    void AddForce(const Vector3& force, ForceMode mode);
    // A force in the body's own axes, in mode Force.
    void AddRelativeForce(const Vector3& force);
    void AddTorque(const Vector3& torque, ForceMode mode);
    void MovePosition(const Vector3& position);
    void MoveRotation(const Quaternion& rot);

    void INTERNAL_get_velocity(Vector3* value);
    void INTERNAL_get_rotation(Quaternion* value);
    void INTERNAL_set_centerOfMass(Vector3* value);
    static void INTERNAL_CALL_AddForce(Rigidbody* self, Vector3* force, ForceMode mode);
    static void INTERNAL_CALL_AddRelativeForce(Rigidbody* self, Vector3* force, ForceMode mode);
    static void INTERNAL_CALL_AddTorque(Rigidbody* self, Vector3* torque, ForceMode mode);
    static void INTERNAL_CALL_MovePosition(Rigidbody* self, Vector3* position);
    static void INTERNAL_CALL_MoveRotation(Rigidbody* self, Quaternion* rot);
};

struct Collider : Component
{
    static BrannocClass* s_Class;

    void set_enabled(bool value);
    Ref<Rigidbody> attachedRigidbody();
    // Null clears the material.
    void set_sharedMaterial(const Ref<PhysicMaterial>& value);
    Bounds bounds();
    // This collider alone against the ray as given; on a hit the record's collider is this very reference.
    bool Raycast(const Ray& ray, RaycastHit* hitInfo, float maxDistance);

    void INTERNAL_get_bounds(Bounds* value);
    static bool Internal_Raycast(Collider* col, const Ray& ray, RaycastHit* hitInfo, float maxDistance);
    static bool INTERNAL_CALL_Internal_Raycast(Collider* col, Ray* ray, RaycastHit* hitInfo, float maxDistance);
};

struct BoxCollider : Collider
{
    static BrannocClass* s_Class;

    // Local space.
    Vector3 center();
    void set_center(const Vector3& value);
    Vector3 size();
    void set_size(const Vector3& value);

    void INTERNAL_get_center(Vector3* value);
    void INTERNAL_set_center(Vector3* value);
    void INTERNAL_get_size(Vector3* value);
    void INTERNAL_set_size(Vector3* value);
};

struct MeshCollider : Collider
{
    static BrannocClass* s_Class;

    Ref<Mesh> sharedMesh();
    // Null clears the mesh.
    void set_sharedMesh(const Ref<Mesh>& value);
    void set_convex(bool value);
};

struct Physics
{
    static BrannocClass* s_Class;

    static bool Raycast(const Vector3& origin, const Vector3& direction, float maxDistance, int32_t layerMask);
    static bool Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hitInfo, float maxDistance,
                        int32_t layerMask);
    static bool Raycast(const Ray& ray) { return Raycast(ray, kDefaultRaycastDistance, kDefaultRaycastLayers); }
    static bool Raycast(const Ray& ray, float maxDistance) { return Raycast(ray, maxDistance, kDefaultRaycastLayers); }
    static bool Raycast(const Ray& ray, float maxDistance, int32_t layerMask);
    static bool Raycast(const Ray& ray, RaycastHit* hitInfo, float maxDistance)
    {
        return Raycast(ray, hitInfo, maxDistance, kDefaultRaycastLayers);
    }
    static bool Raycast(const Ray& ray, RaycastHit* hitInfo, float maxDistance, int32_t layerMask);
    // Every hit, in the physics scene's order; an empty array (never null) when the direction is refused.
    static BrannocArray* RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask);
    static BrannocArray* RaycastAll(const Vector3& origin, const Vector3& direction, float maxDistance,
                                    int32_t layermask);
    // The nearest hit; the record's collider is null after a miss.
    static bool Internal_Raycast(const Vector3& origin, const Vector3& direction, RaycastHit* hitInfo,
                                 float maxDistance, int32_t layermask);
    static bool Internal_RaycastTest(const Vector3& origin, const Vector3& direction, float maxDistance,
                                     int32_t layermask);

    static bool INTERNAL_CALL_Internal_Raycast(Vector3* origin, Vector3* direction, RaycastHit* hitInfo,
                                               float maxDistance, int32_t layermask);
    static bool INTERNAL_CALL_Internal_RaycastTest(Vector3* origin, Vector3* direction, float maxDistance,
                                                   int32_t layermask);
    static BrannocArray* INTERNAL_CALL_RaycastAll(Vector3* origin, Vector3* direction, float maxDistance,
                                                  int32_t layermask);
};

// Defines the classes; the assembly registration calls it once Component and the math types exist.
void RegisterPhysics(BrannocImage* image);
}
