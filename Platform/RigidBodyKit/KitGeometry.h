#pragma once

// Poses, primitive geometries, bounds and the queries that need no scene.

#include <cstdint>

#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Vector3.h"

namespace rbk
{
// A rigid transform: rotate by q, then translate by p.
struct Pose
{
    Vector3f p;
    Quaternionf q;

    Pose() : p(0.0f, 0.0f, 0.0f), q(Quaternionf::identity()) {}
    explicit Pose(const Vector3f& position) : p(position), q(Quaternionf::identity()) {}
    Pose(const Vector3f& position, const Quaternionf& rotation) : p(position), q(rotation) {}

    Vector3f rotate(const Vector3f& v) const;
    Vector3f rotateInv(const Vector3f& v) const;
    Vector3f transform(const Vector3f& point) const { return rotate(point) + p; }
    Vector3f transformInv(const Vector3f& point) const { return rotateInv(point - p); }
    // this * other: other's frame expressed in this one's parent.
    Pose transform(const Pose& other) const;
    Pose getInverse() const;
    // Finite, with a rotation of unit length (within 1e-3).
    bool isValid() const;
    bool isFinite() const;
};

bool IsFinite(float value);
bool IsFinite(const Vector3f& v);

// Axis-aligned box by its corners.
struct Bounds3
{
    Vector3f minimum;
    Vector3f maximum;

    Vector3f getCenter() const { return (minimum + maximum) * 0.5f; }
    Vector3f getExtents() const { return (maximum - minimum) * 0.5f; }
    bool intersects(const Bounds3& other) const
    {
        return minimum.x <= other.maximum.x && other.minimum.x <= maximum.x && minimum.y <= other.maximum.y &&
               other.minimum.y <= maximum.y && minimum.z <= other.maximum.z && other.minimum.z <= maximum.z;
    }
};

enum class GeometryType
{
    eSPHERE = 0,
    ePLANE = 1,
    eCAPSULE = 2,
    eBOX = 3,
    eCONVEXMESH = 4,
    eTRIANGLEMESH = 5,
    eHEIGHTFIELD = 6,
    eINVALID = -1
};

struct Geometry
{
    GeometryType getType() const { return m_Type; }

protected:
    explicit Geometry(GeometryType type) : m_Type(type) {}
    GeometryType m_Type;
};

struct BoxGeometry : Geometry
{
    Vector3f halfExtents;

    BoxGeometry() : Geometry(GeometryType::eBOX), halfExtents(0.0f, 0.0f, 0.0f) {}
    explicit BoxGeometry(const Vector3f& he) : Geometry(GeometryType::eBOX), halfExtents(he) {}
    BoxGeometry(float hx, float hy, float hz) : Geometry(GeometryType::eBOX), halfExtents(hx, hy, hz) {}
    // Finite, every half extent above 0.
    bool isValid() const;
};

struct SphereGeometry : Geometry
{
    float radius;

    SphereGeometry() : Geometry(GeometryType::eSPHERE), radius(0.0f) {}
    explicit SphereGeometry(float r) : Geometry(GeometryType::eSPHERE), radius(r) {}
    bool isValid() const;
};

// Lies along the local X axis: a cylinder of 2 * halfHeight capped by two half spheres.
struct CapsuleGeometry : Geometry
{
    float radius;
    float halfHeight;

    CapsuleGeometry() : Geometry(GeometryType::eCAPSULE), radius(0.0f), halfHeight(0.0f) {}
    CapsuleGeometry(float r, float hh) : Geometry(GeometryType::eCAPSULE), radius(r), halfHeight(hh) {}
    bool isValid() const;
};

// A cooked convex hull: at most 256 vertices and the hull's faces as triangles. Reference-counted: the creator
// holds one reference, every shape using it another; release() drops one and the last frees the mesh.
class ConvexMesh
{
public:
    virtual void release() = 0;
    virtual void acquireReference() = 0;
    virtual uint32_t getReferenceCount() const = 0;
    virtual uint32_t getNbVertices() const = 0;
    virtual const Vector3f* getVertices() const = 0;
    virtual uint32_t getNbTriangles() const = 0;
    // Three 16-bit indices per triangle, counter-clockwise seen from outside.
    virtual const uint16_t* getTriangles() const = 0;
    virtual Bounds3 getLocalBounds() const = 0;
    // Volume, centre of mass and inertia about it (row-major 3x3) at unit density, unscaled.
    virtual void getMassInformation(float& mass, float localInertia[9], Vector3f& localCenterOfMass) const = 0;

protected:
    virtual ~ConvexMesh() {}
};

// A cooked triangle mesh over 16-bit indices; triangles keep the order they were cooked in. Reference-counted as
// ConvexMesh.
class TriangleMesh
{
public:
    virtual void release() = 0;
    virtual void acquireReference() = 0;
    virtual uint32_t getReferenceCount() const = 0;
    virtual uint32_t getNbVertices() const = 0;
    virtual const Vector3f* getVertices() const = 0;
    virtual uint32_t getNbTriangles() const = 0;
    virtual const uint16_t* getTriangles() const = 0;
    virtual Bounds3 getLocalBounds() const = 0;

protected:
    virtual ~TriangleMesh() {}
};

// A height field's samples: one 32-bit word each, rows × columns of them, row after row. The low 16 bits are the
// signed height, bits 16-22 the first material index, bit 23 the tessellation flag, bits 24-30 the second material
// index.
enum class HeightFieldFormat
{
    eS16_TM = 1
};

struct HeightFieldStridedData
{
    const void* data = nullptr;
    uint32_t stride = 0;
};

struct HeightFieldDesc
{
    uint32_t nbRows = 0;
    uint32_t nbColumns = 0;
    HeightFieldFormat format = HeightFieldFormat::eS16_TM;
    HeightFieldStridedData samples;
    float thickness = -1.0f;
    float convexEdgeThreshold = 0.0f;
    uint32_t flags = 0;

    // At least 2 × 2 samples, a stride of at least 4 bytes, samples given.
    bool isValid() const { return nbRows >= 2 && nbColumns >= 2 && samples.data != nullptr && samples.stride >= 4; }
};

inline uint32_t MakeHeightFieldSample(int16_t height, uint32_t material0, bool tessellation, uint32_t material1)
{
    return (uint32_t)(uint16_t)height | ((material0 & 0x7Fu) << 16) | ((tessellation ? 1u : 0u) << 23) |
           ((material1 & 0x7Fu) << 24);
}

// A height field made from a description; it keeps its own copy of the heights. The creator holds the one
// reference; release() frees it.
class HeightField
{
public:
    virtual void release() = 0;
    virtual uint32_t getNbRows() const = 0;
    virtual uint32_t getNbColumns() const = 0;
    virtual float getThickness() const = 0;
    virtual float getConvexEdgeThreshold() const = 0;
    virtual uint32_t getFlags() const = 0;

protected:
    virtual ~HeightField() {}
};

// Scale of a mesh in a shape: along the axes of the rotation (only the identity is supported). A negative
// component mirrors the mesh.
struct MeshScale
{
    Vector3f scale;
    Quaternionf rotation;

    MeshScale() : scale(1.0f, 1.0f, 1.0f), rotation(Quaternionf::identity()) {}
    explicit MeshScale(const Vector3f& s) : scale(s), rotation(Quaternionf::identity()) {}
    MeshScale(const Vector3f& s, const Quaternionf& r) : scale(s), rotation(r) {}
    bool isValid() const;
};

struct ConvexMeshGeometry : Geometry
{
    MeshScale scale;
    ConvexMesh* convexMesh;

    ConvexMeshGeometry() : Geometry(GeometryType::eCONVEXMESH), convexMesh(nullptr) {}
    ConvexMeshGeometry(ConvexMesh* mesh, const MeshScale& s = MeshScale())
        : Geometry(GeometryType::eCONVEXMESH), scale(s), convexMesh(mesh) {}
    bool isValid() const;
};

struct TriangleMeshGeometry : Geometry
{
    MeshScale scale;
    uint32_t meshFlags;
    TriangleMesh* triangleMesh;

    TriangleMeshGeometry() : Geometry(GeometryType::eTRIANGLEMESH), meshFlags(0), triangleMesh(nullptr) {}
    TriangleMeshGeometry(TriangleMesh* mesh, const MeshScale& s = MeshScale(), uint32_t flags = 0)
        : Geometry(GeometryType::eTRIANGLEMESH), scale(s), meshFlags(flags), triangleMesh(mesh) {}
    bool isValid() const;
};

// Holds any one geometry by value (a mesh geometry without a reference to its mesh).
class GeometryHolder
{
public:
    GeometryHolder() : m_Type(GeometryType::eINVALID) {}
    explicit GeometryHolder(const Geometry& geometry) : m_Type(GeometryType::eINVALID) { store(geometry); }
    void store(const Geometry& geometry);

    GeometryType getType() const { return m_Type; }
    // The stored geometry; the box when none is stored.
    const Geometry& any() const;
    const BoxGeometry& box() const { return m_Box; }
    const SphereGeometry& sphere() const { return m_Sphere; }
    const CapsuleGeometry& capsule() const { return m_Capsule; }
    const ConvexMeshGeometry& convexMesh() const { return m_ConvexMesh; }
    const TriangleMeshGeometry& triangleMesh() const { return m_TriangleMesh; }

private:
    GeometryType m_Type;
    BoxGeometry m_Box;
    SphereGeometry m_Sphere;
    CapsuleGeometry m_Capsule;
    ConvexMeshGeometry m_ConvexMesh;
    TriangleMeshGeometry m_TriangleMesh;
};

// True for a box, sphere, capsule, convex mesh or triangle mesh geometry that isValid().
bool IsValidGeometry(const Geometry& geometry);

enum HitFlag
{
    ePOSITION = 1,
    eNORMAL = 2,
    eDISTANCE = 4,
    eUV = 8,
    eDEFAULT_HIT_FLAGS = ePOSITION | eNORMAL | eDISTANCE
};
typedef uint32_t HitFlags;

class Shape;
class RigidActor;

// Primitives have no faces: faceIndex is 0xFFFFFFFF (-1) and u, v are 0. A triangle mesh gives the hit
// triangle's index in its cooked list and the hit's barycentric coordinates (point = (1-u-v) p0 + u p1 + v p2);
// a convex mesh the index of the hull triangle.
struct RaycastHit
{
    RigidActor* actor = nullptr;
    Shape* shape = nullptr;
    uint32_t faceIndex = 0xFFFFFFFFu;
    HitFlags flags = 0;
    Vector3f position;
    Vector3f normal;
    float distance = 0.0f;
    float u = 0.0f;
    float v = 0.0f;
};

struct OverlapHit
{
    RigidActor* actor = nullptr;
    Shape* shape = nullptr;
    uint32_t faceIndex = 0xFFFFFFFFu;
};

namespace GeometryQuery
{
    // A ray (unit direction) against one geometry at a pose. A ray starting inside gives a hit at distance 0
    // with the normal against the ray (triangle meshes have no inside: both sides of a triangle are hit, with the
    // triangle's own normal). Returns the number of hits written (0 or 1 for primitives); 0 for a
    // non-finite or invalid argument.
    uint32_t raycast(const Vector3f& origin, const Vector3f& unitDir, const Geometry& geometry, const Pose& pose,
                     float maxDist, HitFlags hitFlags, uint32_t maxHits, RaycastHit* rayHits, bool anyHit = false);
    // World bounds, exact for the primitives and convex meshes; the extents are multiplied by the inflation.
    Bounds3 getWorldBounds(const Geometry& geometry, const Pose& pose, float inflation = 1.01f);
    // True when the two geometries overlap or touch; at most one of them may be a triangle mesh.
    bool overlap(const Geometry& geometry0, const Pose& pose0, const Geometry& geometry1, const Pose& pose1);
} // namespace GeometryQuery
} // namespace rbk
