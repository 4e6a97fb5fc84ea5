#pragma once

// Private to the kit's sources: the implementation classes over Bullet. Nothing outside Platform/RigidBodyKit
// includes this file.

#include <cfloat>
#include <cstdint>
#include <new>
#include <unordered_map>
#include <utility>
#include <vector>

#include <btBulletDynamicsCommon.h>

#include "Platform/RigidBodyKit/RigidBodyKit.h"

namespace rbk
{
namespace detail
{
    // Every block of the kit comes from the foundation's allocator.
    void* KitAlloc(size_t size);
    void KitFree(void* ptr);

    template<class T, class... Args>
    T* KitNew(Args&&... args)
    {
        void* memory = KitAlloc(sizeof(T));
        return memory ? new (memory) T(std::forward<Args>(args)...) : nullptr;
    }
    template<class T>
    void KitDelete(T* ptr)
    {
        if (ptr == nullptr)
            return;
        ptr->~T();
        KitFree(ptr);
    }

    template<class T>
    struct KitAllocator
    {
        typedef T value_type;
        KitAllocator() noexcept {}
        template<class U> KitAllocator(const KitAllocator<U>&) noexcept {}
        T* allocate(size_t n) { return static_cast<T*>(KitAlloc(n * sizeof(T))); }
        void deallocate(T* p, size_t) noexcept { KitFree(p); }
        template<class U> bool operator==(const KitAllocator<U>&) const noexcept { return true; }
        template<class U> bool operator!=(const KitAllocator<U>&) const noexcept { return false; }
    };
    template<class T> using KitVector = std::vector<T, KitAllocator<T>>;

    inline btVector3 ToBt(const Vector3f& v) { return btVector3(v.x, v.y, v.z); }
    inline Vector3f FromBt(const btVector3& v) { return Vector3f(v.x(), v.y(), v.z()); }
    inline btQuaternion ToBt(const Quaternionf& q) { return btQuaternion(q.x, q.y, q.z, q.w); }
    inline Quaternionf FromBt(const btQuaternion& q) { return Quaternionf(q.x(), q.y(), q.z(), q.w()); }
    inline btTransform ToBt(const Pose& p) { return btTransform(ToBt(p.q), ToBt(p.p)); }
    inline Pose FromBt(const btTransform& t) { return Pose(FromBt(t.getOrigin()), FromBt(t.getRotation())); }

    // A Bullet shape for a geometry (boxes keep a margin no larger than their smallest half extent; capsules lie
    // along X; convex meshes have no margin; triangle meshes are scaled BVH meshes). Freed with DestroyBulletShape.
    btCollisionShape* CreateBulletShape(const Geometry& geometry);
    void DestroyBulletShape(btCollisionShape* shape);

    // Volume, and inertia about the centre in the geometry's frame (diagonal), for unit density.
    float GeometryVolume(const Geometry& geometry);
    Vector3f GeometryUnitInertia(const Geometry& geometry);
    // Volume, centre and inertia tensor about the centre (geometry frame) at unit density; false for a geometry
    // without volume (triangle meshes).
    bool GeometryMassProperties(const Geometry& geometry, double& volume, Vector3f& center, double inertia[3][3]);

    // A mesh geometry's reference to its mesh, taken by a shape that uses it.
    void AcquireGeometryMesh(const Geometry& geometry);
    void ReleaseGeometryMesh(const Geometry& geometry);

    // Mesh geometries in their own frame: a ray (unit direction) against the mesh, bounds, overlap with another
    // geometry (in the mesh's frame).
    bool MeshLocalRaycast(const Geometry& geometry, const Vector3f& origin, const Vector3f& dir, float maxDist,
                          float& t, Vector3f& normal, uint32_t& faceIndex, float& u, float& v);
    Bounds3 MeshWorldBounds(const Geometry& geometry, const Pose& pose);
    bool MeshOverlap(const Geometry& mesh, const Pose& meshPose, const Geometry& other, const Pose& otherPose);

    // Cooking and reading back of mesh streams.
    Cooking* NewCooking(const CookingParams& params);
    ConvexMesh* ReadConvexMesh(InputStream& stream);
    TriangleMesh* ReadTriangleMesh(InputStream& stream);
    HeightField* CreateKitHeightField(const HeightFieldDesc& desc);
    // Bullet reports a triangle's index where the compound child's index belongs; this puts the child back.
    void InstallContactCallback();

    class ActorData;
    class JointData;
    class SceneImpl;
    class PhysicsImpl;

    class MaterialImpl : public Material
    {
    public:
        MaterialImpl(PhysicsImpl* physics, float staticFriction, float dynamicFriction, float restitution);
        void release() override;
        void setDynamicFriction(float coefficient) override;
        float getDynamicFriction() const override { return m_DynamicFriction; }
        void setStaticFriction(float coefficient) override;
        float getStaticFriction() const override { return m_StaticFriction; }
        void setRestitution(float restitution) override;
        float getRestitution() const override { return m_Restitution; }
        void setFlag(MaterialFlag flag, bool value) override;
        uint32_t getFlags() const override { return m_Flags; }
        void setFrictionCombineMode(CombineMode mode) override;
        CombineMode getFrictionCombineMode() const override { return m_FrictionCombine; }
        void setRestitutionCombineMode(CombineMode mode) override;
        CombineMode getRestitutionCombineMode() const override { return m_RestitutionCombine; }

        // Shapes hold a reference each; the user's reference goes with release().
        void AddRef() { ++m_RefCount; }
        void RemoveRef();

        PhysicsImpl* m_Physics;
        float m_StaticFriction;
        float m_DynamicFriction;
        float m_Restitution;
        uint32_t m_Flags = 0;
        CombineMode m_FrictionCombine = eAVERAGE;
        CombineMode m_RestitutionCombine = eAVERAGE;
        int m_RefCount = 1;
    };

    // Combined values of a contact between two materials (either may be null: then the other's, or the defaults).
    float CombineFriction(const MaterialImpl* a, const MaterialImpl* b);
    float CombineRestitution(const MaterialImpl* a, const MaterialImpl* b);

    class ShapeImpl : public Shape
    {
    public:
        ShapeImpl(ActorData* actor, const Geometry& geometry, ShapeFlags flags, uint32_t id);
        ~ShapeImpl();

        GeometryType getGeometryType() const override { return m_Geometry.getType(); }
        void setGeometry(const Geometry& geometry) override;
        GeometryHolder getGeometry() const override { return m_Geometry; }
        bool getBoxGeometry(BoxGeometry& geometry) const override;
        bool getSphereGeometry(SphereGeometry& geometry) const override;
        bool getCapsuleGeometry(CapsuleGeometry& geometry) const override;
        void setLocalPose(const Pose& pose) override;
        Pose getLocalPose() const override { return m_LocalPose; }
        void setSimulationFilterData(const FilterData& data) override { m_SimulationFilter = data; }
        FilterData getSimulationFilterData() const override { return m_SimulationFilter; }
        void setQueryFilterData(const FilterData& data) override { m_QueryFilter = data; }
        FilterData getQueryFilterData() const override { return m_QueryFilter; }
        void setFlag(ShapeFlag flag, bool value) override;
        void setFlags(ShapeFlags flags) override;
        ShapeFlags getFlags() const override { return m_Flags; }
        void setMaterials(Material* const* materials, uint16_t materialCount) override;
        uint16_t getNbMaterials() const override { return (uint16_t)m_Materials.size(); }
        uint32_t getMaterials(Material** buffer, uint32_t bufferSize) const override;
        void setContactOffset(float offset) override;
        float getContactOffset() const override { return m_ContactOffset; }
        void setRestOffset(float offset) override;
        float getRestOffset() const override { return m_RestOffset; }
        RigidActor* getActor() const override;

        bool IsTrigger() const { return (m_Flags & eTRIGGER_SHAPE) != 0; }
        bool IsSimulation() const { return (m_Flags & eSIMULATION_SHAPE) != 0; }
        // Takes part in pairs at all.
        bool IsPairing() const { return (m_Flags & (eTRIGGER_SHAPE | eSIMULATION_SHAPE)) != 0; }
        const MaterialImpl* FirstMaterial() const { return m_Materials.empty() ? nullptr : m_Materials[0]; }
        Pose GetWorldPose() const;
        Bounds3 GetWorldBounds(float inflation) const;
        // Frees the Bullet shape and drops the mesh reference of the geometry.
        void DropBulletShape();

        ActorData* m_Actor;
        GeometryHolder m_Geometry;
        Pose m_LocalPose;
        FilterData m_SimulationFilter;
        FilterData m_QueryFilter;
        ShapeFlags m_Flags;
        KitVector<MaterialImpl*> m_Materials;
        float m_ContactOffset = 0.02f;
        float m_RestOffset = 0.0f;
        btCollisionShape* m_BulletShape = nullptr;
        bool m_HoldsMesh = false;  // a reference to the geometry's mesh
        uint32_t m_Id;             // creation sequence of the scene-wide pair order
        int m_ChildIndex = -1;     // in the actor's compound
        uint32_t m_BoundsStamp = 0;
        Bounds3 m_Bounds;          // with the contact offset, for the step of m_BoundsStamp
    };

    // The compound that carries an actor's shapes; replacing a child's shape bumps its revision.
    class KitCompound : public btCompoundShape
    {
    public:
        KitCompound() : btCompoundShape(true, 0) {}
        void ReplaceChildShape(int index, btCollisionShape* shape, const btTransform& local);
    };

    // What static and dynamic actors share: the Bullet body (static ones too: mass 0), the compound of shapes
    // and the scene bookkeeping.
    class ActorData
    {
    public:
        ActorData(PhysicsImpl* physics, RigidActor* self, ActorType type, const Pose& pose);
        virtual ~ActorData();

        static ActorData* From(RigidActor* actor);
        static const ActorData* From(const RigidActor* actor);

        void ReleaseActor();
        void SetGlobalPose(const Pose& pose, bool autowake);
        Pose GetGlobalPose() const;
        Scene* GetScene() const;
        Shape* CreateShape(const Geometry& geometry, Material* const* materials, uint16_t count, ShapeFlags flags);
        void DetachShape(Shape& shape);
        uint32_t GetShapes(Shape** buffer, uint32_t size, uint32_t start) const;
        Bounds3 GetWorldBounds(float inflation) const;
        void SetActorFlag(ActorFlag flag, bool value);

        bool IsStatic() const { return m_Type == ActorType::eRIGID_STATIC; }
        bool IsKinematic() const { return (m_BodyFlags & eKINEMATIC) != 0; }
        // A dynamic body that is neither kinematic nor asleep.
        bool IsAwakeDynamic() const;
        // Ran through the narrow phase this step: kinematic, or an awake dynamic.
        bool IsActiveForPairs() const { return !IsStatic() && (IsKinematic() || IsAwakeDynamic()); }
        // Child transforms follow the shapes' local poses and the centre-of-mass frame.
        void UpdateChildTransforms();
        // Whether any shape of the actor is solid: actors without one get no contact response at all.
        void UpdateResponseFlag();
        void UpdateBulletAabb();
        // Contacts with triangle-mesh children go through the kit's contact callback.
        void EnableMeshContacts();
        // Mass properties as Bullet sees them (none while kinematic).
        void ApplyMassToBullet();
        void WakeUpInternal();

        PhysicsImpl* m_Physics;
        RigidActor* m_Self;
        ActorType m_Type;
        SceneImpl* m_Scene = nullptr;
        KitCompound* m_Compound = nullptr;
        btRigidBody* m_Body = nullptr;
        KitVector<ShapeImpl*> m_Shapes;
        Pose m_CMassLocalPose;       // Bullet's body frame relative to the actor frame
        ActorFlags m_ActorFlags = eACTOR_VISUALIZATION;
        uint32_t m_Id;
        bool m_Released = false;

        // Dynamic bodies.
        RigidBodyFlags m_BodyFlags = 0;
        float m_Mass = 1.0f;
        Vector3f m_Inertia = Vector3f(1.0f, 1.0f, 1.0f);
        float m_LinearDamping = 0.0f;
        float m_AngularDamping = 0.05f;
        uint32_t m_PositionIterations = 4;
        uint32_t m_VelocityIterations = 1;
        float m_SleepThreshold = 0.005f;
        float m_WakeCounter = 0.39999998f;
        bool m_Asleep = false;
        bool m_ReportedAsleep = false;
        bool m_HasTarget = false;
        Pose m_Target;
        // The joints that use this actor.
        KitVector<JointData*> m_Joints;
        // Gathered until the next step, by mode.
        Vector3f m_Force[4];
        Vector3f m_Torque[4];
    };

    // The actor operations both actor kinds answer from their ActorData.
    template<class Interface, ActorType kType>
    class ActorImpl : public Interface, public ActorData
    {
    public:
        ActorImpl(PhysicsImpl* physics, const Pose& pose) : ActorData(physics, this, kType, pose) {}
        void release() override { ReleaseActor(); }
        ActorType getType() const override { return kType; }
        Scene* getScene() const override { return GetScene(); }
        void setGlobalPose(const Pose& pose, bool autowake) override { SetGlobalPose(pose, autowake); }
        Pose getGlobalPose() const override { return GetGlobalPose(); }
        Shape* createShape(const Geometry& g, Material* const* m, uint16_t n, ShapeFlags f) override
        {
            return CreateShape(g, m, n, f);
        }
        void detachShape(Shape& shape, bool) override { DetachShape(shape); }
        uint32_t getNbShapes() const override { return (uint32_t)m_Shapes.size(); }
        uint32_t getShapes(Shape** b, uint32_t s, uint32_t st) const override { return GetShapes(b, s, st); }
        void setActorFlag(ActorFlag flag, bool value) override { SetActorFlag(flag, value); }
        ActorFlags getActorFlags() const override { return m_ActorFlags; }
        Bounds3 getWorldBounds(float inflation) const override { return GetWorldBounds(inflation); }
    };

    class RigidStaticImpl : public ActorImpl<RigidStatic, ActorType::eRIGID_STATIC>
    {
    public:
        using ActorImpl::ActorImpl;
    };

    class RigidDynamicImpl : public ActorImpl<RigidDynamic, ActorType::eRIGID_DYNAMIC>
    {
    public:
        using ActorImpl::ActorImpl;

        void setRigidBodyFlag(RigidBodyFlag flag, bool value) override;
        RigidBodyFlags getRigidBodyFlags() const override { return m_BodyFlags; }
        void setMass(float mass) override;
        float getMass() const override { return m_Mass; }
        float getInvMass() const override;
        void setCMassLocalPose(const Pose& pose) override;
        Pose getCMassLocalPose() const override { return m_CMassLocalPose; }
        void setMassSpaceInertiaTensor(const Vector3f& inertia) override;
        Vector3f getMassSpaceInertiaTensor() const override { return m_Inertia; }
        void setLinearVelocity(const Vector3f& velocity, bool autowake) override;
        Vector3f getLinearVelocity() const override;
        void setAngularVelocity(const Vector3f& velocity, bool autowake) override;
        Vector3f getAngularVelocity() const override;
        void addForce(const Vector3f& force, ForceMode mode, bool autowake) override;
        void addTorque(const Vector3f& torque, ForceMode mode, bool autowake) override;
        void clearForce(ForceMode mode) override;
        void clearTorque(ForceMode mode) override;
        void setLinearDamping(float damping) override;
        float getLinearDamping() const override { return m_LinearDamping; }
        void setAngularDamping(float damping) override;
        float getAngularDamping() const override { return m_AngularDamping; }
        void setSolverIterationCounts(uint32_t positionIters, uint32_t velocityIters) override;
        void getSolverIterationCounts(uint32_t& positionIters, uint32_t& velocityIters) const override;
        void setSleepThreshold(float threshold) override;
        float getSleepThreshold() const override { return m_SleepThreshold; }
        bool isSleeping() const override;
        void wakeUp() override;
        void putToSleep() override;
        void setWakeCounter(float counter) override;
        float getWakeCounter() const override { return m_WakeCounter; }
        void setKinematicTarget(const Pose& target) override;
        bool getKinematicTarget(Pose& target) const override;
    };

    // One shape pair of a scene, from the step its bounds first overlap to the step they part (or a side goes).
    struct PairEntry
    {
        uint64_t key;
        uint64_t sequence;        // creation order: events come in this order
        ShapeImpl* shapes[2];     // side 0 has the lower shape id
        ActorData* actors[2];
        PairFlags flags = 0;
        bool suppressed = false;
        bool trigger = false;     // one side is a trigger shape
        int triggerSide = 0;
        bool response = false;
        bool touching = false;    // as last reported
        bool touchNow = false;    // written by the step
        bool narrowPhase = false; // a side was active in the step
        bool ended = false;       // no longer seen, or a side went: reported (or dropped) by fetchResults
        bool silent = false;      // ended by a release or a change of kind: reported through the removal list
        uint32_t seenStamp = 0;
        uint8_t pointCount = 0;
        ContactPairPoint points[4];
    };

    // A pair ended by a release or a change of kind, reported by the next fetchResults.
    struct RemovedPair
    {
        bool trigger;
        int triggerSide;
        Shape* shapes[2];
        RigidActor* actors[2];
        uint32_t shapeFlags;   // eREMOVED_SHAPE_0/1
        uint32_t actorFlags;   // eREMOVED_ACTOR_0/1
    };

    class KitWorld;

    // A continuous body moved to its first touch, integrated no further in this step.
    struct ClampedBody
    {
        btRigidBody* body;
        btVector3 linear;
        btVector3 angular;
    };

    class KitTaskManager : public TaskManager
    {
    public:
        explicit KitTaskManager(CpuDispatcher* dispatcher) : m_Dispatcher(dispatcher) {}
        CpuDispatcher* getCpuDispatcher() const override { return m_Dispatcher; }
        CpuDispatcher* m_Dispatcher;
    };

    // The one step job: exactly one Bullet step, then the completion task loses a reference.
    class StepTask : public LightCpuTask
    {
    public:
        explicit StepTask(SceneImpl* scene) : m_Scene(scene) {}
        void run() override;
        const char* getName() const override { return "Kit Step"; }
        void release() override;
        SceneImpl* m_Scene;
        float m_Dt = 0.0f;
    };

    // Destroy a released actor or shape and free its memory.
    void DestroyActorObject(ActorData* actor);
    void DestroyShapeObject(ShapeImpl* shape);

    class SceneImpl : public Scene
    {
    public:
        SceneImpl(PhysicsImpl* physics, const SceneDesc& desc);
        ~SceneImpl();

        void release() override;
        void addActor(RigidActor& actor) override;
        void removeActor(RigidActor& actor, bool wakeOnLostTouch) override;
        uint32_t getNbActors(uint32_t selection) const override;
        uint32_t getActors(uint32_t selection, RigidActor** buffer, uint32_t bufferSize,
                           uint32_t startIndex) const override;
        void addCloth(Cloth& cloth) override;
        void removeCloth(Cloth& cloth) override;
        uint32_t getNbCloths() const override { return uint32_t(m_Cloths.size()); }
        uint32_t getCloths(Cloth** buffer, uint32_t bufferSize, uint32_t startIndex) const override;
        void setGravity(const Vector3f& gravity) override;
        Vector3f getGravity() const override { return m_Gravity; }
        void setBounceThresholdVelocity(float velocity) override;
        float getBounceThresholdVelocity() const override { return m_BounceThreshold; }
        void setSimulationEventCallback(SimulationEventCallback* callback) override { m_EventCallback = callback; }
        SimulationEventCallback* getSimulationEventCallback() const override { return m_EventCallback; }
        SceneFlags getFlags() const override { return m_Flags; }
        float getWakeCounterResetValue() const override { return m_WakeCounterReset; }
        TaskManager* getTaskManager() const override { return const_cast<KitTaskManager*>(&m_TaskManager); }
        bool simulate(float elapsedTime, BaseTask* completionTask, void* scratchMemBlock,
                      uint32_t scratchMemBlockSize, bool controlSimulation) override;
        bool checkResults(bool block) override;
        bool fetchResults(bool block, uint32_t* errorState) override;
        bool raycast(const Vector3f& origin, const Vector3f& unitDir, float distance, RaycastCallback& hitCall,
                     HitFlags hitFlags, const QueryFilterData& filterData,
                     QueryFilterCallback* filterCall) const override;
        bool overlap(const Geometry& geometry, const Pose& pose, OverlapCallback& hitCall,
                     const QueryFilterData& filterData, QueryFilterCallback* filterCall) const override;

        // Bookkeeping from actors and shapes (main thread, no step in flight).
        void RemoveActorInternal(ActorData* actor, bool released);
        // Ends every pair of the shape; removed: report them with the removed-shape flag.
        void EndPairsOfShape(ShapeImpl* shape, bool removedShape, bool removedActor);
        void Bury(ActorData* actor) { m_DeadActors.push_back(actor); }
        // Joints: bound, framed and driven before a step; checked for breaks after it.
        void PrepareJoints(float dt);
        void CollectJointBreaks(KitVector<ConstraintInfo>& broken);
        void Bury(ShapeImpl* shape) { m_DeadShapes.push_back(shape); }
        // Frees the released shapes and actors kept until their removal was reported.
        void FreeBuried();
        bool IsSimulating() const { return m_Simulating; }
        // Inside the step (the step job's thread).
        void RunStep(float dt);
        void AfterNarrowPhase();
        void UpdateSleeping(float dt);
        void ClampContinuousBodies(float dt, KitVector<ClampedBody>& clamped);
        const PairEntry* FindPair(const ShapeImpl* a, const ShapeImpl* b) const;

        PhysicsImpl* m_Physics;
        std::vector<Cloth*> m_Cloths;
        Vector3f m_Gravity;
        float m_BounceThreshold;
        SceneFlags m_Flags;
        float m_WakeCounterReset;
        SimulationFilterShader m_FilterShader;
        const void* m_FilterShaderData;
        uint32_t m_FilterShaderDataSize;
        SimulationEventCallback* m_EventCallback;
        KitTaskManager m_TaskManager;
        StepTask m_StepTask;

        btDefaultCollisionConfiguration* m_Configuration = nullptr;
        btCollisionDispatcher* m_Dispatcher = nullptr;
        btDbvtBroadphase* m_Broadphase = nullptr;
        btSequentialImpulseConstraintSolver* m_Solver = nullptr;
        btDiscreteDynamicsWorld* m_World = nullptr; // a KitWorld
        btOverlapFilterCallback* m_OverlapFilter = nullptr;

        KitVector<ActorData*> m_Actors;   // in the order they were added
        std::unordered_map<uint64_t, PairEntry*, std::hash<uint64_t>, std::equal_to<uint64_t>,
                           KitAllocator<std::pair<const uint64_t, PairEntry*>>> m_PairMap;
        KitVector<PairEntry*> m_Pairs;    // in creation order
        KitVector<RemovedPair> m_Removed;
        KitVector<ActorData*> m_DeadActors;
        KitVector<ShapeImpl*> m_DeadShapes;
        uint64_t m_PairSequence = 0;
        uint32_t m_Stamp = 0;
        std::atomic<bool> m_StepDone{ true };
        bool m_Simulating = false;
        BaseTask* m_Completion = nullptr;
    };

    class PhysicsImpl : public Physics
    {
    public:
        PhysicsImpl(Foundation& foundation, const TolerancesScale& scale);
        ~PhysicsImpl();
        void release() override;
        Foundation& getFoundation() override { return m_Foundation; }
        const TolerancesScale& getTolerancesScale() const override { return m_Scale; }
        Scene* createScene(const SceneDesc& desc) override;
        uint32_t getNbScenes() const override { return m_SceneCount; }
        RigidStatic* createRigidStatic(const Pose& pose) override;
        RigidDynamic* createRigidDynamic(const Pose& pose) override;
        ConvexMesh* createConvexMesh(InputStream& stream) override { return ReadConvexMesh(stream); }
        TriangleMesh* createTriangleMesh(InputStream& stream) override { return ReadTriangleMesh(stream); }
        HeightField* createHeightField(const HeightFieldDesc& desc) override { return CreateKitHeightField(desc); }
        Material* createMaterial(float staticFriction, float dynamicFriction, float restitution) override;
        uint32_t getNbMaterials() const override { return (uint32_t)m_Materials.size(); }
        uint32_t getMaterials(Material** buffer, uint32_t bufferSize, uint32_t startIndex) const override;

        void ForgetMaterial(MaterialImpl* material);
        uint32_t NextActorId() { return ++m_ActorCounter; }
        uint32_t NextShapeId() { return ++m_ShapeCounter; }

        Foundation& m_Foundation;
        TolerancesScale m_Scale;
        KitVector<MaterialImpl*> m_Materials; // live, in creation order
        uint32_t m_SceneCount = 0;
        uint32_t m_ActorCounter = 0;
        uint32_t m_ShapeCounter = 0;
        KitVector<JointData*> m_Joints; // live joints
        float m_LastStep = 0.02f;
    };

    // What every joint kind shares: the two actors and frames, break values and flags, and the Bullet constraint
    // while both actors are in one scene (or one is the world) and one of them moves.
    class JointData
    {
    public:
        JointData(PhysicsImpl* physics, Joint* self, ActorData* actor0, const Pose& frame0, ActorData* actor1,
                  const Pose& frame1);
        virtual ~JointData();

        void ReleaseJoint();
        void SetActors(RigidActor* actor0, RigidActor* actor1);
        void SetLocalPose(uint32_t index, const Pose& pose);
        void SetBreakForce(float force, float torque);
        void SetConstraintFlag(ConstraintFlag flag, bool value);
        void GetForce(Vector3f& force, Vector3f& torque) const;

        // The scene the joint acts in (null while it cannot act).
        SceneImpl* TargetScene() const;
        bool IsJoining(const ActorData* a, const ActorData* b) const;
        // Builds the Bullet constraint when it can act and has none.
        void Bind();
        void Unbind();
        // An actor going away: the joint lets go of it and waits for new actors.
        void DetachActor(ActorData* actor);
        // Frames in Bullet's body frames (centre of mass), or the world for a null actor.
        btTransform BulletFrame(int index) const;
        btRigidBody& BulletBody(int index) const;
        // The current relative pose of actor 1's frame seen from actor 0's.
        Pose RelativeFramePose() const;
        Pose WorldFrame(int index) const;

        virtual btTypedConstraint* BuildConstraint(btRigidBody& a, btRigidBody& b, const btTransform& frameA,
                                                   const btTransform& frameB) = 0;
        virtual void ApplyFrames() = 0;
        virtual void ApplySettings() = 0;
        virtual void PreStep(float) {}

        PhysicsImpl* m_Physics;
        Joint* m_Self;
        ActorData* m_Actors[2];
        Pose m_Frames[2];
        float m_BreakForce = FLT_MAX;
        float m_BreakTorque = FLT_MAX;
        ConstraintFlags m_Flags = 0;
        float m_MinResponseThreshold = 0.0f;
        bool m_Detached = false;
        bool m_BreakReported = false;
        btTypedConstraint* m_Constraint = nullptr;
        SceneImpl* m_Scene = nullptr;
        btJointFeedback m_Feedback;
        Vector3f m_LastForce = Vector3f(0.0f, 0.0f, 0.0f);
        Vector3f m_LastTorque = Vector3f(0.0f, 0.0f, 0.0f);
    };

    // Whether a joint without the collision flag joins the two actors.
    bool ActorsJoinedWithoutCollision(const ActorData* a, const ActorData* b);

    // The pair key of two shapes: lower id first.
    inline uint64_t PairKey(uint32_t a, uint32_t b)
    {
        return a < b ? ((uint64_t)a << 32) | b : ((uint64_t)b << 32) | a;
    }
} // namespace detail
} // namespace rbk
