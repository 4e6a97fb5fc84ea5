/*
 * Declares the hinge component with the three value structs that hold its motor, spring and limit
 * settings, and the template that serializes them. Angles are stored in degrees and converted to
 * radians when they are handed to the kit. The getters return the stored settings, not the state
 * of the kit joint, so they answer the same whether or not a joint exists. Loading just fills the
 * fields; Create carries them over to the kit.
 */
#pragma once

// Turns the two bodies about one axis, with optional limits and either a motor or a spring: a kit revolute joint,
// or with the spring a six-degree joint whose only free motion is the twist.
#include "Runtime/Dynamics/Dynamics3/Joint.h"

struct JointMotor
{
    float targetVelocity; // degrees per second
    float force;
    // An int that is serialized as a boolean; any nonzero value turns on the free-spin drive flag.
    int freeSpin;

    static const char* GetTypeString() { return "JointMotor"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(targetVelocity, "targetVelocity", kSimpleEditorMask);
        transfer.Transfer(force, "force");
        transfer.Transfer(freeSpin, "freeSpin", kTreatIntegerValueAsBoolean);
    }
};

struct JointSpring
{
    float spring;
    float damper;
    float targetPosition; // degrees

    static const char* GetTypeString() { return "JointSpring"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(spring, "spring", kSimpleEditorMask);
        transfer.Transfer(damper, "damper", kSimpleEditorMask);
        transfer.Transfer(targetPosition, "targetPosition", kSimpleEditorMask);
    }
};

// Angles in degrees. The order of the calls in Transfer differs from the order of the fields here,
// so reordering one does not reorder the other.
struct JointLimits
{
    float min;
    float minBounce;
    float max;
    float maxBounce;
    float contactDistance;

    static const char* GetTypeString() { return "JointLimits"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(min, "min", kSimpleEditorMask);
        transfer.Transfer(max, "max", kSimpleEditorMask);
        transfer.Transfer(minBounce, "minBounce", kSimpleEditorMask);
        transfer.Transfer(maxBounce, "maxBounce", kSimpleEditorMask);
        transfer.Transfer(contactDistance, "contactDistance", kSimpleEditorMask);
    }
};

// Degrees to the kit's radians.
inline float JointDegreesToRadians(float degrees)
{
    // 180 degrees gives 0.5 * 2 * pi, about 3.1416.
    return degrees / 360.0f * 2.0f * 3.14159265358979323846f;
}

// The kit's angular limit pair of a hinge's limits (the kit measures the angle with the opposite sign).
rbk::JointAngularLimitPair HingeLimitPair(const JointLimits& limits);

class HingeJoint : public Korva::Joint
{
    REGISTER_DERIVED_CLASS(HingeJoint, Korva::Joint)
    DECLARE_OBJECT_SERIALIZE()
public:
    HingeJoint(MemLabelId label, ObjectCreationMode mode);
    ~HingeJoint() override;

    void CheckConsistency() override;
    void Create() override;
    void ApplySetupAxesToDesc(int mask) override { ApplySetupAxesIfCreated(mask); }

    void SetUseLimits(bool enable);
    bool GetUseLimits() const { return m_UseLimits; }
    void SetLimits(const JointLimits& limits);
    JointLimits GetLimits() const { return m_Limits; }
    void SetUseMotor(bool enable);
    bool GetUseMotor() const { return m_UseMotor; }
    void SetMotor(const JointMotor& motor);
    JointMotor GetMotor() const { return m_Motor; }
    void SetUseSpring(bool enable);
    bool GetUseSpring() const { return m_UseSpring; }
    void SetSpring(const JointSpring& spring);
    JointSpring GetSpring() const { return m_Spring; }

private:
    // Asks the live joint rather than m_UseSpring, as the two differ between a change of the flag
    // and the rebuild that follows. Without a joint it is false, so a caller that goes on to cast
    // to a revolute joint must check for null itself.
    bool IsSixDegreeJoint() const { return m_Joint != nullptr && m_Joint->getType() == rbk::JointType::eD6; }

    // Kept as given, without the clamp and the sign flip that the kit's copy gets.
    JointLimits m_Limits;
    JointSpring m_Spring;
    JointMotor m_Motor;
    bool m_UseLimits;
    bool m_UseMotor;
    // Also decides the kind of kit joint, so changing it on a live hinge means a rebuild, not a
    // parameter update.
    bool m_UseSpring;
};

// The sequence of calls is the serialized layout, with an Align after each flag before the struct
// that follows it. Keep the shared fields first and the break settings last.
template<class TransferFunction>
void HingeJoint::Transfer(TransferFunction& transfer)
{
    JointTransferPre(transfer);
    transfer.Transfer(m_UseSpring, "m_UseSpring");
    transfer.Align();
    transfer.Transfer(m_Spring, "m_Spring");
    transfer.Transfer(m_UseMotor, "m_UseMotor");
    transfer.Align();
    transfer.Transfer(m_Motor, "m_Motor");
    transfer.Transfer(m_UseLimits, "m_UseLimits");
    transfer.Align();
    transfer.Transfer(m_Limits, "m_Limits");
    JointTransferPost(transfer);
}

void RegisterClass_HingeJoint();
