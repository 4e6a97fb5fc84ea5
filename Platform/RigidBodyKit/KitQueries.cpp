/*
 * Answers ray and overlap queries against the shapes of a scene's actors. Both queries walk the
 * actors in turn, reject shapes by type, flag and bounds before the costlier filter and exact
 * geometry tests, and sort results into one block and a list of touches. The touches are gathered
 * in a local list and handed to the caller in batches, then the block is stored and finalizeQuery
 * ends the query. Both refuse to run while a step is in flight.
 */
#include <algorithm>
#include <cmath>

#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace detail
{
namespace
{
    // Whether a ray (unit direction) meets a box within maxDist.
    bool RayHitsBounds(const Vector3f& origin, const Vector3f& dir, float maxDist, const Bounds3& bounds)
    {
        // The interval from enter to leave is the stretch of the ray inside the slabs checked so
        // far, and the box is missed once it is empty. A box from 2 to 3 on x, seen from 0 along
        // +x with maxDist 5, narrows 0..5 to 2..3.
        float enter = 0.0f;
        float leave = maxDist;
        for (int i = 0; i < 3; ++i)
        {
            // A ray parallel to this pair of faces would divide by almost zero. It stays between
            // them for its whole length or misses the box altogether.
            if (std::fabs(dir[i]) < 1e-12f)
            {
                if (origin[i] < bounds.minimum[i] || origin[i] > bounds.maximum[i])
                    return false;
                continue;
            }
            float t0 = (bounds.minimum[i] - origin[i]) / dir[i];
            float t1 = (bounds.maximum[i] - origin[i]) / dir[i];
            // A negative direction component meets the maximum face first, so the two distances
            // trade places.
            if (t0 > t1)
                std::swap(t0, t1);
            enter = std::max(enter, t0);
            leave = std::min(leave, t1);
            if (enter > leave)
                return false;
        }
        return true;
    }

    bool PassesActorType(const ActorData* actor, QueryFlags flags)
    {
        // A query whose flags name neither kind of actor finds nothing.
        return (flags & (actor->IsStatic() ? eSTATIC : eDYNAMIC)) != 0;
    }

    // Hands the touches over in batches of the callback's buffer; false when the callback stopped the query.
    template<class HitType>
    void DeliverTouches(HitCallback<HitType>& hitCall, const KitVector<HitType>& touches)
    {
        hitCall.nbTouches = 0;
        // Without a buffer the touches are dropped, yet the query still returns true for them,
        // because it checks its own list.
        if (hitCall.touches == nullptr || hitCall.maxNbTouches == 0)
            return;
        size_t index = 0;
        while (index < touches.size())
        {
            // Ten touches and a buffer of four give batches of 4, 4 and 2. After the loop
            // nbTouches holds the size of the last batch handed over.
            const uint32_t batch = (uint32_t)std::min<size_t>(hitCall.maxNbTouches, touches.size() - index);
            for (uint32_t i = 0; i < batch; ++i)
                hitCall.touches[i] = touches[index + i];
            hitCall.nbTouches = batch;
            index += batch;
            if (!hitCall.processTouches(hitCall.touches, batch))
                return;
        }
    }
} // namespace

bool SceneImpl::raycast(const Vector3f& origin, const Vector3f& unitDir, float distance, RaycastCallback& hitCall,
                        HitFlags hitFlags, const QueryFilterData& filterData, QueryFilterCallback* filterCall) const
{
    // Cleared before the checks, so a rejected query leaves no earlier result behind.
    hitCall.hasBlock = false;
    hitCall.nbTouches = 0;
    if (!IsFinite(origin) || !IsFinite(unitDir) || std::isnan(distance) || distance < 0.0f)
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::raycast: invalid ray");
        return false;
    }
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::raycast: not while simulating");
        return false;
    }
    const float length = Magnitude(unitDir);
    if (length < 1e-6f)
        return false;
    // Normalised again so that hit distances and the limit are in the same units even if the
    // caller's vector is slightly off.
    const Vector3f dir = unitDir / length;
    const QueryFlags flags = filterData.flags;
    const bool preFilter = (flags & ePREFILTER) && filterCall != nullptr;
    const bool postFilter = (flags & ePOSTFILTER) && filterCall != nullptr;
    KitVector<RaycastHit> touches;
    RaycastHit block;
    bool hasBlock = false;
    // Shrinks to the nearest block found so far, so later shapes behind it fail the bounds test
    // early.
    float limit = distance;
    bool done = false;
    for (const ActorData* actor : m_Actors)
    {
        if (done)
            break;
        if (!PassesActorType(actor, flags))
            continue;
        for (ShapeImpl* shape : actor->m_Shapes)
        {
            if (!(shape->m_Flags & eSCENE_QUERY_SHAPE))
                continue;
            if (!RayHitsBounds(origin, dir, limit, shape->GetWorldBounds(1.0f)))
                continue;
            QueryHitType type = QueryHitType::eBLOCK;
            if (preFilter)
            {
                HitFlags queryFlags = hitFlags;
                type = filterCall->preFilter(filterData.data, shape, actor->m_Self, queryFlags);
                if (type == QueryHitType::eNONE)
                    continue;
            }
            RaycastHit hit;
            if (GeometryQuery::raycast(origin, dir, shape->m_Geometry.any(), shape->GetWorldPose(), limit, hitFlags, 1,
                                       &hit) == 0)
                continue;
            hit.actor = actor->m_Self;
            hit.shape = shape;
            // The post filter sees the actual hit, and its answer replaces the one from the pre
            // filter.
            if (postFilter)
            {
                type = filterCall->postFilter(filterData.data, hit);
                if (type == QueryHitType::eNONE)
                    continue;
            }
            // A touch does not shorten the limit, so shapes behind it are still examined.
            if (type == QueryHitType::eTOUCH)
            {
                touches.push_back(hit);
                continue;
            }
            if (!hasBlock || hit.distance < block.distance)
            {
                block = hit;
                hasBlock = true;
                limit = hit.distance;
            }
            // Any block will do here, so the one kept need not be the nearest.
            if (flags & eANY_HIT)
            {
                done = true;
                break;
            }
        }
    }
    // Touches beyond the block do not count; the rest come nearest first.
    if (hasBlock)
        touches.erase(std::remove_if(touches.begin(), touches.end(),
                                     [&](const RaycastHit& h) { return h.distance > block.distance; }),
                      touches.end());
    // A stable sort keeps touches at equal distance in the order the shapes were visited.
    std::stable_sort(touches.begin(), touches.end(),
                     [](const RaycastHit& a, const RaycastHit& b) { return a.distance < b.distance; });
    DeliverTouches(hitCall, touches);
    hitCall.hasBlock = hasBlock;
    if (hasBlock)
        hitCall.block = block;
    hitCall.finalizeQuery();
    return hasBlock || !touches.empty();
}

bool SceneImpl::overlap(const Geometry& geometry, const Pose& pose, OverlapCallback& hitCall,
                        const QueryFilterData& filterData, QueryFilterCallback* filterCall) const
{
    hitCall.hasBlock = false;
    hitCall.nbTouches = 0;
    if (!IsValidGeometry(geometry) || !pose.isValid())
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Scene::overlap: invalid geometry or pose");
        return false;
    }
    if (m_Simulating)
    {
        ReportError(eINVALID_OPERATION, __FILE__, __LINE__, "Scene::overlap: not while simulating");
        return false;
    }
    const QueryFlags flags = filterData.flags;
    const bool preFilter = (flags & ePREFILTER) && filterCall != nullptr;
    // Computed once and used as a cheap test before the exact overlap of each shape.
    const Bounds3 bounds = GeometryQuery::getWorldBounds(geometry, pose, 1.0f);
    KitVector<OverlapHit> touches;
    OverlapHit block;
    bool hasBlock = false;
    for (const ActorData* actor : m_Actors)
    {
        // Checked between actors, so the remaining shapes of the actor that gave the block are
        // still tested and may add touches.
        if (hasBlock && (flags & eANY_HIT))
            break;
        if (!PassesActorType(actor, flags))
            continue;
        for (ShapeImpl* shape : actor->m_Shapes)
        {
            if (!(shape->m_Flags & eSCENE_QUERY_SHAPE) || !bounds.intersects(shape->GetWorldBounds(1.0f)))
                continue;
            QueryHitType type = QueryHitType::eBLOCK;
            if (preFilter)
            {
                HitFlags queryFlags = 0;
                type = filterCall->preFilter(filterData.data, shape, actor->m_Self, queryFlags);
                if (type == QueryHitType::eNONE)
                    continue;
            }
            if (!GeometryQuery::overlap(geometry, pose, shape->m_Geometry.any(), shape->GetWorldPose()))
                continue;
            OverlapHit hit;
            hit.actor = actor->m_Self;
            hit.shape = shape;
            // Overlaps have no distance to compare, so the first block found is kept and later
            // ones are ignored.
            if (type == QueryHitType::eTOUCH)
                touches.push_back(hit);
            else if (!hasBlock)
            {
                block = hit;
                hasBlock = true;
            }
        }
    }
    DeliverTouches(hitCall, touches);
    hitCall.hasBlock = hasBlock;
    if (hasBlock)
        hitCall.block = block;
    hitCall.finalizeQuery();
    return hasBlock || !touches.empty();
}
} // namespace detail
} // namespace rbk
