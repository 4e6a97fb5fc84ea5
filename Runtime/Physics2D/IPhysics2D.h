#pragma once

// The 2D physics module's interface for the engine, which must not depend on the module: the player loop's steps,
// collision records for scripts and the camera's ray test against 2D colliders. Reached through GetIPhysics2D (null
// while no 2D physics module is loaded).
#include "Runtime/Math/Vector2.h"
#include "Runtime/Scripting/Backend/ScriptingTypes.h"
#include "Runtime/Utilities/ModuleInterfaces.h"

class Collider2D;
class Ray;
struct Collision2D;
namespace Korva
{
class GameObject;
}

// One hit of a 2D query; the script-side value type has the same layout.
struct RaycastHit2D
{
    Vector2f centroid;
    Vector2f point;
    Vector2f normal;
    float distance = 0.0f;
    float fraction = 0.0f;
    Collider2D* collider = nullptr;
};

// The script side's forms of a 2D contact: the value type of one point and the fields of the collision object.
struct ScriptContactPoint2D
{
    Vector2f m_Point;
    Vector2f m_Normal;
    ScriptingObject* m_Collider;
    ScriptingObject* m_OtherCollider;
};

struct ScriptCollision2D
{
    ScriptingObject* m_Rigidbody;
    ScriptingObject* m_Collider;
    ScriptingArray* m_Contacts;
    Vector2f m_RelativeVelocity;
    bool m_Enabled;
};

class IPhysics2D
{
public:
    virtual ~IPhysics2D() {}
    virtual void FixedUpdate() = 0;
    virtual void DynamicUpdate() = 0;
    virtual ScriptingObject* ConvertCollision2DToScripting(Collision2D* collision) = 0;
    virtual bool Raycast(const Ray& ray, float distance, int layerMask, RaycastHit2D& hit) = 0;
    virtual Korva::GameObject* GetGameObjectForRaycastHit(const RaycastHit2D& hit) = 0;
};
