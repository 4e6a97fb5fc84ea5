/*
 * Runs a physics scene on top of Bullet, one step at a time. simulate applies forces and targets,
 * updates the shape pairs on the calling thread and hands the step to a task; the task runs
 * Bullet, which calls back into the scene to record touches, clamp fast bodies and count down to
 * sleep. fetchResults waits for the task, compares each pair's touch state with the one before,
 * sends the events and frees what has ended. m_Simulating is set between the two calls, and
 * methods that would disturb the step refuse to run while it is.
 */
#include "Platform/RigidBodyKit/KitScene.h"
#include "Platform/RigidBodyKit/KitCloth.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Platform/RigidBodyKit/KitInternal.h"
#include "Runtime/Jobs/JobQueue.h"

namespace rbk
{
uint32_t ContactPair::extractContacts(ContactPairPoint* buffer, uint32_t bufferSize) const
{
    // Points that do not fit in the buffer are left out, and the return value is the number
    // actually copied.
    const uint32_t count = contactCount < bufferSize ? contactCount : bufferSize;
    for (uint32_t i = 0; i < count; ++i)
        buffer[i] = contactPoints[i];
    return count;
}

// Filter data is ignored: a trigger on either side gives the pair trigger flags, and two solids
// get contact flags.
FilterFlags DefaultSimulationFilterShader(FilterObjectAttributes attributes0, FilterData,
                                          FilterObjectAttributes attributes1, FilterData, PairFlags& pairFlags,
                                          const void*, uint32_t)
{
    pairFlags = (FilterObjectIsTrigger(attributes0) || FilterObjectIsTrigger(attributes1)) ? eTRIGGER_DEFAULT
                                                                                           : eCONTACT_DEFAULT;
    return eFILTER_DEFAULT;
}

namespace detail
{
// The Bullet world with the kit's hooks: after the narrow phase the scene records touches and takes trigger and
// response-less pairs out of the solver; the kit does its own sleep counting.
class KitWorld : public btDiscreteDynamicsWorld
{
public:
    KitWorld(SceneImpl* scene, btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
             btConstraintSolver* solver, btCollisionConfiguration* configuration)
        : btDiscreteDynamicsWorld(dispatcher, broadphase, solver, configuration), m_Scene(scene)
    {
    }

protected:
    void calculateSimulationIslands() override
    {
        // This must come before Bullet gathers manifolds for the solver, because the scene empties
        // those of pairs that must not push each other.
        m_Scene->AfterNarrowPhase();
        btDiscreteDynamicsWorld::calculateSimulationIslands();
    }
    // Takes the place of Bullet's own deactivation timers. Bullet calls it late in the step, after
    // the bodies have been moved, so it sees the solved velocities.
    void updateActivationState(btScalar timeStep) override { m_Scene->UpdateSleeping(timeStep); }
    // Bullet clamps only convex bodies; ours are compounds, so the kit clamps its continuous bodies itself and
    // lets Bullet integrate the rest.
    void integrateTransforms(btScalar timeStep) override
    {
        // The list is kept as a member and emptied here, so its storage can serve again in the
        // next step.
        m_Clamped.clear();
        m_Scene->ClampContinuousBodies(timeStep, m_Clamped);
        btDiscreteDynamicsWorld::integrateTransforms(timeStep);
        // Clamped bodies had zero velocity during the call above, so Bullet did not move them past
        // their contact. Their real velocities come back now, for the next step's solver to work
        // on.
        for (const ClampedBody& clamped : m_Clamped)
        {
            clamped.body->setLinearVelocity(clamped.linear);
            clamped.body->setAngularVelocity(clamped.angular);
        }
    }

private:
    SceneImpl* m_Scene;
    KitVector<ClampedBody> m_Clamped;
};

namespace
{
const int kKitManifoldPoolSize = 256;

    // Broadphase pairs: never two statics, never an actor with itself.
    struct KitOverlapFilter : public btOverlapFilterCallback
    {
        // Once a filter callback is installed, Bullet asks it instead of comparing collision
        // groups and masks, so this decides alone which bodies become broadphase pairs.
        bool needBroadphaseCollision(btBroadphaseProxy* proxy0, btBroadphaseProxy* proxy1) const override
        {
            const btCollisionObject* object0 = static_cast<const btCollisionObject*>(proxy0->m_clientObject);
            const btCollisionObject* object1 = static_cast<const btCollisionObject*>(proxy1->m_clientObject);
            const ActorData* actor0 = object0 ? static_cast<const ActorData*>(object0->getUserPointer()) : nullptr;
            const ActorData* actor1 = object1 ? static_cast<const ActorData*>(object1->getUserPointer()) : nullptr;
            // An object without an actor behind it may pair with any object but itself.
            if (actor0 == nullptr || actor1 == nullptr)
                return object0 != object1;
            return actor0 != actor1 && !(actor0->IsStatic() && actor1->IsStatic());
        }
    };

    // Builds the value the filter shader receives for one side of a pair: the actor's type with
    // the kinematic and trigger bits added.
    FilterObjectAttributes Attributes(const ShapeImpl* shape)
    {
        FilterObjectAttributes attributes = (FilterObjectAttributes)shape->m_Actor->m_Type;
        if (shape->m_Actor->IsKinematic())
            attributes |= eFILTER_OBJECT_KINEMATIC;
        if (shape->IsTrigger())
            attributes |= eFILTER_OBJECT_TRIGGER;
        return attributes;
    }

    const Bounds3& CachedBounds(ShapeImpl* shape, uint32_t stamp)
    {
        // The stamp goes up once per step, so a shape that appears in many pairs has its bounds
        // computed once in that step.
        if (shape->m_BoundsStamp != stamp)
        {
            shape->m_BoundsStamp = stamp;
            shape->m_Bounds = shape->GetWorldBounds(1.0f);
            // Growing the box by the contact offset makes pairs form before the surfaces meet.
            // With offsets of 0.02 on both shapes, the boxes begin to intersect at a gap of 0.04.
            const Vector3f offset(shape->m_ContactOffset, shape->m_ContactOffset, shape->m_ContactOffset);
            shape->m_Bounds.minimum -= offset;
            shape->m_Bounds.maximum += offset;
        }
        return shape->m_Bounds;
    }

    // Whether two shapes of different actors can form a pair at all.
    bool CanPair(const ShapeImpl* a, const ShapeImpl* b)
    {
        if (!a->IsPairing() || !b->IsPairing())
            return false;
        const ActorData* actorA = a->m_Actor;
        const ActorData* actorB = b->m_Actor;
        if (actorA == actorB || (actorA->IsStatic() && actorB->IsStatic()))
            return false;
        // Bodies held together by a joint may ask not to collide with each other, and then none of
        // their shapes pair.
        if (ActorsJoinedWithoutCollision(actorA, actorB))
            return false;
        // Two triggers do not report each other; a trigger pairs only with a solid shape.
        if (a->IsTrigger() && b->IsTrigger())
            return false;
        if (a->IsTrigger() || b->IsTrigger())
            return true; // one side is a rigid dynamic, kinematic or not
        // Two solids: one side must be a body the solver moves.
        return (!actorA->IsStatic() && !actorA->IsKinematic()) || (!actorB->IsStatic() && !actorB->IsKinematic());
    }
} // namespace

SceneImpl::SceneImpl(PhysicsImpl* physics, const SceneDesc& desc)
    : m_Physics(physics), m_Gravity(desc.gravity), m_BounceThreshold(desc.bounceThresholdVelocity),
      m_Flags(desc.flags), m_WakeCounterReset(desc.wakeCounterResetValue), m_FilterShader(desc.filterShader),
      m_FilterShaderData(desc.filterShaderData), m_FilterShaderDataSize(desc.filterShaderDataSize),
      m_EventCallback(desc.simulationEventCallback), m_TaskManager(desc.cpuDispatcher), m_StepTask(this)
{
    // Bullet's default pools hold 4096 contact manifolds and 4096 pair algorithms (4.4 MB, every page written
    // when the scene is made). A run of the game peaks at about a hundred pair algorithms and a few manifolds;
    // past the pools Bullet takes blocks from the heap (the engine allocator) with the same results.
    btDefaultCollisionConstructionInfo pools;
    pools.m_defaultMaxPersistentManifoldPoolSize = kKitManifoldPoolSize;
    pools.m_defaultMaxCollisionAlgorithmPoolSize = kKitManifoldPoolSize;
    // The world is built on the four objects before it and keeps using them, so the destructor
    // deletes the world first.
    m_Configuration = KitNew<btDefaultCollisionConfiguration>(pools);
    m_Dispatcher = KitNew<btCollisionDispatcher>(m_Configuration);
    m_Broadphase = KitNew<btDbvtBroadphase>();
    m_Solver = KitNew<btSequentialImpulseConstraintSolver>();
    m_World = KitNew<KitWorld>(this, m_Dispatcher, m_Broadphase, m_Solver, m_Configuration);
    m_OverlapFilter = KitNew<KitOverlapFilter>();
    m_World->getPairCache()->setOverlapFilterCallback(m_OverlapFilter);
    // Bullet then refreshes the boxes of active bodies only. A body that is moved while it sleeps
    // or is static needs its box updated explicitly.
    m_World->setForceUpdateAllAabbs(false);
    m_World->setGravity(ToBt(m_Gravity));
    m_World->getSolverInfo().m_restitutionVelocityThreshold = m_BounceThreshold;
    ++m_Physics->m_SceneCount;
}

void SceneImpl::FreeBuried()
{
    // Holds the actual deletion of released shapes and actors. It runs when nothing refers to them
    // any more: after the callbacks in fetchResults, or in the destructor once the pairs are gone.
    for (ShapeImpl* shape : m_DeadShapes)
        DestroyShapeObject(shape);
    m_DeadShapes.clear();
    for (ActorData* actor : m_DeadActors)
        DestroyActorObject(actor);
    m_DeadActors.clear();
}

SceneImpl::~SceneImpl()
{
    // Each call erases the actor from m_Actors, which ends the loop. Passing false keeps the
    // removals from being recorded, since no fetchResults will follow to report them.
    while (!m_Actors.empty())
        RemoveActorInternal(m_Actors.back(), false);
    // m_Pairs owns the entries, ended ones included, while m_PairMap merely points at the live
    // ones. Deleting through the list therefore frees each entry once.
    for (PairEntry* pair : m_Pairs)
        KitDelete(pair);
    m_Pairs.clear();
    m_PairMap.clear();
    m_Removed.clear();
    FreeBuried();
    KitDelete(m_World);
    KitDelete(m_OverlapFilter);
    KitDelete(m_Solver);
    KitDelete(m_Broadphase);
    KitDelete(m_Dispatcher);
    KitDelete(m_Configuration);
    --m_Physics->m_SceneCount;
}

Scene* PhysicsImpl::createScene(const SceneDesc& desc)
{
    if (!desc.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                    "Physics::createScene: invalid description (a filter shader and a dispatcher are required)");
        return nullptr;
    }
    // The caller holds the scene until it calls release, which deletes it.
    return KitNew<SceneImpl>(this, desc);
}

void SceneImpl::release()
{
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::release: not while simulating");
        return;
    }
    KitDelete(this);
}

void SceneImpl::addActor(RigidActor& actor)
{
    ActorData* data = ActorData::From(&actor);
    // An actor belongs to one scene at a time, and m_Scene is the mark of that.
    // RemoveActorInternal clears it again.
    if (data->m_Scene != nullptr)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::addActor: the actor is already in a scene");
        return;
    }
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::addActor: not while simulating");
        return;
    }
    data->m_Scene = this;
    m_Actors.push_back(data);
    // The group and mask do not decide which bodies pair, because the overlap filter installed in
    // the constructor does.
    m_World->addRigidBody(data->m_Body, btBroadphaseProxy::DefaultFilter, btBroadphaseProxy::AllFilter);
    if (!data->IsStatic())
    {
        RigidDynamicImpl* body = static_cast<RigidDynamicImpl*>(data);
        // A kinematic body must not fall asleep through Bullet's rules. The state is forced
        // because setActivationState leaves a body alone once it is in DISABLE_DEACTIVATION, which
        // also matters for a body that has since become dynamic.
        if (data->IsKinematic())
            data->m_Body->forceActivationState(DISABLE_DEACTIVATION);
        else
        {
            data->m_Body->forceActivationState(ACTIVE_TAG);
            data->m_Asleep = false;
            data->m_WakeCounter = m_WakeCounterReset;
        }
        // The value stays as it was; the call runs the setter again now that the actor has its
        // scene.
        body->setRigidBodyFlag(eENABLE_CCD, (data->m_BodyFlags & eENABLE_CCD) != 0);
    }
    data->UpdateBulletAabb();
}

void SceneImpl::removeActor(RigidActor& actor, bool)
{
    ActorData* data = ActorData::From(&actor);
    // Comparing with this scene also rejects actors that are in no scene or in another one.
    if (data->m_Scene != this)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::removeActor: the actor is not in this scene");
        return;
    }
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::removeActor: not while simulating");
        return;
    }
    RemoveActorInternal(data, true);
}

void SceneImpl::RemoveActorInternal(ActorData* actor, bool report)
{
    // Pairs are ended first, while the actor is still fully part of the scene. With report set,
    // each touching pair that asked for lost touches leaves a record for the next fetchResults.
    for (ShapeImpl* shape : actor->m_Shapes)
        EndPairsOfShape(shape, report, report);
    // Its joints stop acting until it is back in a scene.
    for (JointData* joint : actor->m_Joints)
        joint->Unbind();
    // The actor must be in m_Actors, because the iterator that find returns is erased directly. A
    // pending kinematic target is dropped so that it does not take effect when the actor joins a
    // scene later.
    m_World->removeRigidBody(actor->m_Body);
    actor->m_Scene = nullptr;
    actor->m_HasTarget = false;
    m_Actors.erase(std::find(m_Actors.begin(), m_Actors.end(), actor));
}

void SceneImpl::EndPairsOfShape(ShapeImpl* shape, bool removedShape, bool removedActor)
{
    // Entries are only marked here and stay in m_Pairs until fetchResults or the destructor
    // deletes them. Taking the key out of the map at once means a later step can build a new pair
    // for the same two shapes.
    for (PairEntry* pair : m_Pairs)
    {
        if (pair->ended || (pair->shapes[0] != shape && pair->shapes[1] != shape))
            continue;
        const int side = pair->shapes[0] == shape ? 0 : 1;
        // A lost touch is recorded only if the shapes were touching at the last fetchResults and
        // the pair asked to hear of it.
        if (removedShape && !pair->suppressed && pair->touching && (pair->flags & eNOTIFY_TOUCH_LOST))
        {
            // The record carries the shapes and actors itself, so the report does not depend on
            // the pair entry.
            RemovedPair removed;
            removed.trigger = pair->trigger;
            removed.triggerSide = pair->triggerSide;
            removed.shapes[0] = pair->shapes[0];
            removed.shapes[1] = pair->shapes[1];
            removed.actors[0] = pair->actors[0]->m_Self;
            removed.actors[1] = pair->actors[1]->m_Self;
            removed.shapeFlags = side == 0 ? eREMOVED_SHAPE_0 : eREMOVED_SHAPE_1;
            removed.actorFlags = removedActor ? (uint32_t)(side == 0 ? eREMOVED_ACTOR_0 : eREMOVED_ACTOR_1) : 0u;
            m_Removed.push_back(removed);
        }
        pair->ended = true;
        // Keeps fetchResults from reporting the same ending a second time from the pair list.
        pair->silent = true;
        m_PairMap.erase(pair->key);
    }
}

uint32_t SceneImpl::getNbActors(uint32_t selection) const
{
    // An actor counts if the bit for its kind is set in the selection, so a selection of zero
    // gives zero.
    uint32_t count = 0;
    for (const ActorData* actor : m_Actors)
        if (selection & (actor->IsStatic() ? eSELECT_RIGID_STATIC : eSELECT_RIGID_DYNAMIC))
            ++count;
    return count;
}

uint32_t SceneImpl::getActors(uint32_t selection, RigidActor** buffer, uint32_t bufferSize,
                              uint32_t startIndex) const
{
    uint32_t index = 0;
    uint32_t written = 0;
    for (const ActorData* actor : m_Actors)
    {
        if (!(selection & (actor->IsStatic() ? eSELECT_RIGID_STATIC : eSELECT_RIGID_DYNAMIC)))
            continue;
        // The start index counts selected actors, not all actors. With a static, D1, D2, another
        // static and D3 in the scene, asking for dynamics from index 1 with room for two gives D2
        // and D3.
        if (index++ < startIndex)
            continue;
        if (written == bufferSize)
            break;
        buffer[written++] = actor->m_Self;
    }
    return written;
}

void SceneImpl::setGravity(const Vector3f& gravity)
{
    if (!IsFinite(gravity))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::setGravity: gravity is not valid");
        return;
    }
    // The scene's own copy feeds simulate and the cloths, and the world has a second one, so both
    // must change together.
    m_Gravity = gravity;
    m_World->setGravity(ToBt(gravity));
}

void SceneImpl::setBounceThresholdVelocity(float velocity)
{
    // The finite test is needed as well, because a NaN would pass the comparison with zero.
    if (!std::isfinite(velocity) || velocity <= 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::setBounceThresholdVelocity: must be above 0");
        return;
    }
    m_BounceThreshold = velocity;
    m_World->getSolverInfo().m_restitutionVelocityThreshold = velocity;
}

const PairEntry* SceneImpl::FindPair(const ShapeImpl* a, const ShapeImpl* b) const
{
    // The two ids may come in either order. Ended pairs are taken out of the map when they end, so
    // a result is a live pair and null means there is none.
    auto it = m_PairMap.find(PairKey(a->m_Id, b->m_Id));
    return it == m_PairMap.end() ? nullptr : it->second;
}

// Stepping.
bool SceneImpl::simulate(float elapsedTime, BaseTask* completionTask, void*, uint32_t, bool)
{
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::simulate: a step is already in flight");
        return false;
    }
    // Damping, velocities and Bullet's step all use this time, so a zero, negative, infinite or
    // NaN value is refused before anything changes.
    if (!std::isfinite(elapsedTime) || elapsedTime <= 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::simulate: the time must be positive and finite");
        return false;
    }
    const float dt = elapsedTime;
    const btVector3 gravity = ToBt(m_Gravity);

    // Bodies: kinematic targets, gathered forces, damping, gravity.
    for (ActorData* actor : m_Actors)
    {
        if (actor->IsStatic())
            continue;
        btRigidBody* body = actor->m_Body;
        if (actor->IsKinematic())
        {
            // A target is used for one step and then forgotten. Without a new one, the last pose
            // is set equal to the current pose, so the derived velocity is zero and the body does
            // not seem to keep moving to those it touches.
            if (actor->m_HasTarget)
            {
                // Bullet derives the velocity from the last pose to this one.
                body->setWorldTransform(ToBt(actor->m_Target.transform(actor->m_CMassLocalPose)));
                actor->m_HasTarget = false;
            }
            else
                body->setInterpolationWorldTransform(body->getWorldTransform());
            continue;
        }
        if (!actor->m_Asleep)
        {
            const float invMass = actor->m_Mass > 0.0f ? 1.0f / actor->m_Mass : 0.0f;
            const Vector3f* f = actor->m_Force;
            const Vector3f* t = actor->m_Torque;
            // Forces and accelerations act over the step, while impulses and velocity changes act
            // at once; only forces and impulses are divided by the mass. For mass 2 and a step of
            // 0.1, a force of 10 adds 0.5 to the speed and an impulse of 10 adds 5.
            const Vector3f dv = (f[(int)ForceMode::eFORCE] * invMass + f[(int)ForceMode::eACCELERATION]) * dt +
                                f[(int)ForceMode::eIMPULSE] * invMass + f[(int)ForceMode::eVELOCITY_CHANGE];
            const btVector3 angularImpulse = ToBt(t[(int)ForceMode::eFORCE] * dt + t[(int)ForceMode::eIMPULSE]);
            // The same split for rotation, with the inverse inertia in world space in place of the
            // inverse mass.
            const btVector3 dw = body->getInvInertiaTensorWorld() * angularImpulse +
                                 ToBt(t[(int)ForceMode::eACCELERATION] * dt + t[(int)ForceMode::eVELOCITY_CHANGE]);
            btVector3 v = body->getLinearVelocity() + ToBt(dv);
            btVector3 w = body->getAngularVelocity() + dw;
            // Dividing rather than subtracting means that damping of zero or more can never
            // reverse the motion, however long the step. Damping 0.5 with a step of 0.02 divides
            // by 1.01. Gravity is added later by Bullet, so it is not damped here.
            v /= 1.0f + actor->m_LinearDamping * dt;
            w /= 1.0f + actor->m_AngularDamping * dt;
            body->setLinearVelocity(v);
            body->setAngularVelocity(w);
            body->setGravity((actor->m_ActorFlags & eDISABLE_GRAVITY) ? btVector3(0, 0, 0) : gravity);
        }
        // Sleeping bodies are cleared too, so forces gathered while asleep do not burst out on
        // waking.
        for (int i = 0; i < 4; ++i)
        {
            actor->m_Force[i] = Vector3f(0.0f, 0.0f, 0.0f);
            actor->m_Torque[i] = Vector3f(0.0f, 0.0f, 0.0f);
        }
    }

    // Pairs, on this thread: the broadphase at the step's starting poses, then shape pairs by their bounds.
    ++m_Stamp;
    // Static and sleeping bodies keep the boxes they have, as the step has not moved them.
    for (ActorData* actor : m_Actors)
        if (!actor->IsStatic() && !actor->m_Asleep)
            m_World->updateSingleAabb(actor->m_Body);
    // Running the broadphase here, ahead of Bullet's own pass, lets the filter shader be called on
    // this thread and has every pair entry ready before the task starts.
    m_World->computeOverlappingPairs();
    struct Candidate
    {
        uint64_t key;
        ShapeImpl* a;
        ShapeImpl* b;
    };
    KitVector<Candidate> fresh;
    btOverlappingPairCache* cache = m_World->getPairCache();
    const int pairCount = cache->getNumOverlappingPairs();
    btBroadphasePair* pairs = pairCount > 0 ? cache->getOverlappingPairArrayPtr() : nullptr;
    for (int i = 0; i < pairCount; ++i)
    {
        const btCollisionObject* object0 = static_cast<const btCollisionObject*>(pairs[i].m_pProxy0->m_clientObject);
        const btCollisionObject* object1 = static_cast<const btCollisionObject*>(pairs[i].m_pProxy1->m_clientObject);
        ActorData* actor0 = static_cast<ActorData*>(object0->getUserPointer());
        ActorData* actor1 = static_cast<ActorData*>(object1->getUserPointer());
        if (actor0 == nullptr || actor1 == nullptr || actor0 == actor1)
            continue;
        // False when neither side is active. The narrow phase then brings no fresh contacts, and
        // fetchResults keeps the pair's earlier touch state instead of reading silence as a lost
        // touch.
        const bool narrowPhase = actor0->IsActiveForPairs() || actor1->IsActiveForPairs();
        for (ShapeImpl* a : actor0->m_Shapes)
        {
            for (ShapeImpl* b : actor1->m_Shapes)
            {
                // Bodies can overlap in the broadphase while most of their shapes are far apart,
                // so each shape pair must pass its own bounds test as well.
                if (!CanPair(a, b) || !CachedBounds(a, m_Stamp).intersects(CachedBounds(b, m_Stamp)))
                    continue;
                const uint64_t key = PairKey(a->m_Id, b->m_Id);
                auto it = m_PairMap.find(key);
                // A known pair only gets this step's stamp and keeps its filter result. Unknown
                // ones are collected first, so that they can be sorted before they are created.
                if (it != m_PairMap.end())
                {
                    it->second->seenStamp = m_Stamp;
                    it->second->narrowPhase = narrowPhase;
                }
                else
                    fresh.push_back({ key, a, b });
            }
        }
    }
    // Pairs that are no longer seen end now (reported by fetchResults).
    for (PairEntry* pair : m_Pairs)
    {
        // An old stamp means the bounds came apart or the shapes may no longer pair. The entry
        // itself stays until fetchResults has reported the end of its touch.
        if (!pair->ended && pair->seenStamp != m_Stamp)
        {
            pair->ended = true;
            m_PairMap.erase(pair->key);
        }
        // Results of the previous step are cleared here, and AfterNarrowPhase fills them in again
        // during the step.
        pair->touchNow = false;
        pair->pointCount = 0;
    }
    // New pairs in the order of their shapes' creation, whatever the broadphase's order.
    std::sort(fresh.begin(), fresh.end(), [](const Candidate& x, const Candidate& y) { return x.key < y.key; });
    for (const Candidate& candidate : fresh)
    {
        // Guards against the same two shapes having been collected twice.
        if (m_PairMap.find(candidate.key) != m_PairMap.end())
            continue;
        PairEntry* pair = KitNew<PairEntry>();
        // The shape with the lower id comes first, so the sides in the shader call and the events
        // do not depend on the order in which the broadphase named the bodies.
        ShapeImpl* first = candidate.a->m_Id < candidate.b->m_Id ? candidate.a : candidate.b;
        ShapeImpl* second = first == candidate.a ? candidate.b : candidate.a;
        pair->key = candidate.key;
        pair->sequence = ++m_PairSequence;
        pair->shapes[0] = first;
        pair->shapes[1] = second;
        pair->actors[0] = first->m_Actor;
        pair->actors[1] = second->m_Actor;
        pair->trigger = first->IsTrigger() || second->IsTrigger();
        // Has a meaning only when trigger is set; for two solids it is 1 and is not used to pick a
        // side.
        pair->triggerSide = first->IsTrigger() ? 0 : 1;
        // The shader is asked only for a new pair. Known pairs were handled above and keep the
        // answer they had.
        PairFlags flags = 0;
        const FilterFlags result = m_FilterShader(Attributes(first), first->m_SimulationFilter, Attributes(second),
                                                  second->m_SimulationFilter, flags, m_FilterShaderData,
                                                  m_FilterShaderDataSize);
        // A suppressed pair still gets an entry. It stays known while the shapes are near each
        // other, so the shader is not asked about it again in each step.
        pair->suppressed = (result & (eKILL | eSUPPRESS)) != 0;
        pair->flags = flags;
        // Triggers never get a response, even if the shader asks for contacts to be solved.
        pair->response = !pair->trigger && !pair->suppressed && (flags & eSOLVE_CONTACT) != 0;
        pair->seenStamp = m_Stamp;
        pair->narrowPhase = first->m_Actor->IsActiveForPairs() || second->m_Actor->IsActiveForPairs();
        m_PairMap.emplace(pair->key, pair);
        m_Pairs.push_back(pair);
    }

    m_Physics->m_LastStep = dt;
    PrepareJoints(dt);

    // Hand the step over.
    m_Simulating = true;
    // Must be cleared before the task can run; otherwise checkResults could see the value left by
    // the step before, or a quick task's mark could be overwritten.
    m_StepDone.store(false);
    m_StepTask.m_Dt = dt;
    m_StepTask.setContinuation(m_TaskManager, completionTask);
    // Gives up the hold on the task, which may then run on another thread. Whatever the step reads
    // has to be in place by this point.
    m_StepTask.removeReference();
    return true;
}

void StepTask::run()
{
    m_Scene->RunStep(m_Dt);
}

void StepTask::release()
{
    // Everything needed is read first: once the step is marked done, the calling thread may start the next one,
    // and once the completion loses its last reference it may run and be gone.
    BaseTask* continuation = m_Continuation.exchange(nullptr);
    // A light task counts its references and starts when the last one goes, so it only loses one
    // here. Any other kind of continuation is submitted directly, and without one nothing follows.
    LightCpuTask* light = dynamic_cast<LightCpuTask*>(continuation);
    CpuDispatcher* dispatcher = m_Scene->m_TaskManager.getCpuDispatcher();
    m_Scene->m_StepDone.store(true);
    if (light != nullptr)
        light->removeReference();
    else if (continuation != nullptr)
        dispatcher->submitTask(*continuation);
}

// With a maximum of zero sub-steps Bullet takes the given time as a single step. Otherwise it
// would collect time and run none or several steps of fixed length.
void SceneImpl::RunStep(float dt)
{
    // Exactly one step of dt: no sub-steps, no interpolation.
    m_World->stepSimulation(dt, 0, dt);
    // Cloths move after the rigid bodies and within the same task, so the step is not marked done
    // until they have finished too.
    for (Cloth* cloth : m_Cloths)
        cloth->simulate(dt, m_Gravity);
}

void SceneImpl::addCloth(Cloth& cloth)
{
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::addCloth: not while simulating");
        return;
    }
    // A cloth listed twice would be advanced twice per step, so a repeated add does nothing. The
    // scene only keeps the pointer and does not delete its cloths, so a cloth must be removed
    // before it goes away.
    if (std::find(m_Cloths.begin(), m_Cloths.end(), &cloth) == m_Cloths.end())
        m_Cloths.push_back(&cloth);
}

void SceneImpl::removeCloth(Cloth& cloth)
{
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::removeCloth: not while simulating");
        return;
    }
    // Removing a cloth that is not in the list changes nothing.
    m_Cloths.erase(std::remove(m_Cloths.begin(), m_Cloths.end(), &cloth), m_Cloths.end());
}

uint32_t SceneImpl::getCloths(Cloth** buffer, uint32_t bufferSize, uint32_t startIndex) const
{
    uint32_t written = 0;
    // A null buffer or a start index past the end gives zero, and a full buffer ends the copy
    // early.
    for (size_t i = startIndex; i < m_Cloths.size() && written < bufferSize && buffer != nullptr; ++i)
        buffer[written++] = m_Cloths[i];
    return written;
}

namespace
{
    // The first solid shape in the way of a continuous body's sweep; shapes of pairs that do not respond are passed
    // through.
    struct ContinuousSweep : public btCollisionWorld::ClosestConvexResultCallback
    {
        // The motion is kept in world space so that hits on surfaces the body is moving away from
        // can be told apart.
        ContinuousSweep(const SceneImpl* scene, const ActorData* me, const btVector3& from, const btVector3& to)
            : ClosestConvexResultCallback(from, to), m_Scene(scene), m_Me(me), m_Motion(to - from)
        {
        }
        // Skips the body itself, objects without an actor and objects flagged as giving no contact
        // response, before any shape is tested.
        bool needsCollision(btBroadphaseProxy* proxy) const override
        {
            const btCollisionObject* object = static_cast<const btCollisionObject*>(proxy->m_clientObject);
            const ActorData* other = static_cast<const ActorData*>(object->getUserPointer());
            return other != nullptr && other != m_Me &&
                   !(object->getCollisionFlags() & btCollisionObject::CF_NO_CONTACT_RESPONSE);
        }
        // Returning 1 without calling the base class leaves the closest hit as it was, so the
        // sweep goes on behind the rejected shape.
        btScalar addSingleResult(btCollisionWorld::LocalConvexResult& result, bool normalInWorldSpace) override
        {
            const ActorData* other = static_cast<const ActorData*>(result.m_hitCollisionObject->getUserPointer());
            // The child index serves directly as an index into m_Shapes, so the children of the
            // compound and that list must keep the same order.
            const int child = result.m_localShapeInfo != nullptr ? result.m_localShapeInfo->m_triangleIndex : -1;
            if (other == nullptr || child < 0 || child >= (int)other->m_Shapes.size())
                return 1.0f;
            const ShapeImpl* shape = other->m_Shapes[child];
            // A fraction of zero means the sphere already touches at the start. Stopping there
            // would pin the body, so this is left to the ordinary contacts.
            if (!shape->IsSimulation() || result.m_hitFraction <= 0.0f)
                return 1.0f;
            // Bullet may give the normal in the object's own space, and it has to be turned into
            // world space before it is compared with the motion.
            const btVector3 normal = normalInWorldSpace
                                         ? result.m_hitNormalLocal
                                         : result.m_hitCollisionObject->getWorldTransform().getBasis() *
                                               result.m_hitNormalLocal;
            if (normal.dot(m_Motion) >= 0.0f)
                return 1.0f; // moving away
            // If any simulation shape of this body has a pair with the other shape that does not
            // respond, the body passes through. A shape with no pair yet does block, since the
            // body may have been too far away at the start of the step.
            for (const ShapeImpl* mine : m_Me->m_Shapes)
            {
                const PairEntry* pair = mine->IsSimulation() ? m_Scene->FindPair(mine, shape) : nullptr;
                if (pair != nullptr && !pair->response)
                    return 1.0f;
            }
            return ClosestConvexResultCallback::addSingleResult(result, normalInWorldSpace);
        }
        const SceneImpl* m_Scene;
        const ActorData* m_Me;
        btVector3 m_Motion;
    };
} // namespace

void SceneImpl::ClampContinuousBodies(float dt, KitVector<ClampedBody>& clamped)
{
    for (ActorData* actor : m_Actors)
    {
        btRigidBody* body = actor->m_Body;
        // Only awake, dynamic bodies with a motion threshold above zero are swept.
        if (actor->IsStatic() || actor->IsKinematic() || !body->isActive() || body->getCcdMotionThreshold() <= 0.0f)
            continue;
        btTransform predicted;
        body->predictIntegratedTransform(dt, predicted);
        const btScalar motion2 = (predicted.getOrigin() - body->getWorldTransform().getOrigin()).length2();
        // Slow bodies are left to the ordinary narrow phase. With a threshold of 0.5 and a step of
        // 0.02, a speed of 10 covers 0.2 and is skipped, while 50 covers 1.0 and is swept.
        if (motion2 <= body->getCcdSquareMotionThreshold())
            continue;
        // A single sphere stands in for the whole compound. Turning a sphere changes nothing, so
        // the rotation is held fixed and only the path of the centre is tested.
        btSphereShape sphere(body->getCcdSweptSphereRadius());
        btTransform from = body->getWorldTransform();
        btTransform to = predicted;
        to.setBasis(from.getBasis());
        ContinuousSweep sweep(this, actor, from.getOrigin(), to.getOrigin());
        m_World->convexSweepTest(&sphere, from, to, sweep);
        if (!sweep.hasHit() || sweep.m_closestHitFraction >= 1.0f)
            continue;
        // Move to the first touch now; the contact is solved in the next step with the velocity kept.
        btTransform reached;
        // Scaling the time rather than the distance lets position and rotation stop at the same
        // moment. A hit at fraction 0.25 of a 0.02 step moves the body by 0.005 of time.
        body->predictIntegratedTransform(dt * sweep.m_closestHitFraction, reached);
        body->proceedToTransform(reached);
        // The velocities are saved before they are zeroed, and integrateTransforms puts them back
        // after Bullet has moved the other bodies.
        clamped.push_back({ body, body->getLinearVelocity(), body->getAngularVelocity() });
        body->setLinearVelocity(btVector3(0, 0, 0));
        body->setAngularVelocity(btVector3(0, 0, 0));
    }
}

void SceneImpl::AfterNarrowPhase()
{
    const int manifoldCount = m_Dispatcher->getNumManifolds();
    for (int i = 0; i < manifoldCount; ++i)
    {
        btPersistentManifold* manifold = m_Dispatcher->getManifoldByIndexInternal(i);
        const int pointCount = manifold->getNumContacts();
        if (pointCount == 0)
            continue;
        const ActorData* actor0 = static_cast<const ActorData*>(manifold->getBody0()->getUserPointer());
        const ActorData* actor1 = static_cast<const ActorData*>(manifold->getBody1()->getUserPointer());
        // The first point speaks for the whole manifold: its child indices name the two shapes,
        // through the same index into m_Shapes that the sweep uses.
        const btManifoldPoint& first = manifold->getContactPoint(0);
        PairEntry* pair = nullptr;
        if (actor0 != nullptr && actor1 != nullptr && first.m_index0 >= 0 &&
            first.m_index0 < (int)actor0->m_Shapes.size() && first.m_index1 >= 0 &&
            first.m_index1 < (int)actor1->m_Shapes.size())
        {
            auto it = m_PairMap.find(PairKey(actor0->m_Shapes[first.m_index0]->m_Id,
                                             actor1->m_Shapes[first.m_index1]->m_Id));
            if (it != m_PairMap.end())
                pair = it->second;
        }
        // Contacts with no pair entry, or with a suppressed one, are emptied so that the solver
        // does not act on them.
        if (pair == nullptr || pair->suppressed)
        {
            manifold->clearManifold();
            continue;
        }
        const ShapeImpl* shape0 = actor0->m_Shapes[first.m_index0];
        const ShapeImpl* shape1 = actor1->m_Shapes[first.m_index1];
        // Bullet's order of the bodies need not match the pair's order by shape id.
        const bool flipped = pair->shapes[0] != shape0;
        // A trigger counts only real contact, at a distance of zero or less. Two solids count from
        // the sum of their contact offsets: with 0.02 each, a gap of 0.03 is a touch for solids
        // but not for a trigger.
        const float threshold = pair->trigger ? 0.0f : shape0->m_ContactOffset + shape1->m_ContactOffset;
        const btScalar friction = CombineFriction(shape0->FirstMaterial(), shape1->FirstMaterial());
        const btScalar restitution = CombineRestitution(shape0->FirstMaterial(), shape1->FirstMaterial());
        for (int p = 0; p < pointCount; ++p)
        {
            btManifoldPoint& point = manifold->getContactPoint(p);
            const float distance = point.getDistance();
            if (distance > threshold)
                continue;
            pair->touchNow = true;
            point.m_combinedFriction = friction;
            point.m_combinedRestitution = restitution;
            point.m_combinedRollingFriction = 0.0f;
            point.m_combinedSpinningFriction = 0.0f;
            // Several manifolds can feed one pair, and no more than four points are kept in all.
            // Further points still mark the touch and get their friction and restitution.
            if (!pair->trigger && pair->pointCount < 4)
            {
                ContactPairPoint& out = pair->points[pair->pointCount++];
                out.position = FromBt((point.getPositionWorldOnA() + point.getPositionWorldOnB()) * 0.5f);
                // Bullet's normal points from its second body toward its first. Turning it when
                // the order differs makes the reported normal point from shapes[1] toward
                // shapes[0].
                const Vector3f normal = FromBt(point.m_normalWorldOnB);
                out.normal = flipped ? -normal : normal;
                out.separation = distance;
                out.internalFaceIndex0 = 0xFFFFFFFFu;
                out.internalFaceIndex1 = 0xFFFFFFFFu;
                out.impulse = Vector3f(0.0f, 0.0f, 0.0f);
            }
        }
        // The touch has been recorded by now, so the points can go; without this, triggers and
        // pairs without response would push bodies apart.
        if (!pair->response)
            manifold->clearManifold();
    }
}

void SceneImpl::UpdateSleeping(float dt)
{
    for (ActorData* actor : m_Actors)
    {
        if (actor->IsStatic() || actor->IsKinematic())
            continue;
        btRigidBody* body = actor->m_Body;
        const int state = body->getActivationState();
        // Bullet put the whole island to sleep in this step. Leftover velocity is cleared so that
        // the body is truly at rest and starts from zero when it wakes.
        if (state == ISLAND_SLEEPING)
        {
            actor->m_Asleep = true;
            actor->m_WakeCounter = 0.0f;
            body->setLinearVelocity(btVector3(0, 0, 0));
            body->setAngularVelocity(btVector3(0, 0, 0));
            continue;
        }
        if (actor->m_Asleep)
        {
            // Woken by an awake body touching it.
            actor->m_Asleep = false;
            actor->m_WakeCounter = m_WakeCounterReset;
        }
        // Kinetic energy per unit mass.
        const btVector3 v = body->getLinearVelocity();
        // The inertia is stored per body axis, so the spin is turned into the body's frame first.
        // The transpose of a rotation is its inverse.
        const btVector3 w = body->getWorldTransform().getBasis().transpose() * body->getAngularVelocity();
        const Vector3f& inertia = actor->m_Inertia;
        const float invMass = actor->m_Mass > 0.0f ? 1.0f / actor->m_Mass : 0.0f;
        // Dividing by the mass lets one threshold suit light and heavy bodies. A speed of 0.1
        // without spin gives 0.005.
        const float energy = 0.5f * (v.length2() + (inertia.x * w.x() * w.x() + inertia.y * w.y() * w.y() +
                                                    inertia.z * w.z() * w.z()) * invMass);
        // The body has to stay calm without a break: one step at or above the threshold restores
        // the full time. With a reset value of 0.4 and steps of 0.02, it takes about 20 calm steps
        // to run out.
        if (energy < actor->m_SleepThreshold)
            actor->m_WakeCounter = std::max(0.0f, actor->m_WakeCounter - dt);
        else
            actor->m_WakeCounter = m_WakeCounterReset;
        // A body out of time asks to sleep; its island sleeps when every member asks.
        if (actor->m_WakeCounter <= 0.0f)
        {
            if (state != WANTS_DEACTIVATION)
                body->setActivationState(WANTS_DEACTIVATION);
        }
        else if (state != ACTIVE_TAG)
            body->setActivationState(ACTIVE_TAG);
    }
}

bool SceneImpl::checkResults(bool block)
{
    if (!m_Simulating)
        return true;
    // While waiting, this thread works through queued jobs instead of idling. The step may itself
    // depend on that queue, so sleeping here could hold it up when the other threads are busy.
    while (block && !m_StepDone.load())
    {
        if (!ExecuteOneJobQueueJob())
            std::this_thread::yield();
    }
    // A true result does not end the step: m_Simulating stays set until fetchResults is called.
    return m_StepDone.load();
}

bool SceneImpl::fetchResults(bool block, uint32_t* errorState)
{
    if (errorState != nullptr)
        *errorState = 0;
    // With no step in flight there is nothing to collect, so the call succeeds without sending
    // events. Removals recorded so far wait for the next step.
    if (!m_Simulating)
        return true;
    if (!checkResults(block))
        return false;
    // From here on, methods that refuse to run during a step accept calls again, including those
    // made from the callbacks below.
    m_Simulating = false;

    // Joints that gave way in the step, each reported once.
    {
        // Broken joints are collected even without a callback, so they do not pile up and surface
        // later.
        KitVector<ConstraintInfo> broken;
        CollectJointBreaks(broken);
        if (!broken.empty() && m_EventCallback != nullptr)
            m_EventCallback->onConstraintBreak(broken.data(), (uint32_t)broken.size());
    }

    // Pairs ended by releases and changes of kind come first, then the step's pairs by creation.
    KitVector<TriggerPair> triggers;
    struct ContactEvent
    {
        ContactPairHeader header;
        ContactPair pair;
    };
    KitVector<ContactEvent> contacts;
    for (const RemovedPair& removed : m_Removed)
    {
        if (removed.trigger)
        {
            // With the trigger on side t, 1 - t is the other side, as the sides are numbered 0 and
            // 1.
            const int t = removed.triggerSide;
            TriggerPair pair;
            pair.triggerShape = removed.shapes[t];
            pair.triggerActor = removed.actors[t];
            pair.otherShape = removed.shapes[1 - t];
            pair.otherActor = removed.actors[1 - t];
            pair.status = eNOTIFY_TOUCH_LOST;
            // Tells whether it was the trigger or the shape inside it that went away. With the
            // trigger on side 1, eREMOVED_SHAPE_1 means the trigger itself was removed.
            const bool triggerRemoved = (removed.shapeFlags & (t == 0 ? eREMOVED_SHAPE_0 : eREMOVED_SHAPE_1)) != 0;
            pair.flags = triggerRemoved ? eREMOVED_SHAPE_TRIGGER : eREMOVED_SHAPE_OTHER;
            triggers.push_back(pair);
        }
        else
        {
            ContactEvent event;
            event.header.actors[0] = removed.actors[0];
            event.header.actors[1] = removed.actors[1];
            event.header.flags = removed.actorFlags;
            event.pair.shapes[0] = removed.shapes[0];
            event.pair.shapes[1] = removed.shapes[1];
            // The touch belongs to the past and one shape has left, so there are no points to hand
            // out.
            event.pair.contactPoints = nullptr;
            event.pair.contactCount = 0;
            event.pair.flags = (uint16_t)removed.shapeFlags;
            event.pair.events = eNOTIFY_TOUCH_LOST;
            contacts.push_back(event);
        }
    }
    for (PairEntry* pair : m_Pairs)
    {
        // Silent pairs were ended by a removal and reported above if they had to be; suppressed
        // pairs send no events.
        if (pair->silent || pair->suppressed)
            continue;
        // An ended pair no longer touches. A pair the narrow phase looked at takes this step's
        // finding, and one where both sides were inactive keeps its last state, so falling asleep
        // on a floor does not report a lost touch.
        const bool now = pair->ended ? false : (pair->narrowPhase ? pair->touchNow : pair->touching);
        const bool before = pair->touching;
        // Stored whether or not an event goes out, because the next step compares against it.
        pair->touching = now;
        if (pair->trigger)
        {
            PairFlag status;
            // Triggers report only entering and leaving, so a touch that goes on produces nothing.
            if (now && !before && (pair->flags & eNOTIFY_TOUCH_FOUND))
                status = eNOTIFY_TOUCH_FOUND;
            else if (!now && before && (pair->flags & eNOTIFY_TOUCH_LOST))
                status = eNOTIFY_TOUCH_LOST;
            else
                continue;
            const int t = pair->triggerSide;
            TriggerPair report;
            report.triggerShape = pair->shapes[t];
            report.triggerActor = pair->actors[t]->m_Self;
            report.otherShape = pair->shapes[1 - t];
            report.otherActor = pair->actors[1 - t]->m_Self;
            report.status = status;
            report.flags = 0;
            triggers.push_back(report);
            continue;
        }
        PairFlags events = 0;
        if (now && !before)
            events |= eNOTIFY_TOUCH_FOUND;
        if (now && before && pair->narrowPhase)
            events |= eNOTIFY_TOUCH_PERSISTS; // not while both sides sleep
        if (!now && before)
            events |= eNOTIFY_TOUCH_LOST;
        // Leaves only the events the filter shader asked for; a pair with none left is not
        // reported.
        events &= pair->flags;
        if (events == 0)
            continue;
        ContactEvent event;
        event.header.actors[0] = pair->actors[0]->m_Self;
        event.header.actors[1] = pair->actors[1]->m_Self;
        event.header.flags = 0;
        event.pair.shapes[0] = pair->shapes[0];
        event.pair.shapes[1] = pair->shapes[1];
        const bool withPoints = now && (pair->flags & eNOTIFY_CONTACT_POINTS) != 0;
        // This points into the pair entry itself, which may be deleted at the end of this call and
        // is reused by the next step. A callback that needs the points later has to copy them, for
        // instance with extractContacts.
        event.pair.contactPoints = pair->points;
        event.pair.contactCount = withPoints ? pair->pointCount : 0;
        event.pair.flags = 0;
        event.pair.events = events;
        contacts.push_back(event);
    }

    // Sleep changes of the bodies that ask for them.
    KitVector<RigidActor*> slept;
    KitVector<RigidActor*> woke;
    for (ActorData* actor : m_Actors)
    {
        if (actor->IsStatic() || actor->m_Asleep == actor->m_ReportedAsleep)
            continue;
        // Updated for every changed body, even one that wants no notice, so switching notices on
        // later does not bring up an old change.
        actor->m_ReportedAsleep = actor->m_Asleep;
        if (actor->m_ActorFlags & eSEND_SLEEP_NOTIFIES)
            (actor->m_Asleep ? slept : woke).push_back(actor->m_Self);
    }

    // Events are sent only after the loops above have gathered them all. Wakes, sleeps and
    // triggers go out as one batch each, while contacts go out one pair at a time.
    if (m_EventCallback != nullptr)
    {
        if (!woke.empty())
            m_EventCallback->onWake(woke.data(), (uint32_t)woke.size());
        if (!slept.empty())
            m_EventCallback->onSleep(slept.data(), (uint32_t)slept.size());
        if (!triggers.empty())
            m_EventCallback->onTrigger(triggers.data(), (uint32_t)triggers.size());
        for (const ContactEvent& event : contacts)
            m_EventCallback->onContact(event.header, &event.pair, 1);
    }

    // Ended pairs go; so do the husks of released objects, whose addresses the reports above named.
    size_t kept = 0;
    for (PairEntry* pair : m_Pairs)
    {
        // Live entries move forward over the gaps and keep their order, which is the order of
        // creation. With the first and third of four pairs ended, the second and fourth end up in
        // places 0 and 1.
        if (pair->ended)
            KitDelete(pair);
        else
            m_Pairs[kept++] = pair;
    }
    m_Pairs.resize(kept);
    // The removal records point at shapes and actors that may be waiting for deletion, so they are
    // dropped before those are freed.
    m_Removed.clear();
    FreeBuried();
    return true;
}
} // namespace detail
} // namespace rbk
