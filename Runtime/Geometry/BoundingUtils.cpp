/*
 * Computes the points, bounds and enclosing shapes of frustums, clipped hulls and spot lights. The
 * hull routines store a hull as point counts per face plus one run of points, and pass each face
 * through ClipFaceInto, which reserves room and lets ClipPolygon write straight into the storage.
 * CalcHullBounds clips once and projects what is left, while CalculateFocusedLightHull clips
 * against six planes in turn, swapping two buffers, and then extends the points against the light
 * direction. The frustum functions share one corner order: 0 to 3 around the z = -1 face, 4 to 7
 * around the z = 1 face, with i and i + 4 joined by an edge.
 */
#include "Runtime/Geometry/BoundingUtils.h"

#include <cmath>
#include <cstring>
#include <type_traits>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Geometry/Intersection.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Working storage of the hull routines: a fixed local buffer that moves to a temporary allocation when a hull
// needs more, so that every write is checked and nothing is dropped.
template<class T, int kLocalCapacity>
class HullStorage
{
    // Growing moves the elements with memcpy and runs no constructors or destructors.
    static_assert(std::is_trivially_copyable<T>::value, "plain values only");

public:
    HullStorage() : m_Data(m_Local), m_Size(0), m_Capacity(kLocalCapacity) {}
    ~HullStorage()
    {
        if (m_Data != m_Local)
            free_alloc_internal(m_Data, kMemTempAlloc);
    }
    // A member-wise copy would point into the other object's local buffer or free the same
    // allocation twice.
    HullStorage(const HullStorage&) = delete;
    HullStorage& operator=(const HullStorage&) = delete;

    // Room for `more` elements past the end; false (logged) when memory runs out.
    bool Reserve(int more)
    {
        const int needed = m_Size + more;
        if (needed <= m_Capacity)
            return true;
        // Doubling keeps repeated PushBack calls cheap, and a larger request is met exactly: 64
        // elements of room and a need for 200 give 200, not 128. Growing moves the data, so
        // pointers from Data or End must be fetched again after a Reserve. On failure the old
        // contents stay as they were.
        int capacity = m_Capacity * 2;
        if (capacity < needed)
            capacity = needed;
        T* data = static_cast<T*>(malloc_internal(size_t(capacity) * sizeof(T), 16, kMemTempAlloc,
                                                  kAllocateOptionReturnNullIfOutOfMemory, __FILE__, __LINE__));
        if (data == nullptr)
        {
            ErrorString("Hull clipping: out of memory for the working storage");
            return false;
        }
        std::memcpy(data, m_Data, size_t(m_Size) * sizeof(T));
        if (m_Data != m_Local)
            free_alloc_internal(m_Data, kMemTempAlloc);
        m_Data = data;
        m_Capacity = capacity;
        return true;
    }

    bool PushBack(const T& value)
    {
        if (!Reserve(1))
            return false;
        m_Data[m_Size++] = value;
        return true;
    }

    // Counts `count` elements written directly past the end (after Reserve).
    void Grow(int count) { m_Size += count; }
    void Clear() { m_Size = 0; }

    int Size() const { return m_Size; }
    int Capacity() const { return m_Capacity; }
    bool IsLocal() const { return m_Data == m_Local; }
    T* Data() { return m_Data; }
    const T* Data() const { return m_Data; }
    T* End() { return m_Data + m_Size; }
    T& operator[](int i) { return m_Data[i]; }
    const T& operator[](int i) const { return m_Data[i]; }

private:
    T m_Local[kLocalCapacity];
    T* m_Data;
    int m_Size;
    int m_Capacity;
};

// Sutherland-Hodgman clip of one polygon. Writes at most outCapacity points and capCapacity cap points;
// returns the number of points kept, or -1 when either buffer would overflow.
int ClipPolygon(int count, const Vector3f* poly, const Plane& plane, Vector3f* out, int outCapacity,
                Vector3f* capPoints, int capCapacity, int& capWritten)
{
    // Points at distance 0 or more are kept, so a point on the plane counts as in front. Out must
    // not overlap poly, because one edge can emit two points and would overwrite input still to be
    // read.
    capWritten = 0;
    if (count < 3)
        return 0;

    int emitted = 0;
    float currentDistance = plane.GetDistanceToPoint(poly[0]);
    for (int k = 0; k < count; ++k)
    {
        const Vector3f& current = poly[k];
        const Vector3f& next = poly[(k + 1) % count];
        const float nextDistance = plane.GetDistanceToPoint(next);
        const bool currentBehind = currentDistance < 0.0f;
        const bool nextBehind = nextDistance < 0.0f;

        // Each step handles the edge from current to next: first the crossing, if the two ends lie
        // on different sides, then next itself if it is kept. A square with two corners behind the
        // plane gives two crossings and two corners, so four points, and two cap points.
        if (currentBehind != nextBehind)
        {
            Vector3f hit;
            if (IntersectSegmentPlane(current, next, plane, &hit))
            {
                if (emitted >= outCapacity || capWritten >= capCapacity)
                    return -1;
                out[emitted++] = hit;
                capPoints[capWritten++] = hit;
            }
        }
        if (!nextBehind)
        {
            if (emitted >= outCapacity)
                return -1;
            out[emitted++] = next;
        }
        currentDistance = nextDistance;
    }
    return emitted;
}

const int kHullLocalFaces = 64;
const int kHullLocalVertices = 128;
const int kHullLocalCapPoints = 128;

// Clipped faces of a hull: per-face point counts and the points, face after face.
struct ClippedFaces
{
    HullStorage<int, kHullLocalFaces> counts;
    HullStorage<Vector3f, kHullLocalVertices> points;

    void Clear() { counts.Clear(); points.Clear(); }
};

// Clips one face and appends what is kept to `to`, and its intersection points to caps. False on a storage failure.
bool ClipFaceInto(const Vector3f* face, int count, const Plane& plane, ClippedFaces& to,
                  HullStorage<Vector3f, kHullLocalCapPoints>& caps)
{
    if (count < 3)
        return true;
    // Each edge emits at most two points and one cap point.
    if (!to.points.Reserve(2 * count) || !caps.Reserve(count) || !to.counts.Reserve(1))
        return false;
    int capWritten = 0;
    const int kept = ClipPolygon(count, face, plane, to.points.End(), 2 * count, caps.End(), count, capWritten);
    // A face that is clipped away gets no count entry, so the counts and the runs of points stay
    // in step.
    if (kept > 0)
    {
        to.points.Grow(kept);
        to.counts.PushBack(kept);
    }
    caps.Grow(capWritten);
    return true;
}

Vector3f ProjectPoint(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f clip = m.MultiplyPoint4(p);
    // A point with w close to zero has no finite projection, so the origin stands in for it
    // instead of a division by almost nothing.
    if (std::fabs(clip.w) <= 1e-7f)
        return Vector3f::zero;
    return Vector3f(clip.x / clip.w, clip.y / clip.w, clip.z / clip.w);
}
}

void GetFrustumPoints(const Matrix4x4f& clipToWorld, Vector3f outPoints[8])
{
    static const Vector3f kCorners[8] = {
        Vector3f(-1, -1, -1), Vector3f(1, -1, -1), Vector3f(1, 1, -1), Vector3f(-1, 1, -1),
        Vector3f(-1, -1, 1),  Vector3f(1, -1, 1),  Vector3f(1, 1, 1),  Vector3f(-1, 1, 1),
    };
    for (int i = 0; i < 8; ++i)
        outPoints[i] = ProjectPoint(clipToWorld, kCorners[i]);
}

void GetFrustumPortion(const Vector3f in[8], float nearFrac, float farFrac, Vector3f out[8])
{
    // Results are collected in a local array because out may be the same array as in, and each
    // input corner is read twice. A fraction of 0 gives the near corner and 1 the far one: 0.25
    // mixes 75% of in[i] with 25% of in[i + 4].
    Vector3f result[8];
    for (int i = 0; i < 4; ++i)
    {
        result[i] = in[i] * (1.0f - nearFrac) + in[i + 4] * nearFrac;
        result[i + 4] = in[i] * (1.0f - farFrac) + in[i + 4] * farFrac;
    }
    for (int i = 0; i < 8; ++i)
        out[i] = result[i];
}

bool ClipPolysByPlane(uint8_t count, const Vector3f* poly, const Plane& plane, uint8_t* outCount, Vector3f* out,
                      uint8_t* capCount, Vector3f* capPoints)
{
    // The counts are bytes: never let them wrap.
    const int outCapacity = 2 * count < 255 ? 2 * count : 255;
    // Cap points are appended after the *capCount already there, so the caller must set that count
    // before the first call. With 250 present and a polygon of 10 points, only 5 more fit.
    const int capCapacity = 255 - *capCount < count ? 255 - *capCount : count;
    int capWritten = 0;
    // The capacities come from the counts alone: out must have room for outCapacity points, and
    // capPoints for capCapacity more than it already holds.
    const int kept = ClipPolygon(count, poly, plane, out, outCapacity, capPoints + *capCount, capCapacity, capWritten);
    if (kept < 0)
    {
        ErrorString("ClipPolysByPlane: the clipped polygon has more than 255 points");
        *outCount = 0;
        return false;
    }
    *outCount = uint8_t(kept);
    *capCount = uint8_t(*capCount + capWritten);
    // False also when the polygon lies wholly behind the plane, with *outCount then 0.
    return kept > 0;
}

void CalcHullBounds(const Vector3f* points, const uint8_t* faceCounts, uint8_t faceCount, const Plane& plane,
                    const Matrix4x4f& m, MinMaxAABB& bounds)
{
    ClippedFaces kept;
    // ClipFaceInto needs a place for the cap points, but they are not read here: each crossing is
    // also a point of the clipped face.
    HullStorage<Vector3f, kHullLocalCapPoints> caps;
    int offset = 0;
    for (int i = 0; i < faceCount; ++i)
    {
        if (!ClipFaceInto(points + offset, faceCounts[i], plane, kept, caps))
            break;
        offset += faceCounts[i];
    }

    // Clipping comes first so that points behind the plane are not projected. The points are added
    // to whatever bounds already holds, so the caller starts it off as an empty box or as bounds
    // to extend.
    for (int i = 0; i < kept.points.Size(); ++i)
        bounds.Encapsulate(ProjectPoint(m, kept.points[i]));

    // Only x and y are limited to -1..1; z keeps its projected range. An empty box stays empty,
    // since its +inf minimum and -inf maximum pass both tests.
    for (int axis = 0; axis < 2; ++axis)
    {
        if (bounds.m_Min[axis] < -1.0f)
            bounds.m_Min[axis] = -1.0f;
        if (bounds.m_Max[axis] > 1.0f)
            bounds.m_Max[axis] = 1.0f;
    }
}

void CalculateFocusedLightHull(const Vector3f frustum[8], const Vector3f& lightDir, const MinMaxAABB& sceneBounds,
                               dynamic_array<Vector3f>& hull)
{
    const Vector3f& bmin = sceneBounds.m_Min;
    const Vector3f& bmax = sceneBounds.m_Max;
    // The normals point into the scene box, so the side that ClipPolygon keeps is the inside.
    const Plane planes[6] = {
        Plane(0, 1, 0, -bmin.y), Plane(0, -1, 0, bmax.y), Plane(1, 0, 0, -bmin.x),
        Plane(-1, 0, 0, bmax.x), Plane(0, 0, 1, -bmin.z), Plane(0, 0, -1, bmax.z),
    };
    static const int kFaces[6][4] = {
        { 0, 1, 2, 3 }, { 7, 6, 5, 4 }, { 0, 3, 7, 4 }, { 1, 5, 6, 2 }, { 4, 5, 1, 0 }, { 6, 7, 3, 2 },
    };

    ClippedFaces buffers[2];
    HullStorage<Vector3f, kHullLocalCapPoints> caps;
    int current = 0;
    for (const int* face : kFaces)
    {
        // The results need no check: 24 points and 6 counts fit in the local buffers.
        for (int k = 0; k < 4; ++k)
            buffers[current].points.PushBack(frustum[face[k]]);
        buffers[current].counts.PushBack(4);
    }

    for (int p = 0; p < 6; ++p)
    {
        ClippedFaces& from = buffers[current];
        ClippedFaces& to = buffers[1 - current];
        to.Clear();
        caps.Clear();
        int offset = 0;
        for (int f = 0; f < from.counts.Size(); ++f)
        {
            // Returning here or below leaves hull as it was, because points are appended to it
            // only after all six planes are done.
            if (!ClipFaceInto(from.points.Data() + offset, from.counts[f], planes[p], to, caps))
                return;
            offset += from.counts[f];
        }
        if (to.counts.Size() == 0)
            return;
        // The cut surface closes the hull.
        if (p < 5 && caps.Size() > 0)
        {
            if (!to.points.Reserve(caps.Size()) || !to.counts.PushBack(caps.Size()))
                return;
            std::memcpy(to.points.End(), caps.Data(), size_t(caps.Size()) * sizeof(Vector3f));
            to.points.Grow(caps.Size());
        }
        current = 1 - current;
    }

    const ClippedFaces& result = buffers[current];
    // Each point adds itself and at most one extended point. Corners shared by several faces are
    // not merged, so hull can hold duplicates.
    hull.reserve(hull.size() + size_t(result.points.Size()) * 2);
    for (int i = 0; i < result.points.Size(); ++i)
    {
        const Vector3f& r = result.points[i];
        hull.push_back(r);

        // Slabs of the scene box along r - s * lightDir, s >= 0: z, then y, then x.
        float tNear = 0.0f, tFar = 1e30f;
        bool inside = true;
        for (int axis = 2; axis >= 0 && inside; --axis)
        {
            const float direction = -lightDir[axis];
            // The line runs parallel to this pair of faces: dividing would be meaningless, and r
            // must already lie between them.
            if (std::fabs(direction) <= 1e-10f)
            {
                inside = r[axis] >= bmin[axis] && r[axis] <= bmax[axis];
                continue;
            }
            float t1 = (bmin[axis] - r[axis]) / direction;
            float t2 = (bmax[axis] - r[axis]) / direction;
            // A negative direction meets the maximum face first, so the two are swapped to keep t1
            // as the entry.
            if (t1 > t2)
            {
                const float tmp = t1;
                t1 = t2;
                t2 = tmp;
            }
            if (t1 > tNear)
                tNear = t1;
            if (t2 < tFar)
                tFar = t2;
            inside = tNear <= tFar;
        }
        if (inside)
            hull.push_back(r - lightDir * tFar);
    }
}

void CalculateBoundingSphereFromFrustumPoints(const Vector3f points[8], Vector3f& center, float& radius)
{
    const Vector3f p0 = points[0], p1 = points[3], p2 = points[5], p3 = points[7];

    // Tries the sphere with corners 5 and 7, opposite corners of the z = 1 face, as its diameter.
    // With p0 = (-1, -1, 1), p1 = (-1, 1, 1), p2 = (3, -3, 3) and p3 = (-3, 3, 3), c is (0, 0, 3)
    // and r2 is 18; p0 and p1 are at squared distance 6, so this sphere is taken.
    Vector3f c = (p2 + p3) * 0.5f;
    float r2 = SqrMagnitude(p2 - c);
    if (SqrMagnitude(p0 - c) <= r2 && SqrMagnitude(p1 - c) <= r2)
    {
        center = c;
        radius = std::sqrt(r2);
        return;
    }

    c = (p0 + p1) * 0.5f;
    r2 = SqrMagnitude(p0 - c);
    if (SqrMagnitude(p2 - c) <= r2 && SqrMagnitude(p3 - c) <= r2)
    {
        center = c;
        radius = std::sqrt(r2);
        return;
    }

    const Vector3f four[4] = { p0, p1, p2, p3 };
    CalculateSphereFrom4Points(four, center, radius);
}

void CalculateSphereFrom4Points(const Vector3f points[4], Vector3f& center, float& radius)
{
    // Solves |P|^2 = 2 * center . P + (r^2 - |center|^2) for the four points by Cramer's rule.
    // Each row of m holds x, y, z and 1, and its determinant a divides the others.
    Matrix4x4f m;
    for (int i = 0; i < 4; ++i)
    {
        m.Get(i, 0) = points[i].x;
        m.Get(i, 1) = points[i].y;
        m.Get(i, 2) = points[i].z;
        m.Get(i, 3) = 1.0f;
    }
    const float a = float(m.GetDeterminant());

    if (a == 0.0f)
    {
        // Coplanar points have no single sphere through them: centre on their mean, reach the farthest.
        center = (points[0] + points[1] + points[2] + points[3]) * 0.25f;
        float farthest = 0.0f;
        for (int i = 0; i < 4; ++i)
        {
            const float d = SqrMagnitude(points[i] - center);
            if (d > farthest)
                farthest = d;
        }
        radius = std::sqrt(farthest);
        return;
    }

    for (int k = 0; k < 3; ++k)
    {
        // Replacing column k with the squared lengths gives 2 * center[k] times a, hence the
        // factor 0.5.
        Matrix4x4f replaced = m;
        for (int i = 0; i < 4; ++i)
            replaced.Get(i, k) = SqrMagnitude(points[i]);
        center[k] = 0.5f * float(replaced.GetDeterminant()) / a;
    }

    Matrix4x4f shifted;
    for (int i = 0; i < 4; ++i)
    {
        shifted.Get(i, 0) = SqrMagnitude(points[i]);
        shifted.Get(i, 1) = points[i].x;
        shifted.Get(i, 2) = points[i].y;
        shifted.Get(i, 3) = points[i].z;
    }
    const float e = float(shifted.GetDeterminant());
    // The squared lengths stand in the first column instead of the last, an odd reordering that
    // flips the determinant's sign, hence the minus. For (1, 0, 0), (-1, 0, 0), (0, 1, 0) and (0,
    // 0, 1) the centre is 0 and e is -a, so r2 is 1.
    const float r2 = SqrMagnitude(center) - e / a;
    // Rounding can push a tiny r2 below zero, which would make the root NaN.
    radius = std::sqrt(r2 > 0.0f ? r2 : 0.0f);
}

void CalculateSpotLightBounds(float range, float cotHalfAngle, const Matrix4x4f& lightToWorld, SpotLightBounds& out)
{
    // Half the base width of a square pyramid around the cone, range times the tangent of the half
    // angle: range 10 and cotangent 1 give 10. The cotangent must be above zero. Point 0 is the
    // apex and 1 to 4 go around the base at z = range.
    const float h = range / cotHalfAngle;
    out.points[0] = lightToWorld.GetPosition();
    out.points[1] = lightToWorld.MultiplyPoint3(Vector3f(-h, -h, range));
    out.points[2] = lightToWorld.MultiplyPoint3(Vector3f(h, -h, range));
    out.points[3] = lightToWorld.MultiplyPoint3(Vector3f(h, h, range));
    out.points[4] = lightToWorld.MultiplyPoint3(Vector3f(-h, h, range));
}

float TriangleArea3D(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    // The cross product's length is the parallelogram's area: legs of 3 and 4 at a right angle
    // give 12, so 6. Points on one line give 0.
    return 0.5f * Magnitude(Cross(b - a, c - a));
}
