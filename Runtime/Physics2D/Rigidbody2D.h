#pragma once

// Makes its game object a moving 2D body: owns one Box2D body, dynamic or kinematic, while its game object is
// active. The manager writes the body's pose to the transform after each fixed step; a transform moved by anyone
// else moves the body.
#include <cstdint>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/dynamic_array.h"

class b2Body;
class Collider2D;
struct RootMotionData;

// 0 force, any other value impulse.
typedef int ForceMode2D;
enum
{
    kForceMode2DForce = 0,
    kForceMode2DImpulse = 1
};

enum RigidbodySleepMode2D
{
    kNeverSleep2D = 0,
    kStartAwake2D = 1,
    kStartAsleep2D = 2
};

enum RigidbodyInterpolation2D
{
    kNoInterpolation2D = 0,
    kInterpolate2D = 1,
    kExtrapolate2D = 2
};

class Rigidbody2D : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Rigidbody2D, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    Rigidbody2D(MemLabelId label, ObjectCreationMode mode);
    ~Rigidbody2D() override;

    static void InitializeClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void MainThreadCleanup() override;

    void Create();
    void Cleanup(Korva::DeactivateOperation operation);

    // Gives the body the mass data this component decides (after every library call that resets them). While the
    // world is stepping the library refuses them: the data are then pending until the next step.
    void ApplyMassData();
    // The manager's call before each step: the mass data again where they are pending or where the body's differ
    // from those it was last given (a library call reset them).
    void ApplyPendingMassData();
    // A library call (a deferred fixture destroyed after a step) reset the body's mass data.
    void MarkMassDataPending() { m_MassDataPending = true; }
    bool IsMassDataPending() const { return m_MassDataPending; }
    // The rigid body owning a body, or null for a static or released one.
    static Rigidbody2D* OwnerOf(const b2Body* body);

    void SetMass(float mass);
    float GetMass() const { return m_Mass; }
    void SetLinearDrag(float drag);
    float GetLinearDrag() const { return m_LinearDrag; }
    void SetAngularDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetGravityScale(float scale);
    float GetGravityScale() const { return m_GravityScale; }
    void SetFixedAngle(bool fixedAngle);
    bool GetFixedAngle() const { return m_FixedAngle; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetInterpolation(int interpolation) { m_Interpolate = (uint8_t)interpolation; }
    int GetInterpolation() const { return m_Interpolate; }
    void SetSleepMode(RigidbodySleepMode2D mode);
    int GetSleepMode() const { return m_SleepingMode; }
    void SetCollisionDetection(int mode) { m_CollisionDetection = (uint8_t)mode; }
    int GetCollisionDetection() const { return m_CollisionDetection; }

    // Overrides of the computed centre of mass and rotational inertia (nothing sets them by default).
    void SetCenterOfMassOverride(bool enabled, const Vector2f& center);
    void SetInertiaOverride(bool enabled, float inertia);

    bool IsSleeping() const;
    bool GetSimulated() const;
    Vector2f GetVelocity() const;
    // Degrees per second.
    float GetAngularVelocity() const;
    void AddForce(const Vector2f& force, ForceMode2D mode);
    void AddRelativeForce(const Vector2f& force, ForceMode2D mode);
    void AddTorque(float torque, ForceMode2D mode);

    int GetAttachedColliders(dynamic_array<Collider2D*>& colliders) const;
    void InformCollidersOfNewBody();
    void RecreateJoints();
    void CorrectBodyState();

    void TransformChanged(int flags);
    void ApplyRootMotionBuiltin(RootMotionData* data);

    // The rigid body of the game object, else of its nearest ancestor; only active ones, never `excluded`.
    static Rigidbody2D* FindRigidbody(const Korva::GameObject* gameObject, const Rigidbody2D* excluded);

    b2Body* GetBody() const { return m_Body; }
    ListNode<Rigidbody2D>& GetUpdateNode() { return m_UpdateNode; }
    RigidbodyMovementState2D& GetMovementState() { return m_MovementState; }
    const RigidbodyMovementState2D& GetMovementState() const { return m_MovementState; }

private:
    float m_Mass;
    bool m_MassDataPending = false;
    // The body's mass, centre and inertia when the component last gave them.
    float m_GivenMass = 0.0f;
    float m_GivenInertia = 0.0f;
    Vector2f m_GivenCenter = Vector2f(0.0f, 0.0f);
    float m_LinearDrag;
    float m_AngularDrag;
    float m_GravityScale;
    bool m_FixedAngle;
    bool m_IsKinematic;
    uint8_t m_Interpolate;
    uint8_t m_SleepingMode;
    uint8_t m_CollisionDetection;

    bool m_UseCenterOfMassOverride = false;
    Vector2f m_CenterOfMassOverride = Vector2f::zero;
    bool m_UseInertiaOverride = false;
    float m_InertiaOverride = 1.0f;
    b2Body* m_Body = nullptr;
    ListNode<Rigidbody2D> m_UpdateNode;
    RigidbodyMovementState2D m_MovementState;
};

template<class TransferFunction>
void Rigidbody2D::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_LinearDrag, "m_LinearDrag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_GravityScale, "m_GravityScale");
    transfer.Transfer(m_FixedAngle, "m_FixedAngle");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    transfer.Transfer(m_SleepingMode, "m_SleepingMode");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
    transfer.Align();
}

void RegisterClass_Rigidbody2D();
