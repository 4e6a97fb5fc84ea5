#pragma once

// Joints between two actors (a null actor is the world): revolute, fixed, distance and six-degree joints. Each
// holds two local frames, one per actor, whose X axis is the joint's primary axis. Joints act while both actors
// are in the same scene (or one is the world) and at least one of them moves.

#include <cfloat>
#include <cstdint>

#include "Platform/RigidBodyKit/KitActors.h"

namespace rbk
{
enum class JointType
{
    eD6 = 0,
    eDISTANCE = 1,
    eFIXED = 2,
    eREVOLUTE = 4
};

enum ConstraintFlag
{
    eCONSTRAINT_BROKEN = 1,
    eCONSTRAINT_PROJECT_TO_ACTOR0 = 2,      // stored only
    eCONSTRAINT_PROJECT_TO_ACTOR1 = 4,      // stored only
    eCONSTRAINT_COLLISION_ENABLED = 8,      // the joined bodies collide with each other
    eCONSTRAINT_DISABLE_PREPROCESSING = 512, // stored only
    eCONSTRAINT_DETACHED = 0x10000           // read-only: an actor went; the joint waits for setActors
};
typedef uint32_t ConstraintFlags;

// An angular range in radians; restitution, stiffness, damping, contact distance and bounce threshold are kept
// with it.
struct JointAngularLimitPair
{
    float lower;
    float upper;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float contactDistance;

    JointAngularLimitPair(float lowerLimit, float upperLimit, float contact = -1.0f)
        : lower(lowerLimit), upper(upperLimit), contactDistance(contact)
    {
    }
    bool isValid() const;
};

// A linear extent (the same along every limited linear axis) with its restitution, stiffness, damping, contact
// distance and bounce threshold.
struct JointLinearLimit
{
    float value;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float contactDistance;

    explicit JointLinearLimit(float extent, float contact = 0.01f) : value(extent), contactDistance(contact) {}
    bool isValid() const;
};

// One elliptical swing limit about the frames' Y and Z axes (radians, each in (0, pi)).
struct JointLimitCone
{
    float yAngle;
    float zAngle;
    float restitution = 0.0f;
    float bounceThreshold = 0.0f;
    float stiffness = 0.0f;
    float damping = 0.0f;
    float contactDistance;

    JointLimitCone(float y, float z, float contact = -1.0f) : yAngle(y), zAngle(z), contactDistance(contact) {}
    bool isValid() const;
};

// A joint's user data is the engine's joint component. Invalid arguments are refused through the error callback
// and change nothing.
class Joint
{
public:
    // Removes the joint from its scene and frees it.
    virtual void release() = 0;
    virtual JointType getType() const = 0;
    // Rebuilds the joint between the new actors with the same settings.
    virtual void setActors(RigidActor* actor0, RigidActor* actor1) = 0;
    virtual void getActors(RigidActor*& actor0, RigidActor*& actor1) const = 0;
    // The frame of the joint relative to actor 0 or 1 (the world when that actor is null).
    virtual void setLocalPose(uint32_t actorIndex, const Pose& pose) = 0;
    virtual Pose getLocalPose(uint32_t actorIndex) const = 0;
    // Largest force and torque the joint takes before it breaks (disabled, reported once through
    // SimulationEventCallback::onConstraintBreak).
    virtual void setBreakForce(float force, float torque) = 0;
    virtual void getBreakForce(float& force, float& torque) const = 0;
    virtual void setConstraintFlag(ConstraintFlag flag, bool value) = 0;
    virtual ConstraintFlags getConstraintFlags() const = 0;
    // Stored only.
    virtual void setMinResponseThreshold(float threshold) = 0;
    virtual float getMinResponseThreshold() const = 0;
    // The force the joint applied to actor 0 in the last step and its torque about actor 0's frame origin; when
    // actor 0 is the world, the reaction of what it applied to actor 1.
    virtual void getForce(Vector3f& force, Vector3f& torque) const = 0;

    void* userData = nullptr;

protected:
    virtual ~Joint() {}
};

enum RevoluteJointFlag
{
    eREVOLUTE_LIMIT_ENABLED = 1,
    eREVOLUTE_DRIVE_ENABLED = 2,
    eREVOLUTE_DRIVE_FREESPIN = 4 // the drive pushes towards its velocity and never brakes
};

// Turns about the frames' X axis. The angle is actor 1's frame turned relative to actor 0's; the drive velocity is
// actor 0's relative to actor 1's.
class RevoluteJoint : public Joint
{
public:
    virtual void setLimit(const JointAngularLimitPair& limit) = 0;
    virtual JointAngularLimitPair getLimit() const = 0;
    virtual void setDriveVelocity(float velocity) = 0;
    virtual float getDriveVelocity() const = 0;
    virtual void setDriveForceLimit(float limit) = 0;
    virtual float getDriveForceLimit() const = 0;
    virtual void setRevoluteJointFlag(RevoluteJointFlag flag, bool value) = 0;
    virtual uint32_t getRevoluteJointFlags() const = 0;
    // The current angle (radians).
    virtual float getAngle() const = 0;
};

// Keeps the two frames together.
class FixedJoint : public Joint
{
};

enum DistanceJointFlag
{
    eDISTANCE_MAX_ENABLED = 2,
    eDISTANCE_MIN_ENABLED = 4,
    eDISTANCE_SPRING_ENABLED = 8 // the limits pull with the spring instead of holding hard
};

// Keeps the distance between the two frame origins within [minimum, maximum].
class DistanceJoint : public Joint
{
public:
    virtual void setMinDistance(float distance) = 0;
    virtual float getMinDistance() const = 0;
    virtual void setMaxDistance(float distance) = 0;
    virtual float getMaxDistance() const = 0;
    virtual void setStiffness(float stiffness) = 0;
    virtual float getStiffness() const = 0;
    virtual void setDamping(float damping) = 0;
    virtual float getDamping() const = 0;
    virtual void setDistanceJointFlag(DistanceJointFlag flag, bool value) = 0;
    virtual void setDistanceJointFlags(uint32_t flags) = 0;
    virtual uint32_t getDistanceJointFlags() const = 0;
    virtual float getDistance() const = 0;
};

enum class D6Axis
{
    eX = 0,
    eY = 1,
    eZ = 2,
    eTWIST = 3,
    eSWING1 = 4,
    eSWING2 = 5
};

enum class D6Motion
{
    eLOCKED = 0,
    eLIMITED = 1,
    eFREE = 2
};

enum class D6Drive
{
    eX = 0,
    eY = 1,
    eZ = 2,
    eSWING = 3,
    eTWIST = 4,
    eSLERP = 5
};

enum D6JointDriveFlag
{
    eD6_DRIVE_ACCELERATION = 1
};

struct D6JointDrive
{
    float stiffness = 0.0f;
    float damping = 0.0f;
    float forceLimit = FLT_MAX;
    uint32_t flags = 0;

    D6JointDrive() {}
    D6JointDrive(float driveStiffness, float driveDamping, float driveForceLimit, bool isAcceleration = false)
        : stiffness(driveStiffness), damping(driveDamping), forceLimit(driveForceLimit),
          flags(isAcceleration ? eD6_DRIVE_ACCELERATION : 0)
    {
    }
    bool isValid() const;
};

// Six motions (three linear, twist about X, swings about Y and Z), each locked, limited or free.
class D6Joint : public Joint
{
public:
    virtual void setMotion(D6Axis axis, D6Motion motion) = 0;
    virtual D6Motion getMotion(D6Axis axis) const = 0;
    virtual void setTwistLimit(const JointAngularLimitPair& limit) = 0;
    virtual JointAngularLimitPair getTwistLimit() const = 0;
    virtual void setLinearLimit(const JointLinearLimit& limit) = 0;
    virtual JointLinearLimit getLinearLimit() const = 0;
    virtual void setSwingLimit(const JointLimitCone& limit) = 0;
    virtual JointLimitCone getSwingLimit() const = 0;
    virtual void setDrive(D6Drive index, const D6JointDrive& drive) = 0;
    virtual D6JointDrive getDrive(D6Drive index) const = 0;
    // Actor 1's frame relative to actor 0's that the drives aim for.
    virtual void setDrivePosition(const Pose& pose) = 0;
    virtual Pose getDrivePosition() const = 0;
    // Actor 1's velocity relative to actor 0's that the drives aim for, in actor 0's frame.
    virtual void setDriveVelocity(const Vector3f& linear, const Vector3f& angular) = 0;
    virtual void getDriveVelocity(Vector3f& linear, Vector3f& angular) const = 0;
    // Stored only.
    virtual void setProjectionLinearTolerance(float tolerance) = 0;
    virtual float getProjectionLinearTolerance() const = 0;
    virtual void setProjectionAngularTolerance(float tolerance) = 0;
    virtual float getProjectionAngularTolerance() const = 0;
    // The twist angle of actor 1's frame relative to actor 0's (radians).
    virtual float getTwist() const = 0;
};

// Null (with an error) when both actors are null or an actor is not a kit actor, or a frame is invalid.
RevoluteJoint* RevoluteJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                                   const Pose& frame1);
FixedJoint* FixedJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                             const Pose& frame1);
DistanceJoint* DistanceJointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                                   const Pose& frame1);
D6Joint* D6JointCreate(Physics& physics, RigidActor* actor0, const Pose& frame0, RigidActor* actor1,
                       const Pose& frame1);
} // namespace rbk
