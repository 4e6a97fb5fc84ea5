#pragma once

// Wheel colliders: one wheel of the kit vehicle of the body they are attached to (a ray-cast suspension, a wheel
// with mass and damping), the tyre friction curves and the tyre force model the vehicle update calls for every wheel.

#include "Platform/RigidBodyKit/KitVehicle.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/HingeJoint.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Serialize/SerializationMetaFlags.h"

// A tyre friction curve: rises from 0 to the extremum, eases to the asymptote, then stays there.
struct WheelFrictionCurve
{
    float m_ExtremumSlip;
    float m_ExtremumValue;
    float m_AsymptoteSlip;
    float m_AsymptoteValue;
    float m_Stiffness;

    static const char* GetTypeString() { return "WheelFrictionCurve"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_ExtremumSlip, "m_ExtremumSlip", kSimpleEditorMask);
        transfer.Transfer(m_ExtremumValue, "m_ExtremumValue", kSimpleEditorMask);
        transfer.Transfer(m_AsymptoteSlip, "m_AsymptoteSlip", kSimpleEditorMask);
        transfer.Transfer(m_AsymptoteValue, "m_AsymptoteValue", kSimpleEditorMask);
        transfer.Transfer(m_Stiffness, "m_Stiffness", kSimpleEditorMask);
    }

    // The curve's value for a slip magnitude (the slip's absolute value is taken).
    float Evaluate(float slip) const;

    static WheelFrictionCurve DefaultForward() { return {0.4f, 1.0f, 0.8f, 0.5f, 1.0f}; }
    static WheelFrictionCurve DefaultSideways() { return {0.2f, 1.0f, 0.5f, 0.75f, 1.0f}; }
};

// The tyre shader data of a wheel: its two curves side by side, forward first.
struct WheelFrictionCurves
{
    WheelFrictionCurve forward;
    WheelFrictionCurve sideways;
};

// The tyre force callback handed to the vehicle: shaderData points at a WheelFrictionCurves. tireFriction and
// camber are not used; the aligning moment is always 0.
void VehicleComputeTireForce(const void* shaderData, float tireFriction, float longSlip, float latSlip, float camber,
                             float wheelOmega, float wheelRadius, float tireLoad, float& wheelTorque, float& longForce,
                             float& latForce, float& alignMoment);

class WheelCollider : public Collider
{
    REGISTER_DERIVED_CLASS(WheelCollider, Collider)
    DECLARE_OBJECT_SERIALIZE()
public:
    static const int kMaxWheels = 20;

    WheelCollider(MemLabelId label, ObjectCreationMode mode);
    ~WheelCollider() override;

    static void InitializeClass();
    static void CleanupClass() {}

    // Collider overrides.
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void SmartReset() override;
    void Deactivate(Korva::DeactivateOperation operation) override;
    bool SupportsMaterial() const override { return false; }
    bool SupportsTrigger() const override { return false; }
    Rigidbody* GetRigidbody() const override { return m_AttachedRigidbody; }
    void Create(const Rigidbody* ignoreRigidbody) override;
    void ScaleChanged() override {}
    void Cleanup() override;
    void CreatePhysXObjIfNeeded() override { CreateWheelIfNeeded(); }
    void TransformChanged(int changeMask) override;

    const Vector3f& GetCenter() const { return m_Center; }
    void SetCenter(const Vector3f& center);
    float GetRadius() const { return m_Radius; }
    void SetRadius(float radius);
    const JointSpring& GetSuspensionSpring() const { return m_SuspensionSpring; }
    void SetSuspensionSpring(const JointSpring& spring);
    float GetSuspensionDistance() const { return m_SuspensionDistance; }
    void SetSuspensionDistance(float distance);
    float GetForceAppPointDistance() const { return m_ForceAppPointDistance; }
    void SetForceAppPointDistance(float distance);
    float GetMass() const { return m_Mass; }
    void SetMass(float mass);
    float GetWheelDampingRate() const { return m_WheelDampingRate; }
    void SetWheelDampingRate(float rate);
    const WheelFrictionCurve& GetForwardFriction() const { return m_Curves.forward; }
    void SetForwardFriction(const WheelFrictionCurve& curve);
    const WheelFrictionCurve& GetSidewaysFriction() const { return m_Curves.sideways; }
    void SetSidewaysFriction(const WheelFrictionCurve& curve);

    // The wheel's slot in its body's vehicle; -1 without a wheel.
    int GetWheelIndex() const { return m_WheelIndex; }
    // World sizes under the y component of the transform's lossy scale, floored at 1e-5.
    float GetGlobalRadius() const;
    float GetGlobalSuspensionDistance() const;
    float GetGlobalForceAppPointDistance() const;

    int CreateWheelIfNeeded();
    void RecreateCollider(const Rigidbody* ignoreRigidbody);
    // The body on the own game object unless ignored, else the first on a parent (active or not) that is not.
    Rigidbody* FindNewAttachedRigidbody(const Rigidbody* ignoreRigidbody) const;
    void SetupLayer();

    // Offsets and sprung masses of every enabled wheel of the vehicle; the body calls it when its mass changes.
    static void UpdateVehicleSpringCMOffsetsAndMasses(Rigidbody* body, rbk::VehicleNoDrive* vehicle, float mass);
    void ComputeWheelCentreOfMassOffset(const Rigidbody& body, const Vector3f& direction, float target,
                                        float distance, float forceDistance, float radius, Vector3f& wheelCentre,
                                        Vector3f& forceApplication) const;

private:
    void FinalizeWheelCreate(const Rigidbody* ignoreRigidbody);
    void AddWheelToRecreatedVehicle(Rigidbody& body);
    void AddWheelToExistingVehicle(Rigidbody& body, rbk::VehicleNoDrive& vehicle, uint32_t index);
    // The body's vehicle when this wheel has a slot in it and the body an actor; else null.
    rbk::VehicleNoDrive* WheelVehicle() const;
    void WakeActor() const;
    void ApplyOffsets(rbk::VehicleNoDrive& vehicle) const;
    void ApplyForceAppPointOffsets(rbk::VehicleNoDrive& vehicle) const;
    void ApplyTravel(rbk::VehicleNoDrive& vehicle) const;

    Vector3f m_Center;
    float m_Radius;
    JointSpring m_SuspensionSpring;
    float m_SuspensionDistance;
    float m_ForceAppPointDistance;
    float m_Mass;
    float m_WheelDampingRate;
    // The tyre shader data of the wheel: forward then sideways, read by the vehicle update.
    WheelFrictionCurves m_Curves;
    Rigidbody* m_AttachedRigidbody = nullptr;
    int m_WheelIndex = -1;
};

template<class TransferFunction>
void WheelCollider::Transfer(TransferFunction& transfer)
{
    // The component's fields only: a wheel has no material or trigger flag.
    Korva::Component::Transfer(transfer);
    transfer.Transfer(m_Center, "m_Center");
    transfer.Transfer(m_Radius, "m_Radius", kSimpleEditorMask);
    transfer.Transfer(m_SuspensionSpring, "m_SuspensionSpring");
    transfer.Transfer(m_SuspensionDistance, "m_SuspensionDistance", kSimpleEditorMask);
    transfer.Transfer(m_ForceAppPointDistance, "m_ForceAppPointDistance", kSimpleEditorMask);
    transfer.Transfer(m_Mass, "m_Mass", kSimpleEditorMask);
    transfer.Transfer(m_WheelDampingRate, "m_WheelDampingRate", kSimpleEditorMask);
    transfer.Transfer(m_Curves.forward, "m_ForwardFriction");
    transfer.Transfer(m_Curves.sideways, "m_SidewaysFriction");
    transfer.Transfer(m_Enabled, "m_Enabled", kHideInEditorMask | kTreatIntegerValueAsBoolean);
    transfer.Align();
}

void RegisterClass_WheelCollider();
