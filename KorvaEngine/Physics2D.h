#pragma once

// KorvaEngine.Physics2D, Rigidbody2D, Collider2D and its box, edge and polygon forms, the 2D hit record and
// ForceMode2D: the 2D physics as scripts reach it.
#include <bit>
#include <cstdint>
#include <limits>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/MathTypes.h"

namespace KorvaEngine
{
enum class ForceMode2D : int32_t
{
    Force = 0,
    Impulse = 1
};

// The casts' defaults: every layer but layer 2, and the whole depth range.
inline constexpr int32_t kDefaultRaycast2DLayers = -5;
inline constexpr float kDefaultRaycast2DMinDepth = -std::numeric_limits<float>::infinity();
inline constexpr float kDefaultRaycast2DMaxDepth = std::numeric_limits<float>::infinity();
static_assert(std::bit_cast<uint32_t>(kDefaultRaycast2DMinDepth) == 0xFF800000u);
static_assert(std::bit_cast<uint32_t>(kDefaultRaycast2DMaxDepth) == 0x7F800000u);

// A 2D physics material asset; scripts only pass it to Collider2D.sharedMaterial.
struct PhysicsMaterial2D : Object
{
    static BrannocClass* s_Class;
};

struct Rigidbody2D;
struct Collider2D;

// A 2D ray hit, laid out as the engine's record so that the bindings write it in place.
struct RaycastHit2D
{
    Vector2 m_Centroid;
    Vector2 m_Point;
    Vector2 m_Normal;
    float m_Distance;
    float m_Fraction;
    Ref<Collider2D> m_Collider;

    static BrannocClass* s_Class;

    Vector2 point() const { return m_Point; }
    Vector2 normal() const { return m_Normal; }
    float fraction() const { return m_Fraction; }
    Ref<Collider2D> collider() const { return m_Collider; }
    // The collider's rigid body; null when nothing was hit or the collider is gone.
    Ref<Rigidbody2D> rigidbody() const;
    // The rigid body's transform, else the collider's; null when neither is there.
    Ref<Transform> transform() const;
    // True for a hit on a live collider.
    explicit operator bool() const { return static_cast<bool>(m_Collider); }
};

struct Rigidbody2D : Component
{
    static BrannocClass* s_Class;

    void AddForce(const Vector2& force);
    void AddTorque(float torque) { AddTorque(torque, ForceMode2D::Force); }
    void AddTorque(float torque, ForceMode2D mode);

    static void INTERNAL_CALL_AddForce(Rigidbody2D* self, Vector2* force, ForceMode2D mode);
};

struct Collider2D : Behaviour
{
    static BrannocClass* s_Class;

    void set_offset(const Vector2& value);
    Ref<Rigidbody2D> attachedRigidbody();
    // Null clears the material.
    void set_sharedMaterial(const Ref<PhysicsMaterial2D>& value);

    void INTERNAL_set_offset(Vector2* value);
};

struct BoxCollider2D : Collider2D
{
    static BrannocClass* s_Class;

    void set_size(const Vector2& value);
    void INTERNAL_set_size(Vector2* value);
};

struct EdgeCollider2D : Collider2D
{
    static BrannocClass* s_Class;

    // A Vector2[]; fewer than two points are refused with a logged error.
    void set_points(BrannocArray* value);
};

struct PolygonCollider2D : Collider2D
{
    static BrannocClass* s_Class;

    // The first path's points as a new Vector2[].
    BrannocArray* points();
    // One path of these points in place of all paths.
    void set_points(BrannocArray* value);
    int32_t GetTotalPointCount();
};

struct Physics2D
{
    static BrannocClass* s_Class;
    // The static field's slot: a List<Rigidbody2D>, made by the class initialiser.
    static Events::CallList** m_LastDisabledRigidbody2D;

    // The class initialiser; every member runs it first, and it runs once.
    static void EnsureInitialized();

    static RaycastHit2D Raycast(const Vector2& origin, const Vector2& direction, float distance)
    {
        return Raycast(origin, direction, distance, kDefaultRaycast2DLayers, kDefaultRaycast2DMinDepth,
                       kDefaultRaycast2DMaxDepth);
    }
    static RaycastHit2D Raycast(const Vector2& origin, const Vector2& direction, float distance, int32_t layerMask)
    {
        return Raycast(origin, direction, distance, layerMask, kDefaultRaycast2DMinDepth, kDefaultRaycast2DMaxDepth);
    }
    static RaycastHit2D Raycast(const Vector2& origin, const Vector2& direction, float distance, int32_t layerMask,
                                float minDepth, float maxDepth);
    static void Internal_Raycast(const Vector2& origin, const Vector2& direction, float distance, int32_t layerMask,
                                 float minDepth, float maxDepth, RaycastHit2D* raycastHit);
    // Every hit, nearest first; an empty array (never null) for none.
    static BrannocArray* RaycastAll(const Vector2& origin, const Vector2& direction, float distance,
                                    int32_t layerMask);
    // A collider holding the point, or null.
    static Ref<Collider2D> OverlapPoint(const Vector2& point, int32_t layerMask);

    static void INTERNAL_CALL_Internal_Raycast(Vector2* origin, Vector2* direction, float distance,
                                               int32_t layerMask, float minDepth, float maxDepth,
                                               RaycastHit2D* raycastHit);
    static BrannocArray* INTERNAL_CALL_RaycastAll(Vector2* origin, Vector2* direction, float distance,
                                                  int32_t layerMask, float minDepth, float maxDepth);
    static BrannocObject* INTERNAL_CALL_OverlapPoint(Vector2* point, int32_t layerMask, float minDepth,
                                                     float maxDepth);
};

// Defines the classes; the assembly registration calls it once Component and the math types exist.
void RegisterPhysics2D(BrannocImage* image);
}
