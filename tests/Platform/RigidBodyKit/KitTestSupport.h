/*
 * Gives the tests a complete scene whose surroundings can be observed. KitFixture creates the job
 * queue, foundation, physics and scene in that order and tears them down in reverse. Its Step
 * hands the scene a completion task, runs jobs until that task is released and then fetches the
 * results, which is when Recorder gets its callbacks. JobDispatcher turns the scene's tasks into
 * queue jobs, and TestShader decides on new pairs and logs them through the global g_ShaderLog.
 * Because of that global, the job queue and the single foundation, only one fixture may be alive
 * at a time.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <sched.h>
#include <string>
#include <thread>
#include <vector>

#include "Platform/RigidBodyKit/KitTestHooks.h"
#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"

namespace kittest
{
// The engine allocator, counted.
class CountingAllocator : public rbk::AllocatorCallback
{
public:
    // Only successful allocations are counted, so a failed one doesn't leave m_Live too high for
    // good.
    void* allocate(size_t size, const char* typeName, const char* file, int line) override
    {
        void* p = m_Inner.allocate(size, typeName, file, line);
        if (p != nullptr)
        {
            ++m_Live;
            ++m_Total;
            // The low four bits of an address are zero only at multiples of 16; an address ending
            // in 0x18 leaves 8 here. The flag is never cleared, so one bad block shows at the end.
            if (((uintptr_t)p & 15u) != 0)
                m_Misaligned = true;
        }
        return p;
    }
    // A null pointer was not counted on the way in, so it must not be counted on the way out.
    void deallocate(void* ptr) override
    {
        if (ptr != nullptr)
            --m_Live;
        m_Inner.deallocate(ptr);
    }
    rbk::DefaultAllocator m_Inner;
    // Blocks handed out and not yet returned. The counters are atomic because worker threads may
    // allocate too.
    std::atomic<long> m_Live{ 0 };
    std::atomic<long> m_Total{ 0 };
    std::atomic<bool> m_Misaligned{ false };
};

class RecordingErrors : public rbk::ErrorCallback
{
public:
    // Stores the message as a std::string, so the caller's buffer need not last. The source file
    // and line are dropped. The mutex is there because an error may be reported from a worker
    // thread.
    void reportError(rbk::ErrorCode code, const char* message, const char*, int) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Errors.push_back({ code, message });
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Errors.size();
    }
    // True if a single report has exactly this code and contains the text somewhere in its
    // message.
    bool Has(rbk::ErrorCode code, const std::string& text)
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (const auto& e : m_Errors)
            if (e.first == code && e.second.find(text) != std::string::npos)
                return true;
        return false;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Errors.clear();
    }
    std::mutex m_Mutex;
    std::vector<std::pair<rbk::ErrorCode, std::string>> m_Errors;
};

// The engine's side: each task runs as one job of the job queue, then is released.
class JobDispatcher : public rbk::CpuDispatcher
{
public:
    void submitTask(rbk::BaseTask& task) override
    {
        // Counted before the job is scheduled, so a thread that sees the task finished also sees
        // it in the count.
        ++m_Submitted;
        JobFence fence;
        ScheduleJobInternal(fence, Run, &task);
        // Gives up the fence without waiting for the job. The end of a step is learnt from the
        // completion task and from fetchResults instead.
        ClearFenceWithoutSync(fence);
    }
    uint32_t getWorkerCount() const override { return (uint32_t)GetJobQueueThreadCount(); }
    // Static, because the job queue takes a plain function and passes the task as its data
    // pointer. After release the task must not be touched: a completion task may already have been
    // destroyed by the waiting thread.
    static void Run(void* data, unsigned)
    {
        rbk::BaseTask* task = static_cast<rbk::BaseTask*>(data);
        task->run();
        task->release();
    }
    std::atomic<int> m_Submitted{ 0 };
};

// The last task of a step. The stepping thread keeps it on its stack and polls m_Done to learn
// when the step is over.
class CompletionTask : public rbk::LightCpuTask
{
public:
    void run() override { m_Thread = std::this_thread::get_id(); }
    // Done once the dispatcher is through with it, so that the waiting thread may drop it.
    void release() override
    {
        rbk::LightCpuTask::release();
        // Has to be the last statement: as soon as the store is visible, the other thread may
        // destroy this object.
        m_Done.store(true);
    }
    const char* getName() const override { return "Completion Task"; }
    std::atomic<bool> m_Done{ false };
    std::thread::id m_Thread;
};

// A copy of one trigger pair, with the step it was reported in. The pointers may refer to released
// shapes, so use them for comparison only.
struct TriggerEvent
{
    rbk::Shape* trigger;
    rbk::Shape* other;
    uint32_t status;
    uint32_t flags;
    int step;
};

// A copy of one shape pair from a contact report, joined with the actors and flags of its header.
// Shapes and actors with the same index belong together, and after a release these pointers too
// are good only for comparing.
struct ContactEvent
{
    rbk::Shape* shapes[2];
    rbk::RigidActor* actors[2];
    uint32_t events;
    uint32_t pairFlags;
    uint32_t headerFlags;
    std::vector<rbk::ContactPairPoint> points;
    int step;
};

// Copies the event data into plain lists that outlast the callbacks. The stepping code maintains
// m_Step and m_InFetch, and the callbacks only read them.
class Recorder : public rbk::SimulationEventCallback
{
public:
    void onConstraintBreak(rbk::ConstraintInfo*, uint32_t) override {}
    void onWake(rbk::RigidActor** actors, uint32_t count) override { m_Woken += (int)count; (void)actors; Note(); }
    void onSleep(rbk::RigidActor** actors, uint32_t count) override { m_Slept += (int)count; (void)actors; Note(); }
    void onContact(const rbk::ContactPairHeader& header, const rbk::ContactPair* pairs, uint32_t count) override
    {
        Note();
        // One header can cover several shape pairs of the same two actors. Each pair becomes its
        // own event, with the header's data repeated in it.
        for (uint32_t i = 0; i < count; ++i)
        {
            ContactEvent e;
            e.shapes[0] = pairs[i].shapes[0];
            e.shapes[1] = pairs[i].shapes[1];
            e.actors[0] = header.actors[0];
            e.actors[1] = header.actors[1];
            e.events = pairs[i].events;
            e.pairFlags = pairs[i].flags;
            e.headerFlags = header.flags;
            e.points.resize(pairs[i].contactCount);
            // Without contact points there is no buffer to fill, so the extraction is skipped.
            if (!e.points.empty())
                pairs[i].extractContacts(e.points.data(), (uint32_t)e.points.size());
            e.step = m_Step;
            m_Contacts.push_back(e);
        }
    }
    void onTrigger(rbk::TriggerPair* pairs, uint32_t count) override
    {
        Note();
        for (uint32_t i = 0; i < count; ++i)
            m_Triggers.push_back({ pairs[i].triggerShape, pairs[i].otherShape, (uint32_t)pairs[i].status,
                                   pairs[i].flags, m_Step });
    }
    // Checks that a callback comes on the thread that built the recorder and while results are
    // being fetched. It only raises flags, which the tests read at the end.
    void Note()
    {
        if (std::this_thread::get_id() != m_Owner)
            m_WrongThread = true;
        if (!m_InFetch)
            m_OutsideFetch = true;
    }
    // Leaves the step number, the wake and sleep counts and the two error flags alone, so later
    // events keep their running step numbers.
    void Clear()
    {
        m_Triggers.clear();
        m_Contacts.clear();
    }

    std::vector<TriggerEvent> m_Triggers;
    std::vector<ContactEvent> m_Contacts;
    int m_Woken = 0;
    int m_Slept = 0;
    int m_Step = 0;
    bool m_InFetch = false;
    bool m_WrongThread = false;
    bool m_OutsideFetch = false;
    // Set when the recorder is constructed, so the fixture must be created on the thread that
    // later fetches the results.
    std::thread::id m_Owner = std::this_thread::get_id();
};

// Filter words the way the physics module writes them: word 0 carries the requested report bits above bit 8.
struct ShaderLog
{
    struct Call
    {
        rbk::FilterObjectAttributes a0, a1;
        rbk::FilterData d0, d1;
    };
    // In the order of the shader calls. No lock protects it, so tests read it between steps and
    // not during one.
    std::vector<Call> calls;
    bool suppressAll = false;
};
// Exactly one source file of the test program has to define this; KitSceneTests.cpp does.
extern ShaderLog* g_ShaderLog;

inline rbk::FilterFlags TestShader(rbk::FilterObjectAttributes a0, rbk::FilterData d0, rbk::FilterObjectAttributes a1,
                                   rbk::FilterData d1, rbk::PairFlags& flags, const void*, uint32_t)
{
    // Logged before the decision, so a suppressed pair appears in the log as well.
    if (g_ShaderLog != nullptr)
        g_ShaderLog->calls.push_back({ a0, a1, d0, d1 });
    // The bit of value 16 in either side's word 2 suppresses the pair, as does the switch for the
    // whole log.
    if ((d0.word2 & 16) || (d1.word2 & 16) || (g_ShaderLog != nullptr && g_ShaderLog->suppressAll))
        return rbk::eSUPPRESS;
    // Assigns, so whatever was in flags is dropped. The low eight bits of word 0 fall away: 0x400
    // on one side and 0 on the other give 4, a request for found reports.
    flags = (d0.word0 | d1.word0) >> 8;
    if (rbk::FilterObjectIsTrigger(a0) || rbk::FilterObjectIsTrigger(a1))
        flags |= rbk::eTRIGGER_DEFAULT;
    else
        flags |= rbk::eCONTACT_DEFAULT;
    return rbk::eFILTER_DEFAULT;
}

// Report requests in word 0 (shifted by 8): found, persists, lost and points.
const uint32_t kReportAll = (rbk::eNOTIFY_TOUCH_FOUND | rbk::eNOTIFY_TOUCH_PERSISTS | rbk::eNOTIFY_TOUCH_LOST |
                             rbk::eNOTIFY_CONTACT_POINTS) << 8;

// A foundation, SDK and scene stepped through the job queue with a given number of workers.
class KitFixture
{
public:
    explicit KitFixture(int workers = 0, rbk::SceneFlags flags = rbk::eSCENE_ENABLE_CCD)
    {
        // Set before there is a scene, so that the very first shader call is logged.
        g_ShaderLog = &m_Shader;
        CreateJobQueue(workers);
        m_Foundation = rbk::CreateFoundation(rbk::kKitVersion, m_Allocator, m_Errors);
        rbk::TolerancesScale scale;
        m_Physics = rbk::CreateBasePhysics(rbk::kKitVersion, *m_Foundation, scale);
        m_Material = m_Physics->createMaterial(0.6f, 0.6f, 0.0f);
        rbk::SceneDesc desc(scale);
        desc.gravity = Vector3f(0.0f, -9.81f, 0.0f);
        desc.filterShader = TestShader;
        desc.cpuDispatcher = &m_Dispatcher;
        desc.simulationEventCallback = &m_Recorder;
        desc.flags = flags;
        m_Scene = m_Physics->createScene(desc);
    }
    ~KitFixture()
    {
        // Goes from the users to what they use: actors, scene, material, physics, foundation. The
        // allocator and the error log are members and are destroyed only after this body, so they
        // still serve the last releases.
        for (rbk::RigidActor* actor : m_Actors)
            actor->release();
        m_Scene->release();
        m_Material->release();
        m_Physics->release();
        m_Foundation->release();
        DestroyJobQueue();
        g_ShaderLog = nullptr;
    }

    // One step the way the physics manager runs it: completion task, simulate, jobs until done, fetch.
    void Step(float dt = 0.02f)
    {
        CompletionTask completion;
        completion.setContinuation(*m_Scene->getTaskManager(), nullptr);
        // ASSERT leaves only this function when it fails; the calling test goes on.
        ASSERT_TRUE(m_Scene->simulate(dt, &completion));
        completion.removeReference();
        // The completion is on this stack frame, so the function must not return before m_Done is
        // set. With zero workers, this loop is what runs the jobs.
        while (!completion.m_Done.load())
        {
            if (!ExecuteOneJobQueueJob())
                sched_yield();
        }
        // Counted before the fetch, so the events of the first step carry the number 1.
        ++m_Recorder.m_Step;
        m_Recorder.m_InFetch = true;
        m_Scene->fetchResults(true);
        m_Recorder.m_InFetch = false;
    }
    void Steps(int n, float dt = 0.02f)
    {
        for (int i = 0; i < n; ++i)
            Step(dt);
    }

    rbk::RigidStatic* Static(const Vector3f& position, const rbk::Geometry& geometry, bool trigger = false,
                             uint32_t word0 = 0)
    {
        rbk::RigidStatic* actor = m_Physics->createRigidStatic(rbk::Pose(position));
        // Word 2 is 1 for statics and 2 for dynamics, kinematic ones included. Neither contains
        // the suppress bit of value 16.
        AddShape(*actor, geometry, trigger, word0, 1);
        m_Scene->addActor(*actor);
        // The fixture releases what is listed here. A test that releases an actor itself must call
        // Forget for it.
        m_Actors.push_back(actor);
        return actor;
    }
    rbk::RigidDynamic* Dynamic(const Vector3f& position, const rbk::Geometry& geometry, bool kinematic = false,
                               bool trigger = false, uint32_t word0 = 0)
    {
        rbk::RigidDynamic* actor = m_Physics->createRigidDynamic(rbk::Pose(position));
        // The shape must be attached before the mass is set, because the inertia is worked out
        // from the actor's shapes.
        AddShape(*actor, geometry, trigger, word0, 2);
        if (kinematic)
            actor->setRigidBodyFlag(rbk::eKINEMATIC, true);
        else
            rbk::RigidBodyExt::setMassAndUpdateInertia(*actor, 1.0f);
        m_Scene->addActor(*actor);
        m_Actors.push_back(actor);
        return actor;
    }
    rbk::Shape* AddShape(rbk::RigidActor& actor, const rbk::Geometry& geometry, bool trigger, uint32_t word0,
                         uint32_t word2, const rbk::Pose& local = rbk::Pose())
    {
        // A shape is either a trigger or a solid, never both, and scene queries can find it in
        // either case.
        rbk::ShapeFlags flags = rbk::eSCENE_QUERY_SHAPE | (trigger ? rbk::eTRIGGER_SHAPE : rbk::eSIMULATION_SHAPE);
        rbk::Shape* shape = actor.createShape(geometry, *m_Material, flags);
        shape->setLocalPose(local);
        // Words 1 and 3 stay 0. A test that needs them writes its own filter data before the first
        // step.
        shape->setSimulationFilterData(rbk::FilterData(word0, 0, word2, 0));
        shape->setQueryFilterData(rbk::FilterData(word0, 0, 0, 0));
        return shape;
    }
    rbk::Shape* FirstShape(rbk::RigidActor& actor)
    {
        rbk::Shape* shape = nullptr;
        actor.getShapes(&shape, 1);
        return shape;
    }
    // Takes the actor off the release list without releasing it. An actor that isn't listed
    // changes nothing.
    void Forget(rbk::RigidActor* actor)
    {
        for (size_t i = 0; i < m_Actors.size(); ++i)
            if (m_Actors[i] == actor)
                m_Actors.erase(m_Actors.begin() + (long)i);
    }

    CountingAllocator m_Allocator;
    RecordingErrors m_Errors;
    JobDispatcher m_Dispatcher;
    Recorder m_Recorder;
    ShaderLog m_Shader;
    rbk::Foundation* m_Foundation = nullptr;
    rbk::Physics* m_Physics = nullptr;
    rbk::Material* m_Material = nullptr;
    rbk::Scene* m_Scene = nullptr;
    std::vector<rbk::RigidActor*> m_Actors;
};
} // namespace kittest
