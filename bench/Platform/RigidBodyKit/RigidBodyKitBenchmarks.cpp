// The game's body set: a kinematic ball moving along a path of 45 static tiles, 90 static wall triggers beside
// them, 9 gem triggers above some tiles and a kinematic slab trigger following the ball. One step of 1/50 s per
// iteration, through the kit (simulate and fetchResults with events) and in bare Bullet; compare the two as a ratio.

#include <benchmark/benchmark.h>

#include <btBulletDynamicsCommon.h>

#include <vector>

#include "Platform/RigidBodyKit/RigidBodyKit.h"
#include "Runtime/Jobs/JobQueue.h"
#include "Runtime/Jobs/Jobs.h"

namespace
{
// Steps the same moving ball, slab, tiles and triggers through the kit and through plain Bullet.
// TileCentre and BallAt define the layout and the motion for both, so the two worlds differ only
// in the engine. On the kit side Dispatcher hands the kit's tasks to the engine's job queue,
// Completion tells the waiting loop that a step is done, and Counter adds up the reported events.
const float kDt = 0.02f;
const int kTiles = 45;

// The path: x then z in runs of three tiles.
Vector3f TileCentre(int i)
{
    // Even runs advance x and odd runs z. Tile 2 is at (2, 0), tile 3 at (3, 0), and tile 4 has
    // run 1, along 1, which gives x = 2 / 2 * 3 = 3 and z = 1.
    const int run = i / 3;
    const int along = i % 3;
    const int x = (run + 1) / 2 * 3 + (run % 2 == 0 ? along : 0);
    const int z = run / 2 * 3 + (run % 2 == 1 ? along : 0);
    return Vector3f((float)x, 0.0f, (float)z);
}

// Where the ball is after a number of steps: along the tiles at 5 tiles per second.
Vector3f BallAt(int step)
{
    // A step moves 0.02 * 5 = 0.1 tile. Step 25 gives t = 2.5, halfway between tiles 2 and 3, so x
    // = 2.5. At step 400 the ball jumps back to the first tile, having come no further than tile
    // 40.
    const float t = (float)(step % 400) * kDt * 5.0f;
    const int i = (int)t;
    const float f = t - (float)i;
    const Vector3f a = TileCentre(i % kTiles);
    const Vector3f b = TileCentre((i + 1) % kTiles);
    // 0.75 is the tile's half height 0.5 plus the ball's radius 0.25, so the ball just touches the
    // top.
    return a + (b - a) * f + Vector3f(0.0f, 0.75f, 0.0f);
}

struct Counter : rbk::SimulationEventCallback
{
    void onConstraintBreak(rbk::ConstraintInfo*, uint32_t) override {}
    void onWake(rbk::RigidActor**, uint32_t) override {}
    void onSleep(rbk::RigidActor**, uint32_t) override {}
    void onContact(const rbk::ContactPairHeader&, const rbk::ContactPair*, uint32_t n) override { events += n; }
    void onTrigger(rbk::TriggerPair*, uint32_t n) override { events += n; }
    long events = 0;
};

// Runs kit tasks as engine jobs. Only the task's address is queued, so a task must stay alive
// until its release has returned.
struct Dispatcher : rbk::CpuDispatcher
{
    void submitTask(rbk::BaseTask& task) override
    {
        JobFence fence;
        ScheduleJobInternal(fence, Run, &task);
        // The fence is dropped without waiting: the end of a step is learned from Completion, not
        // from single jobs.
        ClearFenceWithoutSync(fence);
    }
    uint32_t getWorkerCount() const override { return (uint32_t)GetJobQueueThreadCount(); }
    static void Run(void* data, unsigned)
    {
        rbk::BaseTask* task = static_cast<rbk::BaseTask*>(data);
        // Release follows run because it reports the task as finished, which lets tasks depending
        // on it start.
        task->run();
        task->release();
    }
};

// Last task of a step. It does no work of its own; its release is the signal.
struct Completion : rbk::LightCpuTask
{
    void run() override {}
    void release() override
    {
        rbk::LightCpuTask::release();
        // Set after the base release. The waiting loop destroys this object soon after it sees
        // done, so an earlier store could leave the base class working on a dead object.
        done = true;
    }
    const char* getName() const override { return "Completion Task"; }
    // Atomic because a worker thread may set it while the benchmark thread polls it.
    std::atomic<bool> done{ false };
};

struct ErrorSink : rbk::ErrorCallback
{
    void reportError(rbk::ErrorCode, const char*, const char*, int) override {}
};

rbk::FilterFlags Shader(rbk::FilterObjectAttributes a0, rbk::FilterData d0, rbk::FilterObjectAttributes a1,
                        rbk::FilterData d1, rbk::PairFlags& flags, const void*, uint32_t)
{
    // Bits 8 and up of either side's word0 are passed on as pair flags: the ball's 0x21400
    // contributes 0x214. The trigger or contact defaults are then added on top.
    flags = (d0.word0 | d1.word0) >> 8;
    flags |= (rbk::FilterObjectIsTrigger(a0) || rbk::FilterObjectIsTrigger(a1)) ? rbk::eTRIGGER_DEFAULT
                                                                                 : rbk::eCONTACT_DEFAULT;
    return rbk::eFILTER_DEFAULT;
}

void BM_KitGameBodySet(benchmark::State& state)
{
    // Created first and destroyed last, since the dispatcher schedules the kit's tasks on it.
    CreateJobQueue(0);
    rbk::DefaultAllocator allocator;
    ErrorSink errors;
    rbk::Foundation* foundation = rbk::CreateFoundation(rbk::kKitVersion, allocator, errors);
    rbk::Physics* physics = rbk::CreateBasePhysics(rbk::kKitVersion, *foundation, rbk::TolerancesScale());
    rbk::Material* material = physics->createMaterial(1, 1, 0.01f);
    Dispatcher dispatcher;
    Counter counter;
    rbk::SceneDesc desc(physics->getTolerancesScale());
    desc.gravity = Vector3f(0, -9.81f, 0);
    desc.filterShader = Shader;
    desc.cpuDispatcher = &dispatcher;
    desc.simulationEventCallback = &counter;
    desc.flags = rbk::eSCENE_ENABLE_CCD;
    rbk::Scene* scene = physics->createScene(desc);
    std::vector<rbk::RigidActor*> actors;
    const rbk::ShapeFlags trigger = rbk::eTRIGGER_SHAPE | rbk::eSCENE_QUERY_SHAPE;
    auto addStatic = [&](const Vector3f& at, const rbk::Geometry& g, rbk::ShapeFlags flags) {
        rbk::RigidStatic* a = physics->createRigidStatic(rbk::Pose(at));
        a->createShape(g, *material, flags);
        scene->addActor(*a);
        actors.push_back(a);
    };
    for (int i = 0; i < kTiles; ++i)
    {
        const Vector3f c = TileCentre(i);
        addStatic(c, rbk::BoxGeometry(0.5f, 0.5f, 0.5f), rbk::kDefaultShapeFlags);
        // The wall stands just outside the tile: its centre at -0.6 with half width 0.05 spans
        // -0.65 to -0.55, and the tile ends at -0.5. In height it runs from the tile's top at 0.5
        // up to 1.5.
        addStatic(c + Vector3f(-0.6f, 1.0f, 0.6f), rbk::BoxGeometry(0.05f, 0.5f, 0.5f), trigger);
        addStatic(c + Vector3f(0.6f, 1.0f, -0.6f), rbk::BoxGeometry(0.5f, 0.5f, 0.05f), trigger);
        // True for tiles 2, 7, 12 and so on to 42, which makes the nine gems.
        if (i % 5 == 2)
            addStatic(c + Vector3f(0, 1.0f, 0), rbk::BoxGeometry(0.2f, 0.2f, 0.2f), trigger);
    }
    rbk::RigidDynamic* ball = physics->createRigidDynamic(rbk::Pose(BallAt(0)));
    ball->createShape(rbk::SphereGeometry(0.25f), *material)->setSimulationFilterData(rbk::FilterData(0x21400, 0, 2, 0));
    ball->setRigidBodyFlag(rbk::eKINEMATIC, true);
    scene->addActor(*ball);
    // Subtracting 0.75 undoes the ball's lift, so the slab's centre lies at tile height, two units
    // behind on both axes.
    rbk::RigidDynamic* slab = physics->createRigidDynamic(rbk::Pose(BallAt(0) - Vector3f(2, 0.75f, 2)));
    slab->createShape(rbk::BoxGeometry(0.5f, 0.2f, 3.0f), *material, trigger);
    slab->setRigidBodyFlag(rbk::eKINEMATIC, true);
    scene->addActor(*slab);
    int step = 0;
    for (auto _ : state)
    {
        // Raised before use: the bodies already stand at BallAt(0), so the first step moves them
        // to BallAt(1).
        ++step;
        ball->setKinematicTarget(rbk::Pose(BallAt(step)));
        slab->setKinematicTarget(rbk::Pose(BallAt(step) - Vector3f(2, 0.75f, 2)));
        Completion completion;
        completion.setContinuation(*scene->getTaskManager(), nullptr);
        scene->simulate(kDt, &completion);
        // Gives up this thread's hold on the task, after simulate has received it. Dropped any
        // earlier, the task could finish before the step had begun.
        completion.removeReference();
        while (!completion.done)
            ExecuteOneJobQueueJob();
        scene->fetchResults(true);
    }
    // A total over all iterations, so it grows with the number of steps the benchmark chooses to
    // run.
    state.counters["events"] = (double)counter.events;
    // Teardown goes from the actors through the scene and material to the physics object and the
    // foundation, so what was created from something goes before it.
    ball->release();
    slab->release();
    for (rbk::RigidActor* a : actors)
        a->release();
    scene->release();
    material->release();
    physics->release();
    foundation->release();
    DestroyJobQueue();
}
BENCHMARK(BM_KitGameBodySet);

// The same world in Bullet alone: triggers without response, every body in every group, one step per iteration.
void BM_BareBulletGameBodySet(benchmark::State& state)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    // Declared last so that it is destroyed first, as it keeps pointers to the four objects above.
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -9.81f, 0));
    std::vector<btCollisionShape*> shapes;
    std::vector<btRigidBody*> bodies;
    // Adds a body of mass 0, which Bullet treats as static, and records body and shape for
    // deletion at the end. There is no motion state, so the transform is set directly.
    auto add = [&](const Vector3f& at, btCollisionShape* shape, bool isTrigger, bool kinematic) {
        shapes.push_back(shape);
        btRigidBody* body = new btRigidBody(0.0f, nullptr, shape);
        body->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(at.x, at.y, at.z)));
        if (isTrigger)
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_NO_CONTACT_RESPONSE);
        if (kinematic)
        {
            body->setCollisionFlags(body->getCollisionFlags() | btCollisionObject::CF_KINEMATIC_OBJECT);
            // Must precede addRigidBody, which puts bodies flagged static to sleep but leaves this
            // state alone. A sleeping ball would find no pairs, because Bullet skips a pair when
            // neither body is active.
            body->setActivationState(DISABLE_DEACTIVATION);
        }
        // The groups are spelled out because Bullet's default for static and kinematic bodies
        // filters them against each other, and the ball would then meet no tile.
        world.addRigidBody(body, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
        bodies.push_back(body);
        return body;
    };
    for (int i = 0; i < kTiles; ++i)
    {
        const Vector3f c = TileCentre(i);
        add(c, new btBoxShape(btVector3(0.5f, 0.5f, 0.5f)), false, false);
        add(c + Vector3f(-0.6f, 1.0f, 0.6f), new btBoxShape(btVector3(0.05f, 0.5f, 0.5f)), true, false);
        add(c + Vector3f(0.6f, 1.0f, -0.6f), new btBoxShape(btVector3(0.5f, 0.5f, 0.05f)), true, false);
        if (i % 5 == 2)
            add(c + Vector3f(0, 1.0f, 0), new btBoxShape(btVector3(0.2f, 0.2f, 0.2f)), true, false);
    }
    btRigidBody* ball = add(BallAt(0), new btSphereShape(0.25f), false, true);
    btRigidBody* slab = add(BallAt(0) - Vector3f(2, 0.75f, 2), new btBoxShape(btVector3(0.5f, 0.2f, 3.0f)), true, true);
    int step = 0;
    long touching = 0;
    for (auto _ : state)
    {
        ++step;
        const Vector3f b = BallAt(step);
        const Vector3f s = b - Vector3f(2, 0.75f, 2);
        ball->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(b.x, b.y, b.z)));
        slab->setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(s.x, s.y, s.z)));
        // Zero substeps makes Bullet advance by exactly the given time in a single step. With
        // substeps it would accumulate time, and a call could run no step or two.
        world.stepSimulation(kDt, 0, kDt);
        // A manifold belongs to a pair whose bounds overlap and may hold no contact point, so this
        // count is not comparable with the kit's events.
        touching += dispatcher.getNumManifolds();
    }
    state.counters["manifolds"] = (double)touching;
    // Bodies leave the world before they are deleted, and the shapes go last because the bodies
    // point to them.
    for (btRigidBody* body : bodies)
    {
        world.removeRigidBody(body);
        delete body;
    }
    for (btCollisionShape* shape : shapes)
        delete shape;
}
BENCHMARK(BM_BareBulletGameBodySet);
} // namespace

BENCHMARK_MAIN();
