/*
 * Gives the kit's geometries their behaviour: pose arithmetic, validity checks, Bullet shape
 * creation, volume and inertia, ray casts, world bounds and overlap tests. Code that takes a plain
 * Geometry reference switches on getType and casts to the matching class, so the type tag and the
 * real class must agree. A ray cast moves the ray into the geometry's own frame, solves it there
 * and turns the result back into world space. Overlap compares world bounds first and goes on to
 * an exact test only when they intersect; meshes are handed to the detail functions throughout.
 * The functions keep no shared state, so apart from GeometryHolder, whose store must come before
 * any, calls need no particular order.
 */
#include "Platform/RigidBodyKit/KitGeometry.h"

#include <algorithm>
#include <cmath>

#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>

#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace
{
    const float kPi = 3.14159265358979323846f;
    // Bullet keeps this much of a box inside its faces; a box never gets more than its smallest half extent.
    const float kBoxMargin = 0.04f;
} // namespace

bool IsFinite(float value)
{
    return std::isfinite(value);
}

bool IsFinite(const Vector3f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Needs a unit quaternion; another length would scale the result as well as turn it. Example: a
// quarter turn about Z, q = (0, 0, 0.7071, 0.7071), on v = (1, 0, 0) gives t = (0, 1.4142, 0),
// then v + (0, 1, 0) + (-1, 0, 0) = (0, 1, 0).
Vector3f Pose::rotate(const Vector3f& v) const
{
    // v + 2w (u x v) + 2 u x (u x v), u the vector part.
    const Vector3f u(q.x, q.y, q.z);
    const Vector3f t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}

// The same formula as rotate with the vector part negated, which is the conjugate. That undoes
// rotate only while q has unit length, since nothing is divided by the squared length.
Vector3f Pose::rotateInv(const Vector3f& v) const
{
    const Vector3f u(-q.x, -q.y, -q.z);
    const Vector3f t = Cross(u, v) * 2.0f;
    return v + t * q.w + Cross(u, t);
}

// The result applies other first and this pose second, so it carries a child's pose given in this
// frame into the frame around it. Swapping the operands gives a different pose.
Pose Pose::transform(const Pose& other) const
{
    return Pose(transform(other.p), q * other.q);
}

// A point x maps to q x + p, so the way back is q' (x - p) = q' x - q' p, with q' the conjugate.
// The rotation therefore has to be in place before the new position can be computed from it.
Pose Pose::getInverse() const
{
    const Quaternionf inverse = Conjugate(q);
    Pose result(Vector3f(0.0f, 0.0f, 0.0f), inverse);
    result.p = -result.rotate(p);
    return result;
}

bool Pose::isFinite() const
{
    return IsFinite(p) && std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z) && std::isfinite(q.w);
}

bool Pose::isValid() const
{
    return isFinite() && std::fabs(SqrMagnitude(q) - 1.0f) < 2e-3f;
}

// The finiteness test is there for infinity, which would pass the comparisons with zero; NaN fails
// both.
bool BoxGeometry::isValid() const
{
    return IsFinite(halfExtents) && halfExtents.x > 0.0f && halfExtents.y > 0.0f && halfExtents.z > 0.0f;
}

bool SphereGeometry::isValid() const
{
    return std::isfinite(radius) && radius > 0.0f;
}

// A half height of zero is accepted and leaves a sphere; the radius must be above zero, as the ray
// cast divides by it.
bool CapsuleGeometry::isValid() const
{
    return std::isfinite(radius) && std::isfinite(halfHeight) && radius > 0.0f && halfHeight >= 0.0f;
}

// Both signs of w pass because q and -q are the same rotation. For a unit quaternion a w within
// 1e-5 of 1 means a turn of at most about half a degree; the x, y and z parts are not looked at.
bool MeshScale::isValid() const
{
    // Mirroring is allowed; a zero axis is not, nor a rotated scale.
    return IsFinite(scale) && scale.x != 0.0f && scale.y != 0.0f && scale.z != 0.0f && std::isfinite(rotation.w) &&
           std::fabs(std::fabs(rotation.w) - 1.0f) < 1e-5f;
}

bool ConvexMeshGeometry::isValid() const
{
    return convexMesh != nullptr && scale.isValid();
}

bool TriangleMeshGeometry::isValid() const
{
    return triangleMesh != nullptr && scale.isValid();
}

// Copies the concrete geometry into the member for its type; the other members keep what they held
// and are not read through any. A type without a case here turns the holder into eINVALID, so a
// new geometry type needs a case here, in any and in IsValidGeometry.
void GeometryHolder::store(const Geometry& geometry)
{
    m_Type = geometry.getType();
    switch (m_Type)
    {
        case GeometryType::eBOX: m_Box = static_cast<const BoxGeometry&>(geometry); break;
        case GeometryType::eSPHERE: m_Sphere = static_cast<const SphereGeometry&>(geometry); break;
        case GeometryType::eCAPSULE: m_Capsule = static_cast<const CapsuleGeometry&>(geometry); break;
        case GeometryType::eCONVEXMESH: m_ConvexMesh = static_cast<const ConvexMeshGeometry&>(geometry); break;
        case GeometryType::eTRIANGLEMESH: m_TriangleMesh = static_cast<const TriangleMeshGeometry&>(geometry); break;
        default: m_Type = GeometryType::eINVALID; break;
    }
}

// Returns a reference into the holder, so it must not outlive the holder, and a later store can
// change what it shows. An eINVALID holder also yields the box member, because a reference cannot
// be null; check the type before relying on the result.
const Geometry& GeometryHolder::any() const
{
    switch (m_Type)
    {
        case GeometryType::eSPHERE: return m_Sphere;
        case GeometryType::eCAPSULE: return m_Capsule;
        case GeometryType::eCONVEXMESH: return m_ConvexMesh;
        case GeometryType::eTRIANGLEMESH: return m_TriangleMesh;
        default: return m_Box;
    }
}

// Ends in false for eINVALID and for types without a case, so callers that pass this test may cast
// by type without a further check.
bool IsValidGeometry(const Geometry& geometry)
{
    switch (geometry.getType())
    {
        case GeometryType::eBOX: return static_cast<const BoxGeometry&>(geometry).isValid();
        case GeometryType::eSPHERE: return static_cast<const SphereGeometry&>(geometry).isValid();
        case GeometryType::eCAPSULE: return static_cast<const CapsuleGeometry&>(geometry).isValid();
        case GeometryType::eCONVEXMESH: return static_cast<const ConvexMeshGeometry&>(geometry).isValid();
        case GeometryType::eTRIANGLEMESH: return static_cast<const TriangleMeshGeometry&>(geometry).isValid();
        default: return false;
    }
}

namespace detail
{
    btCollisionShape* CreateMeshBulletShape(const Geometry& geometry);

    // The caller owns the shape and gives it back through DestroyBulletShape, which pairs
    // KitDelete with the KitNew used here. Sizes are not checked, so the geometry must be valid
    // already. Null means a type without a case or a failed creation.
    btCollisionShape* CreateBulletShape(const Geometry& geometry)
    {
        switch (geometry.getType())
        {
            case GeometryType::eBOX:
            {
                const Vector3f& he = static_cast<const BoxGeometry&>(geometry).halfExtents;
                btBoxShape* box = KitNew<btBoxShape>(ToBt(he));
                // setMargin keeps the outer size of the box and shrinks the core inside it. Half
                // extents of (0.02, 1, 1) get a margin of 0.02, leaving a core of zero thickness;
                // 0.04 would make that core negative.
                if (box != nullptr)
                    box->setMargin(std::min(kBoxMargin, std::min(he.x, std::min(he.y, he.z))));
                return box;
            }
            case GeometryType::eSPHERE:
                return KitNew<btSphereShape>(static_cast<const SphereGeometry&>(geometry).radius);
            case GeometryType::eCAPSULE:
            {
                const CapsuleGeometry& capsule = static_cast<const CapsuleGeometry&>(geometry);
                // Bullet takes the distance between the two cap centres, not the total length:
                // radius 0.5 and half height 1 pass a height of 2, and the capsule is 3 long.
                return KitNew<btCapsuleShapeX>(capsule.radius, capsule.halfHeight * 2.0f);
            }
            case GeometryType::eCONVEXMESH:
            case GeometryType::eTRIANGLEMESH: return CreateMeshBulletShape(geometry);
            default: return nullptr;
        }
    }

    // Casts back to the concrete class so that KitDelete gets the type that was created. Null is
    // accepted. A shape type without a case is left untouched, so each new kind made by
    // CreateBulletShape needs its own case here.
    void DestroyBulletShape(btCollisionShape* shape)
    {
        if (shape == nullptr)
            return;
        switch (shape->getShapeType())
        {
            case BOX_SHAPE_PROXYTYPE: KitDelete(static_cast<btBoxShape*>(shape)); break;
            case SPHERE_SHAPE_PROXYTYPE: KitDelete(static_cast<btSphereShape*>(shape)); break;
            case CAPSULE_SHAPE_PROXYTYPE: KitDelete(static_cast<btCapsuleShapeX*>(shape)); break;
            case CONVEX_HULL_SHAPE_PROXYTYPE: KitDelete(static_cast<btConvexHullShape*>(shape)); break;
            case SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE:
                // Bullet's scaled shape only refers to the unscaled mesh shape inside it, so
                // deleting it does not delete that one.
                KitDelete(static_cast<btScaledBvhTriangleMeshShape*>(shape));
                break;
            default: break;
        }
    }

    // Meshes fall to the default and give 0, so a zero here does not mean an empty solid.
    float GeometryVolume(const Geometry& geometry)
    {
        switch (geometry.getType())
        {
            case GeometryType::eBOX:
            {
                const Vector3f& he = static_cast<const BoxGeometry&>(geometry).halfExtents;
                // Full edges are twice the half extents, hence 2 * 2 * 2 = 8.
                return 8.0f * he.x * he.y * he.z;
            }
            case GeometryType::eSPHERE:
            {
                const float r = static_cast<const SphereGeometry&>(geometry).radius;
                return 4.0f / 3.0f * kPi * r * r * r;
            }
            case GeometryType::eCAPSULE:
            {
                const CapsuleGeometry& c = static_cast<const CapsuleGeometry&>(geometry);
                return kPi * c.radius * c.radius * (2.0f * c.halfHeight) + 4.0f / 3.0f * kPi * c.radius * c.radius * c.radius;
            }
            default: return 0.0f;
        }
    }

    // Diagonal inertia about the geometry's centre at density 1, where the volume serves as the
    // mass. Multiply by the real density to scale it. Meshes give zero, as in GeometryVolume.
    Vector3f GeometryUnitInertia(const Geometry& geometry)
    {
        const float mass = GeometryVolume(geometry);
        switch (geometry.getType())
        {
            case GeometryType::eBOX:
            {
                const Vector3f& h = static_cast<const BoxGeometry&>(geometry).halfExtents;
                // With half extents the usual 1/12 of the squared full edges becomes 1/3. A box of
                // half extents (1, 1, 1) has mass 8 and 8 / 3 * 2 = 5.33 on each axis.
                return Vector3f(h.y * h.y + h.z * h.z, h.x * h.x + h.z * h.z, h.x * h.x + h.y * h.y) * (mass / 3.0f);
            }
            case GeometryType::eSPHERE:
            {
                const float r = static_cast<const SphereGeometry&>(geometry).radius;
                const float i = 0.4f * mass * r * r;
                return Vector3f(i, i, i);
            }
            case GeometryType::eCAPSULE:
            {
                // Cylinder along X plus two half spheres at its ends.
                const CapsuleGeometry& c = static_cast<const CapsuleGeometry&>(geometry);
                const float r = c.radius;
                const float length = 2.0f * c.halfHeight;
                const float cylinder = kPi * r * r * length;
                const float spheres = 4.0f / 3.0f * kPi * r * r * r;
                // The caps' distance along X does not matter for a turn about X, so the two halves
                // count as one whole sphere.
                const float axial = cylinder * r * r * 0.5f + spheres * 0.4f * r * r;
                // Each half sphere has its centre of mass 3r/8 beyond its flat face, at length / 2
                // + 3r/8 from the middle. Moving its inertia there by the parallel axis rule adds
                // length² / 4 + 3/8 * length * r to the sphere's 0.4 r². Leaving out the last term
                // would treat the halves as if centred on the cylinder's ends.
                const float cross = cylinder * (r * r * 0.25f + length * length / 12.0f) +
                                    spheres * (0.4f * r * r + length * length * 0.25f + 0.375f * length * r);
                return Vector3f(axial, cross, cross);
            }
            default: return Vector3f(0.0f, 0.0f, 0.0f);
        }
    }
} // namespace detail

namespace
{
    // Position, normal and distance are written whatever was asked for; the flags only echo the
    // request, cut down to the four kinds named. A face index of all ones means no face. Since the
    // whole hit is reset first, mesh face and coordinates must be set after this call.
    void FillHit(RaycastHit& hit, const Vector3f& position, const Vector3f& normal, float distance, HitFlags flags)
    {
        hit = RaycastHit();
        hit.position = position;
        hit.normal = normal;
        hit.distance = distance;
        hit.flags = flags & (ePOSITION | eNORMAL | eDISTANCE | eUV);
        hit.faceIndex = 0xFFFFFFFFu;
        hit.u = 0.0f;
        hit.v = 0.0f;
    }

    // Entry distance of a ray into a sphere; false when it misses or starts inside.
    bool RaySphereEntry(const Vector3f& origin, const Vector3f& dir, const Vector3f& center, float radius, float& t)
    {
        const Vector3f o = origin - center;
        const float b = Dot(o, dir);
        const float c = Dot(o, o) - radius * radius;
        // With a unit direction the quadratic's leading factor is 1 and drops out. Origin (-5, 0,
        // 0), direction +X and radius 1 at zero give b = -5, c = 24, a discriminant of 1 and t = 5
        // - 1 = 4.
        const float discriminant = b * b - c;
        if (discriminant < 0.0f)
            return false;
        t = -b - std::sqrt(discriminant);
        // From inside, the nearer root lies behind the origin and is negative, so callers handle
        // that start themselves.
        return t >= 0.0f;
    }

    // Ray against a geometry in its own frame (unit direction); distance 0 and normal -dir when starting inside.
    bool LocalRaycast(const Geometry& geometry, const Vector3f& o, const Vector3f& d, float maxDist, float& t,
                      Vector3f& normal)
    {
        switch (geometry.getType())
        {
            case GeometryType::eSPHERE:
            {
                const float r = static_cast<const SphereGeometry&>(geometry).radius;
                // Has to come before RaySphereEntry, which returns false for a start inside.
                if (Dot(o, o) <= r * r)
                {
                    t = 0.0f;
                    normal = -d;
                    return true;
                }
                if (!RaySphereEntry(o, d, Vector3f(0.0f, 0.0f, 0.0f), r, t) || t > maxDist)
                    return false;
                normal = (o + d * t) / r;
                return true;
            }
            case GeometryType::eBOX:
            {
                const Vector3f& h = static_cast<const BoxGeometry&>(geometry).halfExtents;
                if (std::fabs(o.x) <= h.x && std::fabs(o.y) <= h.y && std::fabs(o.z) <= h.z)
                {
                    t = 0.0f;
                    normal = -d;
                    return true;
                }
                // The ray is inside the box while it is between the two planes of all three axes:
                // from the latest entry to the earliest exit. With half extents of 1, origin (-3,
                // 0, 0) and direction +X, the X planes give 2 and 4, Y and Z are skipped as
                // parallel, and the hit is at 2 with normal (-1, 0, 0).
                float enter = -std::numeric_limits<float>::infinity();
                float leave = std::numeric_limits<float>::infinity();
                int axis = -1;
                for (int i = 0; i < 3; ++i)
                {
                    // A ray along these planes never crosses them, and dividing by the tiny
                    // component would give huge or undefined values. It misses if it starts
                    // outside this pair; otherwise the axis sets no limit.
                    if (std::fabs(d[i]) < 1e-12f)
                    {
                        if (std::fabs(o[i]) > h[i])
                            return false;
                        continue;
                    }
                    float t0 = (-h[i] - o[i]) / d[i];
                    float t1 = (h[i] - o[i]) / d[i];
                    // A negative direction meets the upper plane first.
                    if (t0 > t1)
                        std::swap(t0, t1);
                    // The strict comparison keeps the lower axis on a tie, so a ray into an edge
                    // shared by X and Y reports the X face.
                    if (t0 > enter)
                    {
                        enter = t0;
                        axis = i;
                    }
                    leave = std::min(leave, t1);
                }
                // The axis stays -1 only if every component was near zero. A negative entry means
                // the box lies behind the origin, as a start inside has already returned.
                if (axis < 0 || enter > leave || enter < 0.0f || enter > maxDist)
                    return false;
                t = enter;
                normal = Vector3f(0.0f, 0.0f, 0.0f);
                normal[axis] = d[axis] > 0.0f ? -1.0f : 1.0f;
                return true;
            }
            case GeometryType::eCAPSULE:
            {
                const CapsuleGeometry& c = static_cast<const CapsuleGeometry&>(geometry);
                const float r = c.radius;
                const float hh = c.halfHeight;
                // The nearest point of the segment between the cap centres; within one radius of
                // it the origin is inside the capsule.
                const float clampedX = std::max(-hh, std::min(hh, o.x));
                const Vector3f fromAxis = o - Vector3f(clampedX, 0.0f, 0.0f);
                if (Dot(fromAxis, fromAxis) <= r * r)
                {
                    t = 0.0f;
                    normal = -d;
                    return true;
                }
                bool found = false;
                float best = std::numeric_limits<float>::infinity();
                Vector3f bestNormal;
                // The cylinder's side.
                const float a = d.y * d.y + d.z * d.z;
                // A ray along X cannot enter through the side, and a would be zero in the division
                // below; the caps alone decide then.
                if (a > 1e-12f)
                {
                    const float b = o.y * d.y + o.z * d.z;
                    const float cc = o.y * o.y + o.z * o.z - r * r;
                    const float discriminant = b * b - a * cc;
                    if (discriminant >= 0.0f)
                    {
                        const float tc = (-b - std::sqrt(discriminant)) / a;
                        const Vector3f p = o + d * tc;
                        // The quadratic describes an endless cylinder, so an entry beyond the half
                        // height is dropped and left to the caps.
                        if (tc >= 0.0f && std::fabs(p.x) <= hh)
                        {
                            found = true;
                            best = tc;
                            bestNormal = Vector3f(0.0f, p.y, p.z) / r;
                        }
                    }
                }
                // The two caps.
                for (int side = -1; side <= 1; side += 2)
                {
                    const Vector3f center((float)side * hh, 0.0f, 0.0f);
                    float ts;
                    // The caps are tested as whole spheres. Their inner halves lie within the
                    // capsule, so an entry there comes no earlier than the true one and the
                    // smallest distance wins. With r = 1, half height 2 and a ray from (-5, 0, 0)
                    // along +X, the spheres give 2 and 6, and the hit is at 2 on the near cap.
                    if (RaySphereEntry(o, d, center, r, ts) && ts < best)
                    {
                        found = true;
                        best = ts;
                        bestNormal = (o + d * ts - center) / r;
                    }
                }
                if (!found || best > maxDist)
                    return false;
                t = best;
                normal = bestNormal;
                return true;
            }
            default: return false;
        }
    }
} // namespace

namespace GeometryQuery
{
    // Returns 0 or 1: only the nearest hit is written, to rayHits[0], however large maxHits is.
    // The unnamed last argument is ignored. Bad input counts as a miss without an error report. An
    // infinite maxDist is allowed, as just NaN and negative values are refused.
    uint32_t raycast(const Vector3f& origin, const Vector3f& unitDir, const Geometry& geometry, const Pose& pose,
                     float maxDist, HitFlags hitFlags, uint32_t maxHits, RaycastHit* rayHits, bool)
    {
        if (maxHits == 0 || rayHits == nullptr || !IsFinite(origin) || !IsFinite(unitDir) || !pose.isFinite() ||
            std::isnan(maxDist) || maxDist < 0.0f || !IsValidGeometry(geometry))
            return 0;
        const float length = Magnitude(unitDir);
        if (length < 1e-6f)
            return 0;
        // The solvers need a unit direction. Normalising also makes distances world lengths: a
        // direction of (2, 0, 0) gives the same hit as (1, 0, 0).
        const Vector3f dir = unitDir / length;
        const Vector3f localOrigin = pose.transformInv(origin);
        // A pose only turns and moves, so lengths survive and the local t is used below as the
        // world distance.
        const Vector3f localDir = pose.rotateInv(dir);
        float t;
        Vector3f localNormal;
        const GeometryType type = geometry.getType();
        if (type == GeometryType::eCONVEXMESH || type == GeometryType::eTRIANGLEMESH)
        {
            uint32_t face = 0xFFFFFFFFu;
            float u = 0.0f, v = 0.0f;
            if (!detail::MeshLocalRaycast(geometry, localOrigin, localDir, maxDist, t, localNormal, face, u, v))
                return 0;
            // A convex mesh hit at distance zero reports -dir, as the solids do for a start
            // inside. A triangle mesh keeps its own normal even then.
            const Vector3f normal = t == 0.0f && type == GeometryType::eCONVEXMESH ? -dir : pose.rotate(localNormal);
            FillHit(rayHits[0], origin + dir * t, normal, t, hitFlags);
            rayHits[0].faceIndex = face;
            rayHits[0].u = u;
            rayHits[0].v = v;
            return 1;
        }
        if (!LocalRaycast(geometry, localOrigin, localDir, maxDist, t, localNormal))
            return 0;
        // A zero distance means a start inside; using -dir directly avoids the rounding of turning
        // the local normal back.
        const Vector3f normal = t == 0.0f ? -dir : pose.rotate(localNormal);
        FillHit(rayHits[0], origin + dir * t, normal, t, hitFlags);
        return 1;
    }

    // Inflation is a factor on the half size, not a distance: 1 gives the plain bounds, 1.01 makes
    // them one percent larger about their centre. An invalid mesh or a type without a case gives a
    // single point at the pose's position.
    Bounds3 getWorldBounds(const Geometry& geometry, const Pose& pose, float inflation)
    {
        Vector3f extents(0.0f, 0.0f, 0.0f);
        switch (geometry.getType())
        {
            case GeometryType::eBOX:
            {
                const Vector3f& h = static_cast<const BoxGeometry&>(geometry).halfExtents;
                const Vector3f ax = Abs(pose.rotate(Vector3f(h.x, 0.0f, 0.0f)));
                const Vector3f ay = Abs(pose.rotate(Vector3f(0.0f, h.y, 0.0f)));
                const Vector3f az = Abs(pose.rotate(Vector3f(0.0f, 0.0f, h.z)));
                // Each rotated half axis adds its absolute reach along every world axis. A box of
                // half extents 1 turned 45 degrees about Z reaches 0.707 + 0.707 = 1.414 along X
                // and Y and still 1 along Z.
                extents = ax + ay + az;
                break;
            }
            case GeometryType::eSPHERE:
            {
                const float r = static_cast<const SphereGeometry&>(geometry).radius;
                extents = Vector3f(r, r, r);
                break;
            }
            case GeometryType::eCAPSULE:
            {
                const CapsuleGeometry& c = static_cast<const CapsuleGeometry&>(geometry);
                // The rotated half segment gives the reach of a cap centre; the radius is the same
                // in every direction and is added unrotated.
                extents = Abs(pose.rotate(Vector3f(c.halfHeight, 0.0f, 0.0f))) + Vector3f(c.radius, c.radius, c.radius);
                break;
            }
            case GeometryType::eCONVEXMESH:
            case GeometryType::eTRIANGLEMESH:
            {
                if (!IsValidGeometry(geometry))
                    break;
                const Bounds3 exact = detail::MeshWorldBounds(geometry, pose);
                // A mesh need not be centred on its origin, so it is inflated about the centre of
                // its own bounds and not about pose.p.
                const Vector3f half = exact.getExtents() * inflation;
                Bounds3 bounds;
                bounds.minimum = exact.getCenter() - half;
                bounds.maximum = exact.getCenter() + half;
                return bounds;
            }
            default: break;
        }
        extents *= inflation;
        Bounds3 bounds;
        bounds.minimum = pose.p - extents;
        bounds.maximum = pose.p + extents;
        return bounds;
    }

    // Touching counts as overlapping in the final comparison for boxes, spheres and capsules.
    // Invalid geometry or a non-finite pose gives false, the same answer as being apart.
    bool overlap(const Geometry& geometry0, const Pose& pose0, const Geometry& geometry1, const Pose& pose1)
    {
        if (!IsValidGeometry(geometry0) || !IsValidGeometry(geometry1) || !pose0.isFinite() || !pose1.isFinite())
            return false;
        if (!getWorldBounds(geometry0, pose0, 1.0f).intersects(getWorldBounds(geometry1, pose1, 1.0f)))
            return false;
        const auto isMesh = [](const Geometry& g) {
            return g.getType() == GeometryType::eCONVEXMESH || g.getType() == GeometryType::eTRIANGLEMESH;
        };
        if (isMesh(geometry0))
            return detail::MeshOverlap(geometry0, pose0, geometry1, pose1);
        // MeshOverlap takes the mesh first; swapping both pairs is fine because overlap does not
        // depend on the order.
        if (isMesh(geometry1))
            return detail::MeshOverlap(geometry1, pose1, geometry0, pose0);
        // The cores (without margins) by GJK; the shapes overlap when the cores are closer than the two margins.
        btBoxShape box0(btVector3(1, 1, 1)), box1(btVector3(1, 1, 1));
        // Stack shapes with placeholder sizes save an allocation per query. There is one set for
        // each side, as both geometries may be of the same type; make resizes the one it needs and
        // returns its address, valid until this function returns.
        btSphereShape sphere0(1), sphere1(1);
        btCapsuleShapeX capsule0(1, 1), capsule1(1, 1);
        auto make = [](const Geometry& g, btBoxShape& box, btSphereShape& sphere, btCapsuleShapeX& capsule)
            -> btConvexShape* {
            switch (g.getType())
            {
                case GeometryType::eBOX:
                {
                    const Vector3f& he = static_cast<const BoxGeometry&>(g).halfExtents;
                    box = btBoxShape(detail::ToBt(he));
                    box.setMargin(std::min(kBoxMargin, std::min(he.x, std::min(he.y, he.z))));
                    return &box;
                }
                case GeometryType::eSPHERE:
                    sphere = btSphereShape(static_cast<const SphereGeometry&>(g).radius);
                    return &sphere;
                // Only capsules get here: invalid types and meshes have already returned.
                default:
                {
                    const CapsuleGeometry& c = static_cast<const CapsuleGeometry&>(g);
                    capsule = btCapsuleShapeX(c.radius, c.halfHeight * 2.0f);
                    return &capsule;
                }
            }
        };
        btConvexShape* shape0 = make(geometry0, box0, sphere0, capsule0);
        btConvexShape* shape1 = make(geometry1, box1, sphere1, capsule1);
        btGjkEpaSolver2::sResults results;
        const btTransform t0 = detail::ToBt(pose0);
        const btTransform t1 = detail::ToBt(pose1);
        // Distance returns false when it finds no gap between the cores, which is taken as
        // overlap. The vector between the origins only gives the search a first direction.
        if (!btGjkEpaSolver2::Distance(shape0, t0, shape1, t1, t1.getOrigin() - t0.getOrigin(), results))
            return true;
        // Bullet treats a sphere as a point and a capsule as a segment, with the radius as margin.
        // Spheres of radius 1 and 2 with centres 2.5 apart overlap, since 2.5 <= 3.
        return results.distance <= shape0->getMargin() + shape1->getMargin();
    }
} // namespace GeometryQuery
} // namespace rbk
