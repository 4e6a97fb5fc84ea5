/*
 * Owns the physics kit's global objects and drives the simulation from the player loop. A fixed
 * step records poses for interpolation, updates vehicles, simulates the scene, writes body poses
 * to transforms parents first, and then sends the collision, trigger and joint messages. The kit's
 * callbacks only record what happened; handlers run after the step, when the scene can be changed.
 * Between steps, Update shows interpolated poses. The rest covers filtering by layer and collider,
 * ray casts, the separate cloth scene and the vehicle registry. The kit pointers are shared by all
 * of it and stay null when start-up fails.
 */
#include "Runtime/Dynamics/Dynamics3/PhysicsManager.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <thread>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/IsPlaying.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Dynamics/Dynamics3/CharacterController.h"
#include "Runtime/Dynamics/Dynamics3/Cloth.h"
#include "Runtime/Dynamics/Dynamics3/Collider.h"
#include "Runtime/Dynamics/Dynamics3/Joint.h"
#include "Runtime/Dynamics/Dynamics3/PhysicMaterial.h"
#include "Runtime/Dynamics/Dynamics3/PhysXRaycast.h"
#include "Runtime/Dynamics/Dynamics3/Rigidbody.h"
#include "Runtime/Graphics/Mesh/SkinnedMeshRenderer.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GameCode/GameObjectQueries.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Serialize/TransferFunctions/TransferNameConversions.h"
#include "Runtime/Utilities/GlobalCallbacks.h"
#include "Runtime/Utilities/LogAssert.h"

IMPLEMENT_CLASS_WITH_CALLBACKS(PhysicsManager, &PhysicsManager::InitializeClass, nullptr, &PhysicsManager::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(PhysicsManager)

rbk::Material* PhysicsManager::s_HoleMaterial = nullptr;
// Both materials live outside the scene: CreateDynamicsScene creates them once and afterwards only
// resets their values, and CleanupClass releases them.
rbk::Material* PhysicsManager::s_WheelMaterial = nullptr;

namespace
{
const int kMaxLayerIndex = 31;
const int kMaxBodyDepth = 63;
const float kDefaultGravityY = -9.81f;
const float kDefaultBounceThreshold = 2.0f;
const float kDefaultSleepThreshold = 0.005f;
const float kDefaultContactOffset = 0.01f;
const int kDefaultSolverIterations = 6;
const uint32_t kMaxContactsPerPair = 16;
const int kMaxQueryLayer = 31;
const rbk::QueryFlags kRaycastTestFlags = rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER | rbk::ePOSTFILTER |
                                          rbk::eANY_HIT; // 31
const rbk::QueryFlags kRaycastFlags = rbk::eSTATIC | rbk::eDYNAMIC | rbk::ePREFILTER | rbk::ePOSTFILTER; // 15
const rbk::HitFlags kRaycastHitFlags = rbk::ePOSITION | rbk::eNORMAL | rbk::eDISTANCE | rbk::eUV; // 15

// Filter data words: word 0 holds the layer in its low 8 bits and the requested report flags above; word 2 the
// kind of the shape (ColliderShapeKind).
const uint32_t kShapeOnStaticActor = kShapeKindStatic;
const uint32_t kShapeOnDynamicActor = kShapeKindDynamic;
const uint32_t kShapeContinuous = kShapeKindContinuous;
const uint32_t kShapeContinuousDynamic = kShapeKindContinuousDynamic;
const uint32_t kShapeCollisionsDisabled = kShapeKindCollisionsDisabled;

// Created in InitializeClass and released in CleanupClass in dependency order. The two scenes can
// also be replaced or dropped in between, so other code should fetch them again instead of keeping
// the pointers.
rbk::Foundation* gFoundation = nullptr;
rbk::Physics* gPhysicsSDK = nullptr;
rbk::Cooking* gCooking = nullptr;
rbk::Scene* gScene = nullptr;
rbk::Scene* gClothScene = nullptr;
NovodexAllocator gAllocator;
ErrorStream gErrorStream;
PhysxJobDispatcher gDispatcher;
CompletionTask gCompletionTask;
CompletionTask gClothCompletionTask;

namespace vehicleregistry
{
// The results pointer and wheel count given to AddVehicle, kept at the same index as the vehicle.
struct QueryEntry
{
    void* results;
    uint32_t wheelCount;
};

const uint32_t kReserve = 256;
const uint32_t kInitialQueryCapacity = 128;
const uint32_t kQueryCapacityExtra = 32;

// gVehicles and gQueryResults run in parallel: one index addresses the same vehicle in both. The
// vehicle's body stores that index and its filter data carries it as a stamp, so moving an entry
// means updating both.
std::vector<rbk::VehicleNoDrive*> gVehicles;
std::vector<QueryEntry> gQueryResults;
std::vector<uint32_t> gDirtyList;
std::vector<bool> gDirtyBits;
// Sum of the wheel counts, each rounded up to a multiple of four; it decides how large the query
// buffers must be.
uint32_t gWheelTotal = 0;
VehicleSceneQueryData* gQueryData = nullptr;

void MarkDirty(uint32_t index)
{
    // Grows to at least double its size so that marking rising indices one by one does not resize
    // each time.
    if (index >= gDirtyBits.size())
        gDirtyBits.resize(std::max<size_t>(index + 1, gDirtyBits.size() * 2), false);
    gDirtyBits[index] = true;
    gDirtyList.push_back(index);
}

uint32_t Stamped(uint32_t word2, uint32_t index)
{
    // The low 16 bits keep the shape kind and the high 16 bits take index + 1, so that 0 can mean
    // no vehicle. Index 2 with a low word of 4 gives 0x00030004.
    return (word2 & 0xFFFFu) | ((index + 1) << 16);
}

// Writes the same stamp into the chassis shapes and into the wheels' query data.
// VehicleWheelRaycastPreFilter compares the two to keep a wheel's ray from hitting its own
// vehicle.
void StampVehicle(uint32_t index)
{
    rbk::VehicleNoDrive* vehicle = gVehicles[index];
    if (rbk::RigidDynamic* actor = vehicle->getRigidDynamicActor())
    {
        rbk::Shape* shapes[8];
        const uint32_t count = actor->getNbShapes();
        // Shapes are fetched in blocks of eight through a fixed array: 10 shapes take two rounds,
        // of 8 and then 2.
        for (uint32_t start = 0; start < count; start += 8)
        {
            const uint32_t got = actor->getShapes(shapes, 8, start);
            for (uint32_t i = 0; i < got; ++i)
            {
                rbk::FilterData data = shapes[i]->getQueryFilterData();
                data.word2 = Stamped(data.word2, index);
                shapes[i]->setQueryFilterData(data);
            }
        }
    }
    for (uint32_t wheel = 0; wheel < vehicle->getNbWheels(); ++wheel)
    {
        rbk::FilterData data = vehicle->getSceneQueryFilterData(wheel);
        data.word2 = Stamped(data.word2, index);
        vehicle->setSceneQueryFilterData(wheel, data);
    }
}
} // namespace vehicleregistry
} // namespace

// One aligned block holds the header and two arrays of n hits, so a single free releases it all.
// Returns null when the allocation fails.
VehicleSceneQueryData* VehicleSceneQueryData::allocate(uint32_t n)
{
    // Rounds the header up to 16 bytes so that the first array starts aligned: a size of 56 would
    // become 64.
    const size_t header = (sizeof(VehicleSceneQueryData) + 15) & ~(size_t)15;
    const size_t hits = sizeof(rbk::RaycastHit) * (size_t)n;
    void* memory = KORVA_MALLOC_ALIGNED(kMemPhysics, header + 2 * hits, 16);
    if (memory == nullptr)
        return nullptr;
    VehicleSceneQueryData* data = static_cast<VehicleSceneQueryData*>(memory);
    char* base = static_cast<char*>(memory) + header;
    data->resultBuffer = reinterpret_cast<rbk::RaycastHit*>(base);
    data->hitBuffer = reinterpret_cast<rbk::RaycastHit*>(base + hits);
    // The memory is raw, so each hit is constructed in place before anything reads it.
    for (uint32_t i = 0; i < n; ++i)
    {
        new (&data->resultBuffer[i]) rbk::RaycastHit();
        new (&data->hitBuffer[i]) rbk::RaycastHit();
    }
    data->preFilter = VehicleWheelRaycastPreFilter;
    data->reserved0 = 0;
    data->reserved1 = 0;
    data->capacity = n;
    return data;
}

void VehicleSceneQueryData::free(VehicleSceneQueryData* data)
{
    if (data != nullptr)
        KORVA_FREE(kMemPhysics, data);
}

namespace
{
// Runs for each new scene. Reserving again changes nothing, and the query data is allocated only
// when the last cleanup has freed it.
void PrepareVehicleRegistry()
{
    using namespace vehicleregistry;
    gVehicles.reserve(kReserve);
    gQueryResults.reserve(kReserve);
    gDirtyList.reserve(kReserve);
    if (gDirtyBits.size() < kReserve)
        gDirtyBits.resize(kReserve, false);
    if (gQueryData == nullptr)
        gQueryData = VehicleSceneQueryData::allocate(kInitialQueryCapacity);
}

// Frees the registered vehicles along with their wheel results. It must run while the actors still
// exist, because it reaches each body through its actor's user data.
void CleanupVehicleRegistry()
{
    using namespace vehicleregistry;
    for (rbk::VehicleNoDrive* vehicle : gVehicles)
    {
        rbk::RigidDynamic* actor = vehicle->getRigidDynamicActor();
        if (actor != nullptr && actor->userData != nullptr)
        {
            Rigidbody* body = static_cast<Rigidbody*>(actor->userData);
            body->SetVehicleIndex(-1);
            // The body lets go of the freed vehicle and its wheel results; its wheels then see no vehicle.
            if (body->GetVehicle() == vehicle)
            {
                // The results are deleted as an array of VehicleWheelQueryResult, so they must
                // have been allocated with new[] of that type.
                delete[] static_cast<rbk::VehicleWheelQueryResult*>(body->GetVehicleQueryResults());
                body->SetVehicle(nullptr, nullptr);
            }
        }
        vehicle->free();
    }
    gVehicles.clear();
    gQueryResults.clear();
    gDirtyList.clear();
    std::fill(gDirtyBits.begin(), gDirtyBits.end(), false);
    gWheelTotal = 0;
    VehicleSceneQueryData::free(gQueryData);
    gQueryData = nullptr;
}

} // namespace

// Returns the index the body must keep for RemoveVehicle. The filter stamp is not written here but
// at the next UpdateVehicles.
int AddVehicle(rbk::VehicleNoDrive* vehicle, uint32_t wheelCount, void* results)
{
    using namespace vehicleregistry;
    gVehicles.push_back(vehicle);
    gQueryResults.push_back(QueryEntry {results, wheelCount});
    // Rounds each vehicle's share up to a multiple of four: 3 wheels on an empty registry give 4,
    // and another 6 give (4 + 6 + 3) & ~3 = 12.
    gWheelTotal = (gWheelTotal + wheelCount + 3) & ~3u;
    const uint32_t index = (uint32_t)gVehicles.size() - 1;
    MarkDirty(index);
    return (int)index;
}

// Takes the vehicle out of the registry in constant time without freeing it. The index must be the
// current one, since removing another vehicle can move this one; a mismatch is reported and
// changes nothing.
void RemoveVehicle(rbk::VehicleNoDrive* vehicle, uint32_t index)
{
    using namespace vehicleregistry;
    if (index >= gVehicles.size() || gVehicles[index] != vehicle)
    {
        ErrorString("RemoveVehicle: the vehicle is not registered at that index");
        return;
    }
    const uint32_t wheels = gQueryResults[index].wheelCount;
    // Subtracts the same rounded share that AddVehicle added: from 12, removing 6 wheels gives 6 &
    // ~3 = 4. The comparison keeps the unsigned total from wrapping below zero.
    gWheelTotal = wheels >= gWheelTotal ? 0 : (gWheelTotal - wheels) & ~3u;
    const uint32_t last = (uint32_t)gVehicles.size() - 1;
    // The last vehicle fills the gap, so its body must learn the new index and its shapes need a
    // new stamp.
    if (index != last)
    {
        gVehicles[index] = gVehicles[last];
        gQueryResults[index] = gQueryResults[last];
        MarkDirty(index);
        rbk::RigidDynamic* actor = gVehicles[index]->getRigidDynamicActor();
        if (actor != nullptr && actor->userData != nullptr)
            static_cast<Rigidbody*>(actor->userData)->SetVehicleIndex((int)index);
    }
    // The last slot disappears, so a stamp still pending for it is cancelled; its entry in the
    // dirty list is then skipped.
    if (last < gDirtyBits.size())
        gDirtyBits[last] = false;
    gVehicles.pop_back();
    gQueryResults.pop_back();
}

// Must run before the scene is simulated, so that the wheel forces act in the same step. Stamps
// are refreshed first because the suspension rays filter by them.
void UpdateVehicles(float dt)
{
    using namespace vehicleregistry;
    for (uint32_t index : gDirtyList)
    {
        // The list can name an index twice or one that has since been removed. Clearing the bit at
        // the first visit makes later duplicates drop out here.
        if (index >= gDirtyBits.size() || !gDirtyBits[index] || index >= gVehicles.size())
            continue;
        gDirtyBits[index] = false;
        StampVehicle(index);
    }
    gDirtyList.clear();
    std::fill(gDirtyBits.begin(), gDirtyBits.end(), false);

    // The buffers are replaced rather than enlarged, as their contents are not needed from one
    // step to the next. With 128 slots, a total of 132 leads to a new capacity of 164, so that a
    // few more wheels do not cause another allocation.
    if (gQueryData == nullptr || gQueryData->capacity < gWheelTotal)
    {
        VehicleSceneQueryData::free(gQueryData);
        gQueryData = VehicleSceneQueryData::allocate(gWheelTotal + kQueryCapacityExtra);
    }
    if (gVehicles.empty() || gScene == nullptr || gQueryData == nullptr)
        return;
    // One batch of suspension rays for every vehicle, then the vehicles' forces for this step.
    rbk::VehicleSuspensionRaycasts(*gScene, (uint32_t)gVehicles.size(), gVehicles.data(), gQueryData->capacity,
                                   gQueryData->resultBuffer, gQueryData->preFilter);
    rbk::VehicleUpdates(dt, gScene->getGravity(), (uint32_t)gVehicles.size(), gVehicles.data());
}

uint32_t GetVehicleCount()
{
    return (uint32_t)vehicleregistry::gVehicles.size();
}

rbk::VehicleNoDrive* GetVehicle(uint32_t index)
{
    return index < vehicleregistry::gVehicles.size() ? vehicleregistry::gVehicles[index] : nullptr;
}

uint32_t GetVehicleWheelTotal()
{
    return vehicleregistry::gWheelTotal;
}

uint32_t GetVehicleQueryCapacity()
{
    return vehicleregistry::gQueryData != nullptr ? vehicleregistry::gQueryData->capacity : 0;
}

namespace
{

// The main scene's description; the cloth scene takes it with the kit's own filter shader and no flags.
rbk::SceneDesc MakeDynamicsSceneDesc(bool adaptiveForce)
{
    // The distances and speeds below scale with the kit's tolerances. With length 1 and speed 10
    // the bounce threshold is 2, the same as kDefaultBounceThreshold.
    const rbk::TolerancesScale& scale = gPhysicsSDK->getTolerancesScale();
    rbk::SceneDesc desc(scale);
    desc.gravity = Vector3f(0.0f, kDefaultGravityY, 0.0f);
    desc.filterShader = &SimulationFilterShader;
    desc.frictionType = rbk::FrictionType::ePATCH;
    desc.meshContactMargin = 0.01f * scale.length;
    desc.contactCorrelationDistance = 0.025f * scale.length;
    desc.bounceThresholdVelocity = 0.2f * scale.speed;
    desc.frictionOffsetThreshold = 0.04f * scale.length;
    // Without this scene flag the CCD flag that SimulationFilterShader sets on single pairs would
    // have no effect.
    desc.flags = (rbk::SceneFlags)rbk::eSCENE_ENABLE_CCD;
    if (adaptiveForce)
        desc.flags |= (rbk::SceneFlags)rbk::eSCENE_ADAPTIVE_FORCE;
    desc.cpuDispatcher = &gDispatcher;
    desc.staticStructure = rbk::PruningStructure::eDYNAMIC_AABB_TREE;
    desc.dynamicStructure = rbk::PruningStructure::eDYNAMIC_AABB_TREE;
    desc.dynamicTreeRebuildRateHint = 100;
    desc.solverBatchSize = 128;
    desc.nbContactDataBlocks = 0;
    desc.maxNbContactDataBlocks = 65536;
    desc.contactReportStreamBufferSize = 8192;
    desc.ccdMaxPasses = 1;
    desc.simulationOrder = 0;
    desc.wakeCounterResetValue = 0.39999998f;
    return desc;
}

// Returns the scene without storing it; the caller assigns gScene. The event callback is not set
// here either, because the manager may not exist yet at start-up.
rbk::Scene* CreateDynamicsScene(bool adaptiveForce)
{
    rbk::Scene* scene = gPhysicsSDK->createScene(MakeDynamicsSceneDesc(adaptiveForce));
    if (scene == nullptr)
        return nullptr;
    scene->setGravity(Vector3f(0.0f, kDefaultGravityY, 0.0f));
    // The character-controller manager follows the new scene (RecreateScene); no cloth scene survives.
    gClothScene = nullptr;
    if (PhysicsManager::s_HoleMaterial == nullptr)
        PhysicsManager::s_HoleMaterial = gPhysicsSDK->createMaterial(1.0f, 1.0f, 0.01f);
    else
    {
        PhysicsManager::s_HoleMaterial->setStaticFriction(1.0f);
        PhysicsManager::s_HoleMaterial->setDynamicFriction(1.0f);
        PhysicsManager::s_HoleMaterial->setRestitution(0.01f);
    }
    if (PhysicsManager::s_WheelMaterial == nullptr)
        PhysicsManager::s_WheelMaterial = gPhysicsSDK->createMaterial(0.0f, 0.0f, 1.0f);
    else
    {
        PhysicsManager::s_WheelMaterial->setStaticFriction(0.0f);
        PhysicsManager::s_WheelMaterial->setDynamicFriction(0.0f);
        PhysicsManager::s_WheelMaterial->setRestitution(1.0f);
    }
    // Friction is switched off by flag, on top of the zero coefficients.
    if (PhysicsManager::s_WheelMaterial != nullptr)
        PhysicsManager::s_WheelMaterial->setFlag(rbk::eDISABLE_FRICTION, true);
    PrepareVehicleRegistry();
    return scene;
}

// The vehicle scene-query data, vehicles and the cloth scene go with the scene.
void CleanupDynamicsScene()
{
    // Vehicles go first because their cleanup reads actors of the main scene. The main scene's
    // results are not fetched here: the caller must have done so, as CleanupClass and
    // RecreateScene do.
    CleanupVehicleRegistry();
    if (gClothScene != nullptr)
    {
        gClothScene->fetchResults(true);
        gClothScene->release();
        gClothScene = nullptr;
    }
    if (gScene != nullptr)
    {
        gScene->release();
        gScene = nullptr;
    }
}

// Fills the list with the materials it found, so that RecreateScene can wake the same ones
// afterwards. Only the kit objects are released; the engine materials stay.
void ReleaseAllMaterials(std::vector<Object*>& materials)
{
    Object::FindObjectsOfType(ClassID(PhysicMaterial), &materials, false);
    for (Object* material : materials)
        static_cast<PhysicMaterial*>(material)->ReleasePxMaterial();
}

void PhysicsFixedUpdate()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->FixedUpdate();
}

void PhysicsUpdate()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->Update();
}

void PhysicsResetInterpolatedTransformPosition()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->ResetInterpolatedTransformPosition();
}

void PhysicsSkinnedClothUpdate()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
    {
        // The update collects the renderers to upload and the finish call consumes them, so the
        // two belong together in this order.
        manager->UpdateCloths();
        manager->FinishUpdatingCloths();
    }
}

void PhysicsRefreshWhenPaused()
{
    GetPhysicsManagerPtr();
}

void PhysicsSceneUnloaded()
{
    if (PhysicsManager* manager = GetPhysicsManagerPtr())
        manager->RecreateScene();
}

void RunKitTask(void* userData, unsigned)
{
    // Runs on whichever thread takes the job. After release the task belongs to the kit again and
    // must not be touched.
    rbk::BaseTask* task = static_cast<rbk::BaseTask*>(userData);
    task->run();
    task->release();
}
}

rbk::Physics* GetDynamicsSDK()
{
    return gPhysicsSDK;
}

rbk::Scene* GetDynamicsScene()
{
    return gScene;
}

rbk::Cooking* GetCooking()
{
    return gCooking;
}

rbk::Material* GetDefaultPxMaterial()
{
    if (gPhysicsSDK == nullptr)
        return nullptr;
    // The kit's material at index 0 serves as the default. The pointer stays null when the kit has
    // no material.
    rbk::Material* material = nullptr;
    gPhysicsSDK->getMaterials(&material, 1, 0);
    return material;
}

void* NovodexAllocator::allocate(size_t size, const char*, const char* filename, int line)
{
    // Blocks are aligned to 16 bytes, and the option asks for null instead of a failure when
    // memory runs out.
    return malloc_internal(size, 16, kMemPhysics, kAllocateOptionReturnNullIfOutOfMemory, filename, line);
}

void NovodexAllocator::deallocate(void* ptr)
{
    if (ptr != nullptr)
        free_alloc_internal(ptr, kMemPhysics);
}

void ErrorStream::reportError(rbk::ErrorCode code, const char* message, const char* file, int line)
{
    // These two kinds of warning are dropped without any log entry.
    if (code == rbk::ePERF_WARNING || code == rbk::eDEBUG_WARNING)
        return;
    if (code == rbk::eDEBUG_INFO)
        LogString(message);
    DebugStringToFile(message, 0, file, line, kError);
}

void PhysxJobDispatcher::submitTask(rbk::BaseTask& task)
{
    // The fence is dropped without waiting because the kit tracks its tasks itself. Waiting here
    // would block the submitting thread and undo the parallelism.
    JobFence fence;
    ScheduleJobInternal(fence, &RunKitTask, &task);
    ClearFenceWithoutSync(fence);
}

uint32_t PhysxJobDispatcher::getWorkerCount() const
{
    return (uint32_t)GetJobQueueThreadCount();
}

void CompletionTask::Prepare(rbk::TaskManager& taskManager)
{
    // The flag is cleared before the task is attached, so a completion cannot be overwritten by a
    // late reset. The same object is reused for each step.
    m_Done.store(false);
    setContinuation(taskManager, nullptr);
}

// Decides for a pair of shapes whether they interact and what is reported. The cheap tests come
// first: disabled collisions, then the layer matrix, then the ignore rule between the two
// colliders. Without a manager the last two are skipped and the pair is kept.
rbk::FilterFlags SimulationFilterShader(rbk::FilterObjectAttributes attributes0, rbk::FilterData filterData0,
                                        rbk::FilterObjectAttributes attributes1, rbk::FilterData filterData1,
                                        rbk::PairFlags& pairFlags, const void*, uint32_t)
{
    if ((filterData0.word2 & kShapeCollisionsDisabled) != 0 || (filterData1.word2 & kShapeCollisionsDisabled) != 0)
        return rbk::eSUPPRESS;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager != nullptr)
    {
        if (manager->GetIgnoreCollision((int)(filterData0.word0 & 0xFF), (int)(filterData1.word0 & 0xFF)))
            return rbk::eSUPPRESS;
        if (manager->GetIgnoreCollision(&filterData0, &filterData1))
            return rbk::eSUPPRESS;
    }

    // The shift drops the layers and leaves the report flags requested by either side: 0x0403 and
    // 0x0105 combine to 0x0507, which gives flags 5. The assignment also overwrites whatever was
    // in pairFlags, so the defaults must be added after it.
    pairFlags = (filterData0.word0 | filterData1.word0) >> 8;
    if (rbk::FilterObjectIsTrigger(attributes0) || rbk::FilterObjectIsTrigger(attributes1))
        pairFlags |= rbk::eTRIGGER_DEFAULT;
    else
        pairFlags |= rbk::eCONTACT_DEFAULT;

    const uint32_t kind0 = filterData0.word2;
    const uint32_t kind1 = filterData1.word2;
    // Continuous detection is used for a continuous shape against a static one and for a
    // continuous-dynamic shape against a dynamic one. Each rule is tested in both directions
    // because the order of the pair is not fixed.
    if (((kind0 & kShapeContinuous) != 0 && (kind1 & kShapeOnStaticActor) != 0) ||
        ((kind1 & kShapeContinuous) != 0 && (kind0 & kShapeOnStaticActor) != 0) ||
        ((kind0 & kShapeContinuousDynamic) != 0 && (kind1 & kShapeOnDynamicActor) != 0) ||
        ((kind1 & kShapeContinuousDynamic) != 0 && (kind0 & kShapeOnDynamicActor) != 0))
        pairFlags |= rbk::eRESOLVE_CONTACTS_CCD;
    return rbk::eFILTER_DEFAULT;
}

// Gives the time since the last fixed step and its share of a step. A frame at 1.03 after a step
// at 1.02 with a step length of 0.02 gives t = 0.01 and alpha = 0.5. Only alpha is limited to
// 0..1; t is returned as it is. A step length of zero gives alpha 1, which shows the current pose.
void CalculateInterpolationTime(double frameTime, double fixedStepTime, float fixedDeltaTime, float& t, float& alpha)
{
    t = (float)frameTime - (float)fixedStepTime;
    alpha = fixedDeltaTime > 0.0f ? t / fixedDeltaTime : 1.0f;
    // The negated test also sends NaN to 0.
    if (!(alpha > 0.0f))
        alpha = 0.0f;
    else if (alpha > 1.0f)
        alpha = 1.0f;
}

// Turns the rotation about the angular velocity's axis by speed times t. A speed of pi about y for
// 0.5 seconds gives a half angle of pi/4 and the quaternion (0, 0.707, 0, 0.707), a quarter turn.
Quaternionf ExtrapolateRotation(const Quaternionf& rotation, const Vector3f& angularVelocity, float t)
{
    const float speed = Magnitude(angularVelocity);
    // A body that hardly turns keeps its rotation, which also avoids dividing by a speed near
    // zero.
    if (speed <= Vector3f::epsilon)
        return rotation;
    const float halfAngle = t * speed * 0.5f;
    const Vector3f axis = angularVelocity / speed * std::sin(halfAngle);
    Quaternionf delta(axis.x, axis.y, axis.z, std::cos(halfAngle));
    const float length = Magnitude(delta);
    delta = length < Vector3f::epsilon ? Quaternionf::identity() : delta / length;
    // The delta stands on the left because the angular velocity is given in world space.
    return delta * rotation;
}

void InterpolatePose(const Vector3f& previousPosition, const Quaternionf& previousRotation,
                     const Vector3f& currentPosition, const Quaternionf& currentRotation, float alpha,
                     Vector3f& position, Quaternionf& rotation)
{
    // Alpha 0 gives the pose before the last step and 1 the pose after it, so the picture runs up
    // to one step behind the simulation.
    position = previousPosition * (1.0f - alpha) + currentPosition * alpha;
    rotation = Slerp(previousRotation, currentRotation, alpha);
}

TempString GetMeshAssetPathDescriptive(const Object* mesh)
{
    if (mesh == nullptr)
        return TempString();
    // Meshes have no asset path at run time.
    return TempString("Mesh asset path \"\"");
}

// Joins the error, the collider's path and, for mesh colliders, the mesh's path and name in that
// order. A null mesh adds no name.
TempString BuildSetupErrorText(const char* error, const char* colliderPath, bool meshCollider, const Object* mesh)
{
    TempString description(colliderPath);
    if (meshCollider)
    {
        description = ConcatWithSeparator(description, ", ", GetMeshAssetPathDescriptive(mesh));
        TempString meshName;
        if (mesh != nullptr)
        {
            meshName = "Mesh name \"";
            meshName += mesh->GetName();
            meshName += "\"";
        }
        description = ConcatWithSeparator(description, " ", meshName);
    }
    return ConcatWithSeparator(error, " ", description);
}

PhysicsManager::PhysicsManager(MemLabelId label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode)
    , m_Gravity(0.0f, kDefaultGravityY, 0.0f)
    , m_BounceThreshold(kDefaultBounceThreshold)
    , m_SleepThreshold(kDefaultSleepThreshold)
    , m_DefaultContactOffset(kDefaultContactOffset)
    , m_SolverIterationCount(kDefaultSolverIterations)
    , m_RaycastsHitTriggers(true)
    , m_EnableAdaptiveForce(false)
    , m_LayerCollisionMatrix(kMaxLayers, 0xFFFFFFFFu)
{
    // The fixed buffer receives the kit's hits in blocks, and RaycastAll gathers them in the
    // growing result list.
    m_QueryHits.resize(kQueryBufferSize);
    m_RaycastResults.reserve(kQueryBufferSize);
    // Without the kit the manager still holds its settings, but it takes no events. The Rigidbody
    // flag also stays unset, and Update returns at once without it.
    if (gPhysicsSDK != nullptr)
    {
        SetupDefaultMaterial();
        if (gScene != nullptr)
            gScene->setSimulationEventCallback(this);
        // SetTransformMessageEnabled addresses message handling by class, so it needs the list of
        // concrete collider classes.
        Object::FindAllDerivedClasses(ClassID(Collider), m_ColliderClasses, false);
        m_RigidbodyClassRegistered = Object::ClassIDToRTTI(ClassID(Rigidbody)) != nullptr;
    }
}

PhysicsManager::~PhysicsManager()
{
}

void PhysicsManager::MainThreadCleanup()
{
    ClearInterpolationAndBodyLists();
    // Another manager may already have registered itself, and its callback must not be removed.
    if (gScene != nullptr && gScene->getSimulationEventCallback() == this)
        gScene->setSimulationEventCallback(nullptr);
    Super::MainThreadCleanup();
}

// The nodes belong to their bodies and colliders: they are unlinked, never freed.
void PhysicsManager::ClearInterpolationAndBodyLists()
{
    // Unlinking the first node until the list is empty avoids stepping on from a node that has
    // just left it.
    while (!m_InterpolationInfo.empty())
        m_InterpolationInfo.begin()->RemoveFromList();
    for (List<ListNode<Rigidbody>>& bodies : m_Bodies)
        while (!bodies.empty())
            bodies.begin()->RemoveFromList();
    while (!m_SetupErrors.empty())
        m_SetupErrors.begin()->RemoveFromList();
}

// Starts the kit from the foundation upward. A failure is reported and leaves the later pointers
// null, which the rest of the code tests for. The player loop callbacks are installed either way,
// as they check for what they need.
void PhysicsManager::InitializeClass()
{
    RegisterAllowNameConversion("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    PhysXRaycast::InitializeClass();

    gFoundation = rbk::CreateFoundation(rbk::kKitVersion, gAllocator, gErrorStream);
    if (gFoundation == nullptr)
    {
        ErrorString("Couldn't load physics");
    }
    else
    {
        rbk::TolerancesScale scale;
        scale.length = 1.0f;
        scale.mass = 1000.0f;
        scale.speed = 10.0f;
        gPhysicsSDK = rbk::CreateBasePhysics(rbk::kKitVersion, *gFoundation, scale, false, nullptr);
        if (gPhysicsSDK != nullptr)
        {
            rbk::RegisterArticulations(*gPhysicsSDK);
            rbk::RegisterHeightFields(*gPhysicsSDK);
            rbk::RegisterCloth(*gPhysicsSDK);
            rbk::RegisterParticles(*gPhysicsSDK);
        }
        else
        {
            ErrorString("Couldn't load physics");
        }
    }
    if (gPhysicsSDK != nullptr)
    {
        if (!rbk::InitExtensions(*gPhysicsSDK))
            ErrorString("PxInitExtensions failed!");
        const rbk::TolerancesScale& scale = gPhysicsSDK->getTolerancesScale();
        rbk::CookingParams params(scale);
        params.targetPlatform = rbk::Platform::eARM;
        params.skinWidth = 0.025f * scale.length;
        params.areaTestEpsilon = 0.06f * scale.length * scale.length;
        params.suppressTriangleMeshRemapTable = false;
        params.buildTriangleAdjacencies = false;
        params.meshPreprocessParams = 0;
        params.meshWeldTolerance = 0.0f;
        params.meshSizePerformanceTradeOff = 0.55f;
        // The cooker keeps these parameters as its baseline; a bake for another byte order changes
        // them for a moment and restores them.
        gCooking = rbk::CreateCooking(rbk::kKitVersion, *gFoundation, params);
        rbk::InitVehicleSDK(*gPhysicsSDK);
        gScene = CreateDynamicsScene(false);
        // Comes after the scene is assigned, since the controllers work in that scene.
        CharacterController::CreateControllerManager();
    }

    gPlayerLoopCallbacks.PhysicsResetInterpolatedTransformPosition = &PhysicsResetInterpolatedTransformPosition;
    gPlayerLoopCallbacks.PhysicsFixedUpdate = &PhysicsFixedUpdate;
    gPlayerLoopCallbacks.PhysicsUpdate = &PhysicsUpdate;
    gPlayerLoopCallbacks.PhysicsSkinnedClothUpdate = &PhysicsSkinnedClothUpdate;
    gPlayerLoopCallbacks.PhysicsRefreshWhenPaused = &PhysicsRefreshWhenPaused;
    GlobalCallbacks::Get().didUnloadScene.Register(&PhysicsSceneUnloaded);
}

void PhysicsManager::CleanupClass()
{
    // The callbacks go first so that the player loop cannot enter physics while it is being taken
    // down.
    gPlayerLoopCallbacks.PhysicsResetInterpolatedTransformPosition = nullptr;
    gPlayerLoopCallbacks.PhysicsFixedUpdate = nullptr;
    gPlayerLoopCallbacks.PhysicsUpdate = nullptr;
    gPlayerLoopCallbacks.PhysicsSkinnedClothUpdate = nullptr;
    gPlayerLoopCallbacks.PhysicsRefreshWhenPaused = nullptr;
    GlobalCallbacks::Get().didUnloadScene.Unregister(&PhysicsSceneUnloaded);
    PhysXRaycast::CleanupClass();
    // Start-up may have stopped after the foundation, in which case it is the only kit object to
    // release.
    if (gPhysicsSDK == nullptr)
    {
        if (gFoundation != nullptr)
            gFoundation->release();
        gFoundation = nullptr;
        return;
    }
    std::vector<Object*> materials;
    ReleaseAllMaterials(materials);
    if (gScene != nullptr)
    {
        // Waits for the results of a step and detaches the manager, so that nothing is reported
        // into it during the teardown.
        gScene->fetchResults(true);
        gScene->setSimulationEventCallback(nullptr);
    }
    // From here on dependents go before what they depend on: controllers, scenes, materials,
    // cooker and extensions, then the SDK and last the foundation that the SDK was created from.
    CharacterController::CleanupControllerManager();
    CleanupDynamicsScene();
    if (s_HoleMaterial != nullptr)
        s_HoleMaterial->release();
    if (s_WheelMaterial != nullptr)
        s_WheelMaterial->release();
    s_HoleMaterial = nullptr;
    s_WheelMaterial = nullptr;
    if (gCooking != nullptr)
        gCooking->release();
    gCooking = nullptr;
    rbk::CloseExtensions();
    rbk::CloseVehicleSDK();
    gPhysicsSDK->release();
    gPhysicsSDK = nullptr;
    if (gFoundation != nullptr)
        gFoundation->release();
    gFoundation = nullptr;
}

void PhysicsManager::Reset()
{
    Super::Reset();
    if (gPhysicsSDK == nullptr)
        return;
    m_Gravity = Vector3f(0.0f, kDefaultGravityY, 0.0f);
    m_BounceThreshold = kDefaultBounceThreshold;
    m_SolverIterationCount = kDefaultSolverIterations;
    // Added rows start with all bits set, so the new layers collide with each other and with the
    // rest.
    if (m_LayerCollisionMatrix.size() < (size_t)kMaxLayers)
        m_LayerCollisionMatrix.resize(kMaxLayers, 0xFFFFFFFFu);
    else
        m_LayerCollisionMatrix.resize(kMaxLayers);
    m_TriggerStayStates.clear();
}

void PhysicsManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (gPhysicsSDK == nullptr || gScene == nullptr)
        return;
    // Pushes the loaded values into the live scene. RecreateScene calls this method again because
    // a new scene starts with the built-in gravity and threshold.
    gScene->setGravity(m_Gravity);
    gScene->setBounceThresholdVelocity(m_BounceThreshold);
    SetupDefaultMaterial();
}

void PhysicsManager::SetDefaultContactOffset(float value)
{
    // The negated comparison rejects NaN along with zero and negative values; the old offset is
    // kept.
    if (!(value > 0.0f))
    {
        ErrorString("The default contact offset must be greater than zero");
        return;
    }
    m_DefaultContactOffset = value;
}

void PhysicsManager::SetupDefaultMaterial()
{
    // The reference is resolved once and cached. PhysicMaterial::AwakeFromLoad compares itself
    // with the cached pointer to know whether its changes must reach the kit's default material
    // too.
    m_CachedDefaultMaterial = m_DefaultMaterial;
    if (m_CachedDefaultMaterial != nullptr)
    {
        m_CachedDefaultMaterial->CopyMaterialToDefault();
        return;
    }
    if (rbk::Material* material = GetDefaultPxMaterial())
    {
        // Without an assigned material the kit's default gets the same values as a new
        // PhysicMaterial, which also removes what an earlier default left behind.
        material->setDynamicFriction(0.6f);
        material->setStaticFriction(0.6f);
        material->setRestitution(0.0f);
    }
}

// A clear bit means the layers ignore each other: a row 3 of 0xFFFFFFDF has bit 5 clear, so (3, 5)
// gives true. Only the row of layerA is read, so both rows must agree for the answer not to depend
// on the order of the arguments.
bool PhysicsManager::GetIgnoreCollision(int layerA, int layerB) const
{
    // Rejected before the shift, since shifting a 32-bit value by 32 or more is undefined. Invalid
    // layers count as colliding.
    if (layerA < 0 || layerA > kMaxLayerIndex || layerB < 0 || layerB > kMaxLayerIndex)
    {
        ErrorString(Format("layer numbers must be between 0 and %d", kMaxLayerIndex).c_str());
        return false;
    }
    // A matrix loaded with too few rows means the remaining layers collide.
    if ((size_t)layerA >= m_LayerCollisionMatrix.size())
        return false;
    return (m_LayerCollisionMatrix[(size_t)layerA] & (1u << layerB)) == 0;
}

bool PhysicsManager::GetIgnoreCollision(const rbk::FilterData* a, const rbk::FilterData* b) const
{
    if (a == nullptr || b == nullptr)
        return false;
    // Words 1 and 3 together hold the collider's pointer. When either shape has none, no ignore
    // rule applies.
    Collider* colliderA = Collider::WordsToPointer(a->word1, a->word3);
    Collider* colliderB = Collider::WordsToPointer(b->word1, b->word3);
    if (colliderA == nullptr || colliderB == nullptr)
        return false;
    return colliderA->ShouldIgnoreCollision(*colliderB);
}

// Files the body under its depth so that FixedUpdate writes parents before children. Depths of 63
// and more are reported and share list 63, where the order between parent and child is no longer
// assured; negative depths go to list 0.
void PhysicsManager::AddBody(int depth, ListNode<Rigidbody>& node)
{
    if (depth > kMaxBodyDepth - 1)
    {
        ErrorString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kMaxBodyDepth;
    }
    if (depth < 0)
        depth = 0;
    // Leaving the old list first lets the same call move a body whose depth has changed.
    node.RemoveFromList();
    m_Bodies[depth].push_back(node);
}

// Switched off while physics writes transforms. Otherwise the colliders would take each write for
// a move made from outside and push it back into the kit.
void PhysicsManager::SetTransformMessageEnabled(bool enable)
{
    if (MessageHandler* handler = Korva::GameObject::GetMessageHandler())
        for (int classID : m_ColliderClasses)
            handler->SetMessageEnabled(classID, kTransformChanged.messageID, enable);
    m_TransformMessageEnabled = enable;
}

void PhysicsManager::PostSetupError(SetupError& error)
{
    // A node can be in one list only, so an error posted twice is queued once, at the end.
    error.RemoveFromList();
    m_SetupErrors.push_back(error);
}

void PhysicsManager::FlushSetupErrors()
{
    while (!m_SetupErrors.empty())
    {
        SetupError& error = *m_SetupErrors.begin();
        // Unlinked before it is reported, so the loop ends even if reporting posts further errors
        // for other nodes.
        error.RemoveFromList();
        // The path is looked up now and not when the error was posted, so it shows the collider's
        // present place in the hierarchy.
        const KorvaStr path = GetSceneHierarchyPath(error.collider);
        const TempString text = BuildSetupErrorText(error.error.c_str(), path.c_str(), error.meshCollider, error.mesh);
        DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError,
                          error.collider != nullptr ? error.collider->GetInstanceID() : 0);
    }
}

// Runs one step and returns when it is finished, so callers can read the results at once. Used for
// both the main scene and the cloth scene, each with its own completion task.
void PhysicsManager::SimulateScene(rbk::Scene& scene, float dt, CompletionTask& completion)
{
    rbk::TaskManager* taskManager = scene.getTaskManager();
    if (taskManager == nullptr)
        return;
    completion.Prepare(*taskManager);
    const bool started = scene.simulate(dt, &completion, nullptr, 0, true);
    // Gives up the reference taken by Prepare. Until then the task cannot run, so without this
    // call the wait below would not end.
    completion.removeReference();
    if (started)
    {
        // The main thread helps with the queued jobs (the step among them) until the step is through.
        while (!completion.IsDone())
        {
            if (!ExecuteOneJobQueueJob())
                std::this_thread::yield();
        }
    }
    scene.fetchResults(true);
}

void PhysicsManager::FixedUpdate()
{
    // Comes before the checks, so pending setup errors are reported even when there is no scene.
    FlushSetupErrors();
    if (gPhysicsSDK == nullptr || gScene == nullptr)
        return;
    TimeManager* time = GetTimeManagerPtr();
    const float dt = time != nullptr ? time->GetFixedDeltaTime() : 0.02f;

    // Interpolation nodes take their body's pose before the step; the bodies fill them in.
    for (RigidbodyInterpolationInfo& info : m_InterpolationInfo)
    {
        // A node disabled since the last step is skipped by Update until this line makes it usable
        // again.
        info.disabled = false;
        if (info.body->GetInterpolation() == kInterpolate)
        {
            info.position = info.body->GetPosition();
            info.rotation = info.body->GetRotation();
        }
    }

    UpdateVehicles(dt);
    SimulateScene(*gScene, dt, gCompletionTask);
    m_TotalSimulationTime += (double)dt;

    SetTransformMessageEnabled(false);
    // Parents first: lower depths are written before their children.
    for (List<ListNode<Rigidbody>>& bodies : m_Bodies)
    {
        for (ListNode<Rigidbody>& node : bodies)
        {
            Rigidbody& body = *node.GetData();
            rbk::RigidDynamic* actor = body.GetActor();
            // Sleeping bodies have not moved, so their transforms need no write.
            if (actor == nullptr || actor->isSleeping())
                continue;
            // Applied before the pose is read, so that the transform receives the constrained
            // result.
            if (body.GetConstraints() != 0)
                body.ApplyConstraints();
            // This body follows its transform, so writing the simulated pose back would overwrite
            // the source.
            if (body.GetPoseFromTransform())
                continue;
            const rbk::Pose pose = actor->getGlobalPose();
            body.GetGameObject().QueryComponentTransform()->SetPositionAndRotationSafe(pose.p, pose.q);
        }
    }
    // Enabled again before the reports are processed, so that a handler that moves an object does
    // reach its colliders.
    SetTransformMessageEnabled(true);
    ProcessRecordedReports();
}

void PhysicsManager::Update()
{
    if (!m_RigidbodyClassRegistered)
        return;
    TimeManager* time = GetTimeManagerPtr();
    if (time == nullptr)
        return;
    float t, alpha;
    CalculateInterpolationTime(time->GetCurTime(), time->GetFixedStepClockTime(), time->GetFixedDeltaTime(), t, alpha);
    SetTransformMessageEnabled(false);
    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    // Bodies must not react either: the pose written below is for display, and taking it over
    // would move the simulated body.
    if (handler != nullptr)
        handler->SetMessageEnabled(ClassID(Rigidbody), kTransformChanged.messageID, false);
    for (RigidbodyInterpolationInfo& info : m_InterpolationInfo)
    {
        Rigidbody& body = *info.body;
        if (info.disabled || body.IsSleeping() || body.GetGameObjectPtr() == nullptr)
            continue;
        Vector3f position;
        Quaternionf rotation;
        // Extrapolation runs ahead from the current pose with the velocity and can overshoot when
        // the body hits something. Interpolation blends two known poses and does not guess.
        if (body.GetInterpolation() == kExtrapolate)
        {
            position = body.GetPosition() + body.GetVelocity() * t;
            rotation = ExtrapolateRotation(body.GetRotation(), body.GetAngularVelocity(), t);
        }
        else if (body.GetInterpolation() == kInterpolate)
            InterpolatePose(info.position, info.rotation, body.GetPosition(), body.GetRotation(), alpha, position,
                            rotation);
        else
            continue;
        body.GetGameObject().QueryComponentTransform()->SetPositionAndRotationSafe(position, rotation);
    }
    if (handler != nullptr)
        handler->SetMessageEnabled(ClassID(Rigidbody), kTransformChanged.messageID, true);
    SetTransformMessageEnabled(true);
}

// Puts the simulated poses back in place of those shown by Update, so that later readers of the
// transforms start from the true state. It notifies nobody, because the bodies already hold these
// poses.
void PhysicsManager::ResetInterpolatedTransformPosition()
{
    for (RigidbodyInterpolationInfo& info : m_InterpolationInfo)
    {
        Rigidbody& body = *info.body;
        if (body.IsSleeping() || body.GetGameObjectPtr() == nullptr)
            continue;
        body.GetGameObject().QueryComponentTransform()->SetPositionAndRotationSafeWithoutNotification(
            body.GetPosition(), body.GetRotation());
    }
}

// Creates the cloth scene on first request; GetExistingClothingScene is for callers that must not
// create one. It shares the main scene's settings but reports no events, and it takes the
// manager's gravity at creation.
rbk::Scene* PhysicsManager::GetClothingScene()
{
    if (gClothScene == nullptr && gPhysicsSDK != nullptr)
    {
        rbk::SceneDesc desc = MakeDynamicsSceneDesc(false);
        desc.filterShader = &rbk::DefaultSimulationFilterShader;
        desc.simulationEventCallback = nullptr;
        desc.flags = (rbk::SceneFlags)0;
        gClothScene = gPhysicsSDK->createScene(desc);
        if (gClothScene != nullptr)
            gClothScene->setGravity(m_Gravity);
    }
    return gClothScene;
}

rbk::Scene* PhysicsManager::GetExistingClothingScene()
{
    return gClothScene;
}

void PhysicsManager::UpdateCloths()
{
    TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // The first frame sets the starting value. After that each frame counts one hundredth: 0.02
    // followed by a frame of 0.03 gives 0.0201, so a single slow frame hardly shows.
    if (m_SmoothedClothDeltaTime == 0.0f)
        m_SmoothedClothDeltaTime = delta;
    else
        m_SmoothedClothDeltaTime = 0.01f * delta + 0.99f * m_SmoothedClothDeltaTime;
    if (gClothScene == nullptr)
        return;
    dynamic_array<SkinnedMeshRenderer*> skinned(kMemTempAlloc);
    SkinnedMeshRenderer::UpdateAllSkinnedMeshes(SkinnedMeshRenderer::kUpdateCloth, &skinned);
    // Remembered for FinishUpdatingCloths, which uploads them after the simulation.
    for (SkinnedMeshRenderer* renderer : skinned)
        m_ClothUploads.push_back(renderer);
    if (gClothScene->getNbCloths() != 0)
        SimulateClothingScene(*gClothScene);
    else
    {
        // The last cloth has gone, so the scene is dropped; GetClothingScene makes a new one when
        // needed.
        gClothScene->release();
        gClothScene = nullptr;
    }
}

void PhysicsManager::SimulateClothingScene(rbk::Scene& scene)
{
    TimeManager* time = GetTimeManagerPtr();
    const float delta = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // While the world is not playing or no time has passed, the step is skipped, but the buffers
    // are still read back below.
    if (IsWorldPlaying() && delta > 0.0f)
        SimulateScene(scene, delta, gClothCompletionTask);
    scene.fetchResults(true);
    std::vector<rbk::Cloth*> cloths(scene.getNbCloths());
    scene.getCloths(cloths.data(), uint32_t(cloths.size()), 0);
    for (rbk::Cloth* cloth : cloths)
        if (cloth->userData != nullptr)
            static_cast<Korva::Cloth*>(cloth->userData)->ReadBackSkinnedBuffers();
}

void PhysicsManager::FinishUpdatingCloths()
{
    // The jobs must be finished before their output is uploaded.
    if (m_ClothJobFence.HasGroup())
        CompleteFenceInternal(m_ClothJobFence);
    dynamic_array<SkinnedMeshRenderer*> uploads(kMemTempAlloc);
    for (Object* object : m_ClothUploads)
        uploads.push_back(static_cast<SkinnedMeshRenderer*>(object));
    if (!uploads.empty())
        SkinnedMeshRenderer::UploadCloths(uploads);
    m_ClothUploads.clear();
}

// Starts the next level with a fresh scene once the old one has been emptied. If rigid actors
// remain, for instance from objects that outlive the unloaded level, the scene is kept and only
// the trigger stays are forgotten.
void PhysicsManager::RecreateScene()
{
    if (gPhysicsSDK == nullptr || gScene == nullptr)
        return;
    m_TriggerStayStates.clear();
    gScene->fetchResults(true);
    if (gScene->getNbActors(rbk::eSELECT_RIGID_DYNAMIC | rbk::eSELECT_RIGID_STATIC) != 0)
        return;

    std::vector<Object*> materials;
    ReleaseAllMaterials(materials);
    // Detached first, so the teardown cannot report into this manager.
    gScene->setSimulationEventCallback(nullptr);
    CleanupDynamicsScene();
    gScene = CreateDynamicsScene(m_EnableAdaptiveForce);
    if (gScene == nullptr)
        return;
    // The controllers still refer to the old scene, so they are moved over before anything uses
    // them.
    CharacterController::UpdateControllerManager();
    gScene->setSimulationEventCallback(this);
    // Waking the materials recreates the kit objects released above; the manager's own wake-up
    // then restores gravity, the bounce threshold and the default material.
    for (Object* material : materials)
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
    AwakeFromLoad(kDefaultAwakeFromLoad);
}

void PhysicsManager::onConstraintBreak(rbk::ConstraintInfo* constraints, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const rbk::ConstraintInfo& info = constraints[i];
        // Only constraints that come from joints have a joint behind the external reference, so
        // other types must not be cast.
        if (info.type != rbk::eCONSTRAINT_EXT_JOINT || info.externalReference == nullptr)
            continue;
        Korva::Joint* joint = static_cast<Korva::Joint*>(static_cast<rbk::Joint*>(info.externalReference)->userData);
        // Kept as a reference by ID, because the joint may be destroyed before ProcessJointBreaks
        // gets to it.
        if (joint != nullptr)
            m_BrokenJoints.push_back(PPtr<Korva::Joint>(joint));
    }
}

void PhysicsManager::onWake(rbk::RigidActor**, uint32_t)
{
}

void PhysicsManager::onSleep(rbk::RigidActor**, uint32_t)
{
}

namespace
{
Object* ActorBody(const rbk::RigidActor* actor)
{
    // The void pointer is cast to the type that was stored, and only then converted to Object.
    // Casting straight to Object would be wrong if the base did not start at the same address.
    return actor != nullptr ? static_cast<Rigidbody*>(actor->userData) : nullptr;
}

Object* ShapeCollider(const rbk::Shape* shape)
{
    return shape != nullptr ? static_cast<Collider*>(shape->userData) : nullptr;
}

Vector3f ActorVelocity(const rbk::RigidActor* actor)
{
    // Only dynamic actors have a velocity; others count as standing still.
    if (actor == nullptr || actor->getType() != rbk::ActorType::eRIGID_DYNAMIC)
        return Vector3f::zero;
    return static_cast<const rbk::RigidDynamic*>(actor)->getLinearVelocity();
}
}

// Copies each pair into a record, since the kit's data is meant for the duration of the callback.
// Removed actors or shapes are skipped because their user data may point to destroyed objects.
void PhysicsManager::onContact(const rbk::ContactPairHeader& header, const rbk::ContactPair* pairs, uint32_t count)
{
    if ((header.flags & (rbk::eREMOVED_ACTOR_0 | rbk::eREMOVED_ACTOR_1)) != 0 || count == 0)
        return;
    for (uint32_t i = 0; i < count; ++i)
    {
        const rbk::ContactPair& pair = pairs[i];
        if ((pair.flags & (rbk::eREMOVED_SHAPE_0 | rbk::eREMOVED_SHAPE_1)) != 0)
            continue;
        m_RecordedContacts.emplace_back();
        Collision& collision = m_RecordedContacts.back();
        collision.events = pair.events;
        collision.swapped = 0;
        for (int side = 0; side < 2; ++side)
        {
            collision.rigidbody[side] = ActorBody(header.actors[side]);
            collision.collider[side] = ShapeCollider(pair.shapes[side]);
        }
        rbk::ContactPairPoint points[kMaxContactsPerPair];
        // At most 16 points are taken for one pair; further ones are not recorded. A pair without
        // contact data still produces a record, with an empty point list.
        const uint32_t pointCount = pair.contactPoints != nullptr ? pair.extractContacts(points, kMaxContactsPerPair)
                                                                  : 0;
        collision.contacts.reserve(pointCount);
        for (uint32_t p = 0; p < pointCount; ++p)
        {
            ContactPoint contact;
            contact.collider[0] = collision.collider[0];
            contact.collider[1] = collision.collider[1];
            contact.point = points[p].position;
            contact.normal = points[p].normal;
            collision.contacts.push_back(contact);
        }
        // Velocity of the first actor minus that of the second. For a body moving at 5 along x
        // against a static one it is 5 along x.
        collision.relativeVelocity = ActorVelocity(header.actors[0]) - ActorVelocity(header.actors[1]);
    }
}

void PhysicsManager::onTrigger(rbk::TriggerPair* pairs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const rbk::TriggerPair& pair = pairs[i];
        if ((pair.flags & (rbk::eREMOVED_SHAPE_TRIGGER | rbk::eREMOVED_SHAPE_OTHER)) != 0)
        {
            // A released shape ends its stays without an exit.
            m_TriggerStayStates.erase(std::make_pair((const void*)pair.triggerShape, (const void*)pair.otherShape));
            continue;
        }
        // Colliders are recorded instead of shapes, so that the processing can check whether each
        // collider still has a shape.
        RecordedTrigger trigger;
        trigger.status = (uint32_t)pair.status;
        trigger.trigger = pair.triggerShape != nullptr ? static_cast<Collider*>(pair.triggerShape->userData) : nullptr;
        trigger.other = pair.otherShape != nullptr ? static_cast<Collider*>(pair.otherShape->userData) : nullptr;
        m_RecordedTriggers.push_back(trigger);
    }
}

void PhysicsManager::ProcessRecordedReports()
{
    // Handlers may destroy objects only with a delay, so every pointer in the records stays valid until the end.
    SetDisableImmediateDestruction(true);
    // Enters come before stays, so a pair that starts touching receives its first stay in the same
    // step, while a pair that ends has already left the map.
    ProcessTriggerEnterExits();
    ProcessTriggerStays();
    ProcessContacts();
    ProcessJointBreaks();
    SetDisableImmediateDestruction(false);
}

void PhysicsManager::ProcessTriggerEnterExits()
{
    for (size_t i = 0; i < m_RecordedTriggers.size(); ++i)
    {
        // Copied, and the loop goes by index, so the record in use stays intact while handlers
        // run.
        const RecordedTrigger trigger = m_RecordedTriggers[i];
        // An earlier handler may have removed a shape, and then the event no longer has a valid
        // pair.
        if (trigger.trigger == nullptr || trigger.other == nullptr || trigger.trigger->GetShape() == nullptr ||
            trigger.other->GetShape() == nullptr)
            continue;
        const auto key = std::make_pair((const void*)trigger.trigger->GetShape(),
                                        (const void*)trigger.other->GetShape());
        const MessageIdentifier* message;
        if (trigger.status == rbk::eNOTIFY_TOUCH_LOST)
        {
            message = &kExitTrigger;
            // Erased before the message is sent, so no stay follows the exit.
            m_TriggerStayStates.erase(key);
        }
        else if (trigger.status == rbk::eNOTIFY_TOUCH_FOUND)
        {
            message = &kEnterTrigger;
            TriggerStayState& state = m_TriggerStayStates[key];
            state.trigger = trigger.trigger;
            state.other = trigger.other;
        }
        else
            continue;
        SendTriggerEvent(trigger.trigger, trigger.other, *message);
    }
    m_RecordedTriggers.clear();
}

void PhysicsManager::ProcessTriggerStays()
{
    for (auto it = m_TriggerStayStates.begin(); it != m_TriggerStayStates.end();)
    {
        const TriggerStayState state = it->second;
        // The pair is live only while both colliders still own the shapes it was keyed with. A
        // collider that has built a new shape no longer matches, and its old entry is removed
        // without a message.
        const bool live = state.trigger != nullptr && state.other != nullptr &&
                          state.trigger->GetShape() == it->first.first && state.other->GetShape() == it->first.second;
        if (!live)
        {
            it = m_TriggerStayStates.erase(it);
            continue;
        }
        // A handler may reach the map (a reset empties it): go on from the key, not the iterator.
        const auto key = it->first;
        SendTriggerEvent(state.trigger, state.other, kStayTrigger);
        // Finds the next key even if the handler removed this entry or emptied the map, and does
        // not visit the same pair twice.
        it = m_TriggerStayStates.upper_bound(key);
    }
}

void PhysicsManager::ProcessContacts()
{
    MessageData data;
    for (size_t i = 0; i < m_RecordedContacts.size(); ++i)
    {
        Collision& collision = m_RecordedContacts[i];
        // The message points at the record itself, which is discarded after the loop, so a handler
        // must copy what it wants to keep.
        data.SetPointer(&collision, kMessageCollision);
        auto deliver = [&](const MessageIdentifier& message) {
            for (int side = 0; side < 2; ++side)
            {
                // Tells the receiver which side it is on, so both targets can share one record.
                // The body is preferred as the target; a collider without one gets the message
                // itself.
                collision.swapped = (uint8_t)side;
                Object* target = collision.rigidbody[side] != nullptr ? collision.rigidbody[side]
                                                                      : collision.collider[side];
                if (target != nullptr)
                    static_cast<Korva::Component*>(target)->SendMessageAny(message, data);
            }
        };
        // The flags are tested one by one, so a record that carries several of them sends enter,
        // exit and stay in this order.
        if ((collision.events & rbk::eNOTIFY_TOUCH_FOUND) != 0)
            deliver(kEnterContact);
        if ((collision.events & rbk::eNOTIFY_TOUCH_LOST) != 0)
            deliver(kExitContact);
        if ((collision.events & rbk::eNOTIFY_TOUCH_PERSISTS) != 0)
            deliver(kStayContact);
    }
    m_RecordedContacts.clear();
}

void PhysicsManager::ProcessJointBreaks()
{
    for (const PPtr<Korva::Joint>& reference : m_BrokenJoints)
    {
        const int instanceID = reference.GetInstanceID();
        Korva::Joint* joint = dynamic_cast<Korva::Joint*>(Object::IDToPointer(instanceID));
        if (joint != nullptr && joint->GetGameObjectPtr() != nullptr && joint->GetGameObject().IsActive())
        {
            Vector3f force, torque;
            joint->GetCurrentForces(force, torque);
            MessageData data;
            // The message carries only the strength of the force, not its direction or the torque.
            data.SetFloat(Magnitude(force));
            joint->SendMessageAny(kJointBreak, data);
        }
        // Looked up again because the handler may have destroyed the joint; the old pointer must
        // not be used.
        joint = dynamic_cast<Korva::Joint*>(Object::IDToPointer(instanceID));
        if (joint != nullptr && joint->GetGameObjectPtr() != nullptr)
        {
            // Immediate destruction is allowed just for this joint and then blocked again for the
            // remaining reports.
            SetDisableImmediateDestruction(false);
            DestroyObjectHighLevel(joint, true);
            SetDisableImmediateDestruction(true);
        }
    }
    m_BrokenJoints.clear();
}

// Tells each side about the other's collider. With a trigger A without a body and a solid B on a
// child of a body, A's object and the body's object get one message each. If B is a trigger too,
// its own object is also told, and a body of A on another object adds a fourth message.
void PhysicsManager::SendTriggerEvent(Collider* a, Collider* b, const MessageIdentifier& message)
{
    // The targets are chosen before anything is sent: a handler may take a shape (and so its body) away.
    Rigidbody* bodyA = a->GetRigidbody();
    Rigidbody* bodyB = b->GetRigidbody();
    Korva::GameObject* objectA = a->GetGameObjectPtr();
    Korva::GameObject* objectB = b->GetGameObjectPtr();
    Korva::GameObject* bodyObjectA = bodyA != nullptr ? bodyA->GetGameObjectPtr() : nullptr;
    Korva::GameObject* bodyObjectB = bodyB != nullptr ? bodyB->GetGameObjectPtr() : nullptr;
    const bool bIsTrigger = b->GetIsTrigger();

    MessageData withB;
    withB.SetPointer(static_cast<Object*>(b), ClassID(Collider));
    MessageData withA;
    withA.SetPointer(static_cast<Object*>(a), ClassID(Collider));
    if (objectA != nullptr)
        objectA->SendMessageAny(message, withB);
    Korva::GameObject* targetB = bodyObjectB != nullptr ? bodyObjectB : objectB;
    if (targetB != nullptr)
        targetB->SendMessageAny(message, withA);
    // The inequality tests here and below keep an object that holds both the collider and the body
    // from receiving the message twice.
    if (bodyObjectB != nullptr && bodyObjectB != objectB && bIsTrigger && objectB != nullptr)
        objectB->SendMessageAny(message, withA);
    if (bodyObjectA != nullptr && bodyObjectA != objectA)
        bodyObjectA->SendMessageAny(message, withB);
}

// Runs before the exact shape test. It refuses the ignored actor, triggers when casts should not
// hit them, layers outside the mask, and colliders that ignore the querying one. What remains is
// returned as the kind chosen by the caller: a block for the closest hit, a touch for all hits.
rbk::QueryHitType CastFilter::preFilter(const rbk::FilterData& filterData, const rbk::Shape* shape,
                                        const rbk::RigidActor* actor, rbk::HitFlags&)
{
    if (m_IgnoreActor != nullptr && actor == m_IgnoreActor)
        return rbk::QueryHitType::eNONE;
    PhysicsManager* manager = GetPhysicsManagerPtr();
    if (manager != nullptr && !manager->GetRaycastsHitTriggers() && (shape->getFlags() & rbk::eTRIGGER_SHAPE) != 0)
        return rbk::QueryHitType::eNONE;
    const rbk::FilterData shapeData = shape->getQueryFilterData();
    const uint32_t layer = shapeData.word0 & 0xFF;
    // The range is checked first because a shift by 32 or more is undefined. A mask of 5 accepts
    // layers 0 and 2.
    if (layer > (uint32_t)kMaxQueryLayer || ((uint32_t)m_LayerMask & (1u << layer)) == 0)
        return rbk::QueryHitType::eNONE;
    // A query that carries no collider gives null here, and the ignore rule is then skipped.
    const Collider* queryCollider = Collider::WordsToPointer(filterData.word1, filterData.word3);
    const Collider* shapeCollider = Collider::WordsToPointer(shapeData.word1, shapeData.word3);
    if (queryCollider != nullptr && shapeCollider != nullptr && queryCollider->ShouldIgnoreCollision(*shapeCollider))
        return rbk::QueryHitType::eNONE;
    return m_Accepted;
}

// Decides what a suspension ray can stand on. It leaves out the wheel's own vehicle, triggers,
// ignored layers and colliders, and shapes with collisions disabled; the rest blocks the ray.
rbk::QueryHitType VehicleWheelRaycastPreFilter(const rbk::FilterData& wheelData, const rbk::FilterData& shapeData)
{
    // Zero means not stamped, so two unstamped sides do not count as the same vehicle.
    const uint32_t wheelStamp = VehicleStampOf(wheelData);
    if (wheelStamp != 0 && wheelStamp == VehicleStampOf(shapeData))
        return rbk::QueryHitType::eNONE;
    const Collider* shapeCollider = Collider::WordsToPointer(shapeData.word1, shapeData.word3);
    if (shapeCollider != nullptr && shapeCollider->SupportsTrigger() && shapeCollider->GetIsTrigger())
        return rbk::QueryHitType::eNONE;
    const int wheelLayer = (int)(wheelData.word0 & 0xFF);
    const int shapeLayer = (int)(shapeData.word0 & 0xFF);
    PhysicsManager* manager = GetPhysicsManagerPtr();
    // The layers are checked here because GetIgnoreCollision would log an error for each ray with
    // an invalid one.
    if (manager != nullptr && wheelLayer <= kMaxLayerIndex && shapeLayer <= kMaxLayerIndex &&
        manager->GetIgnoreCollision(wheelLayer, shapeLayer))
        return rbk::QueryHitType::eNONE;
    if (manager != nullptr && manager->GetIgnoreCollision(&wheelData, &shapeData))
        return rbk::QueryHitType::eNONE;
    const uint32_t noCollisions = (uint32_t)kShapeKindCollisionsDisabled;
    if ((wheelData.word2 & noCollisions) != 0 || (shapeData.word2 & noCollisions) != 0)
        return rbk::QueryHitType::eNONE;
    return rbk::QueryHitType::eBLOCK;
}

rbk::QueryHitType CastFilter::postFilter(const rbk::FilterData&, const rbk::RaycastHit& hit)
{
    // Drops hits at distance zero, such as a shape the ray starts in; the negated comparison drops
    // NaN as well.
    if (!(hit.distance > 0.0f))
        return rbk::QueryHitType::eNONE;
    return m_PostFilterKind;
}

namespace
{
float QueryDistance(float maxDistance)
{
    // An infinite distance is passed on as the largest finite float; other values go through as
    // they are.
    return maxDistance == std::numeric_limits<float>::infinity() ? std::numeric_limits<float>::max() : maxDistance;
}

// Hands each batch of touches over to the manager's result list.
class RaycastAllCallback : public rbk::RaycastCallback
{
public:
    RaycastAllCallback(rbk::RaycastHit* buffer, uint32_t size, dynamic_array<RaycastHit>& results)
        : rbk::RaycastCallback(buffer, size), m_Results(results)
    {
    }
    bool processTouches(const rbk::RaycastHit* hits, uint32_t count) override
    {
        // The kit reuses its buffer for the next batch, so the hits are converted and copied now.
        for (uint32_t i = 0; i < count; ++i)
        {
            RaycastHit hit;
            ConvertRaycastHit(hits[i], hit);
            m_Results.push_back(hit);
        }
        // True asks the kit for further batches, so the number of results is not limited by the
        // buffer's size.
        return true;
    }

private:
    dynamic_array<RaycastHit>& m_Results;
};
}

bool PhysicsManager::RaycastTest(const Ray& ray, float maxDistance, int layerMask)
{
    if (gScene == nullptr)
        return false;
    // No hit data is requested, and the any-hit flag ends the search at the first accepted shape,
    // since only the yes or no matters.
    rbk::RaycastBuffer hitCall;
    CastFilter filter(rbk::QueryHitType::eBLOCK, layerMask);
    gScene->raycast(ray.GetOrigin(), ray.GetDirection(), QueryDistance(maxDistance), hitCall, 0,
                    rbk::QueryFilterData(kRaycastTestFlags), &filter);
    return hitCall.hasBlock;
}

bool PhysicsManager::Raycast(const Ray& ray, float maxDistance, RaycastHit& hit, int layerMask)
{
    if (gScene == nullptr)
        return false;
    rbk::RaycastBuffer hitCall;
    CastFilter filter(rbk::QueryHitType::eBLOCK, layerMask);
    gScene->raycast(ray.GetOrigin(), ray.GetDirection(), QueryDistance(maxDistance), hitCall, kRaycastHitFlags,
                    rbk::QueryFilterData(kRaycastFlags), &filter);
    // The caller's hit is left untouched when nothing was found.
    if (!hitCall.hasBlock || hitCall.block.shape == nullptr)
        return false;
    ConvertRaycastHit(hitCall.block, hit);
    return true;
}

// Returns the manager's own list, which the next call overwrites; callers that keep the hits must
// copy them. They stand in the order the kit reported them and are not sorted by distance.
const dynamic_array<RaycastHit>& PhysicsManager::RaycastAll(const Ray& ray, float maxDistance, int layerMask)
{
    m_RaycastResults.clear();
    if (gScene == nullptr)
        return m_RaycastResults;
    RaycastAllCallback hitCall(m_QueryHits.data(), (uint32_t)m_QueryHits.size(), m_RaycastResults);
    CastFilter filter(rbk::QueryHitType::eTOUCH, layerMask);
    gScene->raycast(ray.GetOrigin(), ray.GetDirection(), QueryDistance(maxDistance), hitCall, kRaycastHitFlags,
                    rbk::QueryFilterData(kRaycastFlags), &filter);
    return m_RaycastResults;
}

// Builds a script array with one element per hit. An empty list gives an array of length zero,
// while null means that the script class or the array could not be obtained.
ScriptingArray* PhysicsManager::ConvertNativeRaycastHitsToManaged(const dynamic_array<RaycastHit>& hits)
{
    ScriptingClass* klass = GetCommonScriptingClasses().raycastHit;
    if (klass == nullptr)
    {
        ErrorString("ConvertNativeRaycastHitsToManaged: no RaycastHit script class");
        return nullptr;
    }
    ScriptingArray* array = scripting_array_new(klass, (int)sizeof(ScriptRaycastHit), hits.size());
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < hits.size(); ++i)
    {
        // The element size must equal the script side's struct size, since elements are addressed
        // and written directly through this layout.
        ScriptRaycastHit* element =
            static_cast<ScriptRaycastHit*>(scripting_array_element_ptr(array, i, (int)sizeof(ScriptRaycastHit)));
        const RaycastHit& hit = hits[i];
        element->m_Point = hit.m_Point;
        element->m_Normal = hit.m_Normal;
        element->m_FaceID = hit.m_FaceID;
        element->m_Distance = hit.m_Distance;
        element->m_UV = hit.m_UV;
        // Scripts cannot use the native pointer, so the collider is replaced by its script object.
        element->m_Collider = Scripting::ScriptingWrapperFor(hit.m_Collider);
    }
    return array;
}
