#pragma once

// The project's 3D physics settings and the owner of the rigid-body kit: starts and stops the kit, holds the one
// simulation scene, steps it once per fixed step and interpolates bodies once per frame.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <vector>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/BaseClasses/GameManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Dynamics/Collision.h"
#include "Runtime/Dynamics/Dynamics3/RaycastHit.h"
#include "Runtime/Jobs/JobTypes.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/KorvaStr.h"
#include "Runtime/Utilities/LinkedList.h"
#include "Runtime/Utilities/TextUtilities.h"

class Collider;
class Ray;
class PhysicMaterial;
class Rigidbody;
struct MessageIdentifier;
namespace Korva
{
class Joint;
}

// One trigger pair report of the last step: status touch found (4) or touch lost (16), and the two colliders.
struct RecordedTrigger
{
    uint32_t status;
    Collider* trigger;
    Collider* other;
};

// A trigger pair that touches, keyed by its (trigger shape, other shape) in the stay map.
struct TriggerStayState
{
    Collider* trigger = nullptr;
    Collider* other = nullptr;
};
typedef std::map<std::pair<const void*, const void*>, TriggerStayState> TriggerStayMap;

// One per interpolating body, owned by the body: its pose before the last fixed step.
struct RigidbodyInterpolationInfo : public ListElement
{
    Vector3f position;
    Quaternionf rotation;
    Rigidbody* body = nullptr;
    bool disabled = true; // skip interpolation until the next fixed step
};

// An error a collider could not report while it was set up; owned by the collider, which unlinks it when it goes.
struct SetupError : public ListElement
{
    KorvaStr error;
    Object* collider = nullptr;
    // For a mesh collider: the shared mesh (may be null).
    bool meshCollider = false;
    Object* mesh = nullptr;
};

// "Mesh asset path " and the asset path in double quotes (empty at run time); empty for a null mesh.
TempString GetMeshAssetPathDescriptive(const Object* mesh);
// The logged text of a setup error.
TempString BuildSetupErrorText(const char* error, const char* colliderPath, bool meshCollider, const Object* mesh);

// The interpolation clock of a frame: t = frame time - latest fixed-step time (each taken as float first) and
// alpha = t / fixed delta within 0..1.
void CalculateInterpolationTime(double frameTime, double fixedStepTime, float fixedDeltaTime, float& t, float& alpha);
// A rotation carried on by an angular velocity for t seconds (kept when the velocity is about zero).
Quaternionf ExtrapolateRotation(const Quaternionf& rotation, const Vector3f& angularVelocity, float t);
// The interpolated pose between the pose before the last step and the current one.
void InterpolatePose(const Vector3f& previousPosition, const Quaternionf& previousRotation,
                     const Vector3f& currentPosition, const Quaternionf& currentRotation, float alpha,
                     Vector3f& position, Quaternionf& rotation);

// Allocation of the kit: the engine allocator, label kMemPhysics, 16-byte aligned.
class NovodexAllocator : public rbk::AllocatorCallback
{
public:
    void* allocate(size_t size, const char* typeName, const char* filename, int line) override;
    void deallocate(void* ptr) override;
};

class ErrorStream : public rbk::ErrorCallback
{
public:
    void reportError(rbk::ErrorCode code, const char* message, const char* file, int line) override;
};

// Runs each kit task as an engine job.
class PhysxJobDispatcher : public rbk::CpuDispatcher
{
public:
    void submitTask(rbk::BaseTask& task) override;
    uint32_t getWorkerCount() const override;
};

class CompletionTask : public rbk::LightCpuTask
{
public:
    void run() override { m_Done.store(true); }
    const char* getName() const override { return "Completion Task"; }
    bool IsDone() const { return m_Done.load(); }
    void Prepare(rbk::TaskManager& taskManager);

private:
    std::atomic<bool> m_Done{ true };
};

// The simulation filter shader of the main scene.
rbk::FilterFlags SimulationFilterShader(rbk::FilterObjectAttributes attributes0, rbk::FilterData filterData0,
                                        rbk::FilterObjectAttributes attributes1, rbk::FilterData filterData1,
                                        rbk::PairFlags& pairFlags, const void* constantBlock,
                                        uint32_t constantBlockSize);

// The query filter of the engine's queries. Pre-filter: no hit for the ignored actor's shapes, for trigger shapes
// while the manager's queries do not hit triggers, for shapes outside the layer mask (layers 0..31 only) and for a
// shape whose collider ignores the query's collider (named in query words 1 and 3); else the accepted kind.
// Post-filter: no hit at a distance not above 0 (a ray starting inside).
class CastFilter : public rbk::QueryFilterCallback
{
public:
    CastFilter(rbk::QueryHitType accepted, int layerMask, const rbk::RigidActor* ignoreActor = nullptr)
        : m_Accepted(accepted), m_IgnoreActor(ignoreActor), m_LayerMask(layerMask), m_PostFilterKind(accepted)
    {
    }
    rbk::QueryHitType preFilter(const rbk::FilterData& filterData, const rbk::Shape* shape,
                                const rbk::RigidActor* actor, rbk::HitFlags& queryFlags) override;
    rbk::QueryHitType postFilter(const rbk::FilterData& filterData, const rbk::RaycastHit& hit) override;

private:
    rbk::QueryHitType m_Accepted;
    const rbk::RigidActor* m_IgnoreActor;
    int m_LayerMask;
    rbk::QueryHitType m_PostFilterKind;
};

// Vehicle stamp of a query filter data: (vehicle index + 1) in bits 16..31 of word 2; 0 = no vehicle.
inline uint32_t VehicleStampOf(const rbk::FilterData& data) { return data.word2 >> 16; }

// Pre-filter of the wheels' suspension rays: no hit on the wheel's own vehicle (equal non-zero stamps), on a
// trigger collider, on a shape whose layer does not collide with the wheel's, on a collider ignoring the wheel, or
// when either word 2 has the value 16 (does not detect collisions); else block.
rbk::QueryHitType VehicleWheelRaycastPreFilter(const rbk::FilterData& wheelData, const rbk::FilterData& shapeData);

// The query block of the wheels' suspension rays: a header, then capacity results and capacity hits, in one block
// from kMemPhysics, 16-byte aligned.
struct VehicleSceneQueryData
{
    rbk::RaycastHit* resultBuffer;
    rbk::RaycastHit* hitBuffer;
    rbk::QueryHitType (*preFilter)(const rbk::FilterData&, const rbk::FilterData&);
    uint32_t reserved0;
    uint32_t reserved1;
    uint32_t capacity;

    static VehicleSceneQueryData* allocate(uint32_t n);
    static void free(VehicleSceneQueryData* data);
};

// The vehicle registry. AddVehicle returns the vehicle's index and marks it for re-stamping; RemoveVehicle moves the
// last vehicle into the freed index (writing it into that vehicle's body); UpdateVehicles re-stamps the marked
// vehicles' shapes and wheels and grows the query block to the wheel total (kept a multiple of 4) plus 32.
int AddVehicle(rbk::VehicleNoDrive* vehicle, uint32_t wheelCount, void* results);
void RemoveVehicle(rbk::VehicleNoDrive* vehicle, uint32_t index);
void UpdateVehicles(float dt);
uint32_t GetVehicleCount();
rbk::VehicleNoDrive* GetVehicle(uint32_t index);
uint32_t GetVehicleWheelTotal();
uint32_t GetVehicleQueryCapacity();

class PhysicsManager : public GlobalGameManager, public rbk::SimulationEventCallback
{
    REGISTER_DERIVED_CLASS(PhysicsManager, GlobalGameManager)
    DECLARE_OBJECT_SERIALIZE()
public:
    enum
    {
        kMaxLayers = 32,
        kBodyDepthLists = 64,
        kQueryBufferSize = 128
    };

    PhysicsManager(MemLabelId label, ObjectCreationMode mode);
    ~PhysicsManager() override;

    // Kit start-up and shutdown, once per engine run.
    static void InitializeClass();
    static void CleanupClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void MainThreadCleanup() override;

    // The player-loop steps.
    void FixedUpdate();
    void Update();
    void ResetInterpolatedTransformPosition();
    void UpdateCloths();
    void FinishUpdatingCloths();
    // The cloth scene, made on first use; null without a kit.
    rbk::Scene* GetClothingScene();
    // The cloth scene when one exists.
    static rbk::Scene* GetExistingClothingScene();
    void SimulateClothingScene(rbk::Scene& scene);
    // On every scene unload: a fresh kit scene when no rigid actor is left.
    void RecreateScene();

    const Vector3f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector3f& gravity) { m_Gravity = gravity; }
    float GetBounceThreshold() const { return m_BounceThreshold; }
    void SetBounceThreshold(float value) { m_BounceThreshold = value; }
    float GetSleepThreshold() const { return m_SleepThreshold; }
    void SetSleepThreshold(float value) { m_SleepThreshold = value; }
    float GetDefaultContactOffset() const { return m_DefaultContactOffset; }
    // A value not above 0 is refused.
    void SetDefaultContactOffset(float value);
    int GetSolverIterationCount() const { return m_SolverIterationCount; }
    void SetSolverIterationCount(int count) { m_SolverIterationCount = count; }
    bool GetRaycastsHitTriggers() const { return m_RaycastsHitTriggers; }
    void SetRaycastsHitTriggers(bool value) { m_RaycastsHitTriggers = value; }
    bool GetEnableAdaptiveForce() const { return m_EnableAdaptiveForce; }
    void SetEnableAdaptiveForce(bool value) { m_EnableAdaptiveForce = value; }
    PPtr<PhysicMaterial> GetDefaultMaterial() const { return m_DefaultMaterial; }
    void SetDefaultMaterial(PPtr<PhysicMaterial> material) { m_DefaultMaterial = material; }
    // The resolved default material of the last SetupDefaultMaterial.
    PhysicMaterial* GetCachedDefaultMaterial() const { return m_CachedDefaultMaterial; }
    std::vector<uint32_t>& GetLayerCollisionMatrix() { return m_LayerCollisionMatrix; }

    bool GetIgnoreCollision(int layerA, int layerB) const;
    bool GetIgnoreCollision(const rbk::FilterData* a, const rbk::FilterData* b) const;

    // The kit's default material gets m_DefaultMaterial's values, or (0.6, 0.6, 0).
    void SetupDefaultMaterial();
    void AddBody(int depth, ListNode<Rigidbody>& node);
    void SetTransformMessageEnabled(bool enable);
    bool IsTransformMessageEnabled() const { return m_TransformMessageEnabled; }
    const std::vector<int>& GetColliderClasses() const { return m_ColliderClasses; }

    List<RigidbodyInterpolationInfo>& GetInterpolationList() { return m_InterpolationInfo; }
    List<ListNode<Rigidbody>>& GetBodyList(int depth) { return m_Bodies[depth]; }
    void PostSetupError(SetupError& error);
    bool HasSetupErrors() const { return !m_SetupErrors.empty(); }

    double GetTotalSimulationTime() const { return m_TotalSimulationTime; }
    float GetSmoothedClothDeltaTime() const { return m_SmoothedClothDeltaTime; }
    size_t GetTriggerStayCount() const { return m_TriggerStayStates.size(); }
    // Pairs of touching trigger shapes; Reset and scene re-creation empty it.
    TriggerStayMap& GetTriggerStayStates() { return m_TriggerStayStates; }

    // Delivers the reports recorded during the last fetchResults, with immediate destruction disabled: trigger
    // enters and exits, trigger stays, contacts, joint breaks.
    void ProcessRecordedReports();
    // One trigger message to the game objects concerned, each with the collider of the other side.
    static void SendTriggerEvent(Collider* a, Collider* b, const MessageIdentifier& message);
    const std::vector<RecordedTrigger>& GetRecordedTriggers() const { return m_RecordedTriggers; }
    const std::vector<Collision>& GetRecordedContacts() const { return m_RecordedContacts; }
    const std::vector<PPtr<Korva::Joint>>& GetBrokenJoints() const { return m_BrokenJoints; }

    // Scene queries; an infinite distance reaches as far as the kit goes.
    bool RaycastTest(const Ray& ray, float maxDistance, int layerMask);
    bool Raycast(const Ray& ray, float maxDistance, RaycastHit& hit, int layerMask);
    // Every hit, in the kit's order; the list is the manager's and is reused by the next call.
    const dynamic_array<RaycastHit>& RaycastAll(const Ray& ray, float maxDistance, int layerMask);
    // A new script array of the hits with each collider replaced by its script object; null without the script
    // class.
    static ScriptingArray* ConvertNativeRaycastHitsToManaged(const dynamic_array<RaycastHit>& hits);

    // Kit events, recorded during fetchResults.
    void onConstraintBreak(rbk::ConstraintInfo* constraints, uint32_t count) override;
    void onWake(rbk::RigidActor** actors, uint32_t count) override;
    void onSleep(rbk::RigidActor** actors, uint32_t count) override;
    void onContact(const rbk::ContactPairHeader& header, const rbk::ContactPair* pairs, uint32_t count) override;
    void onTrigger(rbk::TriggerPair* pairs, uint32_t count) override;

    static rbk::Material* s_HoleMaterial;
    static rbk::Material* s_WheelMaterial;

private:
    void FlushSetupErrors();
    void SimulateScene(rbk::Scene& scene, float dt, CompletionTask& completion);
    void ClearInterpolationAndBodyLists();
    void ProcessTriggerEnterExits();
    void ProcessTriggerStays();
    void ProcessContacts();
    void ProcessJointBreaks();

    Vector3f m_Gravity;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    float m_BounceThreshold;
    float m_SleepThreshold;
    float m_DefaultContactOffset;
    int m_SolverIterationCount;
    bool m_RaycastsHitTriggers;
    bool m_EnableAdaptiveForce;
    std::vector<uint32_t> m_LayerCollisionMatrix;

    PhysicMaterial* m_CachedDefaultMaterial = nullptr;
    TriggerStayMap m_TriggerStayStates;
    std::vector<RecordedTrigger> m_RecordedTriggers;
    std::vector<Collision> m_RecordedContacts;
    std::vector<PPtr<Korva::Joint>> m_BrokenJoints;
    std::vector<int> m_ColliderClasses;
    bool m_TransformMessageEnabled = true;
    List<RigidbodyInterpolationInfo> m_InterpolationInfo;
    List<ListNode<Rigidbody>> m_Bodies[kBodyDepthLists];
    List<SetupError> m_SetupErrors;
    JobFence m_ClothJobFence;
    std::vector<Object*> m_ClothUploads;
    float m_SmoothedClothDeltaTime = 0.0f;
    std::vector<rbk::RaycastHit> m_QueryHits;
    dynamic_array<RaycastHit> m_RaycastResults;
    double m_TotalSimulationTime = 0.0;
    bool m_RigidbodyClassRegistered = false;
};

// Null while the kit is down.
rbk::Physics* GetDynamicsSDK();
rbk::Scene* GetDynamicsScene();
rbk::Cooking* GetCooking();
// The kit's default material (the SDK's first material), or null.
rbk::Material* GetDefaultPxMaterial();

inline PhysicsManager* GetPhysicsManagerPtr()
{
    return static_cast<PhysicsManager*>(GetManagerPtrFromContext(ManagerContext::kPhysicsManager));
}

inline PhysicsManager& GetPhysicsManager()
{
    return *GetPhysicsManagerPtr();
}

template<class TransferFunction>
void PhysicsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_BounceThreshold, "m_BounceThreshold");
    if (transfer.IsReading())
    {
        // Taken only with the kit up; the contact offset goes through its setter; iterations within 1..100.
        float sleepThreshold = m_SleepThreshold;
        transfer.Transfer(sleepThreshold, "m_SleepThreshold");
        if (GetDynamicsSDK() != nullptr)
            m_SleepThreshold = sleepThreshold;
        float contactOffset = m_DefaultContactOffset;
        transfer.Transfer(contactOffset, "m_DefaultContactOffset");
        SetDefaultContactOffset(contactOffset);
        transfer.Transfer(m_SolverIterationCount, "m_SolverIterationCount");
        if (GetDynamicsSDK() != nullptr)
            m_SolverIterationCount = std::clamp(m_SolverIterationCount, 1, 100);
    }
    else
    {
        transfer.Transfer(m_SleepThreshold, "m_SleepThreshold");
        transfer.Transfer(m_DefaultContactOffset, "m_DefaultContactOffset");
        transfer.Transfer(m_SolverIterationCount, "m_SolverIterationCount");
    }
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    transfer.Transfer(m_EnableAdaptiveForce, "m_EnableAdaptiveForce");
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
}

void RegisterClass_PhysicsManager();
