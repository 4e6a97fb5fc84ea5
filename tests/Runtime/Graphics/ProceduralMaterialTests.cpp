/*
 * Tests procedural materials and the system that links, generates and uploads their textures, with
 * a recording kit and a recording graphics device that count the work. Most tests run without a
 * worker thread and drive each stage by hand: a call queues a material, ProcessQueues links and
 * generates, and Update uploads the finished items. Tests with a worker use WaitFinished to let
 * the queues drain. The later tests check input values, waking, clones, reloading and the stored
 * form. The fixture owns the materials, textures and package, and TearDown destroys them in a
 * fixed order around the system.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/Graphics/SubstanceArchive.h"
#include "Runtime/Serialize/LoadProgress.h"
#include "Runtime/Serialize/TransferFunctions/RemapPPtrTransfer.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/Serialize/TypeTreeTestSupport.h"
#include "ProceduralTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// Makes a reference to an ID for which the test creates no object, to see how unresolved
// references are treated.
template<class T>
PPtr<T> Dangling(int instanceID)
{
    PPtr<T> reference;
    reference.SetInstanceID(instanceID);
    return reference;
}

// A material under the stored name of its class, for the readers' root.
struct StoredMaterial
{
    // Borrowed: the fixture keeps and destroys the material.
    ProceduralMaterial* material;
    static const char* GetTypeString() { return "ProceduralMaterial"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        material->Transfer(transfer);
    }
};

// Sets only the first scalar; type, flags, limits and the other components keep the defaults of
// SubstanceInput.
SubstanceInput MakeInput(const char* name, int internalType, float value = 0.0f)
{
    SubstanceInput input;
    input.name = name;
    input.internalType = internalType;
    input.value.scalar[0] = value;
    return input;
}

// Runs each test against a fresh system, kit and recording device. Materials and other objects are
// held in separate lists because TearDown has to destroy them at different moments.
class ProceduralMaterialTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        InitializeTestClasses();
        RegisterProceduralClasses();
    }
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        // Without a worker nothing leaves the loading or processing queue until the test calls
        // ProcessQueues, so counts can be checked between stages.
        StartSystem(false);
    }
    void TearDown() override
    {
        // Materials go first, while the system still exists to take them out of its queues. The
        // textures and package they refer to follow after the system, and the device goes last.
        // Null slots are materials already removed through Destroy.
        for (ProceduralMaterial* material : m_Materials)
            if (material != nullptr)
                DestroySingleObject(material);
        m_Materials.clear();
        SubstanceSystem::Destroy();
        for (Object* object : m_Objects)
            DestroySingleObject(object);
        m_Objects.clear();
        recordinggfx::Uninstall();
    }
    // Uploads of pixels to the texture's device texture.
    int Uploads(const ProceduralTexture* texture) const
    {
        // The comma ends the number, so that texture 1 does not also count the uploads of texture
        // 12. rfind with position 0 tests for a prefix.
        const std::string prefix = "UploadTexture2D(" + std::to_string(texture->GetTextureID()) + ",";
        int count = 0;
        for (const std::string& call : m_Device->Calls())
            count += call.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }
    void StartSystem(bool worker)
    {
        // The running system goes before its successor is made. Counts and queues start afresh,
        // and a pointer to the old system is dead afterwards.
        SubstanceSystem::Destroy();
        m_System = SubstanceSystem::Create(m_Kit, worker);
    }
    template<class T>
    T* MakeObject(const char* name)
    {
        // The object is built by hand, so the instance ID and Reset, which normal creation would
        // supply, have to follow before it is used.
        T* object = KORVA_NEW(T, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(object);
        object->Reset();
        object->SetName(name);
        m_Objects.push_back(object);
        return object;
    }
    ProceduralTexture* MakeTexture(int type, uint32_t storedUID)
    {
        ProceduralTexture* texture = MakeObject<ProceduralTexture>("output");
        texture->SetType(type);
        // The identifier is stored in the upper 32 bits: 102 becomes 102 << 32. The alpha source
        // test expects the plain 102 back.
        texture->SetSubstanceTextureUID((uint64_t)storedUID << 32);
        texture->SetFormat(kSubstanceOutputRAW);
        texture->FixNormalUsageAndFormatAtRuntime();
        return texture;
    }
    // A material of `textures` outputs with an input "level" (float) on a package; woken when asked.
    ProceduralMaterial* MakeMaterial(int textures = 2, int behavior = kSubstanceGenerate, uint32_t flags = 0,
                                     bool awake = true)
    {
        // One package serves all materials of a test; the first call makes it.
        if (m_Package == nullptr)
            m_Package = MakeObject<SubstanceArchive>("package");
        ProceduralMaterial* material = KORVA_NEW(ProceduralMaterial, kMemBaseObject)(kMemBaseObject,
                                                                                      kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(material);
        material->Reset();
        material->SetName("procedural");
        material->SetSubstancePackage(m_Package);
        // Types count from 1 and identifiers from 100, so the third output has type 3 and
        // identifier 102.
        for (int i = 0; i < textures; ++i)
            material->GetTextureReferences().push_back(MakeTexture(i + 1, 100 + i));
        material->GetSubstanceInputs().push_back(MakeInput("level", 0));
        material->SetLoadingBehavior(behavior);
        material->EnableFlag(flags);
        m_Materials.push_back(material);
        // AwakeFromLoad may queue the material at once, as it does for kSubstanceGenerate. The
        // other branch runs the dependency step alone, after which the pinged textures can be used
        // while the test decides what is queued.
        if (awake)
            material->AwakeFromLoad(kDefaultAwakeFromLoad);
        else
            material->AwakeDependencies(false);
        return material;
    }
    ProceduralMaterial* MakeLinked(int textures = 1)
    {
        // The material is created with a behaviour that does not generate on waking, then gets
        // linked data straight from the kit. Clearing the request flag makes sure that a later
        // generation comes from the test's own call.
        ProceduralMaterial* material = MakeMaterial(textures, kSubstanceDoNothing);
        RecordingSubstanceKit::LinkShared({ material });
        material->EnableFlag(kSubstanceGenerateRequested, false);
        return material;
    }
    void Destroy(ProceduralMaterial* material)
    {
        // The slot is set to null and not erased, so TearDown skips it and a loop over m_Materials
        // may call this safely for its current element.
        for (ProceduralMaterial*& held : m_Materials)
            if (held == material)
                held = nullptr;
        DestroySingleObject(material);
    }
    SubstanceSystem::Substance* FinishedItem(ProceduralMaterial* material)
    {
        // Builds what a finished generation would hand over: a 2 x 2 result of 4 bytes per pixel,
        // hence 16 bytes, for each texture. After PushIntegrated the item and its buffers belong
        // to the system.
        SubstanceSystem::Substance* item = KORVA_NEW(SubstanceSystem::Substance, kMemSubstance)();
        item->material = material;
        for (ProceduralTexture* texture : material->GetPingedTextures())
        {
            SubstanceTexture_ result;
            result.width = 2;
            result.height = 2;
            result.buffer = KORVA_MALLOC(kMemSubstance, 16);
            item->updatedTextures[texture] = result;
        }
        return item;
    }
    // Reads the value held by the material. The value a generation worked with is in
    // m_Kit.lastLevel, and the two can differ while an input is still waiting.
    static float Level(ProceduralMaterial* material) { return material->FindSubstanceInput("level")->value.scalar[0]; }

    RecordingSubstanceKit m_Kit;
    RecordingGfxDevice* m_Device = nullptr;
    SubstanceSystem* m_System = nullptr;
    // Also listed in m_Objects, which is where TearDown destroys it.
    SubstanceArchive* m_Package = nullptr;
    std::vector<ProceduralMaterial*> m_Materials;
    std::vector<Object*> m_Objects;
};

// ---------------------------------------------------------------------------------------------------------------
// The path of a material

TEST_F(ProceduralMaterialTest, WokenMaterialIsLinkedGeneratedAndUploadedOnce)
{
    ProceduralMaterial* material = MakeMaterial(2, kSubstanceGenerate);
    // Waking alone puts the material in the loading queue; no explicit request is involved, so the
    // request flag stays clear.
    EXPECT_EQ(m_System->GetLoadingCount(), 1u);
    EXPECT_FALSE(material->IsFlagSet(kSubstanceGenerateRequested));
    // One call both links and generates. The result then waits in the integration queue, because
    // uploading is left to Update.
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.links, 1);
    EXPECT_EQ(m_Kit.generations, 1);
    EXPECT_EQ(m_System->GetIntegrationCount(), 1u);
    m_System->Update(false);
    // The second round must find nothing to do: links, generations and uploads all stay at one.
    m_System->ProcessQueues();
    m_System->Update(false);
    EXPECT_EQ(m_Kit.links, 1);
    EXPECT_EQ(m_Kit.generations, 1);
    for (ProceduralTexture* texture : material->GetPingedTextures())
    {
        EXPECT_EQ(Uploads(texture), 1);
        EXPECT_EQ(texture->GetUploadState(), kProceduralTextureGenerated);
        EXPECT_EQ(texture->GetOwner(), material);
    }
}

TEST_F(ProceduralMaterialTest, WorkerThreadLinksAndGeneratesUntilWaitFinished)
{
    // The violation counter is static and outlives a system, so the test compares it with its
    // value at the start.
    const int violations = SubstanceSystem::GetLockOrderViolations();
    // The worker system has to replace the one from SetUp before the material is made, since
    // waking queues it in the current system.
    StartSystem(true);
    ProceduralMaterial* material = MakeMaterial(2, kSubstanceGenerate);
    // No Update is called here: WaitFinished itself must integrate the results, or the uploads
    // counted below would be missing.
    m_System->WaitFinished(nullptr);
    EXPECT_TRUE(m_System->AreIntegratingQueuesEmpty());
    EXPECT_EQ(m_Kit.links, 1);
    EXPECT_EQ(m_Kit.generations, 1);
    for (ProceduralTexture* texture : material->GetPingedTextures())
        EXPECT_EQ(Uploads(texture), 1);
    EXPECT_EQ(SubstanceSystem::GetLockOrderViolations(), violations);
}

TEST_F(ProceduralMaterialTest, AnimatedMaterialRegeneratesAtItsStepsOnly)
{
    ProceduralMaterial* material = MakeLinked(1);
    material->GetSubstanceInputs().push_back(MakeInput("$time", 0));
    struct Step
    {
        float time;
        int generations;
    };
    // Rate 42 ms: a step at 0, none 40 ms later, one 50 ms later, one when time goes back.
    const Step steps[] = { { 0.0f, 1 }, { 0.04f, 1 }, { 0.05f, 2 }, { 0.01f, 3 }, { 0.03f, 3 } };
    for (const Step& step : steps)
    {
        material->UpdateAnimation(step.time);
        m_System->ProcessQueues();
        m_System->Update(false);
        EXPECT_EQ(m_Kit.generations, step.generations) << "t = " << step.time;
    }
    // The input keeps the time of the last step, 0.01, not the 0.03 of the last call.
    EXPECT_FLOAT_EQ(material->FindSubstanceInput("$time")->value.scalar[0], 0.01f);

    // A rate of 0 turns stepping off, even for a jump to 5 seconds.
    material->SetAnimationUpdateRate(0);
    material->UpdateAnimation(5.0f);
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.generations, 3);
}

// ---------------------------------------------------------------------------------------------------------------
// Update

TEST_F(ProceduralMaterialTest, UpdateUploadsBudgetPlusOneItemsPerCall)
{
    ProceduralMaterial* material = MakeLinked(1);
    // The same material may wait many times in the integration queue; its items are not merged.
    for (int i = 0; i < 45; ++i)
        m_System->PushIntegrated(FinishedItem(material));
    ProceduralTexture* texture = material->GetPingedTextures()[0];
    m_System->Update(false);
    // The first call takes 41 of the 45 items and leaves 4, which the second call finishes. The
    // remainder must be delayed, not dropped.
    EXPECT_EQ(Uploads(texture), 41);
    EXPECT_EQ(m_System->GetIntegrationCount(), 4u);
    m_System->Update(false);
    EXPECT_EQ(Uploads(texture), 45);
    EXPECT_EQ(m_System->GetIntegrationCount(), 0u);
}

TEST_F(ProceduralMaterialTest, UpdateOrdersUploadsByTextureAndFreesTheBuffers)
{
    ProceduralMaterial* material = MakeLinked(3);
    // One item carries results for three textures, and each has to be uploaded exactly once.
    m_System->PushIntegrated(FinishedItem(material));
    m_System->Update(false);
    for (ProceduralTexture* texture : material->GetPingedTextures())
        EXPECT_EQ(Uploads(texture), 1);
    // Buffers not freed here show up in the leak checker.
}

TEST_F(ProceduralMaterialTest, StoppingDropsQueuedGenerationsAndSkipsAnimation)
{
    ProceduralMaterial* animated = MakeLinked(1);
    // The start value of -1 is one that a step would overwrite, so a skipped animation can be told
    // from a step at time 0.
    animated->GetSubstanceInputs().push_back(MakeInput("$time", 0, -1.0f));
    animated->EnableFlag(kSubstanceAnimated);
    // The animated flag was set by hand after waking, so the system is also told by hand to take
    // the material into its animation.
    m_System->NotifySubstanceCreation(animated);
    ProceduralMaterial* a = MakeLinked(1);
    ProceduralMaterial* b = MakeLinked(1);
    m_System->QueueSubstance(a);
    m_System->QueueSubstance(b);
    EXPECT_EQ(m_System->GetProcessingCount(), 2u);
    // Stopping empties the processing queue without generating and leaves the animated material
    // alone, so its time is still -1 below.
    m_System->Update(true);
    EXPECT_EQ(m_System->GetProcessingCount(), 0u);
    EXPECT_EQ(animated->FindSubstanceInput("$time")->value.scalar[0], -1.0f);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);

    // Not stopping, the animated material steps (the time is 0 without a time manager).
    m_System->Update(false);
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.generationsOf[animated], 1);
}

TEST_F(ProceduralMaterialTest, UpdateDiscardsInputsQueuedWithoutAGeneration)
{
    ProceduralMaterial* material = MakeLinked(1);
    // The material is linked, so the value is parked as a pending input instead of being written
    // into it.
    material->SetSubstanceVector("level", Vector4f(0.5f, 0, 0, 0));
    EXPECT_EQ(m_System->GetPendingCount(), 1u);
    // No generation was queued to carry the input, so Update throws it away. The generation queued
    // afterwards therefore sees 0 and not 0.5.
    m_System->Update(false);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);
    m_System->QueueSubstance(material);
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.lastLevel[material], 0.0f);
    EXPECT_EQ(Level(material), 0.0f);
}

TEST_F(ProceduralMaterialTest, BurstOfUpdatesWakesTheSleepingWorkerOnce)
{
    MakeMaterial(1, kSubstanceGenerate);
    // Five updates with work waiting may wake the worker only once: the flag is still raised after
    // the first, and no thread runs here that could lower it.
    for (int i = 0; i < 5; ++i)
        m_System->Update(false);
    EXPECT_EQ(m_System->GetWakeCount(), 1);
    EXPECT_EQ(m_System->GetWakeFlag(), 1);
}

TEST_F(ProceduralMaterialTest, UpdateWithNothingQueuedDoesNotWake)
{
    m_System->Update(false);
    EXPECT_EQ(m_System->GetWakeCount(), 0);
}

// ---------------------------------------------------------------------------------------------------------------
// Queues

TEST_F(ProceduralMaterialTest, QueueSubstanceCases)
{
    // A case gives the state of the material and the expected queue sizes. Linked materials go to
    // processing and unlinked ones to loading, while broken ones are refused. Behaviours 0 and 5
    // do not generate on loading by themselves, so the request has to be remembered in a flag;
    // behaviour 1 needs none.
    struct Case
    {
        const char* name;
        bool linked;
        int behavior;
        bool broken;
        size_t processing;
        size_t loading;
        bool requested;
    };
    const Case cases[] = {
        { "linked", true, kSubstanceGenerate, false, 1, 0, false },
        { "broken", true, kSubstanceGenerate, true, 0, 0, false },
        { "unlinked, behaviour 0", false, kSubstanceDoNothing, false, 0, 1, true },
        { "unlinked, behaviour 5", false, kSubstanceDoNothingAndCache, false, 0, 1, true },
        { "unlinked, behaviour 1", false, kSubstanceGenerate, false, 0, 1, false },
        { "unlinked broken", false, kSubstanceDoNothing, true, 0, 0, false },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        StartSystem(false);
        // The material is not fully woken, so that only QueueSubstance can fill the queues. With
        // behaviour 1, waking would already have put it in the loading queue.
        ProceduralMaterial* material = MakeMaterial(1, c.behavior, 0, false);
        if (c.linked)
            RecordingSubstanceKit::LinkShared({ material });
        material->EnableFlag(kSubstanceBroken, c.broken);
        m_System->QueueSubstance(material);
        // The repeated call must not add a duplicate; the expected counts are 0 or 1.
        m_System->QueueSubstance(material);
        EXPECT_EQ(m_System->GetProcessingCount(), c.processing);
        EXPECT_EQ(m_System->GetLoadingCount(), c.loading);
        EXPECT_EQ(material->IsFlagSet(kSubstanceGenerateRequested), c.requested);
        // Destroyed inside the loop, while the system whose queues hold it is still running; the
        // next round replaces that system.
        Destroy(material);
    }
}

TEST_F(ProceduralMaterialTest, PendingItemMovesToProcessingWithItsInputs)
{
    ProceduralMaterial* material = MakeLinked(1);
    material->SetSubstanceVector("level", Vector4f(0.7f, 0, 0, 0));
    // The second value overwrites the first in the same pending item, so one item waits and 0.25
    // wins over 0.7.
    material->SetSubstanceVector("level", Vector4f(0.25f, 0, 0, 0));
    EXPECT_EQ(m_System->GetPendingCount(), 1u);
    // Until a generation takes the input, the material itself still shows the old value.
    EXPECT_EQ(Level(material), 0.0f);
    m_System->QueueSubstance(material);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);
    EXPECT_EQ(m_System->GetProcessingCount(), 1u);
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.lastLevel[material], 0.25f);
}

TEST_F(ProceduralMaterialTest, QueueLoadingAppliesPendingInputs)
{
    ProceduralMaterial* material = MakeLinked(1);
    material->GetSubstanceInputs().push_back(MakeInput("alpha", 0));
    material->SetSubstanceVector("level", Vector4f(0.5f, 0, 0, 0));
    material->SetSubstanceVector("alpha", Vector4f(0.75f, 0, 0, 0));
    // Clean takes the linked data away while both inputs are still pending. The material must now
    // be linked again, which is what QueueLoading is for.
    material->Clean();
    m_System->QueueLoading(material);
    m_System->QueueLoading(material);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);
    EXPECT_EQ(m_System->GetLoadingCount(), 1u);
    // The pending values are written into the material as it enters the loading queue, so the
    // coming link starts from them and nothing is left pending.
    EXPECT_EQ(Level(material), 0.5f);
    EXPECT_EQ(material->FindSubstanceInput("alpha")->value.scalar[0], 0.75f);
}

TEST_F(ProceduralMaterialTest, QueueInputSteps)
{
    SubstanceValue value;
    value.scalar[0] = 0.5f;

    ProceduralMaterial* broken = MakeLinked(1);
    broken->EnableFlag(kSubstanceBroken);
    // A broken material drops the input altogether: neither its value nor the pending queue
    // changes.
    m_System->QueueInput(broken, "level", value);
    EXPECT_EQ(Level(broken), 0.0f);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);

    ProceduralMaterial* unlinked = MakeMaterial(1, kSubstanceDoNothing);
    // Without linked data no generation can be using the inputs, so the value is written directly.
    m_System->QueueInput(unlinked, "level", value);
    EXPECT_EQ(Level(unlinked), 0.5f);

    ProceduralMaterial* processing = MakeLinked(1);
    m_System->QueueSubstance(processing);
    // An item already waits in the processing queue, so the value joins that item. The material
    // still shows 0 and no pending item appears; the kit sees 0.5 at the end.
    m_System->QueueInput(processing, "level", value);
    EXPECT_EQ(Level(processing), 0.0f);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);

    ProceduralMaterial* pending = MakeLinked(1);
    m_System->QueueInput(pending, "level", value);
    value.scalar[0] = 0.25f;
    // A second value for a pending material replaces the first, so one item remains and its
    // generation runs with 0.25.
    m_System->QueueInput(pending, "level", value);
    EXPECT_EQ(m_System->GetPendingCount(), 1u);
    EXPECT_EQ(Level(pending), 0.0f);

    // Linked while waiting in the loading queue: applied at once.
    ProceduralMaterial* loading = MakeMaterial(1, kSubstanceDoNothing);
    m_System->QueueLoading(loading);
    RecordingSubstanceKit::LinkShared({ loading });
    m_System->QueueInput(loading, "level", value);
    EXPECT_EQ(Level(loading), 0.25f);
    // This one item is still that of the material called pending; the loading material added none.
    EXPECT_EQ(m_System->GetPendingCount(), 1u);

    m_System->QueueSubstance(pending);
    m_System->ProcessQueues();
    EXPECT_EQ(m_Kit.lastLevel[processing], 0.5f);
    EXPECT_EQ(m_Kit.lastLevel[pending], 0.25f);
}

TEST_F(ProceduralMaterialTest, IntegratingQueuesJudgeTheCurrentLoadGenerationOnly)
{
    enum Queue
    {
        kLoading,
        kPending,
        kProcessing,
        kIntegration
    };
    for (int queue = kLoading; queue <= kIntegration; ++queue)
    {
        for (bool current : { false, true })
        {
            // The trace number names the combination: 5 is queue 2, processing, with a material of
            // the current load generation.
            SCOPED_TRACE(queue * 2 + current);
            StartSystem(false);
            // The material belongs to the load generation in which it is created. Raising the
            // counter before creation makes it current, raising it afterwards makes it older, and
            // waits disregard older materials.
            if (current)
                m_System->IncrementLoadCounter();
            ProceduralMaterial* material = MakeMaterial(1, kSubstanceDoNothing);
            if (!current)
                m_System->IncrementLoadCounter();
            EXPECT_TRUE(m_System->AreIntegratingQueuesEmpty());
            // Pending, processing and integration need linked data. The loading case must stay
            // unlinked to be in that queue.
            if (queue != kLoading)
                RecordingSubstanceKit::LinkShared({ material });
            SubstanceValue value;
            value.scalar[0] = 1.0f;
            switch (queue)
            {
            case kLoading: m_System->QueueLoading(material); break;
            case kPending: m_System->QueueInput(material, "level", value); break;
            case kProcessing: m_System->QueueSubstance(material); break;
            case kIntegration: m_System->PushIntegrated(FinishedItem(material)); break;
            }
            // Queued work is seen only for a material of the current generation; the same item of
            // an older one leaves the answer at empty.
            EXPECT_EQ(m_System->AreIntegratingQueuesEmpty(), !current);
            Destroy(material);
            // Destruction has to withdraw the item from whichever queue holds it, including a
            // finished item with its buffer.
            EXPECT_TRUE(m_System->AreIntegratingQueuesEmpty());
        }
    }
}

TEST_F(ProceduralMaterialTest, WaitFinishedCountsMaterialsLeavingTheLoadingQueue)
{
    StartSystem(true);
    // Materials made from here on count as current, so WaitFinished has to wait for them.
    m_System->IncrementLoadCounter();
    for (int i = 0; i < 3; ++i)
        MakeMaterial(1, kSubstanceGenerate);
    float value = -1.0f;
    LoadProgress progress;
    progress.progress = &value;
    progress.maxProgress = 0.5f;
    progress.totalItems = 1.0f;
    m_System->WaitFinished(&progress);
    EXPECT_TRUE(m_System->AreIntegratingQueuesEmpty());
    // The total started at 1 and grows by the three queued materials to 4. Three are done, so the
    // reported value is 3 / 4 of the maximum 0.5, which is 0.375.
    EXPECT_EQ(progress.totalItems, 4.0f);
    EXPECT_EQ(progress.itemsDone, 3.0f);
    EXPECT_FLOAT_EQ(value, 3.0f * 0.5f / 4.0f);

    // Capped at the total.
    progress.totalItems = 0.0f;
    progress.itemsDone = 0.0f;
    MakeMaterial(1, kSubstanceGenerate);
    // The total now starts at 0, where counting could carry itemsDone past it. The generation
    // count of 4 is the three from before plus this one.
    m_System->WaitFinished(&progress);
    EXPECT_LE(progress.itemsDone, progress.totalItems);
    EXPECT_EQ(m_Kit.generations, 4);
}

// ---------------------------------------------------------------------------------------------------------------
// Destruction

TEST_F(ProceduralMaterialTest, SecondDestructionNotificationDoesNothing)
{
    ProceduralMaterial* material = MakeLinked(1);
    m_System->QueueSubstance(material);
    // The notification withdraws the queued item and marks the material, so that a later one can
    // be recognised.
    m_System->NotifySubstanceDestruction(material);
    EXPECT_TRUE(material->IsFlagSet(kSubstanceDestructionNotified));
    EXPECT_EQ(m_System->GetProcessingCount(), 0u);
    m_System->QueueSubstance(material);
    // The material was queued again on purpose: the second notification returns early and leaves
    // that item in place.
    m_System->NotifySubstanceDestruction(material);
    EXPECT_EQ(m_System->GetProcessingCount(), 1u);
    // The mark also keeps the real destruction from withdrawing the item, so the queue is emptied
    // here before TearDown destroys the material.
    m_System->Update(true);
}

TEST_F(ProceduralMaterialTest, DestructionWithdrawsFromEveryQueueAndFreesFinishedBuffers)
{
    ProceduralMaterial* loading = MakeMaterial(1, kSubstanceGenerate);
    ProceduralMaterial* finished = MakeLinked(2);
    ProceduralMaterial* animated = MakeLinked(1);
    animated->EnableFlag(kSubstanceAnimated);
    m_System->NotifySubstanceCreation(animated);
    // This material sits in two queues at once, as a finished item and as a new request, and has
    // to vanish from both.
    m_System->PushIntegrated(FinishedItem(finished));
    m_System->QueueSubstance(finished);
    ProceduralMaterial* pending = MakeLinked(1);
    pending->SetSubstanceVector("level", Vector4f(1, 0, 0, 0));
    // The texture belongs to the fixture and outlives its material, so its uploads can still be
    // counted at the end.
    ProceduralTexture* texture = finished->GetPingedTextures()[0];
    Destroy(pending);
    EXPECT_EQ(m_System->GetPendingCount(), 0u);
    Destroy(loading);
    Destroy(finished);
    Destroy(animated);
    EXPECT_EQ(m_System->GetLoadingCount(), 0u);
    EXPECT_EQ(m_System->GetProcessingCount(), 0u);
    EXPECT_EQ(m_System->GetIntegrationCount(), 0u);
    m_System->Update(false);
    EXPECT_EQ(Uploads(texture), 0);
    // The three linked materials each release their data. The one still in the loading queue was
    // never linked and releases nothing.
    EXPECT_EQ(m_Kit.releases, 3);
}

TEST_F(ProceduralMaterialTest, DestructionWaitsForAGenerationSharingItsLinkedData)
{
    StartSystem(true);
    ProceduralMaterial* running = MakeMaterial(1, kSubstanceDoNothing);
    ProceduralMaterial* sharing = MakeMaterial(1, kSubstanceDoNothing);
    // Both materials hold the same linked data, so destroying one touches data that a generation
    // for the other may be using.
    RecordingSubstanceKit::LinkShared({ running, sharing });
    m_Kit.holdGeneration = true;
    m_System->QueueSubstance(running);
    m_System->Update(false);
    // Waits until the worker is really inside the generation; destroying earlier might find
    // nothing to wait for.
    while (!m_Kit.generating.load())
        Thread::Sleep(0.0005);
    // A generation that is running still counts as unfinished work.
    EXPECT_FALSE(m_System->AreIntegratingQueuesEmpty());

    const auto start = std::chrono::steady_clock::now();
    // Another thread has to end the hold, because the main thread is expected to block inside
    // Destroy. Without it the two would wait for each other for ever.
    std::thread release([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_Kit.holdGeneration = false;
    });
    Destroy(sharing);
    const auto waited = std::chrono::steady_clock::now() - start;
    release.join();
    // The release comes at least 5 ms after the start was taken, so a Destroy that waited took
    // about that long; 4 ms leaves a margin.
    EXPECT_GE(waited, std::chrono::milliseconds(4));
    EXPECT_EQ(m_Kit.generations, 1);
    m_System->WaitFinished(nullptr);
    EXPECT_EQ(Uploads(running->GetPingedTextures()[0]), 1);
}

// The worker links, generates and fills the integration queue while the main thread queues, changes inputs and
// destroys materials.
TEST_F(ProceduralMaterialTest, StressQueueChangeAndDestroyWhileTheWorkerRuns)
{
    // Read before the run, because the counter is static and may carry violations from other
    // tests.
    const int violations = SubstanceSystem::GetLockOrderViolations();
    StartSystem(true);
    const int kCount = 20;
    std::vector<ProceduralMaterial*> materials;
    for (int i = 0; i < kCount; ++i)
        materials.push_back(MakeMaterial(2, kSubstanceGenerate));
    std::vector<float> lastValue(kCount, 0.0f);
    std::vector<bool> alive(kCount, true);
    std::map<ProceduralTexture*, int> uploadsAtDeath;
    // The fixed seed gives the same sequence of picks on each run, though the timing against the
    // worker still varies.
    std::mt19937 random(7);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Ends after 400 rounds or 5 seconds, whichever comes first, so a slow machine or a sanitizer
    // build does not run on.
    for (int round = 0; round < 400 && std::chrono::steady_clock::now() < deadline; ++round)
    {
        const int i = (int)(random() % kCount);
        if (!alive[i])
            continue;
        // Rounds 36, 73 and so on up to 369 destroy a material, at most ten of the twenty, so some
        // are left to check.
        if (round % 37 == 36)
        {
            // The counts are taken just before the destruction. Textures outlive their material,
            // so an upload from a withdrawn item would raise the count and show at the end.
            for (ProceduralTexture* texture : materials[i]->GetPingedTextures())
                uploadsAtDeath[texture] = Uploads(texture);
            Destroy(materials[i]);
            alive[i] = false;
            continue;
        }
        // The round number is different each time, so a stale value cannot pass for the latest
        // one.
        lastValue[i] = (float)round;
        materials[i]->SetSubstanceVector("level", Vector4f(lastValue[i], 0, 0, 0));
        // Queues the generation that carries the pending input. Without it the Update below would
        // discard the value just set.
        materials[i]->RebuildTextures();
        m_System->Update(false);
    }
    m_System->WaitFinished(nullptr);
    for (int i = 0; i < kCount; ++i)
    {
        if (!alive[i])
            continue;
        // The last value must have reached both the material and its last generation; an input
        // lost between the queues would show in one of the two.
        EXPECT_EQ(Level(materials[i]), lastValue[i]) << i;
        // The kit writes its records on the worker thread, so the map is read under the kit's own
        // lock.
        std::lock_guard<std::mutex> lock(m_Kit.recordMutex);
        EXPECT_EQ(m_Kit.lastLevel[materials[i]], lastValue[i]) << i;
    }
    for (const auto& entry : uploadsAtDeath)
        EXPECT_EQ(Uploads(entry.first), entry.second);
    EXPECT_EQ(SubstanceSystem::GetLockOrderViolations(), violations);
}

TEST(SubstanceLockOrderTest, NestingAgainstTheRanksIsCounted)
{
#ifdef NDEBUG
    GTEST_SKIP() << "the order is checked in debug builds";
#endif
#ifdef __SANITIZE_THREAD__
    GTEST_SKIP() << "the wrong order taken on purpose is the thread sanitizer's lock-order report";
#endif
    // The locks are given ranks as arguments, so two local mutexes are enough to test the
    // counting, apart from any running system.
    Mutex pendingMutex, processingMutex;
    const int before = SubstanceSystem::GetLockOrderViolations();
    {
        SubstanceSystem::Lock pending(pendingMutex, SubstanceSystem::kRankPendingInputs);
        SubstanceSystem::Lock processing(processingMutex, SubstanceSystem::kRankProcessingQueue);
        // The permitted order is pending inputs, then processing queue. Taking the pending mutex
        // again on the same thread is re-entry, not a new step in the order, and must not be
        // counted.
        SubstanceSystem::Lock again(pendingMutex, SubstanceSystem::kRankPendingInputs);
    }
    EXPECT_EQ(SubstanceSystem::GetLockOrderViolations(), before);
    {
        SubstanceSystem::Lock processing(processingMutex, SubstanceSystem::kRankProcessingQueue);
        // The reverse nesting is reported exactly once. Both blocks end before the counter is
        // read, so the locks are released by then.
        SubstanceSystem::Lock pending(pendingMutex, SubstanceSystem::kRankPendingInputs);
    }
    EXPECT_EQ(SubstanceSystem::GetLockOrderViolations(), before + 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Inputs

TEST_F(ProceduralMaterialTest, InputValuesAreRoundedClampedAndChecked)
{
    // A case gives the input's declaration, the value passed in and the value expected in the
    // material. Integers are rounded before they are clamped: 2.6 becomes 3 and then 2. Rounding
    // acts like floor(x + 0.5), so 2.5 gives 3 and -1.6 gives -2. The case -2 catches plain
    // truncation, since -1.5 would be cut to -1.
    struct Case
    {
        const char* name;
        int type;
        int internalType;
        bool clamp;
        float minimum, maximum;
        float given, stored;
    };
    const Case cases[] = {
        { "clamped integer above", 0, kSubstanceInternalInteger, true, 0, 2, 2.6f, 2.0f },
        { "clamped integer below", 0, kSubstanceInternalInteger, true, 0, 2, -1.0f, 0.0f },
        { "clamped integer rounds", 0, kSubstanceInternalInteger, true, 0, 2, 1.5f, 2.0f },
        { "integer rounds half up", 0, kSubstanceInternalInteger, false, 0, 0, 2.5f, 3.0f },
        { "negative integer stays", 0, kSubstanceInternalInteger, false, 0, 0, -2.0f, -2.0f },
        { "negative integer rounds down", 0, kSubstanceInternalInteger, false, 0, 0, -1.6f, -2.0f },
        { "integer vector", 0, kSubstanceInternalInteger2, false, 0, 0, 0.4f, 0.0f },
        { "clamped float above", 0, 0, true, 0.0f, 1.0f, 1.5f, 1.0f },
        { "clamped float below", 0, 0, true, 0.25f, 1.0f, 0.0f, 0.25f },
        { "float unclamped", 0, 0, false, 0.0f, 1.0f, 1.5f, 1.5f },
    };
    ProceduralMaterial* material = MakeMaterial(1, kSubstanceDoNothing);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        SubstanceInput& input = *material->FindSubstanceInput("level");
        input.type = c.type;
        input.internalType = c.internalType;
        input.flags = c.clamp ? kSubstanceInputClamp : 0;
        input.minimum = c.minimum;
        input.maximum = c.maximum;
        // 99 matches none of the stored results, so every case is a real change. An equal value
        // would be skipped and the changed flag would not be set.
        input.value.scalar[0] = 99.0f;
        SubstanceValue value;
        value.scalar[0] = c.given;
        // The callback writes into the material directly, without passing through the system's
        // queues, so the result can be read at once.
        material->Callback_SetSubstanceInput("level", value);
        EXPECT_EQ(Level(material), c.stored);
        EXPECT_TRUE(material->FindSubstanceInput("level")->IsFlagSet(kSubstanceInputChanged));
    }
}

TEST_F(ProceduralMaterialTest, EnumerationsTexturesAndUnchangedValues)
{
    ProceduralMaterial* material = MakeMaterial(1, kSubstanceCache);
    // The reference stays valid because this test adds no further input to the material's list.
    SubstanceInput& input = *material->FindSubstanceInput("level");
    input.type = kSubstanceInputTypeEnum;
    input.internalType = kSubstanceInternalInteger;
    SubstanceEnumItem first, second;
    first.value = 3;
    second.value = 5;
    input.enumValues = { first, second };
    SubstanceValue value;
    // 4 is not among the values 3 and 5, so the first item, 3, is stored; 5 matches an item and is
    // kept.
    value.scalar[0] = 4.0f;
    material->Callback_SetSubstanceInput("level", value);
    EXPECT_EQ(Level(material), 3.0f);
    value.scalar[0] = 5.0f;
    material->Callback_SetSubstanceInput("level", value);
    EXPECT_EQ(Level(material), 5.0f);
    EXPECT_TRUE(material->IsFlagSet(kSubstanceInputChangedAtRuntime));

    // Equal scalars change nothing.
    material->EnableFlag(kSubstanceInputChangedAtRuntime, false);
    // Both marks are cleared first, so that they can only be set again by the next call, which
    // passes the same 5.
    material->FindSubstanceInput("level")->flags = 0;
    material->Callback_SetSubstanceInput("level", value);
    EXPECT_FALSE(material->FindSubstanceInput("level")->IsFlagSet(kSubstanceInputChanged));
    EXPECT_FALSE(material->IsFlagSet(kSubstanceInputChangedAtRuntime));

    // A texture input always changes; behaviour 1 leaves the material's run-time bit alone.
    for (int behavior : { kSubstanceGenerate, kSubstanceDoNothingAndCache })
    {
        ProceduralMaterial* textured = MakeMaterial(1, behavior, 0, false);
        SubstanceInput image = MakeInput("image", kSubstanceInternalImage);
        image.type = kSubstanceInputTypeTexture;
        textured->GetSubstanceInputs().push_back(image);
        SubstanceValue none;
        textured->Callback_SetSubstanceInput("image", none);
        EXPECT_TRUE(textured->FindSubstanceInput("image")->IsFlagSet(kSubstanceInputChanged));
        // Of the two behaviours only the caching one sets the run-time bit, as kSubstanceCache did
        // above.
        EXPECT_EQ(textured->IsFlagSet(kSubstanceInputChangedAtRuntime), behavior == kSubstanceDoNothingAndCache);
    }

    // An unknown name is ignored.
    material->Callback_SetSubstanceInput("missing", value);
}

TEST_F(ProceduralMaterialTest, OutputSizeChangeOnAConstantLinkRelinksTheMaterialAlone)
{
    ProceduralMaterial* material = MakeLinked(1);
    material->GetSubstanceInputs().push_back(MakeInput("$outputsize", kSubstanceInternalInteger2));
    material->EnableFlag(kSubstanceConstOutputSize);
    // Kept only to make sure the material is linked at the start; the record is released by the
    // change below and must not be used after it.
    SubstanceLinkedData* before = material->GetSubstanceData();
    ASSERT_NE(before, nullptr);
    SubstanceValue value;
    value.scalar[0] = 8;
    value.scalar[1] = 8;
    material->Callback_SetSubstanceInput("$outputsize", value);
    // The link had the output size built in as a constant, so a new size cannot simply be passed
    // to it: the old data is released and the material is linked again within the call, without
    // ProcessQueues.
    EXPECT_FALSE(material->IsFlagSet(kSubstanceConstOutputSize));
    EXPECT_EQ(m_Kit.releases, 1);
    EXPECT_EQ(m_Kit.linkCalls, 1);
    EXPECT_NE(material->GetSubstanceData(), nullptr);
    // The new link knows none of the earlier values, so the other inputs are marked to be applied
    // again too.
    EXPECT_TRUE(material->FindSubstanceInput("level")->IsFlagSet(kSubstanceInputToApply));
}

TEST_F(ProceduralMaterialTest, CleanDropsOneHoldAndTheLastFreesTheRecord)
{
    ProceduralMaterial* a = MakeMaterial(1, kSubstanceDoNothing);
    ProceduralMaterial* b = MakeMaterial(1, kSubstanceDoNothing);
    RecordingSubstanceKit::LinkShared({ a, b });
    a->Clean();
    EXPECT_EQ(a->GetSubstanceHandle(), nullptr);
    // The shared record starts with two holds. The first Clean lowers the count to one and
    // releases nothing; the second reaches zero and frees it.
    EXPECT_EQ(b->GetSubstanceData()->refCount, 1);
    EXPECT_EQ(m_Kit.releases, 0);
    b->Clean();
    EXPECT_EQ(m_Kit.releases, 1);
}

// ---------------------------------------------------------------------------------------------------------------
// Dependencies, clones and reloading

TEST_F(ProceduralMaterialTest, AwakeDependenciesMarksIncompleteMaterialsBroken)
{
    ProceduralMaterial* noTextures = MakeMaterial(0, kSubstanceDoNothing);
    EXPECT_TRUE(noTextures->IsFlagSet(kSubstanceBroken));

    for (int behavior : { kSubstanceGenerate, kSubstanceBakeAndKeep })
    {
        ProceduralMaterial* material = MakeMaterial(1, behavior, 0, false);
        // Package and inputs are removed to make the material incomplete. A baked material lives
        // from its stored textures and is not broken by this.
        material->SetSubstancePackage(nullptr);
        material->GetSubstanceInputs().clear();
        // The flag from the first pass is cleared, so that the second pass alone decides it.
        material->EnableFlag(kSubstanceBroken, false);
        material->AwakeDependencies(false);
        EXPECT_EQ(material->IsFlagSet(kSubstanceBroken), behavior != kSubstanceBakeAndKeep) << behavior;
    }

    ProceduralMaterial* missing = MakeMaterial(1, kSubstanceDoNothing, 0, false);
    missing->GetTextureReferences().push_back(Dangling<ProceduralTexture>(123456789));
    missing->AwakeDependencies(false);
    EXPECT_TRUE(missing->IsFlagSet(kSubstanceBroken));
    // The reference that does not resolve is set to 0 but keeps its place in the list, so the
    // indices of the others do not shift.
    EXPECT_EQ(missing->GetTextureReferences()[1].GetInstanceID(), 0);

    // Image inputs get a texture input each; a source that does not resolve is cleared.
    ProceduralMaterial* images = MakeMaterial(1, kSubstanceDoNothing, 0, false);
    SubstanceInput image = MakeInput("image", kSubstanceInternalImage);
    image.value.texture = Dangling<Texture2D>(987654321);
    images->GetSubstanceInputs().push_back(image);
    images->AwakeDependencies(false);
    ASSERT_EQ(images->GetTextureInputs().size(), 1u);
    // The slot exists even without a source texture; a missing image is no reason to call the
    // material broken.
    EXPECT_EQ(images->GetTextureInputs()[0].texture, nullptr);
    EXPECT_EQ(images->FindSubstanceInput("image")->value.texture.GetInstanceID(), 0);
    EXPECT_FALSE(images->IsFlagSet(kSubstanceBroken));
}

TEST_F(ProceduralMaterialTest, AlphaSourcesTakeTheStoredIdentifierOfTheirType)
{
    ProceduralMaterial* material = MakeMaterial(3, kSubstanceDoNothing, 0, false);
    ProceduralTexture* withAlpha = material->GetPingedTextures()[0];
    // The alpha source is given as an output type. Type 3 belongs to the third texture, whose
    // identifier is 102, and that is what the first texture must receive.
    withAlpha->SetAlphaSource(3);
    material->FixAlphaSourcesUIDs();
    EXPECT_EQ(withAlpha->GetSubstanceBaseAlphaSourceUID(), 102u);
}

TEST_F(ProceduralMaterialTest, CloneSharesTexturesUntilRebuilt)
{
    ProceduralMaterial* source = MakeMaterial(2, kSubstanceDoNothing, kSubstanceConstOutputSize | kSubstanceAnimated);
    source->SetPrototypeName("graph");
    Korva::Material* instance = ProceduralMaterial::Clone(*static_cast<Korva::Material*>(source));
    ASSERT_NE(instance, nullptr);
    ProceduralMaterial* clone = static_cast<ProceduralMaterial*>(instance);
    // Handed to the fixture at once, so that a failing check below still gets the clone destroyed.
    m_Materials.push_back(clone);
    EXPECT_TRUE(clone->IsFlagSet(kSubstanceClone));
    EXPECT_TRUE(clone->IsFlagSet(kSubstanceSharedTextures));
    EXPECT_FALSE(clone->IsFlagSet(kSubstanceConstOutputSize));
    EXPECT_FALSE(clone->IsFlagSet(kSubstanceBroken));
    EXPECT_EQ(clone->GetPrototypeName(), "graph");
    EXPECT_EQ(clone->GetPingedTextures(), source->GetPingedTextures());
    // Sharing does not move ownership: the textures still belong to the source, while the clone
    // merely refers to them.
    EXPECT_EQ(clone->GetPingedTextures()[0]->GetOwner(), source);

    clone->RebuildTextures();
    // Rebuilding ends the sharing. The clone gets textures of its own and, not being linked yet,
    // goes to the loading queue with its request noted in the flag.
    EXPECT_FALSE(clone->IsFlagSet(kSubstanceSharedTextures));
    EXPECT_TRUE(clone->IsFlagSet(kSubstanceGenerateRequested));
    ASSERT_EQ(clone->GetPingedTextures().size(), 2u);
    for (size_t i = 0; i < 2; ++i)
    {
        ProceduralTexture* texture = clone->GetPingedTextures()[i];
        // The material made these textures, not MakeObject, so they are added to the fixture's
        // list to be destroyed after the materials.
        m_Objects.push_back(texture);
        EXPECT_NE(texture, source->GetPingedTextures()[i]);
        EXPECT_EQ(texture->GetCloneSourceID(), source->GetPingedTextures()[i]->GetTextureID());
        EXPECT_EQ(texture->GetOwner(), clone);
    }
    EXPECT_EQ(m_System->GetLoadingCount(), 1u);

    // A baked material keeps the source's textures while playing.
    ProceduralMaterial* baked = MakeMaterial(1, kSubstanceBakeAndKeep);
    ProceduralMaterial* bakedClone = baked->Clone();
    m_Materials.push_back(bakedClone);
    bakedClone->RebuildTextures();
    EXPECT_EQ(bakedClone->GetPingedTextures(), baked->GetPingedTextures());
    EXPECT_FALSE(bakedClone->IsFlagSet(kSubstanceSharedTextures));
}

TEST_F(ProceduralMaterialTest, ReloadAllInvalidatesUploadedTexturesAndRebuilds)
{
    ProceduralMaterial* generated = MakeLinked(1);
    ProceduralMaterial* baked = MakeMaterial(1, kSubstanceBakeAndKeep, 0, false);
    ProceduralMaterial* placeholder = MakeLinked(1);
    ProceduralTexture* g = generated->GetPingedTextures()[0];
    ProceduralTexture* b = baked->GetPingedTextures()[0];
    ProceduralTexture* p = placeholder->GetPingedTextures()[0];
    // Each of the three textures is brought to a different upload state: generated, baked and
    // placeholder.
    m_System->PushIntegrated(FinishedItem(generated));
    m_System->Update(false);
    // The parameters and the data have to agree: 2 x 2 pixels in RGBA32 are 16 bytes.
    b->GetBakedParameters() = { 2, 2, 1, kTexFormatRGBA32 };
    b->GetBakedData().assign(16, 0x80);
    b->UploadBakedTexture();
    p->UploadWaitingTexture();
    ASSERT_EQ(g->GetUploadState(), kProceduralTextureGenerated);
    ASSERT_EQ(b->GetUploadState(), kProceduralTextureBaked);
    ASSERT_EQ(p->GetUploadState(), kProceduralTexturePlaceholder);

    // No worker: the rebuilds stay queued, which the waits do not judge (an older load generation).
    m_System->IncrementLoadCounter();
    LogRecorder log;
    ProceduralMaterial::ReloadAll(true, true);
    // Uploaded results are forgotten and their size falls to 0. The placeholder keeps its state,
    // because it holds no result that could be out of date.
    EXPECT_EQ(g->GetUploadState(), kProceduralTextureNothing);
    EXPECT_EQ(g->GetDataWidth(), 0);
    EXPECT_EQ(b->GetUploadState(), kProceduralTextureNothing);
    EXPECT_EQ(p->GetUploadState(), kProceduralTexturePlaceholder);
    EXPECT_EQ(p->GetDataWidth(), 0);
    // The baked texture's pixels went with its first upload: it is read again from its file.
    EXPECT_TRUE(log.Contains("Trying to reload asset from disk that is not stored on disk", 1));
    EXPECT_EQ(m_System->GetProcessingCount(), 1u);

    ProceduralMaterial::ReloadAll(false, true);
    // The second call adds to the item that still waits from the first. Stopping then drops both,
    // so that none is left for the destruction.
    EXPECT_EQ(m_System->GetProcessingCount(), 2u);
    m_System->Update(true);
}

TEST_F(ProceduralMaterialTest, ReloadAllWithoutMaterialsReturnsAtOnce)
{
    // There is no worker to empty the loading queue, so only an early return can bring ReloadAll
    // back.
    StartSystem(false);
    m_System->QueueLoading(MakeMaterial(1, kSubstanceDoNothing, 0, false));
    // A material waits in the loading queue of the current generation: a wait would never end.
    for (ProceduralMaterial* material : m_Materials)
        Destroy(material);
    // Destroy has left null slots behind; the list is emptied because no material remains.
    m_Materials.clear();
    ProceduralMaterial::ReloadAll(true, true);
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------------------------
// Stored form

// The stored form of older data: the base material's fields, then the procedural fields as the options say.
struct OldProceduralForm
{
    // Supplies the base material's fields only; the procedural fields written below come from this
    // struct.
    ProceduralMaterial* source = nullptr;
    int version = 5;
    bool maximumSize = false;
    bool generateMipmaps = true;
    bool loadingBehavior = true;
    uint32_t flags = 0;
    int behavior = 1;
    KorvaStr prototypeName;

    static const char* GetTypeString() { return "ProceduralMaterial"; }
    template<class TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The qualified call writes the base class's part alone. An ordinary call would store the
        // current procedural fields as well.
        source->Korva::Material::Transfer(transfer);
        transfer.SetVersion(version);
        // Both forms carry the same 10, so width and height must read as 10 whether one maximum
        // size or two separate fields were stored.
        int size = 10;
        if (maximumSize)
            transfer.Transfer(size, "m_MaximumSize");
        else
        {
            transfer.Transfer(size, "m_Width");
            transfer.Transfer(size, "m_Height");
        }
        bool mipmaps = false;
        if (generateMipmaps)
            transfer.Transfer(mipmaps, "m_GenerateMipmaps");
        // The bool takes a single byte, so the stream is padded before the list that follows.
        transfer.Align();
        std::vector<PPtr<ProceduralTexture> > textures;
        transfer.Transfer(textures, "m_Textures");
        transfer.Transfer(flags, "m_Flags");
        if (loadingBehavior)
            transfer.Transfer(behavior, "m_LoadingBehavior");
        PPtr<SubstanceArchive> package;
        transfer.Transfer(package, "m_SubstancePackage");
        std::vector<SubstanceInput> inputs(1);
        // Reading is expected to drop 0x4, keep 0x10 and add 0x8, which the last check of the
        // reading test confirms.
        inputs[0].flags = 0x4 | 0x10;
        transfer.Transfer(inputs, "m_Inputs");
        transfer.Transfer(prototypeName, "m_PrototypeName");
        transfer.Align();
        int rate = 42;
        transfer.Transfer(rate, "m_AnimationUpdateRate");
        Hash128 hash;
        transfer.Transfer(hash, "m_Hash");
    }
};

TEST_F(ProceduralMaterialTest, TypeTreeReadingRules)
{
    // The first columns choose what is stored, the later ones what must be read. A missing mipmap
    // field reads as true. A missing behaviour comes from flag bit 0x1: set gives 1, clear gives
    // 0. In the legacy case 0x1 and 0x10000 are removed and 0x4 stays. The behaviour 7 is not
    // written in those cases, so a 7 in the result would be wrong.
    struct Case
    {
        const char* name;
        int version;
        bool maximumSize;
        bool generateMipmaps;
        bool loadingBehavior;
        uint32_t flags;
        int behavior;
        const char* prototype;
        int width, height;
        bool mipmaps;
        int readBehavior;
        uint32_t readFlags;
        const char* readPrototype;
    };
    const Case cases[] = {
        { "version 2 maximum size", 2, true, true, true, 0, 1, "g", 10, 10, false, 1, 0, "g" },
        { "mipmaps absent", 5, false, false, true, 0, 1, "g", 10, 10, true, 1, 0, "g" },
        { "legacy flag without behaviour", 5, false, true, false, 0x1 | 0x10000 | 0x4, 7, "g", 10, 10, false, 1, 0x4,
          "g" },
        { "present behaviour wins", 5, false, true, true, 0x1, 4, "g", 10, 10, false, 4, 0, "g" },
        { "no legacy flag, no behaviour", 5, false, true, false, 0x20, 7, "g", 10, 10, false, 0, 0x20, "g" },
        { "empty prototype name", 5, false, true, true, 0, 1, "", 10, 10, false, 1, 0, "procedural" },
    };
    ProceduralMaterial* shape = MakeMaterial(0, kSubstanceDoNothing, 0, false);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        OldProceduralForm stored;
        stored.source = shape;
        stored.version = c.version;
        stored.maximumSize = c.maximumSize;
        stored.generateMipmaps = c.generateMipmaps;
        stored.loadingBehavior = c.loadingBehavior;
        stored.flags = c.flags;
        stored.behavior = c.behavior;
        stored.prototypeName = c.prototype;
        ProceduralMaterial* target = MakeMaterial(0, kSubstanceDoNothing, 0, false);
        // The name is replaced by the stored one during reading. The empty prototype name then
        // becomes "procedural", the name of the material that supplied the base fields, and not
        // "stored".
        target->SetName("stored");
        StoredMaterial read{ target };
        // The reader matches fields by name against the stored type tree, which is what lets it
        // cope with fields that are absent or replaced.
        SafeReadResult result = StoreAndSafeRead(stored, read, false);
        EXPECT_FALSE(result.outOfBounds);
        EXPECT_EQ(target->GetWidth(), c.width);
        EXPECT_EQ(target->GetHeight(), c.height);
        EXPECT_EQ(target->GetGenerateMipmaps(), c.mipmaps);
        EXPECT_EQ(target->GetLoadingBehavior(), c.readBehavior);
        EXPECT_EQ(target->GetFlags(), c.readFlags);
        EXPECT_EQ(target->GetPrototypeName(), c.readPrototype);
        ASSERT_EQ(target->GetSubstanceInputs().size(), 1u);
        EXPECT_EQ(target->GetSubstanceInputs()[0].flags, 0x10u | 0x8u);
    }
}

TEST_F(ProceduralMaterialTest, StreamedFormKeepsFieldsAndDropsTheRunTimeBit)
{
    // The run-time bit is set on purpose beside the readable one: only the latter may appear in
    // the flags that are read back.
    ProceduralMaterial* source = MakeMaterial(2, kSubstanceCache, kSubstanceReadable | kSubstanceInputChangedAtRuntime,
                                              false);
    source->SetPrototypeName("graph");
    source->SetAnimationUpdateRate(17);
    StoredMaterial written{ source };
    std::vector<uint8_t> bytes = WriteToBytes(written);
    // The target starts with no textures and another behaviour, so matching values must have come
    // from the stream.
    ProceduralMaterial* target = MakeMaterial(0, kSubstanceDoNothing, 0, false);
    StoredMaterial read{ target };
    ReadFromBytes<false>(bytes, read);
    EXPECT_EQ(target->GetFlags(), (uint32_t)kSubstanceReadable);
    EXPECT_EQ(target->GetLoadingBehavior(), kSubstanceCache);
    EXPECT_EQ(target->GetPrototypeName(), "graph");
    EXPECT_EQ(target->GetAnimationUpdateRate(), 17);
    ASSERT_EQ(target->GetTextureReferences().size(), 2u);
    EXPECT_EQ(target->GetTextureReferences()[1], source->GetTextureReferences()[1]);
    EXPECT_EQ(target->GetSubstancePackagePPtr(), source->GetSubstancePackagePPtr());
}

class RecordingIDs : public GenerateIDFunctor
{
public:
    int GenerateInstanceID(int id, TransferMetaFlags) override
    {
        // An ID of 0 stands for no object and is not recorded. Returning the ID unchanged means
        // the pass visits the references without redirecting them.
        if (id != 0)
            ids.push_back(id);
        return id;
    }
    std::vector<int> ids;
};

TEST_F(ProceduralMaterialTest, RemappingVisitsTexturesPackageAndInputTextures)
{
    ProceduralMaterial* material = MakeMaterial(2, kSubstanceDoNothing, 0, false);
    SubstanceInput image = MakeInput("image", kSubstanceInternalImage);
    // No object is needed behind 4242, since the pass works on IDs and does not have to resolve
    // them.
    image.value.texture = Dangling<Texture2D>(4242);
    material->GetSubstanceInputs().push_back(image);
    // The name is emptied to show that this pass fills it from the material's own name, as reading
    // an empty prototype name does.
    material->SetPrototypeName("");
    RecordingIDs functor;
    RemapPPtrTransfer remap(kNoTransferInstructionFlags, true);
    remap.SetGenerateIDFunctor(&functor);
    material->VirtualRedirectTransfer(remap);
    const std::vector<int> expected = { material->GetTextureReferences()[0].GetInstanceID(),
                                        material->GetTextureReferences()[1].GetInstanceID(),
                                        material->GetSubstancePackagePPtr().GetInstanceID(), 4242 };
    // Each expected ID is searched for on its own, so neither the order of the visits nor further
    // IDs from the base material matter.
    for (int id : expected)
        EXPECT_NE(std::find(functor.ids.begin(), functor.ids.end(), id), functor.ids.end()) << id;
    EXPECT_EQ(material->GetPrototypeName(), "procedural");
}
}
