#pragma once

#include <utility>
#include <vector>

#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Math/Vector3.h"

struct RootMotionData;
struct ScriptingObject;
class CharacterController;

// What one kit hit left for the hit message: the collider touched (or the other controller), world point and
// normal, the move's direction and length.
struct RecordedControllerColliderHit
{
    Collider* collider = nullptr;
    Vector3f point;
    Vector3f normal;
    Vector3f motionDirection;
    float motionLength = 0.0f;
};

// The fields of the script "ControllerColliderHit" object, in its order.
struct ScriptControllerColliderHit
{
    ScriptingObject* m_Controller;
    ScriptingObject* m_Collider;
    Vector3f m_Point;
    Vector3f m_Normal;
    Vector3f m_MoveDirection;
    float m_MoveLength;
    int m_Push;
};

// Lets the controller's own shape and what sits on its game object or below it through; layers apart and
// colliders that ignore each other too.
class ControllerContactFilter : public rbk::QueryFilterCallback
{
public:
    rbk::QueryHitType preFilter(const rbk::FilterData& filterData, const rbk::Shape* shape,
                                const rbk::RigidActor* actor, rbk::HitFlags& queryFlags) override;
    rbk::QueryHitType postFilter(const rbk::FilterData& filterData, const rbk::RaycastHit& hit) override;

    rbk::Shape* m_Shape = nullptr;
};

// Whether two controllers block each other.
class ControllerFilterCallback : public rbk::ControllerFilterCallback
{
public:
    bool filter(const rbk::Controller& a, const rbk::Controller& b) override;
};

// Records the hits of a move for controllers whose game object handles the hit message.
class ControllerHitReport : public rbk::UserControllerHitReport
{
public:
    void onShapeHit(const rbk::ControllerShapeHit& hit) override;
    void onControllerHit(const rbk::ControllersHit& hit) override;
    void onObstacleHit(const rbk::ControllerObstacleHit& hit) override;

    std::vector<RecordedControllerColliderHit> m_Hits;

private:
    void Record(const rbk::ControllerHit& hit, Collider* collider);
};

// An upright capsule moved only by Move: slides along walls, climbs steps and slopes up to a limit, and reports
// what it touched to OnControllerColliderHit. Never simulated and never on a body.
class CharacterController : public Collider
{
    REGISTER_DERIVED_CLASS(CharacterController, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    CharacterController(MemLabelId label, ObjectCreationMode mode);
    ~CharacterController() override;

    static void InitializeClass();
    static void CleanupClass() {}

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void SmartReset() override;
    void SetIsTrigger(bool trigger) override;
    AABB GetBounds() override;
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override;
    void Cleanup() override;
    void TransformChanged(int changeMask) override;

    // Collision flags of the move (1 sides, 2 above, 4 below); 0 without a kit controller.
    int Move(const Vector3f& motion);
    void ApplyRootMotionBuiltin(RootMotionData* data);

    void SetRadius(float radius);
    float GetRadius() const { return m_Radius; }
    void SetHeight(float height);
    float GetHeight() const { return m_Height; }
    // World (radius, cylinder height).
    std::pair<float, float> GetGlobalExtents() const;

    const Vector3f& GetCenter() const { return m_Center; }
    float GetSlopeLimit() const { return m_SlopeLimit; }
    float GetStepOffset() const { return m_StepOffset; }
    float GetSkinWidth() const { return m_SkinWidth; }
    float GetMinMoveDistance() const { return m_MinMoveDistance; }
    void SetCenter(const Vector3f& center) { m_Center = center; }
    void SetSlopeLimit(float limit) { m_SlopeLimit = limit; }
    void SetStepOffset(float offset) { m_StepOffset = offset; }
    void SetSkinWidth(float width) { m_SkinWidth = width; }
    void SetMinMoveDistance(float distance) { m_MinMoveDistance = distance; }

    rbk::Controller* GetController() const { return m_Controller; }
    const Vector3f& GetVelocity() const { return m_Velocity; }
    float GetVerticalSpeed() const { return m_VerticalSpeed; }
    void SetVerticalSpeed(float speed) { m_VerticalSpeed = speed; }
    int GetCollisionFlags() const { return (int)m_CollisionFlags; }
    double GetLastMoveTime() const { return m_LastMoveTime; }
    bool GetDetectCollisions() const { return m_DetectCollisions; }

    static void CreateControllerManager();
    static void CleanupControllerManager();
    static void UpdateControllerManager();
    static rbk::ControllerManager* GetControllerManager();
    static ControllerHitReport& GetHitReport();

private:
    rbk::Controller* m_Controller = nullptr;
    ControllerContactFilter m_ContactFilter;
    float m_MinMoveDistance;
    float m_SkinWidth;
    float m_SlopeLimit;
    float m_StepOffset;
    float m_Height;
    float m_Radius;
    Vector3f m_Center;
    bool m_DetectCollisions = true;
    float m_VerticalSpeed = 0.0f;
    Vector3f m_Velocity;
    uint32_t m_CollisionFlags = 0;
    double m_LastMoveTime = 0.0;
};

template<class TransferFunction>
void CharacterController::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(2);
    Super::Transfer(transfer);
    transfer.Transfer(m_Height, "m_Height", kSimpleEditorMask);
    transfer.Transfer(m_Radius, "m_Radius", kSimpleEditorMask);
    transfer.Transfer(m_SlopeLimit, "m_SlopeLimit", kSimpleEditorMask);
    transfer.Transfer(m_StepOffset, "m_StepOffset", kSimpleEditorMask);
    transfer.Transfer(m_SkinWidth, "m_SkinWidth", kSimpleEditorMask);
    transfer.Transfer(m_MinMoveDistance, "m_MinMoveDistance");
    transfer.Transfer(m_Center, "m_Center");
    if (transfer.IsVersionSmallerOrEqual(1) && m_SlopeLimit > 45.0f)
        m_SlopeLimit = 45.0f;
}

void RegisterClass_CharacterController();
