#pragma once

// The contact listener of the 2D world: one collision record per pair of colliders, folded from the library's
// contacts of their fixtures, and the enter, stay and exit messages sent from the records after each step.
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <box2d/b2_world_callbacks.h>

#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/IPhysics2D.h"
#include "Runtime/Utilities/dynamic_array.h"

class Collider2D;
class Rigidbody2D;
class b2Contact;
struct b2Manifold;

struct Collision2D
{
    enum ContactMode
    {
        kContactModeNone = 0,
        kContactModeEntered = 1,
        kContactModeExited = 2,
        kContactModeStaying = 3,
        kContactModeExitPending = 4
    };

    Rigidbody2D* m_Rigidbody = nullptr;
    Rigidbody2D* m_OtherRigidbody = nullptr;
    Collider2D* m_Collider = nullptr;
    Collider2D* m_OtherCollider = nullptr;
    int m_ContactCount = 0;
    int m_ReferenceCount = 0;
    // From collider towards other collider.
    Vector2f m_Normal = Vector2f::zero;
    Vector2f m_Points[2] = {Vector2f::zero, Vector2f::zero};
    float m_Separations[2] = {0.0f, 0.0f};
    Vector2f m_RelativeVelocity = Vector2f::zero;
    int m_ContactMode = kContactModeNone;
    // Set while the message goes to the collider's side.
    bool m_Flipped = false;
    bool m_Trigger = false;
    bool m_Reported = false;
    bool m_Enabled = true;
};

class CollisionListener2D : public b2ContactListener
{
public:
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
    typedef std::unordered_map<ColliderPair, Collision2D, ColliderPairHash> Records;

    CollisionListener2D();
    ~CollisionListener2D() override;

    void BeginContact(b2Contact* contact) override;
    void EndContact(b2Contact* contact) override;
    void PreSolve(b2Contact* contact, const b2Manifold* oldManifold) override;

    void ReportCollisions();
    void SetColliderCollisions(Collider2D* collider, Collision2D::ContactMode mode);
    void DestroyColliderCollisions(Collider2D* collider);
    void DestroyRigidbodyCollisions(Rigidbody2D* rigidbody);

    // Disables the contact for the rest of its life: the library re-enables contacts before every pre-solve, so the
    // mark is kept here and applied there.
    void SetKeepDisabled(b2Contact* contact);
    bool IsKeptDisabled(b2Contact* contact) const;
    // A new world holds none of the old contacts.
    void ClearKeepDisabled() { m_KeepDisabled.clear(); }
    // Frees the room the report list keeps between steps (the world goes).
    void ReleaseReportStorage() { m_PendingReports.clear(); }

    const Records& GetRecords() const { return m_Records; }

private:
    Collision2D* FindRecord(b2Contact* contact, Collider2D** a, Collider2D** b);
    void DeliverReport(Collision2D& report);

    Records m_Records;
    dynamic_array<Collision2D> m_PendingReports;
    std::unordered_set<b2Contact*> m_KeepDisabled;
};

struct ScriptingObject;
// The script object of one side of a record (the side its flipped flag selects); null without the script class.
ScriptingObject* ConvertCollision2DToScripting(Collision2D* collision);
