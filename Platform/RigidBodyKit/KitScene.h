#pragma once

// Scenes: pair filtering, stepping through the engine's dispatcher, simulation events and scene queries.

#include <atomic>
#include <cstdint>

#include "Platform/RigidBodyKit/KitActors.h"

namespace rbk
{
// Result of the filter shader.
enum FilterFlag
{
    eFILTER_DEFAULT = 0,
    eKILL = 1,
    eSUPPRESS = 2
};
typedef uint32_t FilterFlags;

// What a pair does; the filter shader writes them once, when the pair starts, and they stay until it ends.
enum PairFlag
{
    eSOLVE_CONTACT = 1,             // contact response
    eMODIFY_CONTACTS = 2,
    eNOTIFY_TOUCH_FOUND = 4,
    eNOTIFY_TOUCH_PERSISTS = 8,
    eNOTIFY_TOUCH_LOST = 16,
    eNOTIFY_CONTACT_POINTS = 512,
    eDETECT_DISCRETE_CONTACT = 1024,
    eDETECT_CCD_CONTACT = 2048,
    eCONTACT_DEFAULT = eSOLVE_CONTACT | eDETECT_DISCRETE_CONTACT,                      // 0x401
    eTRIGGER_DEFAULT = eNOTIFY_TOUCH_FOUND | eNOTIFY_TOUCH_LOST,                       // 0x14
    eRESOLVE_CONTACTS_CCD = eSOLVE_CONTACT | eDETECT_CCD_CONTACT                        // 0x801
};
typedef uint32_t PairFlags;

// The kind of each side handed to the filter shader: the actor type in the low bits, plus these flags.
enum FilterObjectFlag
{
    eFILTER_OBJECT_KINEMATIC = 16,
    eFILTER_OBJECT_TRIGGER = 32
};
typedef uint32_t FilterObjectAttributes;
inline ActorType GetFilterObjectType(FilterObjectAttributes a) { return (ActorType)(a & 15u); }
inline bool FilterObjectIsKinematic(FilterObjectAttributes a) { return (a & eFILTER_OBJECT_KINEMATIC) != 0; }
inline bool FilterObjectIsTrigger(FilterObjectAttributes a) { return (a & eFILTER_OBJECT_TRIGGER) != 0; }

// Called once per new shape pair, on the thread that calls simulate, with both filter data as written.
typedef FilterFlags (*SimulationFilterShader)(FilterObjectAttributes attributes0, FilterData filterData0,
                                             FilterObjectAttributes attributes1, FilterData filterData1,
                                             PairFlags& pairFlags, const void* constantBlock,
                                             uint32_t constantBlockSize);

// The kit's own shader: triggers get eTRIGGER_DEFAULT, every other pair eCONTACT_DEFAULT.
FilterFlags DefaultSimulationFilterShader(FilterObjectAttributes attributes0, FilterData filterData0,
                                          FilterObjectAttributes attributes1, FilterData filterData1,
                                          PairFlags& pairFlags, const void* constantBlock, uint32_t constantBlockSize);

// Trigger reports: status is eNOTIFY_TOUCH_FOUND (4) or eNOTIFY_TOUCH_LOST (16).
enum TriggerPairFlag
{
    eREMOVED_SHAPE_TRIGGER = 1,
    eREMOVED_SHAPE_OTHER = 2
};
struct TriggerPair
{
    Shape* triggerShape;
    RigidActor* triggerActor;
    Shape* otherShape;
    RigidActor* otherActor;
    PairFlag status;
    uint32_t flags; // TriggerPairFlag
};

enum ContactPairHeaderFlag
{
    eREMOVED_ACTOR_0 = 1,
    eREMOVED_ACTOR_1 = 2
};
struct ContactPairHeader
{
    RigidActor* actors[2];
    uint32_t flags; // ContactPairHeaderFlag
};

// One contact: the point midway between the two surfaces, the normal pointing from shape 1 towards shape 0, and
// the separation (negative while they overlap). Primitives have no faces (-1).
struct ContactPairPoint
{
    Vector3f position;
    float separation;
    Vector3f normal;
    uint32_t internalFaceIndex0;
    Vector3f impulse;
    uint32_t internalFaceIndex1;
};

enum ContactPairFlag
{
    eREMOVED_SHAPE_0 = 1,
    eREMOVED_SHAPE_1 = 2
};
struct ContactPair
{
    Shape* shapes[2];
    const ContactPairPoint* contactPoints;  // valid only inside onContact
    uint16_t contactCount;                  // 0 unless the pair asked for contact points
    uint16_t flags;                         // ContactPairFlag
    PairFlags events;                       // touch found, persists, lost

    // Copies up to bufferSize points; returns how many.
    uint32_t extractContacts(ContactPairPoint* buffer, uint32_t bufferSize) const;
};

class Joint;

enum ConstraintExtID
{
    eCONSTRAINT_EXT_NONE = 0,
    eCONSTRAINT_EXT_JOINT = 1
};

struct ConstraintInfo
{
    void* constraint;
    void* externalReference; // a Joint* when type is eCONSTRAINT_EXT_JOINT
    uint32_t type;
};

// Events of a step, called only inside fetchResults, on its thread.
class SimulationEventCallback
{
public:
    virtual ~SimulationEventCallback() {}
    virtual void onConstraintBreak(ConstraintInfo* constraints, uint32_t count) = 0;
    virtual void onWake(RigidActor** actors, uint32_t count) = 0;
    virtual void onSleep(RigidActor** actors, uint32_t count) = 0;
    virtual void onContact(const ContactPairHeader& pairHeader, const ContactPair* pairs, uint32_t nbPairs) = 0;
    virtual void onTrigger(TriggerPair* pairs, uint32_t count) = 0;
};

class TaskManager;

// A unit of work for the dispatcher. The dispatcher runs it, then calls release().
class BaseTask
{
public:
    virtual ~BaseTask() {}
    virtual void run() = 0;
    virtual const char* getName() const = 0;
    virtual void release() = 0;
    TaskManager* getTaskManager() const { return m_TaskManager; }

protected:
    TaskManager* m_TaskManager = nullptr;
};

// Runs on the engine's side: hands each submitted task to a job.
class CpuDispatcher
{
public:
    virtual ~CpuDispatcher() {}
    virtual void submitTask(BaseTask& task) = 0;
    virtual uint32_t getWorkerCount() const = 0;
};

class TaskManager
{
public:
    virtual CpuDispatcher* getCpuDispatcher() const = 0;

protected:
    virtual ~TaskManager() {}
};

// A task that is handed to the dispatcher when its last reference is removed. After running, it removes a
// reference from its continuation.
class LightCpuTask : public BaseTask
{
public:
    // Reference count 1; the continuation (may be null) gains one.
    void setContinuation(TaskManager& taskManager, BaseTask* continuation);
    void addReference();
    void removeReference();
    int32_t getReference() const { return m_RefCount.load(); }
    void release() override;

protected:
    // Atomic: the dispatcher's release may still read it while the next setContinuation is made.
    std::atomic<BaseTask*> m_Continuation{ nullptr };
    std::atomic<int32_t> m_RefCount{ 0 };
};

enum SceneFlag
{
    eSCENE_ENABLE_ACTIVETRANSFORMS = 2,
    eSCENE_ENABLE_CCD = 4,
    eSCENE_DISABLE_CCD_RESWEEP = 8,
    eSCENE_ADAPTIVE_FORCE = 16
};
typedef uint32_t SceneFlags;

enum class PruningStructure
{
    eNONE = 0,
    eDYNAMIC_AABB_TREE = 1,
    eSTATIC_AABB_TREE = 2
};

enum class FrictionType
{
    ePATCH = 0,
    eONE_DIRECTIONAL = 1,
    eTWO_DIRECTIONAL = 2
};

struct SceneLimits
{
    uint32_t maxNbActors = 0;
    uint32_t maxNbBodies = 0;
    uint32_t maxNbStaticShapes = 0;
    uint32_t maxNbDynamicShapes = 0;
    uint32_t maxNbAggregates = 0;
    uint32_t maxNbConstraints = 0;
    uint32_t maxNbRegions = 0;
    uint32_t maxNbObjectsPerRegion = 0;
};

// Values derived from the tolerance scale are set by the constructor. Kept: every field; used by the Bullet scene:
// gravity, the filter shader and its block, the event callback, the dispatcher (required), the bounce threshold
// (Bullet's restitution velocity threshold), the flags and the wake-counter reset value.
struct SceneDesc
{
    explicit SceneDesc(const TolerancesScale& scale);
    bool isValid() const;

    Vector3f gravity;
    SimulationEventCallback* simulationEventCallback = nullptr;
    void* contactModifyCallback = nullptr;
    const void* filterShaderData = nullptr;
    uint32_t filterShaderDataSize = 0;
    SimulationFilterShader filterShader = nullptr;
    void* filterCallback = nullptr;
    FrictionType frictionType = FrictionType::ePATCH;
    SceneLimits limits;
    float meshContactMargin;
    float contactCorrelationDistance;
    float bounceThresholdVelocity;
    float frictionOffsetThreshold;
    SceneFlags flags = 0;
    CpuDispatcher* cpuDispatcher = nullptr;
    void* gpuDispatcher = nullptr;
    void* spuDispatcher = nullptr;
    PruningStructure staticStructure = PruningStructure::eDYNAMIC_AABB_TREE;
    PruningStructure dynamicStructure = PruningStructure::eDYNAMIC_AABB_TREE;
    uint32_t dynamicTreeRebuildRateHint = 100;
    uint32_t solverBatchSize = 128;
    uint32_t nbContactDataBlocks = 0;
    uint32_t maxNbContactDataBlocks = 65536;
    uint32_t contactReportStreamBufferSize = 8192;
    uint32_t ccdMaxPasses = 1;
    uint32_t simulationOrder = 0;
    float wakeCounterResetValue = 0.39999998f; // bits 0x3ECCCCCC
    void* userData = nullptr;
};

// Query filtering.
enum QueryFlag
{
    eSTATIC = 1,
    eDYNAMIC = 2,
    ePREFILTER = 4,
    ePOSTFILTER = 8,
    eANY_HIT = 16
};
typedef uint32_t QueryFlags;

enum class QueryHitType
{
    eNONE = 0,
    eTOUCH = 1,
    eBLOCK = 2
};

struct QueryFilterData
{
    FilterData data;
    QueryFlags flags = eSTATIC | eDYNAMIC;

    QueryFilterData() {}
    explicit QueryFilterData(QueryFlags f) : flags(f) {}
    QueryFilterData(const FilterData& d, QueryFlags f) : data(d), flags(f) {}
};

// preFilter sees each candidate shape (its query filter data as written) before the exact test; postFilter each
// hit. Without a filter every hit blocks.
class QueryFilterCallback
{
public:
    virtual ~QueryFilterCallback() {}
    virtual QueryHitType preFilter(const FilterData& filterData, const Shape* shape, const RigidActor* actor,
                                   HitFlags& queryFlags) = 0;
    virtual QueryHitType postFilter(const FilterData& filterData, const RaycastHit& hit) = 0;
};

// Receives a query's hits: the closest blocking hit in block, touching hits (nearer than the block) through the
// touches buffer. Each full buffer and the last, partial one go to processTouches; returning false stops the
// query. Afterwards nbTouches is the size of the last batch.
template<class HitType>
class HitCallback
{
public:
    HitCallback(HitType* touchBuffer, uint32_t touchBufferSize)
        : touches(touchBuffer), maxNbTouches(touchBufferSize) {}
    virtual ~HitCallback() {}
    virtual bool processTouches(const HitType* buffer, uint32_t nbHits) = 0;
    virtual void finalizeQuery() {}
    bool hasAnyHits() const { return hasBlock || nbTouches > 0; }

    HitType block;
    bool hasBlock = false;
    HitType* touches;
    uint32_t maxNbTouches;
    uint32_t nbTouches = 0;
};
typedef HitCallback<RaycastHit> RaycastCallback;
typedef HitCallback<OverlapHit> OverlapCallback;

// A callback that keeps what it is given: the block, and the last batch of touches.
template<class HitType>
class HitBuffer : public HitCallback<HitType>
{
public:
    HitBuffer(HitType* touchBuffer = nullptr, uint32_t touchBufferSize = 0)
        : HitCallback<HitType>(touchBuffer, touchBufferSize) {}
    bool processTouches(const HitType*, uint32_t) override { return true; }
};
typedef HitBuffer<RaycastHit> RaycastBuffer;
typedef HitBuffer<OverlapHit> OverlapBuffer;

enum ActorTypeSelection
{
    eSELECT_RIGID_STATIC = 1,
    eSELECT_RIGID_DYNAMIC = 2
};

class Cloth;

class Scene
{
public:
    // Removes every actor (they stay alive, outside any scene), then frees the scene.
    virtual void release() = 0;

    virtual void addActor(RigidActor& actor) = 0;
    // The actor's pairs end, reported with the removed-actor flags.
    virtual void removeActor(RigidActor& actor, bool wakeOnLostTouch = true) = 0;
    virtual uint32_t getNbActors(uint32_t selection) const = 0;
    virtual uint32_t getActors(uint32_t selection, RigidActor** buffer, uint32_t bufferSize,
                               uint32_t startIndex = 0) const = 0;

    // Cloths stepped with the scene (main thread, no step in flight); a scene's release leaves its cloths alive.
    virtual void addCloth(Cloth& cloth) = 0;
    virtual void removeCloth(Cloth& cloth) = 0;
    virtual uint32_t getNbCloths() const = 0;
    virtual uint32_t getCloths(Cloth** buffer, uint32_t bufferSize, uint32_t startIndex = 0) const = 0;

    virtual void setGravity(const Vector3f& gravity) = 0;
    virtual Vector3f getGravity() const = 0;
    virtual void setBounceThresholdVelocity(float velocity) = 0;
    virtual float getBounceThresholdVelocity() const = 0;
    virtual void setSimulationEventCallback(SimulationEventCallback* callback) = 0;
    virtual SimulationEventCallback* getSimulationEventCallback() const = 0;
    virtual SceneFlags getFlags() const = 0;
    virtual float getWakeCounterResetValue() const = 0;
    virtual TaskManager* getTaskManager() const = 0;

    // Hands one task to the dispatcher: exactly one step of elapsedTime, then the completion task (which gains a
    // reference). Refused (false) while a step is in flight or for a time that is not positive and finite.
    virtual bool simulate(float elapsedTime, BaseTask* completionTask = nullptr, void* scratchMemBlock = nullptr,
                          uint32_t scratchMemBlockSize = 0, bool controlSimulation = true) = 0;
    // True when the step in flight has finished (or none is in flight).
    virtual bool checkResults(bool block = false) = 0;
    // Ends the step: waits for it when block is set, then reports the step's events to the event callback on
    // this thread. Without a step in flight it returns at once (true).
    virtual bool fetchResults(bool block = false, uint32_t* errorState = nullptr) = 0;

    // Queries (not while a step is in flight).
    virtual bool raycast(const Vector3f& origin, const Vector3f& unitDir, float distance, RaycastCallback& hitCall,
                         HitFlags hitFlags = eDEFAULT_HIT_FLAGS, const QueryFilterData& filterData = QueryFilterData(),
                         QueryFilterCallback* filterCall = nullptr) const = 0;
    virtual bool overlap(const Geometry& geometry, const Pose& pose, OverlapCallback& hitCall,
                         const QueryFilterData& filterData = QueryFilterData(),
                         QueryFilterCallback* filterCall = nullptr) const = 0;

    void* userData = nullptr;

protected:
    virtual ~Scene() {}
};
} // namespace rbk
