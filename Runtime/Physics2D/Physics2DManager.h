#pragma once

// The 2D physics module: the process-wide Box2D world with its static ground body, contact listener and contact
// filter, and the manager behind IPhysics2D that steps the world once per fixed step.
#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Physics2D/CollisionListener2D.h"
#include "Runtime/Physics2D/ContactFilter2D.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class b2Body;
class b2Fixture;
class b2Joint;
class b2World;
class Collider2D;
class Effector2D;
class Rigidbody2D;

// The pose bookkeeping of one rigid body, linkable into the manager's interpolation list.
struct RigidbodyMovementState2D : public ListElement
{
    Rigidbody2D* owner = nullptr;
    Vector3f previousPosition = Vector3f::zero;
    Quaternionf previousRotation = Quaternionf::identity();
    Vector3f writtenPosition = Vector3f::zero;
    Quaternionf writtenRotation = Quaternionf::identity();
    Vector3f currentPosition = Vector3f::zero;
    Quaternionf currentRotation = Quaternionf::identity();
    Vector2f savedLinearVelocity = Vector2f::zero;
    float savedAngularVelocity = 0.0f;
    bool writing = false;
    bool interpolationValid = false;
    bool linearMoveActive = false;
    bool angularMoveActive = false;

    // The step poses: the previous one takes the current one, and the frame may interpolate from it.
    void SetInterpolationState();
    // End a temporary velocity: damping (and the saved angular velocity) back to the owner's.
    void ResetLinearMoveState();
    void ResetAngularMoveState();
    // Turns the body to the angle (radians) within one fixed step.
    void SetAngularMoveState(float angle);
};

class Physics2DManager : public IPhysics2D
{
public:
    enum
    {
        kRigidbodyDepthLists = 64
    };

    typedef std::pair<Collider2D*, Collider2D*> ColliderPair;
    struct ColliderPairHash
    {
        size_t operator()(const ColliderPair& pair) const
        {
            const size_t a = reinterpret_cast<size_t>(pair.first);
            const size_t b = reinterpret_cast<size_t>(pair.second);
            return a ^ (b + 0x9E3779B97F4A7C15ull + (a << 6) + (a >> 2));
        }
    };
    typedef std::unordered_map<ColliderPair, unsigned, ColliderPairHash> IgnoreSet;

    Physics2DManager();
    ~Physics2DManager() override;

    void FixedUpdate() override;
    void DynamicUpdate() override;
    ScriptingObject* ConvertCollision2DToScripting(Collision2D* collision) override;
    bool Raycast(const Ray& ray, float distance, int layerMask, RaycastHit2D& hit) override;
    Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit2D& hit) override;

    // Enables or disables kTransformChanged for every collider class while the manager moves transforms.
    void SetTransformMessageEnabled(bool enable);
    bool IsTransformMessageEnabled() const { return m_TransformMessagesEnabled; }
    const std::vector<int>& GetColliderClassIDs() const { return m_ColliderClassIDs; }

    // The ignore set: a pair never collides. Pairs are stored lower instance ID first.
    IgnoreSet& GetIgnoreSet() { return m_IgnoreSet; }
    bool GetIgnoreCollision(Collider2D* a, Collider2D* b) const;
    void DestroyColliderIgnoreCollisions(Collider2D* collider);
    // The stored form of a pair: lower instance ID first.
    static ColliderPair MakeColliderPair(Collider2D* a, Collider2D* b);

    void SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode);
    void DestroyColliderCollisions(Collider2D* collider);
    void DestroyRigidbodyCollisions(Rigidbody2D* rigidbody);

    // Queries against the colliders of the world, filtered by layer mask and by the depth range of the colliders'
    // transform z; each collider is reported at most once.
    int Raycast(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask, float minDepth,
                float maxDepth, RaycastHit2D* results, int capacity);
    int RaycastAll(const Vector2f& origin, const Vector2f& direction, float distance, int layerMask, float minDepth,
                   float maxDepth, dynamic_array<RaycastHit2D>& results);
    int LinecastAll(const Vector2f& start, const Vector2f& end, int layerMask, float minDepth, float maxDepth,
                    dynamic_array<RaycastHit2D>& results);
    Collider2D* OverlapPoint(const Vector2f& point, int layerMask, float minDepth, float maxDepth);
    int OverlapPointAll(const Vector2f& point, int layerMask, float minDepth, float maxDepth,
                        dynamic_array<Collider2D*>& results);
    // A 3D ray against the 2D colliders, each met on the plane of its transform's z.
    int GetRayIntersectionAll(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                              dynamic_array<RaycastHit2D>& results);
    int GetRayIntersection(const Vector3f& origin, const Vector3f& direction, float distance, int layerMask,
                           RaycastHit2D* results, int capacity);

    bool GetRigidbodyListsChanged() const { return m_RigidbodyListsChanged; }

    // A rigid body with a body sits on the list of its transform's depth (at most 63).
    void AddRigidbodyUpdates(Rigidbody2D* rigidbody);
    void RemoveRigidbodyUpdates(Rigidbody2D* rigidbody);
    // An effector acting per step sits on the effector list while active and enabled.
    void AddEffectorUpdates(Effector2D* effector);
    void RemoveEffectorUpdates(Effector2D* effector);
    List<ListNode<Effector2D>>& GetEffectorList() { return m_EffectorList; }
    List<ListNode<Rigidbody2D>>& GetRigidbodyList(int depth) { return m_RigidbodyLists[depth]; }
    List<RigidbodyMovementState2D>& GetInterpolationList() { return m_InterpolationList; }

    // Library objects of components cleaned up while the world steps: their user data is cleared at once and they
    // are destroyed when the step has ended. Colliders left without fixtures that way are made again then.
    void DeferDestroy(b2Body* body);
    void DeferDestroy(b2Fixture* fixture);
    void DeferDestroy(b2Joint* joint);
    void DeferRecreate(Collider2D* collider);
    void DestroyDeferred();

private:
    IgnoreSet m_IgnoreSet;
    List<ListNode<Rigidbody2D>> m_RigidbodyLists[kRigidbodyDepthLists];
    List<RigidbodyMovementState2D> m_InterpolationList;
    List<ListNode<Effector2D>> m_EffectorList;
    std::vector<int> m_ColliderClassIDs;
    std::vector<b2Body*> m_DeferredBodies;
    std::vector<b2Fixture*> m_DeferredFixtures;
    std::vector<b2Joint*> m_DeferredJoints;
    std::vector<int> m_DeferredColliders;
    bool m_TransformMessagesEnabled = true;
    bool m_RigidbodyListsChanged = true;
};

// The process-wide 2D physics state: zero until the module starts the world.
struct Physics2DState
{
    IPhysics2D* manager;
    b2World* world;
    b2Body* groundBody;
    CollisionListener2D listener;
    ContactFilter2D filter;

    void CreateWorld(const Vector2f& gravity);
    void DestroyWorld();
    // After a scene unload: a fresh world with the settings' gravity when only the empty ground body is left.
    void RecreateWorld();
};

// The module's entries in the module manager's tables.
void RegisterModuleICalls_Physics2D();
void InitializeModule_Physics2D(void*);
void CleanupModule_Physics2D();
void RegisterModule_Physics2D();

// Called by the settings class's initialise and clean-up and by its scene-unloaded callback.
void InitializePhysicsManager2D();
void CleanupPhysicsManager2D();
void RecreatePhysicsWorld2D();

b2World* GetPhysicsWorld2D();
b2Body* GetPhysicsGroundBody2D();
Physics2DManager* GetPhysicsManager2D();
Physics2DState& GetPhysics2DState();
