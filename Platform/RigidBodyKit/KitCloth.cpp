/*
 * Turns a triangle mesh into a fabric of distance constraints and tethers, then moves cloth
 * particles against it. ClothFabricCreate() measures rest lengths once, and CreateCloth() ties a
 * particle set to that fabric by address, so the fabric must outlive the cloth. Particles,
 * collision spheres and the other constraints are in the cloth's local frame. Each simulate() call
 * first carries the frame to the target pose, then splits the step into equal iterations of
 * SolveIteration(). Velocity is not stored: it is the difference between the current and previous
 * positions, so code that writes either array also changes the motion.
 */
#include "Platform/RigidBodyKit/KitCloth.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <queue>
#include <utility>

namespace rbk
{
namespace kitcloth_detail
{
Vector3f ReadPoint(const ClothMeshDesc& desc, uint32_t index, float& invWeight)
{
    // The stride is in bytes, so points may sit inside larger vertex records. Copying with memcpy
    // puts no alignment demand on the source; the fourth float of each point is its inverse
    // weight.
    const uint8_t* base = static_cast<const uint8_t*>(desc.points) + size_t(index) * desc.pointStride;
    float values[4];
    std::memcpy(values, base, sizeof(values));
    invWeight = values[3];
    return Vector3f(values[0], values[1], values[2]);
}

void ReadTriangle(const ClothMeshDesc& desc, uint32_t index, uint16_t out[3])
{
    const uint8_t* base = reinterpret_cast<const uint8_t*>(desc.triangles) + size_t(index) * desc.triangleStride;
    std::memcpy(out, base, 3 * sizeof(uint16_t));
}

Vector3f ToVector(const ClothParticle& p)
{
    return Vector3f(p.x, p.y, p.z);
}

void Store(ClothParticle& p, const Vector3f& v)
{
    p.x = v.x;
    p.y = v.y;
    p.z = v.z;
}

// Moves `position` out of the sphere (centre, radius); returns the push direction, or zero when outside.
bool PushOutOfSphere(Vector3f& position, const Vector3f& centre, float radius, Vector3f& normal)
{
    // On a miss both `position` and `normal` are left untouched, so a caller testing several
    // spheres in turn keeps the normal of the last hit. With the centre at the origin and radius
    // 2, a point at (1,0,0) gets normal (1,0,0) and moves to (2,0,0).
    const Vector3f d = position - centre;
    const float squared = SqrMagnitude(d);
    if (radius <= 0.0f || squared >= radius * radius)
        return false;
    const float length = std::sqrt(squared);
    // A point at the very centre has no direction to leave by, so it goes up the y axis rather
    // than being divided by a length near zero.
    normal = length > 1e-9f ? d / length : Vector3f(0.0f, 1.0f, 0.0f);
    position = centre + normal * radius;
    return true;
}
} // namespace kitcloth_detail

void ClothFabric::release()
{
    delete this;
}

ClothFabric* ClothFabricCreate(const ClothMeshDesc& desc, const Vector3f& gravityDirection, bool useGeodesicTether)
{
    using namespace kitcloth_detail;
    // ReadPoint() copies 16 bytes per point and ReadTriangle() 6 per triangle, so smaller strides
    // are refused. A mesh without triangles is accepted and yields no distance constraints.
    if (desc.points == nullptr || desc.pointCount == 0 || desc.pointStride < 16
        || (desc.triangleCount != 0 && (desc.triangles == nullptr || desc.triangleStride < 6)))
        return nullptr;
    std::vector<Vector3f> points(desc.pointCount);
    std::vector<float> weights(desc.pointCount);
    for (uint32_t i = 0; i < desc.pointCount; ++i)
        points[i] = ReadPoint(desc, i, weights[i]);

    // Edges and, per edge, the corners opposite it.
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t> > edges;
    for (uint32_t t = 0; t < desc.triangleCount; ++t)
    {
        uint16_t v[3];
        ReadTriangle(desc, t, v);
        // Indices are checked before the fabric is allocated, so this early return has nothing to
        // free, and the code below can index `points` without further tests.
        for (int k = 0; k < 3; ++k)
            if (v[k] >= desc.pointCount)
                return nullptr;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = v[k];
            const uint32_t b = v[(k + 1) % 3];
            if (a == b)
                continue;
            // Ordering the key by smaller index makes both triangles at a shared edge land in one
            // entry, whatever their winding. Triangles (0,1,2) and (2,1,3) give edge 1-2 the
            // opposite corners 0 and 3, which become a bending pair below.
            edges[std::make_pair(std::min(a, b), std::max(a, b))].push_back(v[(k + 2) % 3]);
        }
    }

    ClothFabric* fabric = new ClothFabric();
    fabric->m_ParticleCount = desc.pointCount;
    // The order matters: the code below fills phases by number, 0 for vertical, 1 for horizontal
    // and 2 for bending, and the solver looks up each phase's stiffness through this list.
    fabric->m_PhaseTypes = {ClothFabricPhaseType::eVERTICAL, ClothFabricPhaseType::eHORIZONTAL,
                            ClothFabricPhaseType::eBENDING};
    fabric->m_Phases.resize(3);
    const float gravityLength = Magnitude(gravityDirection);
    // Without a usable gravity direction this stays zero, every dot product below is zero, and all
    // edges count as horizontal.
    const Vector3f down = gravityLength > 1e-9f ? gravityDirection / gravityLength : Vector3f(0.0f, 0.0f, 0.0f);
    std::vector<std::vector<std::pair<uint32_t, float> > > neighbours(desc.pointCount);
    for (const auto& edge : edges)
    {
        const uint32_t a = edge.first.first;
        const uint32_t b = edge.first.second;
        const Vector3f d = points[b] - points[a];
        const float length = Magnitude(d);
        // An edge is vertical when it lies within about 45 degrees of gravity, pointing either
        // way. With gravity along -y, edge (1,-2,0) scores 0.89 and is vertical, while (2,-1,0)
        // scores 0.45 and is horizontal.
        const bool vertical = length > 1e-9f && std::fabs(Dot(d / length, down)) > 0.70710677f;
        fabric->m_Phases[vertical ? 0 : 1].push_back({a, b, length});
        neighbours[a].push_back(std::make_pair(b, length));
        neighbours[b].push_back(std::make_pair(a, length));
        // Border edges have a single opposite corner and get no bending constraint. Where more
        // than two triangles meet at an edge, the first two corners found are used. Two triangles
        // over the same three points give equal corners and are skipped.
        if (edge.second.size() >= 2 && edge.second[0] != edge.second[1])
        {
            const uint32_t c = edge.second[0];
            const uint32_t e = edge.second[1];
            fabric->m_Phases[2].push_back({c, e, Magnitude(points[e] - points[c])});
        }
    }

    // Tethers: each free particle to its nearest fixed one, along the mesh or straight.
    fabric->m_Tethers.resize(desc.pointCount);
    std::vector<float> distance(desc.pointCount, std::numeric_limits<float>::infinity());
    // A particle anchored to itself means "no tether", and SolveIteration() skips it. Particles
    // that no fixed one can reach keep this value.
    for (uint32_t i = 0; i < desc.pointCount; ++i)
        fabric->m_Tethers[i] = {i, 0.0f};
    std::vector<uint32_t> fixed;
    for (uint32_t i = 0; i < desc.pointCount; ++i)
        if (weights[i] == 0.0f)
            fixed.push_back(i);
    if (useGeodesicTether)
    {
        typedef std::pair<float, uint32_t> Entry;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry> > open;
        // This is Dijkstra's shortest path search started from all fixed particles at once, so
        // each particle ends up with the nearest fixed one measured along mesh edges.
        for (uint32_t f : fixed)
        {
            distance[f] = 0.0f;
            open.push(Entry(0.0f, f));
        }
        while (!open.empty())
        {
            const Entry top = open.top();
            open.pop();
            // An entry is not removed from the queue when a shorter path turns up later; the
            // outdated one is recognised here and dropped.
            if (top.first > distance[top.second])
                continue;
            for (const auto& next : neighbours[top.second])
            {
                const float d = top.first + next.second;
                if (d < distance[next.first])
                {
                    distance[next.first] = d;
                    // The anchor is inherited from the particle the path came through. With 0
                    // fixed and edges 0-1 of length 1 and 1-2 of length 1.5, particle 2 gets
                    // anchor 0 and length 2.5.
                    fabric->m_Tethers[next.first] = {fabric->m_Tethers[top.second].anchor, d};
                    open.push(Entry(d, next.first));
                }
            }
        }
    }
    else
    {
        for (uint32_t i = 0; i < desc.pointCount; ++i)
            for (uint32_t f : fixed)
            {
                const float d = Magnitude(points[i] - points[f]);
                // The strict comparison keeps the earlier fixed particle on a tie. Straight
                // distances ignore holes and folds, so these tethers can be shorter than the path
                // along the mesh.
                if (d < distance[i])
                {
                    distance[i] = d;
                    fabric->m_Tethers[i] = {f, d};
                }
            }
    }
    return fabric;
}

Cloth* CreateCloth(const Pose& globalPose, ClothFabric& fabric, const ClothParticle* particles, uint32_t flags)
{
    // `particles` must hold one entry per fabric particle; the count is taken from the fabric. The
    // solver uses the inverse weights given here, whereas the tether anchors were chosen from the
    // weights in the mesh description.
    if (particles == nullptr || fabric.getNbParticles() == 0 || !globalPose.isFinite())
        return nullptr;
    Cloth* cloth = new Cloth();
    cloth->m_Fabric = &fabric;
    cloth->m_Current.assign(particles, particles + fabric.getNbParticles());
    // Equal current and previous positions mean the cloth starts at rest.
    cloth->m_Previous = cloth->m_Current;
    cloth->m_GlobalPose = globalPose;
    cloth->m_TargetPose = globalPose;
    cloth->m_ClothFlags = flags;
    return cloth;
}

void Cloth::release()
{
    delete this;
}

void Cloth::setParticles(const ClothParticle* current, const ClothParticle* previous)
{
    if (current != nullptr)
        m_Current.assign(current, current + m_Current.size());
    // Passing no previous positions copies the current ones, which stops all motion; this also
    // happens when both arguments are null. `m_Current` must be assigned first so that the new
    // positions are copied. The arrays must match the existing particle count, and the sleep state
    // is not changed.
    m_Previous.assign(previous != nullptr ? previous : m_Current.data(),
                      (previous != nullptr ? previous : m_Current.data()) + m_Current.size());
}

void Cloth::setGlobalPose(const Pose& pose)
{
    // Setting both poses makes this a teleport: simulate() sees no frame movement, so the
    // particles keep their local positions and travel rigidly with the frame.
    m_GlobalPose = pose;
    m_TargetPose = pose;
}

void Cloth::setTargetPose(const Pose& pose)
{
    // Takes effect in the next simulate(), which moves the frame here and applies the inertia
    // scale to the particles.
    m_TargetPose = pose;
}

void Cloth::clearInterpolation()
{
    // Lasts for one step: the next simulate() moves the frame without inertia effects and then
    // turns interpolation on again.
    m_Interpolate = false;
}

void Cloth::setStretchConfig(ClothFabricPhaseType type, const ClothStretchConfig& config)
{
    if (uint32_t(type) < uint32_t(ClothFabricPhaseType::eCOUNT))
        m_StretchConfig[uint32_t(type)] = config;
}

ClothStretchConfig Cloth::getStretchConfig(ClothFabricPhaseType type) const
{
    return uint32_t(type) < uint32_t(ClothFabricPhaseType::eCOUNT) ? m_StretchConfig[uint32_t(type)]
                                                                    : ClothStretchConfig();
}

void Cloth::setSolverFrequency(float frequency)
{
    // Values below 1, infinities and NaN all become 1, since NaN fails the first comparison.
    m_SolverFrequency = frequency >= 1.0f && std::isfinite(frequency) ? frequency : 1.0f;
}

void Cloth::setClothFlag(ClothFlag flag, bool value)
{
    m_ClothFlags = value ? (m_ClothFlags | flag) : (m_ClothFlags & ~uint32_t(flag));
}

void Cloth::setActorFlag(uint32_t flag, bool value)
{
    m_ActorFlags = value ? (m_ActorFlags | flag) : (m_ActorFlags & ~flag);
}

void Cloth::setMotionConstraints(const ClothParticleMotionConstraint* constraints)
{
    // Null removes the constraints. Otherwise the array needs one entry per particle, because
    // SolveIteration() indexes it by particle.
    if (constraints == nullptr)
        m_MotionConstraints.clear();
    else
        m_MotionConstraints.assign(constraints, constraints + m_Current.size());
}

bool Cloth::getMotionConstraints(ClothParticleMotionConstraint* out) const
{
    // Returns false and leaves `out` untouched when no constraints are set; otherwise `out` needs
    // room for one entry per particle.
    if (m_MotionConstraints.empty() || out == nullptr)
        return false;
    std::copy(m_MotionConstraints.begin(), m_MotionConstraints.end(), out);
    return true;
}

void Cloth::setSeparationConstraints(const ClothParticleSeparationConstraint* constraints)
{
    if (constraints == nullptr)
        m_SeparationConstraints.clear();
    else
        m_SeparationConstraints.assign(constraints, constraints + m_Current.size());
}

bool Cloth::getSeparationConstraints(ClothParticleSeparationConstraint* out) const
{
    if (m_SeparationConstraints.empty() || out == nullptr)
        return false;
    std::copy(m_SeparationConstraints.begin(), m_SeparationConstraints.end(), out);
    return true;
}

void Cloth::setCollisionSpheres(const Vector4f* spheres, uint32_t count)
{
    // Capsules refer to spheres by their position in this list and are kept when it is replaced,
    // so a new list should preserve the order they rely on.
    if (spheres == nullptr)
        count = 0;
    m_Spheres.assign(spheres, spheres + count);
}

void Cloth::addCollisionCapsule(uint32_t first, uint32_t second)
{
    // The indices are stored as a flat list of pairs and checked when used, so capsules may be
    // added before their spheres.
    m_Capsules.push_back(first);
    m_Capsules.push_back(second);
}

void Cloth::setVirtualParticles(uint32_t count, const uint32_t* indices, uint32_t weightCount, const Vector3f* weights)
{
    m_VirtualIndices.clear();
    m_VirtualWeights.clear();
    // Weights are replaced before the indices are read because each entry is checked against the
    // new weight count. An entry is three particle indices followed by a weight index, so with
    // null weights every entry is dropped.
    if (weights != nullptr)
        m_VirtualWeights.assign(weights, weights + weightCount);
    if (indices == nullptr)
        return;
    for (uint32_t v = 0; v < count; ++v)
    {
        const uint32_t* entry = indices + 4 * v;
        // Entries naming a particle or weight that does not exist are dropped.
        if (entry[0] < m_Current.size() && entry[1] < m_Current.size() && entry[2] < m_Current.size()
            && entry[3] < m_VirtualWeights.size())
            m_VirtualIndices.insert(m_VirtualIndices.end(), entry, entry + 4);
    }
}

void Cloth::wakeUp()
{
    m_Sleeping = false;
    // Without this reset the old count would put the cloth back to sleep after a single quiet
    // step.
    m_QuietSteps = 0;
}

Bounds3 Cloth::getWorldBounds(float inflation) const
{
    Bounds3 bounds;
    if (m_Current.empty())
    {
        bounds.minimum = bounds.maximum = m_GlobalPose.p;
        return bounds;
    }
    Vector3f lo(std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                std::numeric_limits<float>::max());
    Vector3f hi = -lo;
    for (const ClothParticle& p : m_Current)
    {
        const Vector3f w = m_GlobalPose.transform(kitcloth_detail::ToVector(p));
        lo = Vector3f(std::min(lo.x, w.x), std::min(lo.y, w.y), std::min(lo.z, w.z));
        hi = Vector3f(std::max(hi.x, w.x), std::max(hi.y, w.y), std::max(hi.z, w.z));
    }
    const Vector3f centre = (lo + hi) * 0.5f;
    // Inflation scales the box about its centre. A span of 0 to 2 with inflation 1.5 has centre 1
    // and half-size 1.5, giving -0.5 to 2.5.
    const Vector3f extents = (hi - lo) * (0.5f * inflation);
    bounds.minimum = centre - extents;
    bounds.maximum = centre + extents;
    return bounds;
}

void Cloth::CollideParticle(uint32_t index, Vector3f& position)
{
    using kitcloth_detail::PushOutOfSphere;
    bool hit = false;
    Vector3f normal(0.0f, 0.0f, 0.0f);
    for (const Vector4f& s : m_Spheres)
        hit |= PushOutOfSphere(position, Vector3f(s.x, s.y, s.z), s.w, normal);
    // Stepping while `c + 1` is in range ignores an unpaired last index; pairs naming a sphere
    // that is not in the list are skipped.
    for (size_t c = 0; c + 1 < m_Capsules.size(); c += 2)
    {
        if (m_Capsules[c] >= m_Spheres.size() || m_Capsules[c + 1] >= m_Spheres.size())
            continue;
        const Vector4f& a = m_Spheres[m_Capsules[c]];
        const Vector4f& b = m_Spheres[m_Capsules[c + 1]];
        const Vector3f ca(a.x, a.y, a.z);
        const Vector3f axis = Vector3f(b.x, b.y, b.z) - ca;
        const float squared = SqrMagnitude(axis);
        // Finds the closest point on the segment between the two spheres and blends their radii
        // there, so capsules may taper. With radius 1 at x=0 and 3 at x=4, a point at (1,0.5,0)
        // gives t=0.25 and radius 1.5, and is pushed to (1,1.5,0). Coinciding ends use the first
        // sphere.
        const float t = squared > 1e-12f ? std::clamp(Dot(position - ca, axis) / squared, 0.0f, 1.0f) : 0.0f;
        hit |= PushOutOfSphere(position, ca + axis * t, a.w + (b.w - a.w) * t, normal);
    }
    if (hit && m_Friction > 0.0f && index < m_Previous.size())
    {
        // Friction takes away part of the motion along the surface.
        const Vector3f previous = kitcloth_detail::ToVector(m_Previous[index]);
        const Vector3f motion = position - previous;
        const Vector3f tangential = motion - normal * Dot(motion, normal);
        // Moving the previous position along the surface shortens the velocity the next iteration
        // derives. For normal (0,1,0), motion (1,0.2,0) and friction 0.25, the previous point
        // shifts by 0.25 in x, leaving (0.75,0.2,0). After several hits the last normal is used.
        kitcloth_detail::Store(m_Previous[index], previous + tangential * m_Friction);
    }
}

void Cloth::SolveIteration(float h, const Vector3f& acceleration)
{
    using namespace kitcloth_detail;
    const size_t count = m_Current.size();
    // The fraction of velocity kept per axis. It applies per iteration and is not scaled by `h`,
    // so a higher solver frequency damps more in the same time.
    const Vector3f keep(1.0f - std::clamp(m_Damping.x, 0.0f, 1.0f), 1.0f - std::clamp(m_Damping.y, 0.0f, 1.0f),
                        1.0f - std::clamp(m_Damping.z, 0.0f, 1.0f));
    for (size_t i = 0; i < count; ++i)
    {
        ClothParticle& p = m_Current[i];
        if (p.invWeight == 0.0f)
        {
            // Keeps the derived velocity of a fixed particle at zero, even if its position was
            // changed from outside.
            m_Previous[i] = p;
            continue;
        }
        const Vector3f x = ToVector(p);
        // Verlet integration: the velocity must be read before the previous position is
        // overwritten. From rest, an acceleration of -10 with h=0.01 moves the particle by -0.001.
        const Vector3f v = x - ToVector(m_Previous[i]);
        m_Previous[i] = p;
        Store(p, x + Vector3f(v.x * keep.x, v.y * keep.y, v.z * keep.z) + acceleration * (h * h));
    }

    for (uint32_t phase = 0; phase < m_Fabric->getNbPhases(); ++phase)
    {
        const float stiffness = std::clamp(getStretchConfig(m_Fabric->getPhaseType(phase)).stiffness, 0.0f, 1.0f);
        if (stiffness == 0.0f)
            continue;
        for (const ClothFabric::Constraint& c : m_Fabric->getPhase(phase))
        {
            ClothParticle& a = m_Current[c.first];
            ClothParticle& b = m_Current[c.second];
            const float weights = a.invWeight + b.invWeight;
            // Two fixed ends cannot move, and dividing by their zero weight sum must be avoided.
            if (weights <= 0.0f)
                continue;
            const Vector3f d = ToVector(b) - ToVector(a);
            const float length = Magnitude(d);
            if (length < 1e-9f)
                continue;
            // The error is shared in proportion to inverse weight, and later constraints see the
            // moved positions. At stiffness 1, rest length 1 and length 1.5, two equal weights
            // each move 0.25; if one end is fixed, the other moves the full 0.5.
            const Vector3f correction = d * (stiffness * (length - c.restLength) / (length * weights));
            Store(a, ToVector(a) + correction * a.invWeight);
            Store(b, ToVector(b) - correction * b.invWeight);
        }
    }

    if (m_TetherConfig.stiffness > 0.0f)
    {
        const std::vector<ClothFabric::Tether>& tethers = m_Fabric->getTethers();
        for (size_t i = 0; i < count; ++i)
        {
            if (tethers[i].anchor == i || m_Current[i].invWeight == 0.0f)
                continue;
            const Vector3f anchor = ToVector(m_Current[tethers[i].anchor]);
            const Vector3f d = ToVector(m_Current[i]) - anchor;
            const float length = Magnitude(d);
            const float limit = tethers[i].length * m_TetherConfig.stretchLimit;
            // Tethers pull but never push, and the anchor does not react. A tether of length 2
            // with stretch limit 1.1 allows 2.2, so at distance 2.7 and stiffness 1 the particle
            // is drawn in by 0.5.
            if (length > limit && length > 1e-9f)
                Store(m_Current[i], ToVector(m_Current[i]) - d * (std::min(m_TetherConfig.stiffness, 1.0f) *
                                                                  (length - limit) / length));
        }
    }

    for (size_t i = 0; i < count && !m_SeparationConstraints.empty(); ++i)
    {
        const ClothParticleSeparationConstraint& c = m_SeparationConstraints[i];
        Vector3f x = ToVector(m_Current[i]);
        Vector3f normal;
        // Here the sphere is a region its particle must stay out of. Fixed particles are tested
        // too.
        if (PushOutOfSphere(x, Vector3f(c.x, c.y, c.z), c.radius, normal))
            Store(m_Current[i], x);
    }

    for (size_t i = 0; i < count; ++i)
    {
        if (m_Current[i].invWeight == 0.0f)
            continue;
        Vector3f x = ToVector(m_Current[i]);
        CollideParticle(uint32_t(i), x);
        Store(m_Current[i], x);
    }
    // Virtual particles are weighted points on a triangle that catch colliders passing between
    // real particles. Capsules are built from spheres, so without spheres there is nothing to hit.
    for (size_t v = 0; v + 3 < m_VirtualIndices.size() && !m_Spheres.empty(); v += 4)
    {
        const uint32_t* e = &m_VirtualIndices[v];
        const Vector3f& w = m_VirtualWeights[e[3]];
        const Vector3f point = ToVector(m_Current[e[0]]) * w.x + ToVector(m_Current[e[1]]) * w.y +
                               ToVector(m_Current[e[2]]) * w.z;
        Vector3f moved = point;
        CollideParticle(uint32_t(count), moved); // no friction for virtual points
        const Vector3f push = moved - point;
        if (SqrMagnitude(push) == 0.0f)
            continue;
        // Each free corner gets the whole push. When the weights sum to 1 and all corners are
        // free, the point itself moves by exactly that push.
        for (int k = 0; k < 3; ++k)
            if (m_Current[e[k]].invWeight != 0.0f)
                Store(m_Current[e[k]], ToVector(m_Current[e[k]]) + push);
    }

    // Motion constraints last: a particle never ends an iteration outside its sphere.
    for (size_t i = 0; i < count && !m_MotionConstraints.empty(); ++i)
    {
        const ClothParticleMotionConstraint& c = m_MotionConstraints[i];
        const Vector3f centre(c.x, c.y, c.z);
        const Vector3f d = ToVector(m_Current[i]) - centre;
        const float length = Magnitude(d);
        const float radius = std::max(c.radius, 0.0f);
        // A radius of zero or less pins the particle to the centre. Fixed particles are held to
        // their spheres as well.
        if (length > radius)
            Store(m_Current[i], length > 1e-9f ? centre + d * (radius / length) : centre);
    }
}

void Cloth::simulate(float dt, const Vector3f& gravity)
{
    using namespace kitcloth_detail;
    // Writing the test as a negated comparison also rejects a NaN step.
    if (!(dt > 0.0f) || !std::isfinite(dt) || m_Current.empty())
        return;
    // The frame moves to the target pose; with inertia scale 1 the particles stay where they are in the world.
    if (m_Interpolate)
    {
        const float inertia = m_InertiaScale;
        for (size_t i = 0; i < m_Current.size(); ++i)
        {
            if (m_Current[i].invWeight == 0.0f)
                continue;
            // Both positions are shifted so that the frame's movement does not appear as particle
            // velocity. Fixed particles were skipped above, so they follow the frame.
            for (ClothParticle* p : {&m_Current[i], &m_Previous[i]})
            {
                const Vector3f local = ToVector(*p);
                // The same world point expressed in the target frame. If the frame moves 1 along
                // x, a local x of 0 becomes -1; inertia 1 stores -1 and the particle stays put in
                // the world, while 0.25 stores -0.25 and it is carried along by 0.75.
                const Vector3f held = m_TargetPose.transformInv(m_GlobalPose.transform(local));
                Store(*p, local + (held - local) * inertia);
            }
        }
    }
    m_Interpolate = true;
    // Must follow the conversion above, which needs the old pose, and precede the gravity rotation
    // below, which needs the new one. A sleeping cloth still moves with its frame.
    m_GlobalPose = m_TargetPose;
    if (m_Sleeping)
        return;

    Vector3f acceleration = m_ExternalAcceleration;
    if ((m_ActorFlags & kClothActorDisableGravity) == 0)
        acceleration = acceleration + m_GlobalPose.rotateInv(gravity);
    // Rounding up keeps each iteration no longer than the solver period: a step of 0.25 at
    // frequency 10 gives 2.5, so 3 iterations run.
    const uint32_t iterations = std::max<uint32_t>(1, uint32_t(std::ceil(dt * m_SolverFrequency)));
    const float h = dt / float(iterations);
    for (uint32_t it = 0; it < iterations; ++it)
        SolveIteration(h, acceleration);

    float fastest = 0.0f;
    // The previous positions date from the last iteration, not the whole step, so the distance is
    // divided by `h` to get a speed.
    for (size_t i = 0; i < m_Current.size(); ++i)
        fastest = std::max(fastest, Magnitude(ToVector(m_Current[i]) - ToVector(m_Previous[i])) / h);
    m_QuietSteps = fastest < m_SleepVelocity ? m_QuietSteps + 1 : 0;
    // Sleep needs three quiet steps in a row; one faster step restarts the count.
    if (m_QuietSteps >= 3)
        m_Sleeping = true;
}
} // namespace rbk
