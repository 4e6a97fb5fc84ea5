/*
 * Moves upright capsules through a scene by sweeping them against its shapes, so that they slide
 * along walls, climb small steps and settle on the ground instead of being pushed by the solver. A
 * manager creates the controllers, keeps the list of them and deletes them; each controller drives
 * one kinematic actor that stands for it in the scene. A move runs up, sideways and down through
 * the same sweep-and-stop step on a local float centre, may be undone if it climbed too far, and
 * is then added to the stored double position and copied to the actor. Hits gathered on the way go
 * to the user's report last.
 */
#include "Platform/RigidBodyKit/KitController.h"

#include <algorithm>
#include <cmath>

#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
bool CapsuleControllerDesc::isValid() const
{
    // Infinity would pass the lower bounds tested at the end, so finiteness is checked first for
    // every number.
    const float values[] = { slopeLimit, invisibleWallHeight, maxJumpHeight, contactOffset, stepOffset, density,
                             scaleCoeff, volumeGrowth, radius, height };
    for (float v : values)
        if (!IsFinite(v))
            return false;
    // The constructor normalizes this vector, so one of almost no length has to be refused here.
    if (!IsFinite(upDirection) || Magnitude(upDirection) < 1e-6f)
        return false;
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return false;
    // The step may not exceed the capsule's whole length: with height 1 and radius 0.5 the largest
    // step offset is 2. Creation dereferences the material without another test, so the null check
    // here is what protects it.
    return scaleCoeff >= 0.0f && volumeGrowth >= 1.0f && density >= 0.0f && slopeLimit >= 0.0f &&
           stepOffset >= 0.0f && contactOffset > 0.0f && material != nullptr && radius > 0.0f && height > 0.0f &&
           stepOffset <= height + 2.0f * radius;
}

namespace detail
{
namespace
{
    const int kControllerSlideIterations = 4;
    // Serves both as the shortest sideways distance worth sweeping and as the cosine below which a
    // motion counts as parallel to a surface.
    const float kControllerEpsilon = 1e-4f;
    // Raises the kit's X-axis capsule upright.
    const Quaternionf kControllerUpright(0.0f, 0.0f, 0.70710677f, 0.70710677f);

    Vector3f ControllerToFloat(const ExtendedVec3& v) { return Vector3f((float)v.x, (float)v.y, (float)v.z); }

    class ControllerManagerImpl;

    // One capsule. The position is the capsule's centre and is the authority; the actor only
    // follows it through PlaceActor. Height is the distance between the two cap centres, so the
    // whole capsule is height + 2 * radius long.
    class CapsuleControllerImpl : public CapsuleController
    {
    public:
        CapsuleControllerImpl(ControllerManagerImpl* manager, const CapsuleControllerDesc& desc)
            : m_Manager(manager)
            , m_Position(desc.position)
            , m_Up(Normalize(desc.upDirection))
            , m_SlopeLimit(desc.slopeLimit)
            , m_ContactOffset(desc.contactOffset)
            , m_StepOffset(desc.stepOffset)
            , m_Radius(desc.radius)
            , m_Height(desc.height)
            , m_Report(desc.reportCallback)
            , m_NonWalkable(desc.nonWalkableMode)
            , m_Climbing(desc.climbingMode)
            , m_UserData(desc.userData)
        {
        }

        bool Build(SceneImpl& scene, Material& material);

        void release() override;
        ControllerShapeType getType() const override { return ControllerShapeType::eCAPSULE; }
        ControllerCollisionFlags move(const Vector3f& disp, float minDist, float elapsedTime,
                                      const ControllerFilters& filters, const void* obstacles) override;
        bool setPosition(const ExtendedVec3& position) override;
        const ExtendedVec3& getPosition() const override { return m_Position; }
        RigidDynamic* getActor() const override { return m_Actor; }
        // A negative or non-finite offset is ignored without a report, and the old value stays.
        void setStepOffset(float offset) override
        {
            if (IsFinite(offset) && offset >= 0.0f)
                m_StepOffset = offset;
        }
        float getStepOffset() const override { return m_StepOffset; }
        // The offset is the skin that Advance keeps to surfaces, and it is also handed to the
        // shape so that the two agree.
        void setContactOffset(float offset) override
        {
            if (!IsFinite(offset) || offset <= 0.0f)
                return;
            m_ContactOffset = offset;
            m_Shape->setContactOffset(offset);
        }
        float getContactOffset() const override { return m_ContactOffset; }
        void setSlopeLimit(float slopeLimit) override
        {
            if (IsFinite(slopeLimit) && slopeLimit >= 0.0f)
                m_SlopeLimit = slopeLimit;
        }
        float getSlopeLimit() const override { return m_SlopeLimit; }
        Vector3f getUpDirection() const override { return m_Up; }
        ControllerCollisionFlags getCollisionFlags() const override { return m_Flags; }
        // Nothing to drop: every sweep walks the scene's current shapes afresh.
        void invalidateCache() override {}
        ControllerManager* getControllerManager() const override;
        void* getUserData() const override { return m_UserData; }
        void setUserData(void* userData) override { m_UserData = userData; }
        bool setRadius(float radius) override;
        float getRadius() const override { return m_Radius; }
        bool setHeight(float height) override;
        float getHeight() const override { return m_Height; }
        CapsuleClimbingMode getClimbingMode() const override { return m_Climbing; }

        void Destroy();

        // The nearest blocking hit of a sweep of the capsule (centre c) along unit dir over dist.
        struct SweepResult
        {
            bool hit = false;
            float distance = 0.0f;
            Vector3f normal;
            Vector3f point;
            ShapeImpl* shape = nullptr;
            CapsuleControllerImpl* other = nullptr;
        };
        SweepResult Sweep(const Vector3f& c, const Vector3f& dir, float dist, const ControllerFilters& filters);
        // Normal of the surface straight below a point, when some shape is there.
        bool SurfaceNormalBelow(const Vector3f& point, float length, const ControllerFilters& filters,
                                Vector3f& normal);
        bool Accepts(ShapeImpl* shape, const ControllerFilters& filters, CapsuleControllerImpl*& other);
        // Moves c along dir by at most dist, keeping the skin; returns the hit.
        SweepResult Advance(Vector3f& c, const Vector3f& dir, float dist, const ControllerFilters& filters);
        void Record(const SweepResult& hit);
        // The slope limit is a cosine: at 0.707 a surface tilted 30 degrees (0.866) is walkable
        // and one tilted 60 degrees (0.5) is not. The second test keeps vertical walls and
        // overhangs unwalkable even with a limit of 0.
        bool Walkable(const Vector3f& normal) const { return Dot(normal, m_Up) >= m_SlopeLimit && Dot(normal, m_Up) > 1e-3f; }
        void PlaceActor();

        ControllerManagerImpl* m_Manager;
        RigidDynamic* m_Actor = nullptr;
        Shape* m_Shape = nullptr;
        ExtendedVec3 m_Position;
        Vector3f m_Up;
        float m_SlopeLimit;
        float m_ContactOffset;
        float m_StepOffset;
        float m_Radius;
        float m_Height;
        UserControllerHitReport* m_Report;
        ControllerNonWalkableMode m_NonWalkable;
        CapsuleClimbingMode m_Climbing;
        void* m_UserData;
        ControllerCollisionFlags m_Flags = 0;

        // Per move.
        Vector3f m_MoveDir;
        float m_MoveLength = 0.0f;
        // Shapes and controllers already met in this move, used only to compare pointers, so that
        // each is reported once.
        KitVector<const void*> m_Touched;
        struct PendingHit
        {
            SweepResult hit;
        };
        // Hits wait here until the move is finished, so that no user code runs while the centre is
        // still being worked out.
        KitVector<PendingHit> m_Pending;
    };

    class ControllerManagerImpl : public ControllerManager
    {
    public:
        explicit ControllerManagerImpl(SceneImpl* scene) : m_Scene(scene) {}

        void release() override
        {
            // Controllers go first, because releasing one calls back into this manager to leave
            // the list.
            purgeControllers();
            KitDelete(this);
        }
        Scene& getScene() const override { return *m_Scene; }
        uint32_t getNbControllers() const override { return (uint32_t)m_Controllers.size(); }
        Controller* getController(uint32_t index) override
        {
            return index < m_Controllers.size() ? m_Controllers[index] : nullptr;
        }
        Controller* createController(const CapsuleControllerDesc& desc) override
        {
            if (!desc.isValid())
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "ControllerManager::createController: invalid description");
                return nullptr;
            }
            CapsuleControllerImpl* controller = KitNew<CapsuleControllerImpl>(this, desc);
            if (controller == nullptr)
                return nullptr;
            if (!controller->Build(*m_Scene, *desc.material))
            {
                // Destroy rather than release, as the controller is not in the list yet. It copes
                // with a Build that stopped before or after the actor was made.
                controller->Destroy();
                return nullptr;
            }
            m_Controllers.push_back(controller);
            return controller;
        }
        void purgeControllers() override
        {
            // Each release removes its controller from the vector, which would invalidate an
            // iterator, so the loop takes the last one until none is left.
            while (!m_Controllers.empty())
                m_Controllers.back()->release();
        }
        // Only forgets the pointer; the controller frees itself afterwards in Destroy.
        void Remove(CapsuleControllerImpl* controller)
        {
            m_Controllers.erase(std::remove(m_Controllers.begin(), m_Controllers.end(), controller),
                                m_Controllers.end());
        }
        // Tells whether an actor met by a sweep stands for another controller; null means an
        // ordinary actor.
        CapsuleControllerImpl* FindByActor(const ActorData* actor) const
        {
            for (CapsuleControllerImpl* c : m_Controllers)
                if (c->m_Actor != nullptr && ActorData::From(c->m_Actor) == actor)
                    return c;
            return nullptr;
        }

        SceneImpl* m_Scene;
        KitVector<CapsuleControllerImpl*> m_Controllers;
    };

    ControllerManager* CapsuleControllerImpl::getControllerManager() const { return m_Manager; }

    // On false the actor may already exist, and the caller must call Destroy. The actor joins the
    // scene only once its shape is complete.
    bool CapsuleControllerImpl::Build(SceneImpl& scene, Material& material)
    {
        m_Actor = scene.m_Physics->createRigidDynamic(Pose(ControllerToFloat(m_Position)));
        if (m_Actor == nullptr)
            return false;
        // Kinematic, so that forces and contacts do not move the actor away from the controller's
        // position.
        m_Actor->setRigidBodyFlag(eKINEMATIC, true);
        // The geometry takes half the cylinder's height, unlike the Bullet capsule in Sweep, which
        // takes all of it.
        m_Shape = m_Actor->createShape(CapsuleGeometry(m_Radius, m_Height * 0.5f), material);
        if (m_Shape == nullptr)
            return false;
        m_Shape->setLocalPose(Pose(Vector3f(0.0f, 0.0f, 0.0f), kControllerUpright));
        m_Shape->setContactOffset(m_ContactOffset);
        scene.addActor(*m_Actor);
        return true;
    }

    // Ends with deleting the controller itself, so nothing may touch it afterwards. It does not
    // leave the manager's list; release does that first.
    void CapsuleControllerImpl::Destroy()
    {
        if (m_Actor != nullptr)
            m_Actor->release();
        m_Actor = nullptr;
        m_Shape = nullptr;
        KitDelete(this);
    }

    void CapsuleControllerImpl::release()
    {
        m_Manager->Remove(this);
        Destroy();
    }

    void CapsuleControllerImpl::PlaceActor()
    {
        m_Actor->setGlobalPose(Pose(ControllerToFloat(m_Position)), true);
    }

    // A teleport: nothing is swept, no hits are reported and the last collision flags stay as they
    // were.
    bool CapsuleControllerImpl::setPosition(const ExtendedVec3& position)
    {
        if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Controller::setPosition: invalid position");
            return false;
        }
        m_Position = position;
        PlaceActor();
        return true;
    }

    // The centre stays where it is, so a larger radius reaches further down as well as sideways;
    // no overlap is tested.
    bool CapsuleControllerImpl::setRadius(float radius)
    {
        if (!IsFinite(radius) || radius <= 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CapsuleController::setRadius: invalid radius");
            return false;
        }
        m_Radius = radius;
        m_Shape->setGeometry(CapsuleGeometry(m_Radius, m_Height * 0.5f));
        return true;
    }

    // Grows or shrinks the capsule about its centre. Raising the height from 1 to 2 lowers the
    // bottom by 0.5, so a caller who wants the feet to stay must move the position too.
    bool CapsuleControllerImpl::setHeight(float height)
    {
        if (!IsFinite(height) || height <= 0.0f)
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "CapsuleController::setHeight: invalid height");
            return false;
        }
        m_Height = height;
        m_Shape->setGeometry(CapsuleGeometry(m_Radius, m_Height * 0.5f));
        return true;
    }

    // Decides whether a shape can block this controller. The built-in tests run before the user's
    // callbacks, so those are asked only about shapes that could count. On true, `other` is the
    // controller behind the shape, or null.
    bool CapsuleControllerImpl::Accepts(ShapeImpl* shape, const ControllerFilters& filters,
                                        CapsuleControllerImpl*& other)
    {
        other = nullptr;
        ActorData* actor = shape->m_Actor;
        // The controller's own shape lies around the start of each sweep and would otherwise block
        // it at once.
        if (actor == ActorData::From(m_Actor))
            return false;
        if (!(filters.mFilterFlags & (actor->IsStatic() ? eSTATIC : eDYNAMIC)))
            return false;
        if (!(shape->m_Flags & eSCENE_QUERY_SHAPE) || shape->IsTrigger())
            return false;
        if ((filters.mFilterFlags & ePREFILTER) && filters.mFilterCallback != nullptr)
        {
            // Filled by the callback as its signature demands but not read; any answer other than
            // eNONE lets the shape block.
            HitFlags queryFlags = 0;
            const FilterData data = filters.mFilterData != nullptr ? *filters.mFilterData : FilterData();
            if (filters.mFilterCallback->preFilter(data, shape, actor->m_Self, queryFlags) == QueryHitType::eNONE)
                return false;
        }
        other = m_Manager->FindByActor(actor);
        if (other != nullptr && filters.mCCTFilterCallback != nullptr &&
            !filters.mCCTFilterCallback->filter(*this, *other))
            return false;
        return true;
    }

    // Tests the shapes of all the scene's actors one by one and keeps the nearest hit that opposes
    // the motion. A distance of zero or less gives no hit.
    CapsuleControllerImpl::SweepResult CapsuleControllerImpl::Sweep(const Vector3f& c, const Vector3f& dir,
                                                                     float dist, const ControllerFilters& filters)
    {
        SweepResult best;
        if (dist <= 0.0f)
            return best;
        // Bullet's capsule lies along Y and takes the full distance between the cap centres.
        btCapsuleShape cast(m_Radius, m_Height);
        btVector3 yAxis(0.0f, 1.0f, 0.0f);
        btVector3 up = ToBt(m_Up);
        // The helper normalizes both arguments in place, which is why the axes are copied into
        // local variables.
        const btQuaternion upright = shortestArcQuatNormalize2(yAxis, up);
        const btTransform from(upright, ToBt(c));
        const btTransform to(upright, ToBt(c + dir * dist));
        // Half the capsule's length plus the skin, used on all three axes so that the box holds
        // the capsule whatever the up direction. Radius 0.5, height 1 and offset 0.1 give 1.1.
        const float reach = m_Radius + m_Height * 0.5f + m_ContactOffset;
        Bounds3 swept;
        for (int i = 0; i < 3; ++i)
        {
            swept.minimum[i] = std::min(c[i], c[i] + dir[i] * dist) - reach;
            swept.maximum[i] = std::max(c[i], c[i] + dir[i] * dist) + reach;
        }
        SceneImpl* scene = m_Manager->m_Scene;
        for (ActorData* actor : scene->m_Actors)
            for (ShapeImpl* shape : actor->m_Shapes)
            {
                if (shape->m_BulletShape == nullptr || !swept.intersects(shape->GetWorldBounds(1.0f)))
                    continue;
                CapsuleControllerImpl* other = nullptr;
                if (!Accepts(shape, filters, other))
                    continue;
                // A temporary object is enough here, since the query takes its shape and transform
                // directly and needs no Bullet world.
                btCollisionObject object;
                const btTransform world = ToBt(shape->GetWorldPose());
                object.setCollisionShape(shape->m_BulletShape);
                object.setWorldTransform(world);
                btCollisionWorld::ClosestConvexResultCallback result(from.getOrigin(), to.getOrigin());
                btCollisionWorld::objectQuerySingle(&cast, from, to, &object, shape->m_BulletShape, world, result,
                                                    0.0f);
                if (!result.hasHit())
                    continue;
                const float distance = result.m_closestHitFraction * dist;
                Vector3f normal = Normalize(FromBt(result.m_hitNormalWorld));
                const Vector3f point = FromBt(result.m_hitPointWorld);
                const Vector3f centreAtHit = c + dir * distance;
                // The normal points from the surface towards the capsule.
                const Vector3f toCentre = centreAtHit - point;
                // Clamping finds the point of the capsule's inner segment nearest to the contact.
                // With height 1 and a contact 0.9 below the centre, 0.9 becomes 0.5 and the vector
                // left runs 0.4 up to the lower cap's centre; a normal against that vector is
                // flipped.
                const Vector3f axisPart = m_Up * std::min(std::max(Dot(toCentre, m_Up), -m_Height * 0.5f), m_Height * 0.5f);
                if (Dot(normal, toCentre - axisPart) < 0.0f)
                    normal = -normal;
                // Without this test the floor under a resting capsule would stop every horizontal
                // move at distance 0.
                if (!IsFinite(normal) || Dot(normal, dir) >= -kControllerEpsilon)
                    continue; // moving along or away from it
                if (!best.hit || distance < best.distance)
                {
                    best.hit = true;
                    best.distance = distance;
                    best.normal = normal;
                    best.point = point;
                    best.shape = shape;
                    best.other = other;
                }
            }
        return best;
    }

    // Casts a ray from half of `length` above the point to half below it, so a point lying exactly
    // on a surface is still found. `normal` is written only when something is hit.
    bool CapsuleControllerImpl::SurfaceNormalBelow(const Vector3f& point, float length,
                                                   const ControllerFilters& filters, Vector3f& normal)
    {
        const Vector3f origin = point + m_Up * (length * 0.5f);
        const Vector3f down = -m_Up;
        float nearest = length;
        bool found = false;
        for (ActorData* actor : m_Manager->m_Scene->m_Actors)
            for (ShapeImpl* shape : actor->m_Shapes)
            {
                CapsuleControllerImpl* other = nullptr;
                if (!Accepts(shape, filters, other))
                    continue;
                RaycastHit hit;
                if (GeometryQuery::raycast(origin, down, shape->m_Geometry.any(), shape->GetWorldPose(), nearest,
                                           eDEFAULT_HIT_FLAGS, 1, &hit) == 0)
                    continue;
                // The shortened range makes later shapes count only if they are hit nearer the
                // origin.
                nearest = hit.distance;
                normal = hit.normal;
                found = true;
            }
        return found;
    }

    CapsuleControllerImpl::SweepResult CapsuleControllerImpl::Advance(Vector3f& c, const Vector3f& dir, float dist,
                                                                       const ControllerFilters& filters)
    {
        // Looks two skins beyond the wanted distance, so that a surface just past the end can
        // still hold the capsule back.
        SweepResult hit = Sweep(c, dir, dist + m_ContactOffset * 2.0f, filters);
        float travel = dist;
        if (hit.hit)
        {
            // Stop where the skin remains between the capsule and the surface.
            const float facing = std::max(-Dot(dir, hit.normal), 0.05f);
            // The skin is measured along the normal, so a slanted approach must stop earlier along
            // its path. With offset 0.1 and a hit at 1.0, a head-on move stops at 0.9 and one with
            // facing 0.5 at 0.8. The floor of 0.05 limits this to 20 skins, and a capsule already
            // inside the skin stays put instead of moving back.
            const float stop = std::max(0.0f, hit.distance - m_ContactOffset / facing);
            // A surface that does not shorten the move is no hit for the caller and is not
            // recorded.
            if (stop >= dist)
                hit.hit = false;
            else
            {
                travel = stop;
                Record(hit);
            }
        }
        c += dir * travel;
        return hit;
    }

    void CapsuleControllerImpl::Record(const SweepResult& hit)
    {
        // Another controller is keyed by itself rather than by its shape. The first hit on each
        // key is the one kept.
        const void* key = hit.other != nullptr ? (const void*)hit.other : (const void*)hit.shape;
        if (std::find(m_Touched.begin(), m_Touched.end(), key) != m_Touched.end())
            return;
        m_Touched.push_back(key);
        PendingHit pending;
        pending.hit = hit;
        m_Pending.push_back(pending);
    }

    // Lifts the capsule by the step offset, slides it sideways and lowers it again, so that a low
    // step is passed over without being looked for. Returns the sides that were touched.
    ControllerCollisionFlags CapsuleControllerImpl::move(const Vector3f& disp, float minDist, float,
                                                        const ControllerFilters& filters, const void*)
    {
        if (!IsFinite(disp) || !IsFinite(minDist))
        {
            ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Controller::move: invalid displacement");
            return 0;
        }
        const float length = Magnitude(disp);
        // Too short a move leaves the position and the stored flags as they were. The zero test
        // also protects the division below when minDist is 0.
        if (length < minDist || length <= 0.0f)
            return 0;
        m_MoveDir = disp / length;
        m_MoveLength = length;
        m_Touched.clear();
        m_Pending.clear();

        const Vector3f start = ControllerToFloat(m_Position);
        const float vertical = Dot(disp, m_Up);
        const Vector3f side = disp - m_Up * vertical;
        const float sideLength = Magnitude(side);
        ControllerCollisionFlags flags = 0;
        Vector3f c = start;

        // Up: the upward part of the move, plus the step offset when moving sideways.
        const float upDisp = std::max(0.0f, vertical);
        // Without sideways motion there is no step to climb, so a purely vertical move is not
        // lifted.
        const float stepUp = sideLength > kControllerEpsilon ? m_StepOffset : 0.0f;
        float raised = 0.0f;
        if (upDisp + stepUp > 0.0f)
        {
            const Vector3f before = c;
            const SweepResult hit = Advance(c, m_Up, upDisp + stepUp, filters);
            raised = Dot(c - before, m_Up);
            // A ceiling counts only if it cut the requested rise; one that merely limits the step
            // lift sets no flag.
            if (hit.hit && raised < upDisp)
                flags |= eCOLLISION_UP;
        }
        // Only the lift really gained is taken back. A rise of 0.1 with a step of 0.3 normally
        // gives raised 0.4 and 0.3 to return; under a ceiling that allows 0.25 it returns 0.15.
        const float stepUsed = std::max(0.0f, raised - upDisp);

        // Side: slide along what is met.
        if (sideLength > kControllerEpsilon)
        {
            Vector3f remaining = side;
            for (int i = 0; i < kControllerSlideIterations; ++i)
            {
                const float dist = Magnitude(remaining);
                if (dist <= kControllerEpsilon)
                    break;
                const Vector3f dir = remaining / dist;
                const Vector3f before = c;
                const SweepResult hit = Advance(c, dir, dist, filters);
                if (!hit.hit)
                    break;
                // Subtracts what was really travelled, leaving the part still to be redirected.
                remaining -= c - before;
                Vector3f n = hit.normal;
                if (!Walkable(n))
                {
                    flags |= eCOLLISION_SIDES;
                    // A surface too steep to walk is met as a wall: no climbing along it.
                    n -= m_Up * Dot(n, m_Up);
                    const float m = Magnitude(n);
                    // The normal was almost vertical, so no wall direction is left to slide along.
                    if (m < 1e-4f)
                        break;
                    n /= m;
                }
                // Removes the part that runs into the surface. A remainder (1, 0, 0) against the
                // normal (-0.6, 0.8, 0) becomes (0.64, 0.48, 0), which is how a walkable slope
                // carries the capsule upwards.
                remaining -= n * Dot(remaining, n);
                // Stops once the slide no longer gains ground in the wanted direction, which
                // avoids jitter between the walls of a corner.
                if (Dot(remaining, side) <= 0.0f)
                    break;
            }
        }

        // Down: the downward part of the move, plus what the step raised.
        const float downDisp = std::max(0.0f, -vertical) + stepUsed;
        // Kept for the climbing tests below; it holds no hit if there was nothing to descend or
        // nothing was met.
        SweepResult ground;
        if (downDisp > 0.0f)
        {
            ground = Advance(c, -m_Up, downDisp, filters);
            if (ground.hit && Dot(ground.normal, m_Up) > 1e-3f)
                flags |= eCOLLISION_DOWN;
        }

        // Constrained climbing: no higher than the step offset in one move, and never onto a non-walkable slope.
        if (sideLength > kControllerEpsilon)
        {
            // Height gained beyond the requested rise, whether from a step or from a slope.
            const float climbed = Dot(c - start, m_Up) - upDisp;
            bool refuse = false;
            if (m_Climbing == CapsuleClimbingMode::eCONSTRAINED && climbed > 1e-3f)
            {
                // Measured from the ground the move started on, so that the rounded bottom does not creep up a
                // higher step over several moves.
                const float startGround = Dot(start, m_Up) - m_Height * 0.5f - m_Radius - m_ContactOffset;
                // Resting on an edge, the rounded bottom lifts the centre by less than the edge's
                // height, so the contact point is tested as well. With the centre at 1.1, height
                // 1, radius 0.5 and offset 0.1, the starting ground is at 0.
                if (climbed > m_StepOffset + 1e-3f ||
                    (ground.hit && Dot(ground.point, m_Up) - startGround > m_StepOffset + 1e-3f))
                    refuse = true;
            }
            if (!refuse && climbed > 1e-3f && ground.hit)
            {
                Vector3f surface;
                // A sweep that ends on an edge does not give the normal of the face above it. The
                // probe therefore shifts 1% towards the capsule's axis, to land on that face, and
                // asks for its normal there. This applies in both climbing cases.
                const Vector3f towardsAxis = (c - ground.point) - m_Up * Dot(c - ground.point, m_Up);
                const Vector3f probe = ground.point + towardsAxis * 0.01f;
                if (SurfaceNormalBelow(probe, m_ContactOffset * 2.0f + 0.1f, filters, surface) && !Walkable(surface))
                    refuse = true;
            }
            if (refuse)
            {
                // Only the vertical part of the move is carried out.
                c = start;
                // The descent flag belonged to the abandoned path, so it is dropped and set again
                // only if the replay below lands. Hits recorded on that path are still reported.
                flags = (flags & eCOLLISION_UP) | eCOLLISION_SIDES;
                if (upDisp > 0.0f)
                    Advance(c, m_Up, upDisp, filters);
                if (vertical < 0.0f)
                {
                    const SweepResult land = Advance(c, -m_Up, -vertical, filters);
                    if (land.hit && Dot(land.normal, m_Up) > 1e-3f)
                        flags |= eCOLLISION_DOWN;
                }
            }
        }

        // Adds only the displacement, so the double position is never rounded to float. A fully
        // blocked move at 16777217 stays there, whereas a float would turn it into 16777216.
        m_Position = ExtendedVec3(m_Position.x + (double)(c.x - start.x), m_Position.y + (double)(c.y - start.y),
                                  m_Position.z + (double)(c.z - start.z));
        PlaceActor();
        m_Flags = flags;

        // The position, actor and flags are already final here, so a callback that queries the
        // controller sees the result of this move.
        if (m_Report != nullptr)
        {
            // Copied: a report may move or release controllers.
            KitVector<PendingHit> pending;
            // The swap leaves the member list empty, so a move started from a callback fills its
            // own list without disturbing this loop.
            pending.swap(m_Pending);
            for (const PendingHit& p : pending)
            {
                if (p.hit.other != nullptr)
                {
                    ControllersHit hit;
                    hit.controller = this;
                    hit.worldPos = ExtendedVec3(p.hit.point.x, p.hit.point.y, p.hit.point.z);
                    hit.worldNormal = p.hit.normal;
                    hit.dir = m_MoveDir;
                    hit.length = m_MoveLength;
                    hit.other = p.hit.other;
                    m_Report->onControllerHit(hit);
                }
                else
                {
                    ControllerShapeHit hit;
                    hit.controller = this;
                    hit.worldPos = ExtendedVec3(p.hit.point.x, p.hit.point.y, p.hit.point.z);
                    hit.worldNormal = p.hit.normal;
                    hit.dir = m_MoveDir;
                    hit.length = m_MoveLength;
                    hit.shape = p.hit.shape;
                    hit.actor = p.hit.shape->m_Actor->m_Self;
                    m_Report->onShapeHit(hit);
                }
            }
        }
        return flags;
    }
} // namespace
} // namespace detail

// The scene must be the kit's own implementation, since the cast does not check it. The manager
// keeps only a pointer to the scene, and the caller ends the manager's life with release().
ControllerManager* CreateControllerManager(Scene& scene)
{
    return detail::KitNew<detail::ControllerManagerImpl>(static_cast<detail::SceneImpl*>(&scene));
}
} // namespace rbk
