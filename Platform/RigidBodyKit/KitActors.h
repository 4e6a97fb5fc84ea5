#pragma once

// Actors (rigid static, rigid dynamic) and their shapes.

#include <cstdint>

#include "Platform/RigidBodyKit/KitFoundation.h"
#include "Platform/RigidBodyKit/KitGeometry.h"

namespace rbk
{
// Four words handed to the filter shader and the query filters exactly as written.
struct FilterData
{
    uint32_t word0 = 0;
    uint32_t word1 = 0;
    uint32_t word2 = 0;
    uint32_t word3 = 0;

    FilterData() {}
    FilterData(uint32_t w0, uint32_t w1, uint32_t w2, uint32_t w3) : word0(w0), word1(w1), word2(w2), word3(w3) {}
    bool operator==(const FilterData& o) const
    {
        return word0 == o.word0 && word1 == o.word1 && word2 == o.word2 && word3 == o.word3;
    }
};

enum ShapeFlag
{
    eSIMULATION_SHAPE = 1,
    eSCENE_QUERY_SHAPE = 2,
    eTRIGGER_SHAPE = 4,
    eVISUALIZATION = 8
};
typedef uint32_t ShapeFlags;
const ShapeFlags kDefaultShapeFlags = eSIMULATION_SHAPE | eSCENE_QUERY_SHAPE | eVISUALIZATION;

class Scene;

// A geometry with its materials, flags and filter data, on one actor. A shape is both a trigger and a simulation
// shape never: setting one flag on a live shape clears the other.
class Shape
{
public:
    virtual GeometryType getGeometryType() const = 0;
    // Replaces the geometry (same kind or another primitive); live pairs stay.
    virtual void setGeometry(const Geometry& geometry) = 0;
    virtual GeometryHolder getGeometry() const = 0;
    virtual bool getBoxGeometry(BoxGeometry& geometry) const = 0;
    virtual bool getSphereGeometry(SphereGeometry& geometry) const = 0;
    virtual bool getCapsuleGeometry(CapsuleGeometry& geometry) const = 0;

    // Pose relative to the actor; live pairs stay.
    virtual void setLocalPose(const Pose& pose) = 0;
    virtual Pose getLocalPose() const = 0;

    virtual void setSimulationFilterData(const FilterData& data) = 0;
    virtual FilterData getSimulationFilterData() const = 0;
    virtual void setQueryFilterData(const FilterData& data) = 0;
    virtual FilterData getQueryFilterData() const = 0;

    // Turning a live shape between trigger and solid (or off the simulation) ends its pairs.
    virtual void setFlag(ShapeFlag flag, bool value) = 0;
    virtual void setFlags(ShapeFlags flags) = 0;
    virtual ShapeFlags getFlags() const = 0;

    virtual void setMaterials(Material* const* materials, uint16_t materialCount) = 0;
    virtual uint16_t getNbMaterials() const = 0;
    virtual uint32_t getMaterials(Material** buffer, uint32_t bufferSize) const = 0;

    virtual void setContactOffset(float offset) = 0;
    virtual float getContactOffset() const = 0;
    virtual void setRestOffset(float offset) = 0;
    virtual float getRestOffset() const = 0;

    virtual RigidActor* getActor() const = 0;

    void* userData = nullptr;

protected:
    virtual ~Shape() {}
};

enum class ActorType
{
    eRIGID_STATIC = 0,
    eRIGID_DYNAMIC = 1
};

enum ActorFlag
{
    eACTOR_VISUALIZATION = 1,
    eDISABLE_GRAVITY = 2,
    eSEND_SLEEP_NOTIFIES = 4,
    eDISABLE_SIMULATION = 8
};
typedef uint32_t ActorFlags;

class RigidActor
{
public:
    // Leaves the scene (its pairs end, reported with the removed-actor flags) and frees the actor and its shapes.
    virtual void release() = 0;
    virtual ActorType getType() const = 0;
    virtual Scene* getScene() const = 0;

    // A teleport: no velocity is implied. A moved static updates its broadphase bounds.
    virtual void setGlobalPose(const Pose& pose, bool autowake = true) = 0;
    virtual Pose getGlobalPose() const = 0;

    // Null (with an error) for an invalid geometry or no material.
    virtual Shape* createShape(const Geometry& geometry, Material* const* materials, uint16_t materialCount,
                               ShapeFlags flags = kDefaultShapeFlags) = 0;
    Shape* createShape(const Geometry& geometry, Material& material, ShapeFlags flags = kDefaultShapeFlags)
    {
        Material* materials[1] = { &material };
        return createShape(geometry, materials, 1, flags);
    }
    // Frees the shape; its pairs end, reported with the removed-shape flags.
    virtual void detachShape(Shape& shape, bool wakeOnLostTouch = true) = 0;
    virtual uint32_t getNbShapes() const = 0;
    virtual uint32_t getShapes(Shape** buffer, uint32_t bufferSize, uint32_t startIndex = 0) const = 0;

    virtual void setActorFlag(ActorFlag flag, bool value) = 0;
    virtual ActorFlags getActorFlags() const = 0;

    // Bounds of every shape at the actor's pose.
    virtual Bounds3 getWorldBounds(float inflation = 1.01f) const = 0;

    void* userData = nullptr;

protected:
    virtual ~RigidActor() {}
};

class RigidStatic : public RigidActor
{
protected:
    virtual ~RigidStatic() {}
};

enum RigidBodyFlag
{
    eKINEMATIC = 1,
    eUSE_KINEMATIC_TARGET_FOR_SCENE_QUERIES = 2,
    eENABLE_CCD = 4,
    eENABLE_CCD_FRICTION = 8
};
typedef uint32_t RigidBodyFlags;

enum class ForceMode
{
    eFORCE = 0,          // mass * distance / time^2, over the next step
    eIMPULSE = 1,        // mass * distance / time, at once
    eVELOCITY_CHANGE = 2,
    eACCELERATION = 3
};

// A simulated body. Non-finite or out-of-range arguments are refused through the error callback and leave the
// body unchanged. Forces and torques gather until the next step and are cleared by it.
class RigidDynamic : public RigidActor
{
public:
    virtual void setRigidBodyFlag(RigidBodyFlag flag, bool value) = 0;
    virtual RigidBodyFlags getRigidBodyFlags() const = 0;

    // Kept for kinematic bodies (which the simulation sees immovable) and used again when they turn dynamic.
    virtual void setMass(float mass) = 0;
    virtual float getMass() const = 0;
    virtual float getInvMass() const = 0;
    // The centre of mass and the frame of the inertia tensor, relative to the actor.
    virtual void setCMassLocalPose(const Pose& pose) = 0;
    virtual Pose getCMassLocalPose() const = 0;
    // A zero component locks rotation about that axis.
    virtual void setMassSpaceInertiaTensor(const Vector3f& inertia) = 0;
    virtual Vector3f getMassSpaceInertiaTensor() const = 0;

    virtual void setLinearVelocity(const Vector3f& velocity, bool autowake = true) = 0;
    virtual Vector3f getLinearVelocity() const = 0;
    virtual void setAngularVelocity(const Vector3f& velocity, bool autowake = true) = 0;
    virtual Vector3f getAngularVelocity() const = 0;

    virtual void addForce(const Vector3f& force, ForceMode mode = ForceMode::eFORCE, bool autowake = true) = 0;
    virtual void addTorque(const Vector3f& torque, ForceMode mode = ForceMode::eFORCE, bool autowake = true) = 0;
    virtual void clearForce(ForceMode mode = ForceMode::eFORCE) = 0;
    virtual void clearTorque(ForceMode mode = ForceMode::eFORCE) = 0;

    // Velocities decay by 1 / (1 + damping * dt) per step; damping >= 0.
    virtual void setLinearDamping(float damping) = 0;
    virtual float getLinearDamping() const = 0;
    virtual void setAngularDamping(float damping) = 0;
    virtual float getAngularDamping() const = 0;

    // Accepted and kept; the solver's own iteration count serves every body.
    virtual void setSolverIterationCounts(uint32_t positionIters, uint32_t velocityIters = 1) = 0;
    virtual void getSolverIterationCounts(uint32_t& positionIters, uint32_t& velocityIters) const = 0;

    // A body whose mass-normalised kinetic energy stays below the threshold for its wake counter falls asleep.
    virtual void setSleepThreshold(float threshold) = 0;
    virtual float getSleepThreshold() const = 0;
    virtual bool isSleeping() const = 0;
    virtual void wakeUp() = 0;
    virtual void putToSleep() = 0;
    virtual void setWakeCounter(float counter) = 0;
    virtual float getWakeCounter() const = 0;

    // Kinematic bodies in a scene only: reached in the next step with the implied velocity.
    virtual void setKinematicTarget(const Pose& target) = 0;
    virtual bool getKinematicTarget(Pose& target) const = 0;

protected:
    virtual ~RigidDynamic() {}
};

namespace RigidBodyExt
{
    // Mass, centre of mass and inertia from the simulation shapes at uniform density (triggers and query-only
    // shapes do not count). False (nothing changed) when the body has no simulation shape or the mass is not
    // positive and finite.
    bool setMassAndUpdateInertia(RigidDynamic& body, float mass);
    bool updateMassAndInertia(RigidDynamic& body, float density);
} // namespace RigidBodyExt
} // namespace rbk
