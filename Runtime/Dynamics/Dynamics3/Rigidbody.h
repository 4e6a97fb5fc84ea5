/*
 * Stores the settings of a simulated body as serialized fields and keeps its runtime state, namely
 * the kit actor, the vehicle data and the interpolation info, beside them without serializing it.
 * Wheel creation calls Create first and then reads GetActor and GetMass, so the actor has to exist
 * before a vehicle is built on it. The vehicle pointer, its result buffer and its registry index
 * belong together but are written through two separate setters. Transfer fixes the stored order of
 * the settings and converts the rotation freeze of version 1 into constraint bits.
 */
#pragma once

// Puts its game object under simulation: owns one kit rigid dynamic on which the colliders of its game object and
// of descendants without a nearer body place their shapes.
#include <cstdint>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/LinkedList.h"

struct RigidbodyInterpolationInfo;
struct RootMotionData;
class Collider;

// Each axis has its own bit, so values combine with a bitwise or: kFreezeRotation is 16 + 32 + 64
// = 112, and adding kFreezePositionY gives 116. The combination is serialized as an int, so the
// bit values must not change.
enum RigidbodyConstraints
{
    kFreezePositionX = 2,
    kFreezePositionY = 4,
    kFreezePositionZ = 8,
    kFreezeRotationX = 16,
    kFreezeRotationY = 32,
    kFreezeRotationZ = 64,
    kFreezeRotation = kFreezeRotationX | kFreezeRotationY | kFreezeRotationZ
};

// Serialized as a plain int in m_CollisionDetection, so renumbering the values would change the
// meaning of stored bodies.
enum CollisionDetectionMode
{
    kDiscreteCollisionDetection = 0,
    kContinuousCollisionDetection = 1,
    kContinuousDynamicCollisionDetection = 2
};

// Kept and serialized as a single byte in m_Interpolate, so a new value must fit in 0 to 255.
enum RigidbodyInterpolation
{
    kNoInterpolation = 0,
    kInterpolate = 1,
    kExtrapolate = 2
};

// The script's force modes; any other value acts as kForceModeForce.
enum ForceMode
{
    kForceModeForce = 0,
    kForceModeImpulse = 1,
    kForceModeVelocityChange = 2,
    // The numbering jumps from 2 to 5, so 3 and 4 fall under the rule for other values above.
    kForceModeAcceleration = 5
};

class Rigidbody : public Korva::Component
{
    REGISTER_DERIVED_CLASS(Rigidbody, Korva::Component)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kPoseFromTransform = 1 // flags word: the kinematic pose was just taken from the transform
    };

    Rigidbody(MemLabelId label, ObjectCreationMode mode);
    ~Rigidbody() override;

    static void InitializeClass();

    void Reset() override;
    void CheckConsistency() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    void MainThreadCleanup() override;
    void SupportedMessagesDidChange(int mask) override;

    // An actor is not guaranteed afterwards: wheel creation calls this with true and still tests
    // GetActor for null before it goes on.
    void Create(bool addToScene);
    void CleanupInternal(bool recreateColliders);
    void UpdateInterpolationNode();
    void UpdateSortedBody();
    void FetchPoseFromTransform();
    void TransformChanged(int changeMask);

    rbk::RigidDynamic* GetActor() const { return m_Actor; }
    // The body's index in the vehicle registry (-1 without a vehicle).
    int GetVehicleIndex() const { return m_VehicleIndex; }
    // Code that replaces a vehicle must read the old index before calling this, because removing
    // the old registry entry needs it.
    void SetVehicleIndex(int index) { m_VehicleIndex = index; }
    // The wheel colliders' kit vehicle (rbk::VehicleNoDrive) and its wheel result buffer; null without wheels.
    void* GetVehicle() const { return m_Vehicle; }
    // The wheels' offsets and sprung masses for the body's mass and centre of mass.
    void UpdateVehicleMasses();
    void GatherWheels(std::vector<class WheelCollider*>& wheels) const;
    void* GetVehicleQueryResults() const { return m_VehicleQueryResults; }
    // Overwrites both pointers without freeing what they held, so the caller must keep the old
    // ones and release them itself. The registry index is not touched and has to be set with
    // SetVehicleIndex.
    void SetVehicle(void* vehicle, void* results)
    {
        m_Vehicle = vehicle;
        m_VehicleQueryResults = results;
    }
    bool IsInScene() const { return m_InScene; }
    // The link is a member of the body itself, so being listed needs no separate allocation.
    ListNode<Rigidbody>& GetDepthNode() { return m_Node; }
    RigidbodyInterpolationInfo* GetInterpolationInfo() const { return m_InterpolationInfo; }
    uint32_t GetFlags() const { return m_Flags; }
    bool GetPoseFromTransform() const { return (m_Flags & kPoseFromTransform) != 0; }
    bool HasAutomaticMassDistribution() const { return m_AutomaticMassDistribution; }

    // Settings.
    void SetMass(float mass);
    float GetMass() const;
    float GetStoredMass() const { return m_Mass; }
    void SetDrag(float drag);
    float GetDrag() const { return m_Drag; }
    void SetAngularDrag(float drag);
    float GetAngularDrag() const { return m_AngularDrag; }
    void SetIsKinematic(bool kinematic);
    bool GetIsKinematic() const { return m_IsKinematic; }
    void SetUseGravity(bool useGravity);
    bool GetUseGravity() const { return m_UseGravity; }
    void SetConstraints(int constraints);
    int GetConstraints() const { return m_Constraints; }
    void SetCollisionDetectionMode(int mode);
    int GetCollisionDetectionMode() const { return m_CollisionDetection; }
    void SetDetectCollisions(bool detect);
    bool GetDetectCollisions() const { return m_DetectCollisions; }
    void SetInterpolation(int interpolation);
    int GetInterpolation() const { return m_Interpolate; }
    void SetCenterOfMass(const Vector3f& center);
    Vector3f GetCenterOfMass() const;
    void SetInertiaTensor(const Vector3f& tensor);
    Vector3f GetInertiaTensor() const;
    void SetInertiaTensorRotation(const Quaternionf& rotation);
    void UpdateMassDistribution();
    void ApplyConstraints();

    // Motion.
    void SetVelocity(const Vector3f& velocity);
    Vector3f GetVelocity() const;
    void SetAngularVelocity(const Vector3f& velocity);
    Vector3f GetAngularVelocity() const;
    void AddForce(const Vector3f& force, int mode);
    void AddRelativeForce(const Vector3f& force, int mode);
    void AddTorque(const Vector3f& torque, int mode);
    void AddRelativeTorque(const Vector3f& torque, int mode);
    void SetPosition(const Vector3f& position);
    Vector3f GetPosition() const;
    void SetRotation(const Quaternionf& rotation);
    Quaternionf GetRotation() const;
    void MovePosition(const Vector3f& position);
    void MoveRotation(const Quaternionf& rotation);
    bool IsSleeping() const;
    void WakeUp();
    void ApplyRootMotionBuiltin(RootMotionData* data);

    // The kit's force mode of a script force mode.
    static rbk::ForceMode ToKitForceMode(int mode);

private:
    bool IsDynamicInScene() const;
    void UpdateKinematicTarget(const Vector3f* position, const Quaternionf* rotation);
    void BroadcastForceRecreateCollider();
    void RecreateShapesOfActor();
    bool CheckUnitRotation(const Quaternionf& rotation) const;

    ListNode<Rigidbody> m_Node;
    rbk::RigidDynamic* m_Actor = nullptr;
    // Vehicle state of the wheel colliders.
    void* m_Vehicle = nullptr;
    // An array of rbk::VehicleWheelQueryResult with one entry per wheel slot, made with new[]. It
    // must be cast back to that type before delete[], since deleting through void* is undefined.
    void* m_VehicleQueryResults = nullptr;
    // Wheel filter data stores this index plus one, so -1 turns into 0 there and differs from the
    // first valid index.
    int m_VehicleIndex = -1;
    // None of the serialized fields has an initialiser here, so their first values have to come
    // from the constructor.
    float m_Mass;
    float m_Drag;
    float m_AngularDrag;
    bool m_InScene = false;
    // Not part of Transfer, so the stored data does not carry whether it was switched off.
    bool m_AutomaticMassDistribution = true;
    bool m_UseGravity;
    bool m_IsKinematic;
    int m_Constraints;
    int m_CollisionDetection;
    int m_AppliedCollisionDetection;
    bool m_DetectCollisions = true;
    bool m_AppliedDetectCollisions = true;
    uint8_t m_Interpolate;
    uint32_t m_Flags = 0;
    RigidbodyInterpolationInfo* m_InterpolationInfo = nullptr;
};

// The order of these calls is the order of the fields in the stored data, so moving one breaks the
// reading of data without field names.
template<class TransferFunction>
void Rigidbody::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(2);
    transfer.Transfer(m_Mass, "m_Mass");
    transfer.Transfer(m_Drag, "m_Drag");
    transfer.Transfer(m_AngularDrag, "m_AngularDrag");
    transfer.Transfer(m_UseGravity, "m_UseGravity");
    transfer.Transfer(m_IsKinematic, "m_IsKinematic");
    transfer.Transfer(m_Interpolate, "m_Interpolate");
    // Two bools and a one-byte value come before this, so without the alignment the wider fields
    // after it would start at an uneven offset.
    transfer.Align();
    // Version 1 knew a single flag for all rotation axes: true becomes 112, the three rotation
    // bits, and false becomes 0. Position constraints did not exist in that form, so none are set.
    if (transfer.IsOldVersion(1))
    {
        bool freezeRotation = false;
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        m_Constraints = freezeRotation ? kFreezeRotation : 0;
    }
    else
        transfer.Transfer(m_Constraints, "m_Constraints");
    transfer.Transfer(m_CollisionDetection, "m_CollisionDetection");
}

void RegisterClass_Rigidbody();
