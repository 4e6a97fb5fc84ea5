// Convex and triangle meshes: cooking into the kit's stream format, reading it back, and what shapes need of a
// mesh (Bullet shapes, ray casts, bounds, overlap, mass).

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <BulletCollision/CollisionDispatch/btCollisionObjectWrapper.h>
#include <BulletCollision/CollisionDispatch/btManifoldResult.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btTriangleShape.h>
#include <BulletCollision/NarrowPhaseCollision/btGjkEpa2.h>
#include <LinearMath/btConvexHullComputer.h>

#include "Platform/RigidBodyKit/KitInternal.h"

namespace rbk
{
namespace detail
{
namespace
{
    // Stream layout: magic "RBKM", kind byte ('C' convex, 'T' triangles), byte-order byte (0 little, 1 big),
    // 16-bit version, 32-bit flags (none defined), vertex count, triangle count, the vertices (three floats
    // each), the triangles (three 16-bit indices each). Multi-byte values are in the stream's byte order.
    const char kMeshStreamMagic[4] = { 'R', 'B', 'K', 'M' };
    // ReadMeshStream accepts this version only, so a change to the layout needs a new number here,
    // and streams cooked before the change must then be cooked again.
    const uint16_t kMeshStreamVersion = 1;
    // Equals the highest vertexLimit that ConvexMeshDesc::isValid allows, so a hull cooked at the
    // top limit can still be read back. Raise both together.
    const uint32_t kMeshStreamMaxConvexVertices = 256;
    // The number of vertices a 16-bit index can tell apart, 0 to 65535.
    const uint32_t kMeshStreamMaxVertices = 65536;
    // Triangles are read in batches of this many, so a count larger than the stream costs no more memory than
    // the stream holds.
    const uint32_t kMeshStreamTriangleBatch = 16384;

    // Stores the 16-bit value 1 and looks at its byte at the lowest address: a little-endian host
    // has 1 there, a big-endian host has 0.
    bool MeshStreamHostIsBigEndian()
    {
        const uint16_t probe = 1;
        uint8_t first;
        std::memcpy(&first, &probe, 1);
        return first == 0;
    }

    // Reverses the bytes of a value through a byte array, which works for floats and integers
    // alike without aliasing trouble. For example 0x0001 becomes 0x0100. Swapping twice gives the
    // first value back, so writer and reader share it.
    template<class T>
    T MeshStreamSwap(T value)
    {
        uint8_t bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));
        std::reverse(bytes, bytes + sizeof(T));
        std::memcpy(&value, bytes, sizeof(T));
        return value;
    }

    // Writes values in the byte order of the target. The first short write clears m_Ok, and from
    // then on nothing more goes to the stream, so a caller may put a whole mesh and ask Ok() once
    // at the end.
    class MeshStreamWriter
    {
    public:
        MeshStreamWriter(OutputStream& stream, bool bigEndian)
            : m_Stream(stream), m_Swap(bigEndian != MeshStreamHostIsBigEndian())
        {
        }
        template<class T>
        void Put(T value)
        {
            if (m_Swap)
                value = MeshStreamSwap(value);
            PutBytes(&value, sizeof(T));
        }
        // Passes bytes on unswapped. The magic and the kind and byte-order bytes go directly
        // through here because a reader needs them before it knows the stream's byte order.
        void PutBytes(const void* data, uint32_t size)
        {
            if (m_Ok && m_Stream.write(data, size) != size)
                m_Ok = false;
        }
        bool Ok() const { return m_Ok; }

    private:
        OutputStream& m_Stream;
        bool m_Swap;
        bool m_Ok = true;
    };

    // The counterpart of MeshStreamWriter, but with no memory of failure: the result of each Get
    // or GetBytes has to be checked, and after a false the target may hold unusable data.
    class MeshStreamReader
    {
    public:
        explicit MeshStreamReader(InputStream& stream) : m_Stream(stream) {}
        // Has to be called before the first multi-byte Get; until then values are taken in the
        // host's order.
        void SetByteOrder(bool bigEndian) { m_Swap = bigEndian != MeshStreamHostIsBigEndian(); }
        template<class T>
        bool Get(T& value)
        {
            if (!GetBytes(&value, sizeof(T)))
                return false;
            if (m_Swap)
                value = MeshStreamSwap(value);
            return true;
        }
        bool GetBytes(void* data, uint32_t size) { return m_Stream.read(data, size) == size; }

    private:
        InputStream& m_Stream;
        bool m_Swap = false;
    };

    // Both consoles named here run big-endian PowerPC processors. For other platforms the stream
    // is written little-endian, whatever the host that cooks it.
    bool TargetIsBigEndian(Platform platform)
    {
        return platform == Platform::eXBOX360 || platform == Platform::ePLAYSTATION3;
    }

    // The order of the puts is the format and has to match ReadMeshStream step by step. A
    // tetrahedron gives 20 bytes of header and counts, 4 * 12 bytes of vertices and 12 * 2 bytes
    // of indices, 92 in all. On false the stream may already hold the beginning of a mesh.
    bool WriteMeshStream(OutputStream& stream, bool bigEndian, char kind, const KitVector<Vector3f>& vertices,
                         const KitVector<uint16_t>& indices)
    {
        MeshStreamWriter writer(stream, bigEndian);
        writer.PutBytes(kMeshStreamMagic, 4);
        const uint8_t header[2] = { (uint8_t)kind, (uint8_t)(bigEndian ? 1 : 0) };
        writer.PutBytes(header, 2);
        writer.Put<uint16_t>(kMeshStreamVersion);
        // The flags word; the reader refuses a stream where it is not zero.
        writer.Put<uint32_t>(0);
        writer.Put<uint32_t>((uint32_t)vertices.size());
        writer.Put<uint32_t>((uint32_t)(indices.size() / 3));
        for (const Vector3f& v : vertices)
        {
            writer.Put<float>(v.x);
            writer.Put<float>(v.y);
            writer.Put<float>(v.z);
        }
        for (uint16_t index : indices)
            writer.Put<uint16_t>(index);
        return writer.Ok();
    }

    // Reads a stream of the given kind; false for anything the cooker would not have written.
    bool ReadMeshStream(InputStream& stream, char kind, KitVector<Vector3f>& vertices, KitVector<uint16_t>& indices)
    {
        MeshStreamReader reader(stream);
        char magic[4];
        uint8_t header[2];
        if (!reader.GetBytes(magic, 4) || std::memcmp(magic, kMeshStreamMagic, 4) != 0)
            return false;
        // The kind has to match what the caller asked for, so a triangle mesh stream cannot be
        // loaded as a convex mesh or the other way round. These are single bytes and can be
        // checked before the byte order is set.
        if (!reader.GetBytes(header, 2) || header[0] != (uint8_t)kind || header[1] > 1)
            return false;
        // From here on Get swaps when needed. The version and the counts below would be misread if
        // this came later.
        reader.SetByteOrder(header[1] == 1);
        uint16_t version = 0;
        uint32_t flags = 0, vertexCount = 0, triangleCount = 0;
        if (!reader.Get(version) || version != kMeshStreamVersion || !reader.Get(flags) || flags != 0 ||
            !reader.Get(vertexCount) || !reader.Get(triangleCount))
            return false;
        // The smallest solid has 4 vertices and 4 triangles, while an open surface can be a single
        // triangle with 3 vertices.
        const uint32_t maxVertices = kind == 'C' ? kMeshStreamMaxConvexVertices : kMeshStreamMaxVertices;
        const uint32_t minVertices = kind == 'C' ? 4 : 3;
        // The last test keeps triangleCount * 3 inside a signed 32-bit integer: the largest count
        // let through is 715827882, which makes 2147483646 indices.
        if (vertexCount < minVertices || vertexCount > maxVertices || triangleCount == 0 ||
            (kind == 'C' && triangleCount < 4) || triangleCount > 0x7FFFFFFFu / 3)
            return false;
        // One allocation is enough for the vertices, since the check above has capped their count
        // at 65536 at most. The triangle count has a far higher cap, hence the batches below.
        vertices.resize(vertexCount);
        for (Vector3f& v : vertices)
        {
            // A NaN or infinity would spread into the bounds, the BVH and the mass, so one bad
            // coordinate refuses the whole stream.
            if (!reader.Get(v.x) || !reader.Get(v.y) || !reader.Get(v.z) || !IsFinite(v))
                return false;
        }
        indices.clear();
        uint32_t remaining = triangleCount;
        while (remaining > 0)
        {
            // With 40000 triangles the batches are 16384, 16384 and 7232. If the stream ends
            // early, the read below fails within the current batch and no further memory is asked
            // for.
            const uint32_t batch = std::min(remaining, kMeshStreamTriangleBatch);
            const size_t start = indices.size();
            indices.resize(start + (size_t)batch * 3);
            for (size_t i = start; i < indices.size(); ++i)
            {
                // Later code, such as ClosedSurfaceMass and the ray casts, looks vertices up by
                // these indices without checking them, so the range has to be settled here. On
                // failure the output vectors stay partly filled; the callers then delete the mesh
                // that owns them.
                if (!reader.Get(indices[i]) || indices[i] >= vertexCount)
                    return false;
            }
            remaining -= batch;
        }
        return true;
    }

    Vector3f KitMeshMin(const Vector3f& a, const Vector3f& b)
    {
        return Vector3f(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z));
    }
    Vector3f KitMeshMax(const Vector3f& a, const Vector3f& b)
    {
        return Vector3f(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z));
    }

    // Grows a box from the first point. With no points the result is an empty-sized box at the
    // origin rather than an inverted one.
    Bounds3 BoundsOfPoints(const Vector3f* points, size_t count)
    {
        Bounds3 bounds;
        bounds.minimum = bounds.maximum = count > 0 ? points[0] : Vector3f(0.0f, 0.0f, 0.0f);
        for (size_t i = 1; i < count; ++i)
        {
            bounds.minimum = KitMeshMin(bounds.minimum, points[i]);
            bounds.maximum = KitMeshMax(bounds.maximum, points[i]);
        }
        return bounds;
    }

    // Volume, centre and inertia about the centre of a closed triangle surface (unit density), any winding.
    bool ClosedSurfaceMass(const Vector3f* vertices, size_t vertexCount, const uint16_t* indices,
                           size_t triangleCount, const Vector3f& scale, double& volume, Vector3f& center,
                           double inertia[3][3])
    {
        // The mean below divides by the vertex count. On this and the other false return the
        // output arguments are left untouched, which getMassInformation relies on.
        if (vertexCount == 0)
            return false;
        // Relative to a point inside, for precision.
        double reference[3] = { 0.0, 0.0, 0.0 };
        // The reference is the mean of the scaled vertices. For a closed surface the result does
        // not depend on which point is taken; it is added back to the centre at the end.
        for (size_t i = 0; i < vertexCount; ++i)
            for (int k = 0; k < 3; ++k)
                reference[k] += (double)vertices[i][k] * scale[k];
        for (int k = 0; k < 3; ++k)
            reference[k] /= (double)vertexCount;
        double mass = 0.0;
        double firstMoment[3] = { 0.0, 0.0, 0.0 };
        double covariance[3][3] = {};
        for (size_t t = 0; t < triangleCount; ++t)
        {
            double p[3][3];
            for (int c = 0; c < 3; ++c)
                for (int k = 0; k < 3; ++k)
                    p[c][k] = (double)vertices[indices[t * 3 + c]][k] * scale[k] - reference[k];
            // Signed volume of the tetrahedron (reference, p0, p1, p2), times 6.
            const double det = p[0][0] * (p[1][1] * p[2][2] - p[1][2] * p[2][1]) -
                               p[0][1] * (p[1][0] * p[2][2] - p[1][2] * p[2][0]) +
                               p[0][2] * (p[1][0] * p[2][1] - p[1][1] * p[2][0]);
            // A sixth of the determinant is the tetrahedron's signed volume: corners at (1,0,0),
            // (0,1,0) and (0,0,1) from the reference give det = 1 and volume 1/6. Triangles facing
            // the reference count negative, which cancels the space outside the surface.
            mass += det / 6.0;
            // A tetrahedron's centroid is the sum of its four corners over 4. The reference is the
            // zero corner, so volume times centroid is det / 6 * (p0 + p1 + p2) / 4.
            for (int k = 0; k < 3; ++k)
                firstMoment[k] += det / 24.0 * (p[0][k] + p[1][k] + p[2][k]);
            // det * A C A^T with the canonical covariance C = (1 + delta_ij) / 120.
            for (int i = 0; i < 3; ++i)
            {
                for (int j = 0; j < 3; ++j)
                {
                    double sum = 0.0;
                    // The factor 2 for equal corners and 1 for different ones, over 120, gives the
                    // second moments of the tetrahedron: 1/60 on the diagonal and 1/120 beside it
                    // for the unit corner one.
                    for (int a = 0; a < 3; ++a)
                        for (int b = 0; b < 3; ++b)
                            sum += p[a][i] * p[b][j] * (a == b ? 2.0 : 1.0);
                    covariance[i][j] += det * sum / 120.0;
                }
            }
        }
        // A scale that mirrors the mesh has the same effect as reversed winding. Flipping the
        // totals only works when all triangles are wound the same way, because a mixed surface has
        // already cancelled parts of itself in the sums.
        if (mass < 0.0)
        {
            // Mirrored winding: every term changed sign.
            mass = -mass;
            for (int i = 0; i < 3; ++i)
            {
                firstMoment[i] = -firstMoment[i];
                for (int j = 0; j < 3; ++j)
                    covariance[i][j] = -covariance[i][j];
            }
        }
        // Written as a negated comparison so that a NaN volume is refused along with a zero or
        // tiny one. The division by mass follows.
        if (!(mass > 1e-12))
            return false;
        double com[3];
        for (int k = 0; k < 3; ++k)
            com[k] = firstMoment[k] / mass;
        double trace = 0.0;
        for (int i = 0; i < 3; ++i)
        {
            // Moves the second moments from the reference to the centre of mass (parallel axis
            // theorem), so the inertia below is about the centre.
            for (int j = 0; j < 3; ++j)
                covariance[i][j] -= mass * com[i] * com[j];
            trace += covariance[i][i];
        }
        // The inertia tensor is the trace times identity minus the covariance. For a unit cube
        // each diagonal covariance is 1/12 and the trace 1/4, which gives 1/4 - 1/12 = 1/6 about
        // each axis.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                inertia[i][j] = (i == j ? trace : 0.0) - covariance[i][j];
        volume = mass;
        center = Vector3f((float)(com[0] + reference[0]), (float)(com[1] + reference[1]), (float)(com[2] + reference[2]));
        return true;
    }

    // A cooked hull shared by reference count. It starts with one reference, which belongs to
    // whoever receives it from ReadConvexMesh; that function fills the vectors directly, and no
    // method here changes them afterwards, so the pointers from getVertices and getTriangles hold
    // for the life of the mesh.
    class ConvexMeshImpl : public ConvexMesh
    {
    public:
        void release() override
        {
            // fetch_sub returns the count before the decrement, so exactly one caller sees 1 and
            // deletes, even when several threads release at once.
            if (m_RefCount.fetch_sub(1) == 1)
                KitDelete(this);
        }
        void acquireReference() override { m_RefCount.fetch_add(1); }
        uint32_t getReferenceCount() const override { return (uint32_t)m_RefCount.load(); }
        uint32_t getNbVertices() const override { return (uint32_t)m_Vertices.size(); }
        const Vector3f* getVertices() const override { return m_Vertices.data(); }
        uint32_t getNbTriangles() const override { return (uint32_t)(m_Indices.size() / 3); }
        const uint16_t* getTriangles() const override { return m_Indices.data(); }
        // Goes over the vertices on each call, unlike the triangle mesh, which keeps its bounds.
        // Store the result when it is needed often.
        Bounds3 getLocalBounds() const override { return BoundsOfPoints(m_Vertices.data(), m_Vertices.size()); }
        // The figures are for density 1 and scale 1, so the mass equals the volume. When the hull
        // has no usable volume ClosedSurfaceMass writes nothing and the zeros set here are
        // returned, so a caller can test mass for zero.
        void getMassInformation(float& mass, float localInertia[9], Vector3f& localCenterOfMass) const override
        {
            double volume = 0.0;
            double inertia[3][3] = {};
            Vector3f center(0.0f, 0.0f, 0.0f);
            ClosedSurfaceMass(m_Vertices.data(), m_Vertices.size(), m_Indices.data(), m_Indices.size() / 3,
                              Vector3f(1.0f, 1.0f, 1.0f), volume, center, inertia);
            mass = (float)volume;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    localInertia[i * 3 + j] = (float)inertia[i][j];
            localCenterOfMass = center;
        }

        std::atomic<int> m_RefCount{ 1 };
        KitVector<Vector3f> m_Vertices;
        KitVector<uint16_t> m_Indices;
    };

    // A shared triangle surface with its Bullet BVH. The order is fixed: ReadMeshStream fills the
    // vectors, then Build makes the BVH that points into them; the ray cast, overlap and shape
    // code below uses m_Bvh without a null check.
    class TriangleMeshImpl : public TriangleMesh
    {
    public:
        // The BVH shape refers to the vertex array object without owning it, and that object
        // points into m_Vertices and m_Indices. Hence the order: BVH, then array, then the
        // vectors, which are destroyed after this body.
        ~TriangleMeshImpl()
        {
            KitDelete(m_Bvh);
            KitDelete(m_Array);
        }
        void release() override
        {
            if (m_RefCount.fetch_sub(1) == 1)
                KitDelete(this);
        }
        void acquireReference() override { m_RefCount.fetch_add(1); }
        uint32_t getReferenceCount() const override { return (uint32_t)m_RefCount.load(); }
        uint32_t getNbVertices() const override { return (uint32_t)m_Vertices.size(); }
        const Vector3f* getVertices() const override { return m_Vertices.data(); }
        uint32_t getNbTriangles() const override { return (uint32_t)(m_Indices.size() / 3); }
        const uint16_t* getTriangles() const override { return m_Indices.data(); }
        // Computed once by Build, so the bounds are not meaningful before it has run.
        Bounds3 getLocalBounds() const override { return m_Bounds; }

        // The BVH over the arrays, which must not move afterwards.
        bool Build()
        {
            m_Bounds = BoundsOfPoints(m_Vertices.data(), m_Vertices.size());
            // Only describes memory that the two vectors own; nothing is copied, so a later resize
            // of either vector would leave Bullet with dangling pointers.
            btIndexedMesh part;
            part.m_numTriangles = (int)(m_Indices.size() / 3);
            part.m_triangleIndexBase = reinterpret_cast<const unsigned char*>(m_Indices.data());
            // The stride is per triangle, not per index: 3 * 2 = 6 bytes.
            part.m_triangleIndexStride = 3 * sizeof(uint16_t);
            part.m_numVertices = (int)m_Vertices.size();
            part.m_vertexBase = reinterpret_cast<const unsigned char*>(m_Vertices.data());
            part.m_vertexStride = sizeof(Vector3f);
            // Bullet reads PHY_SHORT indices as unsigned 16-bit values, so vertices from 32768 to
            // 65535 can be reached too.
            part.m_indexType = PHY_SHORT;
            part.m_vertexType = PHY_FLOAT;
            m_Array = KitNew<btTriangleIndexVertexArray>();
            if (m_Array == nullptr)
                return false;
            m_Array->addIndexedMesh(part, PHY_SHORT);
            // The two flags ask for quantized node boxes and for the tree to be built right here,
            // so vertices and indices have to be in place already. If this fails, m_Array stays
            // set and the destructor frees it.
            m_Bvh = KitNew<btBvhTriangleMeshShape>(m_Array, true, true);
            return m_Bvh != nullptr;
        }

        // Starts at 1 for the creator, as in ConvexMeshImpl.
        std::atomic<int> m_RefCount{ 1 };
        KitVector<Vector3f> m_Vertices;
        KitVector<uint16_t> m_Indices;
        Bounds3 m_Bounds;
        btTriangleIndexVertexArray* m_Array = nullptr;
        btBvhTriangleMeshShape* m_Bvh = nullptr;
    };

    // Points on the sphere, evenly spread.
    Vector3f SpreadDirection(int index, int count)
    {
        // The golden angle, about 2.4 radians. Turning by it from one point to the next keeps
        // neighbours from lining up in columns.
        const double golden = 3.14159265358979323846 * (3.0 - std::sqrt(5.0));
        // Equal steps in height cut a sphere into bands of equal area, which makes the spread
        // even. The half step keeps the points off the poles: with count 8 the heights run from
        // 0.875 down to -0.875.
        const double y = 1.0 - 2.0 * (index + 0.5) / count;
        // The max keeps a slightly negative rounding result away from the square root.
        const double radius = std::sqrt(std::max(0.0, 1.0 - y * y));
        const double angle = golden * index;
        return Vector3f((float)(std::cos(angle) * radius), (float)y, (float)(std::sin(angle) * radius));
    }

    // The hull's faces as triangles, wound counter-clockwise seen from outside.
    void HullTriangles(const btConvexHullComputer& hull, KitVector<uint16_t>& indices)
    {
        indices.clear();
        // The mean of the hull's corners lies inside it and serves below to tell outward normals
        // from inward ones.
        btVector3 inside(0, 0, 0);
        for (int i = 0; i < hull.vertices.size(); ++i)
            inside += hull.vertices[i];
        inside /= (btScalar)hull.vertices.size();
        for (int f = 0; f < hull.faces.size(); ++f)
        {
            // A hull face may have more than three corners. It is cut into a fan around v0, the
            // source of its first edge: a quad v0 v1 v2 v3 gives (v0, v1, v2) and (v0, v2, v3),
            // and n corners give n - 2 triangles.
            const btConvexHullComputer::Edge* first = &hull.edges[hull.faces[f]];
            const int v0 = first->getSourceVertex();
            const btConvexHullComputer::Edge* edge = first->getNextEdgeOfFace();
            int guard = 0;
            // Starts at the second edge and ends with the edge that returns to v0, which would
            // make a triangle without area. The guard stops the walk after as many steps as the
            // hull has edges, should the ring never close.
            while (edge->getTargetVertex() != v0 && guard++ < hull.edges.size())
            {
                int a = edge->getSourceVertex();
                int b = edge->getTargetVertex();
                const btVector3 normal =
                    (hull.vertices[a] - hull.vertices[v0]).cross(hull.vertices[b] - hull.vertices[v0]);
                // A normal pointing towards the inner point means clockwise winding from outside.
                // Testing each triangle makes the result independent of the order in which the
                // hull computer walks its faces.
                if (normal.dot(hull.vertices[v0] - inside) < 0)
                    std::swap(a, b);
                // The cast loses nothing: cookConvexMesh only gets here with a hull within
                // vertexLimit, which is at most 256.
                indices.push_back((uint16_t)v0);
                indices.push_back((uint16_t)a);
                indices.push_back((uint16_t)b);
                edge = edge->getNextEdgeOfFace();
            }
        }
    }

    // A hull of at most limit vertices around every point: the intersection of limit / 2 + 2 half-spaces, each
    // touching the point set, found as the faces of the dual hull. False when the set is flat.
    bool ReducedHull(const KitVector<Vector3f>& points, int limit, btConvexHullComputer& out)
    {
        // The dual construction needs its origin strictly inside the solid, so everything below is
        // measured from the mean of the points.
        btVector3 center(0, 0, 0);
        for (const Vector3f& p : points)
            center += ToBt(p);
        center /= (btScalar)points.size();
        // A solid with F faces has at most 2F - 4 corners, so limit / 2 + 2 planes stay within an
        // even limit: 64 gives 34 planes and at most 64 corners. If a round still ends above the
        // limit, the next one uses four planes fewer.
        for (int planes = limit / 2 + 2; planes >= 8; planes -= 4)
        {
            KitVector<btVector3> dual;
            for (int k = 0; k < planes; ++k)
            {
                const Vector3f n = SpreadDirection(k, planes);
                double reach = -1e30;
                // How far the set extends from the centre along n. The plane at that distance
                // touches the set, so the reduced hull never cuts into the points; it can only be
                // larger than their exact hull.
                for (const Vector3f& p : points)
                    reach = std::max(reach, (double)Dot(n, p - FromBt(center)));
                // With no extent along some direction the set is flat or the centre lies on its
                // border, and the division below would blow up.
                if (!(reach > 1e-6))
                    return false;
                // The plane n . x = reach becomes the point n / reach, so near planes turn into
                // far points: a plane 2 away becomes a point 0.5 away.
                dual.push_back(ToBt(n) / (btScalar)reach);
            }
            btConvexHullComputer dualHull;
            // A negative result from compute means failure. The two zeros ask for no shrinking of
            // the hull.
            if (dualHull.compute(&dual[0][0], sizeof(btVector3), (int)dual.size(), 0, 0) < 0 ||
                dualHull.faces.size() < 4)
                return false;
            KitVector<btVector3> corners;
            // Each face of the dual hull stands for a corner of the reduced hull, the point where
            // the planes behind the face's vertices meet. The first three vertices of a face are
            // enough to find its plane.
            for (int f = 0; f < dualHull.faces.size(); ++f)
            {
                const btConvexHullComputer::Edge* edge = &dualHull.edges[dualHull.faces[f]];
                const btVector3& a = dualHull.vertices[edge->getSourceVertex()];
                const btVector3& b = dualHull.vertices[edge->getTargetVertex()];
                const btVector3& c = dualHull.vertices[edge->getNextEdgeOfFace()->getTargetVertex()];
                btVector3 normal = (b - a).cross(c - a);
                btScalar offset = normal.dot(a);
                // Turning the normal does not move the corner, as normal / offset stays the same
                // when both change sign. It only makes the offset positive for the test below.
                if (offset < 0)
                {
                    normal = -normal;
                    offset = -offset;
                }
                // A dual face through the origin would put its corner at infinity, which means the
                // planes do not close off a solid. The negated form refuses NaN as well.
                if (!(offset > 1e-12f))
                    return false;
                // Dual back to primal: the plane x = 0.5 gives the corner x = 2, which is then
                // moved from the centre's frame to that of the points.
                corners.push_back(normal / offset + center);
            }
            // Taking the hull of the corners yields the faces and edges HullTriangles walks. This
            // overwrites out even in a round that is then rejected; the input points are kept
            // apart, so a further round starts afresh.
            if (out.compute(&corners[0][0], sizeof(btVector3), (int)corners.size(), 0, 0) < 0)
                return false;
            if (out.vertices.size() <= limit && out.faces.size() >= 4)
                return true;
        }
        return false;
    }

    // Holds nothing but its parameters. Both cook methods copy and check their whole input before
    // they write, so input refused with an error leaves the stream untouched.
    class CookingImpl : public Cooking
    {
    public:
        explicit CookingImpl(const CookingParams& params) : m_Params(params) {}
        void release() override { KitDelete(this); }
        const CookingParams& getParams() const override { return m_Params; }
        void setParams(const CookingParams& params) override { m_Params = params; }

        // Copies the points, builds their hull, reduces it if it has too many corners, cuts it
        // into triangles and writes it. Points inside the hull are dropped, so indices in the
        // cooked mesh do not refer to the points of the description.
        bool cookConvexMesh(const ConvexMeshDesc& desc, OutputStream& stream) const override
        {
            if (!desc.isValid())
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Cooking::cookConvexMesh: invalid description");
                return false;
            }
            KitVector<Vector3f> points(desc.points.count);
            for (uint32_t i = 0; i < desc.points.count; ++i)
            {
                // The caller's points may sit inside larger records, at any stride and alignment,
                // so they are copied out bytewise. The offset is computed as size_t so that a
                // large stride cannot overflow 32 bits.
                std::memcpy(&points[i], static_cast<const uint8_t*>(desc.points.data) + (size_t)i * desc.points.stride,
                            sizeof(Vector3f));
                if (!IsFinite(points[i]))
                {
                    ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Cooking::cookConvexMesh: point not finite");
                    return false;
                }
            }
            btConvexHullComputer hull;
            // Points in one plane or on one line do not enclose a volume, which takes at least
            // four corners and four faces.
            if (hull.compute(&points[0].x, sizeof(Vector3f), (int)points.size(), 0, 0) < 0 ||
                hull.vertices.size() < 4 || hull.faces.size() < 4)
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Cooking::cookConvexMesh: the points are flat");
                return false;
            }
            // The reduction runs only for a hull above its limit, since it trades the exact hull
            // for a somewhat larger one. On success it has replaced hull with the reduced one.
            if (hull.vertices.size() > (int)desc.vertexLimit && !ReducedHull(points, desc.vertexLimit, hull))
            {
                ReportError(eINTERNAL_ERROR, __FILE__, __LINE__,
                            "Cooking::cookConvexMesh: the hull could not be reduced to its vertex limit");
                return false;
            }
            KitVector<Vector3f> vertices(hull.vertices.size());
            for (int i = 0; i < hull.vertices.size(); ++i)
                vertices[i] = FromBt(hull.vertices[i]);
            KitVector<uint16_t> indices;
            HullTriangles(hull, indices);
            return WriteMeshStream(stream, TargetIsBigEndian(m_Params.targetPlatform), 'C', vertices, indices);
        }

        // Keeps vertices and triangles in the order given, with no merging or dropping. Triangle
        // number t of the description is therefore triangle t of the cooked mesh, and the face
        // index of a ray hit refers to it.
        bool cookTriangleMesh(const TriangleMeshDesc& desc, OutputStream& stream) const override
        {
            if (!desc.isValid())
            {
                ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Cooking::cookTriangleMesh: invalid description");
                return false;
            }
            KitVector<Vector3f> vertices(desc.points.count);
            for (uint32_t i = 0; i < desc.points.count; ++i)
            {
                std::memcpy(&vertices[i],
                            static_cast<const uint8_t*>(desc.points.data) + (size_t)i * desc.points.stride,
                            sizeof(Vector3f));
                if (!IsFinite(vertices[i]))
                {
                    ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Cooking::cookTriangleMesh: point not finite");
                    return false;
                }
            }
            KitVector<uint16_t> indices((size_t)desc.triangles.count * 3);
            const bool flip = (desc.flags & eFLIPNORMALS) != 0;
            for (uint32_t t = 0; t < desc.triangles.count; ++t)
            {
                uint16_t triangle[3];
                std::memcpy(triangle,
                            static_cast<const uint8_t*>(desc.triangles.data) + (size_t)t * desc.triangles.stride,
                            sizeof(triangle));
                for (int c = 0; c < 3; ++c)
                {
                    // Checked while cooking so that the error can name the index; ReadMeshStream
                    // would refuse such a stream later.
                    if (triangle[c] >= desc.points.count)
                    {
                        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__,
                                    "Cooking::cookTriangleMesh: index %u out of range", (unsigned)triangle[c]);
                        return false;
                    }
                }
                // Exchanging two corners reverses the winding, (a, b, c) to (a, c, b), and with it
                // the normal that ray hits report.
                if (flip)
                    std::swap(triangle[1], triangle[2]);
                std::memcpy(&indices[(size_t)t * 3], triangle, sizeof(triangle));
            }
            return WriteMeshStream(stream, TargetIsBigEndian(m_Params.targetPlatform), 'T', vertices, indices);
        }

        CookingParams m_Params;
    };

    // Finds the nearest triangle a ray crosses, in the shape's frame (the mesh scaled).
    struct MeshRayCallback : public btTriangleCallback
    {
        const TriangleMeshImpl* mesh = nullptr;
        Vector3f scale;
        Vector3f origin;
        Vector3f dir;
        // Has to be set to the longest distance allowed before the cast. It shrinks with each
        // accepted hit, so farther triangles drop out.
        float best = 0.0f;
        bool hit = false;
        uint32_t face = 0;
        float u = 0.0f;
        float v = 0.0f;
        Vector3f normal;

        // Ignores the corners Bullet passes, which are unscaled, and takes them from the mesh with
        // the scale applied. Distances and normals therefore come out in the shape's frame and
        // need no mapping back.
        void processTriangle(btVector3*, int, int triangleIndex) override
        {
            if (triangleIndex < 0 || (size_t)triangleIndex * 3 + 2 >= mesh->m_Indices.size())
                return;
            const uint16_t* index = &mesh->m_Indices[(size_t)triangleIndex * 3];
            const Vector3f p0 = Scale(mesh->m_Vertices[index[0]], scale);
            const Vector3f p1 = Scale(mesh->m_Vertices[index[1]], scale);
            const Vector3f p2 = Scale(mesh->m_Vertices[index[2]], scale);
            const Vector3f e1 = p1 - p0;
            const Vector3f e2 = p2 - p0;
            // The Moeller-Trumbore test: it solves origin + t * dir = p0 + u * e1 + v * e2 by
            // determinants.
            const Vector3f pvec = Cross(dir, e2);
            const float det = Dot(e1, pvec);
            // Close to zero the ray runs parallel to the triangle or the triangle has no area.
            // Both signs pass, so triangles are hit from either side.
            if (std::fabs(det) < 1e-12f)
                return;
            const float inverse = 1.0f / det;
            const Vector3f tvec = origin - p0;
            const float bu = Dot(tvec, pvec) * inverse;
            if (bu < 0.0f || bu > 1.0f)
                return;
            const Vector3f qvec = Cross(tvec, e1);
            const float bv = Dot(dir, qvec) * inverse;
            if (bv < 0.0f || bu + bv > 1.0f)
                return;
            const float t = Dot(e2, qvec) * inverse;
            // At equal distance the lower triangle index wins, so a ray through a shared edge
            // reports the same face whatever order the BVH visits the triangles in. A hit exactly
            // at the longest distance still counts.
            if (t < 0.0f || t > best || (hit && t == best && (uint32_t)triangleIndex > face))
                return;
            // The normal follows the winding of the scaled triangle and is not turned towards the
            // ray, so a hit from behind has a normal pointing along the ray.
            const Vector3f n = Cross(e1, e2);
            const float length = Magnitude(n);
            if (length <= 0.0f)
                return;
            hit = true;
            best = t;
            face = (uint32_t)triangleIndex;
            // The hit point is (1 - u - v) * p0 + u * p1 + v * p2; u = 1 and v = 0 is the
            // triangle's second corner.
            u = bu;
            v = bv;
            normal = n / length;
        }
    };

    // Collects triangles (already scaled by the scaled shape) near another convex shape and tests them.
    struct MeshOverlapCallback : public btTriangleCallback
    {
        const btConvexShape* other = nullptr;
        // The other shape's pose in the mesh's frame. The mesh's scale is no part of it, since the
        // triangles arrive scaled.
        btTransform otherInMesh;
        bool found = false;

        void processTriangle(btVector3* triangle, int, int) override
        {
            // The callback cannot tell Bullet to stop, so after the first hit the remaining
            // triangles are passed over here.
            if (found)
                return;
            btTriangleShape shape(triangle[0], triangle[1], triangle[2]);
            // With no margin on the triangle, only the other shape's margin enters the distance
            // test below.
            shape.setMargin(0);
            btGjkEpaSolver2::sResults results;
            const btTransform identity = btTransform::getIdentity();
            const btVector3 guess = otherInMesh.getOrigin() - (triangle[0] + triangle[1] + triangle[2]) / 3;
            // Distance works on the shapes without their margins and returns false when these
            // cores already overlap. A gap no wider than the margin counts as overlap too:
            // Bullet's sphere is a point with its radius as margin, so a radius of 0.5 and a
            // centre 0.4 from the triangle is a hit.
            if (!btGjkEpaSolver2::Distance(&shape, identity, other, otherInMesh, guess, results) ||
                results.distance <= other->getMargin())
                found = true;
        }
    };


    // A triangle of a mesh child inside a compound comes with the triangle's index; its parent wrapper knows the
    // child.
    int MeshContactChildIndex(const btCollisionObjectWrapper* wrapper, int index)
    {
        // Only a triangle whose parent wrapper is a scaled mesh is translated; for anything else
        // the index already stands. Triangle 120 of a mesh that is child 2 of a compound is thus
        // reported as 2.
        if (wrapper != nullptr && wrapper->getCollisionShape()->getShapeType() == TRIANGLE_SHAPE_PROXYTYPE &&
            wrapper->m_parent != nullptr &&
            wrapper->m_parent->getCollisionShape()->getShapeType() == SCALED_TRIANGLE_MESH_SHAPE_PROXYTYPE)
            return wrapper->m_parent->m_index;
        return index;
    }

    // Bullet calls this for new contact points of objects that carry its custom material callback
    // flag. It rewrites the indices kept in the point, so code reading the manifold later finds
    // the compound child instead of a triangle number.
    bool KitContactAdded(btManifoldPoint& point, const btCollisionObjectWrapper* wrapper0, int, int index0,
                         const btCollisionObjectWrapper* wrapper1, int, int index1)
    {
        point.m_index0 = MeshContactChildIndex(wrapper0, index0);
        point.m_index1 = MeshContactChildIndex(wrapper1, index1);
        return false;
    }
} // namespace

Cooking* NewCooking(const CookingParams& params)
{
    return KitNew<CookingImpl>(params);
}

// Returns a mesh with one reference that the caller has to release, or null. A half-read mesh is
// deleted directly, as nobody else can hold a reference to it yet.
ConvexMesh* ReadConvexMesh(InputStream& stream)
{
    ConvexMeshImpl* mesh = KitNew<ConvexMeshImpl>();
    if (mesh == nullptr)
        return nullptr;
    if (!ReadMeshStream(stream, 'C', mesh->m_Vertices, mesh->m_Indices))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createConvexMesh: not a convex mesh stream");
        KitDelete(mesh);
        return nullptr;
    }
    return mesh;
}

TriangleMesh* ReadTriangleMesh(InputStream& stream)
{
    TriangleMeshImpl* mesh = KitNew<TriangleMeshImpl>();
    if (mesh == nullptr)
        return nullptr;
    if (!ReadMeshStream(stream, 'T', mesh->m_Vertices, mesh->m_Indices))
    {
        ReportError(eINVALID_PARAMETER, __FILE__, __LINE__, "Physics::createTriangleMesh: not a triangle mesh stream");
        KitDelete(mesh);
        return nullptr;
    }
    // Comes after the read because the BVH points into the filled vectors. A failure here returns
    // null without a report from this function.
    if (!mesh->Build())
    {
        KitDelete(mesh);
        return nullptr;
    }
    return mesh;
}

// The callback is one global variable for the whole process, so this replaces one that other
// Bullet code has set. Calling it again changes nothing.
void InstallContactCallback()
{
    if (gContactAddedCallback != &KitContactAdded)
    {
        gContactAddedCallback = &KitContactAdded;
    }
}

// Takes a reference for a holder of the geometry. Each call needs one ReleaseGeometryMesh on a
// geometry with the same mesh; other geometry types and a null mesh are passed over.
void AcquireGeometryMesh(const Geometry& geometry)
{
    if (geometry.getType() == GeometryType::eCONVEXMESH)
    {
        if (ConvexMesh* mesh = static_cast<const ConvexMeshGeometry&>(geometry).convexMesh)
            mesh->acquireReference();
    }
    else if (geometry.getType() == GeometryType::eTRIANGLEMESH)
    {
        if (TriangleMesh* mesh = static_cast<const TriangleMeshGeometry&>(geometry).triangleMesh)
            mesh->acquireReference();
    }
}

// May destroy the mesh when this was its last reference, so Bullet shapes built on the mesh have
// to be gone before.
void ReleaseGeometryMesh(const Geometry& geometry)
{
    if (geometry.getType() == GeometryType::eCONVEXMESH)
    {
        if (ConvexMesh* mesh = static_cast<const ConvexMeshGeometry&>(geometry).convexMesh)
            mesh->release();
    }
    else if (geometry.getType() == GeometryType::eTRIANGLEMESH)
    {
        if (TriangleMesh* mesh = static_cast<const TriangleMeshGeometry&>(geometry).triangleMesh)
            mesh->release();
    }
}

// Expects a convex or triangle mesh geometry with its mesh set; neither is checked here, and any
// other type would be treated as a triangle mesh.
btCollisionShape* CreateMeshBulletShape(const Geometry& geometry)
{
    if (geometry.getType() == GeometryType::eCONVEXMESH)
    {
        const ConvexMeshGeometry& convex = static_cast<const ConvexMeshGeometry&>(geometry);
        btConvexHullShape* shape = KitNew<btConvexHullShape>();
        if (shape == nullptr)
            return nullptr;
        // Without a margin contacts and hits lie on the cooked hull itself.
        shape->setMargin(0);
        const ConvexMesh& mesh = *convex.convexMesh;
        // The false puts off the bounds update for each point. They are computed once by
        // recalcLocalAabb after the scale is set, instead of once per vertex.
        for (uint32_t i = 0; i < mesh.getNbVertices(); ++i)
            shape->addPoint(ToBt(mesh.getVertices()[i]), false);
        shape->setLocalScaling(ToBt(convex.scale.scale));
        shape->recalcLocalAabb();
        return shape;
    }
    const TriangleMeshGeometry& triangles = static_cast<const TriangleMeshGeometry&>(geometry);
    TriangleMeshImpl* mesh = static_cast<TriangleMeshImpl*>(triangles.triangleMesh);
    // The scaled shape borrows the BVH, so shapes of different scale share one tree. The mesh must
    // outlive the shape, and deleting the shape leaves the tree alone.
    return KitNew<btScaledBvhTriangleMeshShape>(mesh->m_Bvh, ToBt(triangles.scale.scale));
}

// Fills in volume, centre and inertia about that centre, and returns false when the geometry has
// no usable volume. The outputs mean something only after true.
bool GeometryMassProperties(const Geometry& geometry, double& volume, Vector3f& center, double inertia[3][3])
{
    switch (geometry.getType())
    {
        case GeometryType::eBOX:
        case GeometryType::eSPHERE:
        case GeometryType::eCAPSULE:
        {
            volume = GeometryVolume(geometry);
            center = Vector3f(0.0f, 0.0f, 0.0f);
            const Vector3f diagonal = GeometryUnitInertia(geometry);
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    inertia[i][j] = i == j ? diagonal[i] : 0.0;
            return volume > 0.0;
        }
        case GeometryType::eCONVEXMESH:
        {
            const ConvexMeshGeometry& convex = static_cast<const ConvexMeshGeometry&>(geometry);
            // Has to precede the dereference of the mesh pointer below.
            if (!convex.isValid())
                return false;
            const ConvexMesh& mesh = *convex.convexMesh;
            return ClosedSurfaceMass(mesh.getVertices(), mesh.getNbVertices(), mesh.getTriangles(),
                                     mesh.getNbTriangles(), convex.scale.scale, volume, center, inertia);
        }
        // Triangle meshes end up here: their surface need not be closed, so it defines no volume.
        default: return false;
    }
}

// Origin and direction are in the shape's own frame, with the scale not yet applied to the mesh.
// The value t counts in lengths of dir, so it is a distance when dir has length 1. The outputs are
// written only on a hit.
bool MeshLocalRaycast(const Geometry& geometry, const Vector3f& origin, const Vector3f& dir, float maxDist, float& t,
                      Vector3f& normal, uint32_t& faceIndex, float& u, float& v)
{
    if (geometry.getType() == GeometryType::eCONVEXMESH)
    {
        const ConvexMeshGeometry& convex = static_cast<const ConvexMeshGeometry&>(geometry);
        const ConvexMesh& mesh = *convex.convexMesh;
        const Vector3f& scale = convex.scale.scale;
        const Vector3f* vertices = mesh.getVertices();
        const uint16_t* indices = mesh.getTriangles();
        // The faces are turned outward against this inner point below, so neither the winding nor
        // a mirroring scale matters.
        Vector3f inside(0.0f, 0.0f, 0.0f);
        for (uint32_t i = 0; i < mesh.getNbVertices(); ++i)
            inside += Scale(vertices[i], scale);
        inside /= (float)mesh.getNbVertices();
        // Clip the ray by every face plane.
        float enter = 0.0f;
        // The ray is inside the hull between enter, the last crossing into a face plane's inner
        // side, and leave, the first crossing out. For a cube from -1 to 1 and a ray from x = -3
        // along +x they become 2 and 4, so t = 2.
        float leave = maxDist;
        int enterFace = -1;
        Vector3f enterNormal;
        for (uint32_t f = 0; f < mesh.getNbTriangles(); ++f)
        {
            const Vector3f p0 = Scale(vertices[indices[f * 3]], scale);
            Vector3f n = Cross(Scale(vertices[indices[f * 3 + 1]], scale) - p0,
                               Scale(vertices[indices[f * 3 + 2]], scale) - p0);
            const float length = Magnitude(n);
            // A triangle without area has no usable normal; its neighbours define the hull.
            if (length <= 1e-20f)
                continue;
            n /= length;
            if (Dot(n, p0 - inside) < 0.0f)
                n = -n;
            const float distance = Dot(n, origin - p0);
            const float denominator = Dot(n, dir);
            // A ray parallel to a face never crosses its plane: if it starts outside, it misses
            // the hull altogether, otherwise this face sets no bound.
            if (std::fabs(denominator) < 1e-12f)
            {
                if (distance > 0.0f)
                    return false;
                continue;
            }
            const float crossing = -distance / denominator;
            if (denominator < 0.0f)
            {
                // The strict comparison keeps the first of several triangles with the same
                // crossing, as when a flat face is made of more than one.
                if (crossing > enter)
                {
                    enter = crossing;
                    enterFace = (int)f;
                    enterNormal = n;
                }
            }
            else if (crossing < leave)
                leave = crossing;
            // A hit beyond maxDist ends here too, since leave started at that value. Equal values
            // pass, so a ray touching an edge counts.
            if (enter > leave)
                return false;
        }
        if (enterFace < 0)
        {
            // The origin is inside.
            t = 0.0f;
            normal = -dir;
            // No face was crossed on the way in, so the index is set to a value no triangle can
            // have.
            faceIndex = 0xFFFFFFFFu;
            u = v = 0.0f;
            return true;
        }
        t = enter;
        normal = enterNormal;
        faceIndex = (uint32_t)enterFace;
        u = v = 0.0f;
        return true;
    }
    if (geometry.getType() != GeometryType::eTRIANGLEMESH)
        return false;
    const TriangleMeshGeometry& triangles = static_cast<const TriangleMeshGeometry&>(geometry);
    TriangleMeshImpl* mesh = static_cast<TriangleMeshImpl*>(triangles.triangleMesh);
    const Vector3f& scale = triangles.scale.scale;
    // The BVH lives in the unscaled mesh; the segment maps over with the same parameter.
    const Bounds3 local = mesh->m_Bounds;
    const Vector3f a = Scale(local.minimum, scale);
    const Vector3f b = Scale(local.maximum, scale);
    // No point of the scaled mesh is farther from the ray's origin than this. An origin 10 out and
    // corners 2 out each give 15, so the segment is at most 30 long even when maxDist is enormous,
    // which would cost the BVH walk its precision.
    const float reach = Magnitude(origin) + Magnitude(a) + Magnitude(b) + 1.0f;
    const float length = std::min(maxDist, reach * 2.0f);
    // Needs all three scale factors to be non-zero.
    const Vector3f inverseScale(1.0f / scale.x, 1.0f / scale.y, 1.0f / scale.z);
    const Vector3f from = Scale(origin, inverseScale);
    const Vector3f to = Scale(origin + dir * length, inverseScale);
    MeshRayCallback callback;
    callback.mesh = mesh;
    callback.scale = scale;
    callback.origin = origin;
    callback.dir = dir;
    // The segment only chooses which triangles are offered; the limit on the hit distance itself
    // is this value.
    callback.best = maxDist;
    mesh->m_Bvh->performRaycast(&callback, ToBt(from), ToBt(to));
    if (!callback.hit)
        return false;
    t = callback.best;
    normal = callback.normal;
    faceIndex = callback.face;
    u = callback.u;
    v = callback.v;
    return true;
}

// For a convex mesh the box is exact, from the transformed vertices. For a triangle mesh it
// encloses the rotated local box, which costs the same for any mesh size but can be larger than
// needed.
Bounds3 MeshWorldBounds(const Geometry& geometry, const Pose& pose)
{
    if (geometry.getType() == GeometryType::eCONVEXMESH)
    {
        const ConvexMeshGeometry& convex = static_cast<const ConvexMeshGeometry&>(geometry);
        const ConvexMesh& mesh = *convex.convexMesh;
        Bounds3 bounds;
        for (uint32_t i = 0; i < mesh.getNbVertices(); ++i)
        {
            const Vector3f p = pose.transform(Scale(mesh.getVertices()[i], convex.scale.scale));
            bounds.minimum = i == 0 ? p : KitMeshMin(bounds.minimum, p);
            bounds.maximum = i == 0 ? p : KitMeshMax(bounds.maximum, p);
        }
        return bounds;
    }
    const TriangleMeshGeometry& triangles = static_cast<const TriangleMeshGeometry&>(geometry);
    const Bounds3 local = triangles.triangleMesh->getLocalBounds();
    const Vector3f a = Scale(local.minimum, triangles.scale.scale);
    const Vector3f b = Scale(local.maximum, triangles.scale.scale);
    const Vector3f center = (a + b) * 0.5f;
    // A negative scale exchanges the two corners, hence the Abs: with bounds 1 to 3 and scale -2
    // the corners are -2 and -6, the centre -4 and the half size 2.
    const Vector3f half = Abs(b - a) * 0.5f;
    // Adds up how far each rotated half axis reaches along the world axes. A square of half size 1
    // turned by 45 degrees gets 0.707 + 0.707 = 1.414.
    const Vector3f extents = Abs(pose.rotate(Vector3f(half.x, 0.0f, 0.0f))) +
                             Abs(pose.rotate(Vector3f(0.0f, half.y, 0.0f))) +
                             Abs(pose.rotate(Vector3f(0.0f, 0.0f, half.z)));
    const Vector3f worldCenter = pose.transform(center);
    Bounds3 bounds;
    bounds.minimum = worldCenter - extents;
    bounds.maximum = worldCenter + extents;
    return bounds;
}

// Tests a convex or triangle mesh against a convex shape. False also stands for cases that were
// not tested: an invalid geometry, a second triangle mesh, or a Bullet shape that could not be
// made.
bool MeshOverlap(const Geometry& mesh, const Pose& meshPose, const Geometry& other, const Pose& otherPose)
{
    if (!IsValidGeometry(mesh) || !IsValidGeometry(other) || other.getType() == GeometryType::eTRIANGLEMESH)
        return false;
    btCollisionShape* otherShape = CreateBulletShape(other);
    if (otherShape == nullptr)
        return false;
    // The cast counts on the type check above: a triangle mesh shape is not a btConvexShape.
    const btConvexShape* otherConvex = static_cast<const btConvexShape*>(otherShape);
    bool result = false;
    if (mesh.getType() == GeometryType::eCONVEXMESH)
    {
        btCollisionShape* meshShape = CreateBulletShape(mesh);
        if (meshShape != nullptr)
        {
            btGjkEpaSolver2::sResults results;
            const btTransform t0 = ToBt(meshPose);
            const btTransform t1 = ToBt(otherPose);
            // The same rule as in MeshOverlapCallback: false from Distance means the cores
            // overlap, and a gap within the other shape's margin counts as contact.
            result = !btGjkEpaSolver2::Distance(static_cast<btConvexShape*>(meshShape), t0, otherConvex, t1,
                                                t1.getOrigin() - t0.getOrigin(), results) ||
                     results.distance <= otherConvex->getMargin();
            DestroyBulletShape(meshShape);
        }
    }
    else
    {
        const TriangleMeshGeometry& triangles = static_cast<const TriangleMeshGeometry&>(mesh);
        TriangleMeshImpl* impl = static_cast<TriangleMeshImpl*>(triangles.triangleMesh);
        // Lives on the stack and borrows the mesh's BVH, so nothing has to be freed for it.
        btScaledBvhTriangleMeshShape scaled(impl->m_Bvh, ToBt(triangles.scale.scale));
        MeshOverlapCallback callback;
        callback.other = otherConvex;
        callback.otherInMesh = ToBt(meshPose.getInverse().transform(otherPose));
        btVector3 aabbMin, aabbMax;
        // The box is taken in the mesh's frame, where the scaled shape expects it, and limits the
        // exact tests to triangles near the other shape.
        otherShape->getAabb(callback.otherInMesh, aabbMin, aabbMax);
        scaled.processAllTriangles(&callback, aabbMin, aabbMax);
        result = callback.found;
    }
    DestroyBulletShape(otherShape);
    return result;
}
} // namespace detail

// Checks counts, strides and pointers, not the points themselves; cookConvexMesh looks for
// non-finite and flat input. The compute flag is required because the cooker always builds the
// hull itself.
bool ConvexMeshDesc::isValid() const
{
    return points.count >= 4 && points.count <= 65536 && points.stride >= sizeof(Vector3f) && points.data != nullptr &&
           (flags & eCOMPUTE_CONVEX) != 0 && vertexLimit >= 4 && vertexLimit <= 256;
}

// The flag is required because the cooker reads three 16-bit indices per triangle, and the 65536
// points are as many as such indices reach. Whether each index is in range is found out only in
// cookTriangleMesh.
bool TriangleMeshDesc::isValid() const
{
    return points.count >= 3 && points.count <= 65536 && points.stride >= sizeof(Vector3f) && points.data != nullptr &&
           triangles.count >= 1 && triangles.stride >= 3 * sizeof(uint16_t) && triangles.data != nullptr &&
           (flags & e16_BIT_INDICES) != 0;
}
} // namespace rbk
