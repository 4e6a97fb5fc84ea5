#pragma once

// Character controllers: upright capsules moved by collide-and-slide over the scene's shapes, without being
// simulated. Each controller owns a kinematic actor with one capsule shape that takes part in the scene.

#include <cstdint>

#include "Platform/RigidBodyKit/KitActors.h"
#include "Platform/RigidBodyKit/KitScene.h"

namespace rbk
{
// A position kept in double precision.
struct ExtendedVec3
{
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    ExtendedVec3() {}
    ExtendedVec3(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}
};

enum ControllerCollisionFlag
{
    eCOLLISION_SIDES = 1,
    eCOLLISION_UP = 2,
    eCOLLISION_DOWN = 4
};
typedef uint32_t ControllerCollisionFlags;

enum class ControllerShapeType
{
    eBOX = 0,
    eCAPSULE = 1
};

enum class ControllerNonWalkableMode
{
    ePREVENT_CLIMBING = 0,
    ePREVENT_CLIMBING_AND_FORCE_SLIDING = 1
};

enum class CapsuleClimbingMode
{
    eEASY = 0,
    eCONSTRAINED = 1
};

class Controller;

struct ControllerHit
{
    Controller* controller = nullptr; // the moving one
    ExtendedVec3 worldPos;
    Vector3f worldNormal;
    Vector3f dir;    // unit direction of the move
    float length = 0.0f;
};

struct ControllerShapeHit : ControllerHit
{
    Shape* shape = nullptr;
    RigidActor* actor = nullptr;
    uint32_t triangleIndex = 0xFFFFFFFFu;
};

struct ControllersHit : ControllerHit
{
    Controller* other = nullptr;
};

struct ControllerObstacleHit : ControllerHit
{
    const void* userData = nullptr;
};

// Called during move, once per touched shape or controller and move.
class UserControllerHitReport
{
public:
    virtual ~UserControllerHitReport() {}
    virtual void onShapeHit(const ControllerShapeHit& hit) = 0;
    virtual void onControllerHit(const ControllersHit& hit) = 0;
    virtual void onObstacleHit(const ControllerObstacleHit& hit) = 0;
};

// Whether two controllers collide.
class ControllerFilterCallback
{
public:
    virtual ~ControllerFilterCallback() {}
    virtual bool filter(const Controller& a, const Controller& b) = 0;
};

struct ControllerFilters
{
    const FilterData* mFilterData = nullptr;          // handed to the query pre-filter
    QueryFilterCallback* mFilterCallback = nullptr;
    QueryFlags mFilterFlags = eSTATIC | eDYNAMIC | ePREFILTER;
    ControllerFilterCallback* mCCTFilterCallback = nullptr;
};

class CapsuleControllerDesc
{
public:
    CapsuleControllerDesc() {}
    // The description check: capsule, scale coefficient >= 0, volume growth >= 1, density >= 0, slope limit >= 0,
    // step offset >= 0, contact offset > 0, a material, radius > 0, height > 0, step offset <= height + 2 radius,
    // finite values and a non-zero up direction.
    bool isValid() const;
    ControllerShapeType getType() const { return ControllerShapeType::eCAPSULE; }

    ExtendedVec3 position;
    Vector3f upDirection = Vector3f(0.0f, 1.0f, 0.0f);
    float slopeLimit = 0.707f;     // cosine of the steepest walkable slope
    float invisibleWallHeight = 0.0f;
    float maxJumpHeight = 0.0f;
    float contactOffset = 0.1f;
    float stepOffset = 0.5f;
    float density = 10.0f;
    float scaleCoeff = 0.8f;
    float volumeGrowth = 1.5f;
    UserControllerHitReport* reportCallback = nullptr;
    void* behaviorCallback = nullptr;
    ControllerNonWalkableMode nonWalkableMode = ControllerNonWalkableMode::ePREVENT_CLIMBING;
    Material* material = nullptr;
    void* userData = nullptr;
    float radius = 0.0f;
    float height = 0.0f;           // the cylinder part, without the caps
    CapsuleClimbingMode climbingMode = CapsuleClimbingMode::eEASY;
};

class ControllerManager;

class Controller
{
public:
    // Frees the controller with its actor and shape.
    virtual void release() = 0;
    virtual ControllerShapeType getType() const = 0;

    // Moves by disp with collide-and-slide; moves shorter than minDist are not carried out (flags 0). A
    // non-finite displacement is refused (flags 0, no move).
    virtual ControllerCollisionFlags move(const Vector3f& disp, float minDist, float elapsedTime,
                                          const ControllerFilters& filters, const void* obstacles = nullptr) = 0;
    // The capsule centre. A teleport; false for a non-finite position.
    virtual bool setPosition(const ExtendedVec3& position) = 0;
    virtual const ExtendedVec3& getPosition() const = 0;
    virtual RigidDynamic* getActor() const = 0;
    virtual void setStepOffset(float offset) = 0;
    virtual float getStepOffset() const = 0;
    virtual void setContactOffset(float offset) = 0;
    virtual float getContactOffset() const = 0;
    virtual void setSlopeLimit(float slopeLimit) = 0;
    virtual float getSlopeLimit() const = 0;
    virtual Vector3f getUpDirection() const = 0;
    virtual ControllerCollisionFlags getCollisionFlags() const = 0;
    // Forgets what the last move cached (nothing is cached between moves here).
    virtual void invalidateCache() = 0;
    virtual ControllerManager* getControllerManager() const = 0;
    virtual void* getUserData() const = 0;
    virtual void setUserData(void* userData) = 0;

protected:
    virtual ~Controller() {}
};

class CapsuleController : public Controller
{
public:
    // False (unchanged) for a value that is not positive and finite.
    virtual bool setRadius(float radius) = 0;
    virtual float getRadius() const = 0;
    virtual bool setHeight(float height) = 0;
    virtual float getHeight() const = 0;
    virtual CapsuleClimbingMode getClimbingMode() const = 0;

protected:
    virtual ~CapsuleController() {}
};

class ControllerManager
{
public:
    // Frees the manager and every controller it made.
    virtual void release() = 0;
    virtual Scene& getScene() const = 0;
    virtual uint32_t getNbControllers() const = 0;
    virtual Controller* getController(uint32_t index) = 0;
    // Null (with an error) for an invalid description or when the actor cannot be made.
    virtual Controller* createController(const CapsuleControllerDesc& desc) = 0;
    virtual void purgeControllers() = 0;

protected:
    virtual ~ControllerManager() {}
};

// A manager on the scene; null when the scene cannot take one.
ControllerManager* CreateControllerManager(Scene& scene);
} // namespace rbk
