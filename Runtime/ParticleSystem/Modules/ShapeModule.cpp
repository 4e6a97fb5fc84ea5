/*
 * Places newly emitted particles on or in a shape and points their velocity along it. Start picks
 * a point and a direction in the shape's own space, and EmitterStoreData scales, transforms and
 * writes them. The speed is read from the length of the velocity already stored, so the start
 * values must be set first. Mesh shapes draw from vertex and triangle tables that
 * DidModifyMeshData builds from the cached mesh and that must be rebuilt when it changes. Start's
 * draws share one generator, so adding or reordering a draw changes the particles after it.
 */
#include "Runtime/ParticleSystem/Modules/ShapeModule.h"

#include <algorithm>
#include <cmath>

#include "Runtime/Geometry/BoundingUtils.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Mesh/MeshUtility.h"
#include "Runtime/ParticleSystem/ParticleSystem.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"

namespace
{
const float kPI = 3.1415927f;
const float kTwoPI = 6.2831855f;

// t·min + (1 − t)·max for one draw t.
inline float RangedRandom(Rand& r, float min, float max)
{
    // The draw runs backwards: t = 0 gives max and t = 1 gives min. For 0..8, t = 0.25 gives 6.
    const float t = r.GetFloat();
    return t * min + (1.0f - t) * max;
}

inline Vector3f RandomUnitVector(Rand& r)
{
    const float u = r.GetFloat();
    // An even z on -1..1 with an even angle spreads points evenly over the sphere's surface. For u
    // = 0.25, z is 0.5 and the ring's radius 0.866; the max keeps rounding from putting a negative
    // number under the root.
    const float z = (1.0f - u) - u;
    const float a = RangedRandom(r, 0.0f, kTwoPI);
    const float radius = std::sqrt(std::max(0.0f, 1.0f - z * z));
    return Vector3f(radius * std::cos(a), radius * std::sin(a), z);
}

inline Vector2f RandomDiscPoint(Rand& r)
{
    const float phi = RangedRandom(r, 0.0f, kTwoPI);
    // The square root makes the points even by area: half of them fall beyond 0.707 of the radius.
    // Without it they would crowd the centre.
    const float s = std::sqrt(RangedRandom(r, 0.0f, 1.0f));
    return Vector2f(s * std::cos(phi), s * std::sin(phi));
}

inline Vector2f RimPoint(Rand& r)
{
    const float phi = RangedRandom(r, 0.0f, kTwoPI);
    const Vector2f c(std::cos(phi), std::sin(phi));
    const float len = std::sqrt(c.x * c.x + c.y * c.y);
    return len > Vector2f::epsilon ? Vector2f(c.x / len, c.y / len) : Vector2f::zero;
}

inline Vector3f NormalizeSafe(const Vector3f& v)
{
    // A vector too short to divide by becomes zero. As a direction, that leaves the particle with
    // no velocity in EmitterStoreData.
    const float len = Magnitude(v);
    return len > Vector3f::epsilon ? v / len : Vector3f(0.0f, 0.0f, 0.0f);
}

inline uint8_t ColorChannel(float v)
{
    if (v < 0.0f)
        return 0;
    if (v > 1.0f)
        return 255;
    // Truncates rather than rounds: 0.5 gives 127.
    return (uint8_t)(v * 255.0f);
}

// Adding 1 to c makes 255 neutral without a division: 200 tinted by 255 is 200 × 256 >> 8 = 200,
// and by 127 it is 100.
inline uint8_t Tint(uint8_t particle, uint8_t c) { return (uint8_t)(((uint32_t)particle * ((uint32_t)c + 1)) >> 8); }
} // namespace

ShapeModule::ShapeModule()
    : ParticleSystemModule(true), type(kShapeCone), radius(1.0f), angle(25.0f), length(5.0f), boxX(1.0f),
      boxY(1.0f), boxZ(1.0f), arc(360.0f), placementMode(kPlaceVertex), randomDirection(false), random(0),
      m_CachedMesh(nullptr), m_Vertices(kMemDynamicArray), m_Triangles(kMemDynamicArray), m_TotalArea(0.0f)
{
}

ShapeModule::~ShapeModule() = default;

void ShapeModule::EmitterStoreData(const Matrix4x4f& M, const Vector3f& scale, ParticleSystemParticles& particles,
                                   unsigned long i, Vector3f& p, Vector3f& d, Rand& r, bool randomDir)
{
    // Replaces d before it is normalised and used. The plain cone shapes pass false here because
    // Start has already varied their direction within the cone.
    if (randomDir)
        d = RandomUnitVector(r);
    d = NormalizeSafe(d);
    p = Vector3f(p.x * scale.x, p.y * scale.y, p.z * scale.z);
    const Vector3f t = M.GetPosition();
    // position[i] already holds the emitter's position from InitialModule, so the translation is
    // taken off again and just the rotated and scaled offset is added. Otherwise it would count
    // twice.
    p = M.MultiplyPoint3(p) - t;
    particles.position[i] += p;
    // The stored velocity contributes its length alone; its direction is replaced by d. The
    // emitter scale is applied to p but not to d.
    const float speed = Magnitude(particles.velocity[i]);
    particles.velocity[i] = M.MultiplyVector3(d * speed);
    if (particles.usesAxisOfRotation)
    {
        // The axis is perpendicular to z and the direction of travel. As d has unit length, the
        // test fails when d lies within about 5.7 degrees of the z line; then the offset p is
        // tried, and at last the y axis, so Normalize never gets a vector near zero.
        Vector3f a = Cross(Vector3f::zAxis, d);
        if ((double)SqrMagnitude(a) <= 0.01)
            a = Cross(Vector3f::zAxis, p);
        if ((double)SqrMagnitude(a) <= 0.01)
            a = Vector3f::yAxis;
        particles.axisOfRotation[i] = Normalize(a);
    }
}

void ShapeModule::GetPositionMesh(Vector3f& p, Vector3f& normal, ColorRGBA32& c,
                                  const ParticleSystemEmitterMeshVertex* vertices, int, const MeshTriangleData* triangles,
                                  int triangleCount, float totalArea, Rand& r, bool edge)
{
    // Picks a triangle with a chance proportional to its area. With areas 6, 3, 1 and target 7 the
    // sums run 6, 9, so index 1 is chosen. If rounding leaves target above the final sum, chosen
    // stays 0, the largest triangle. The table must not be empty, which Start checks.
    const float target = RangedRandom(r, 0.0f, totalArea);
    int chosen = 0;
    float sum = 0.0f;
    for (int k = 0; k < triangleCount; ++k)
    {
        sum += triangles[k].area;
        if (target <= sum)
        {
            chosen = k;
            break;
        }
    }
    const MeshTriangleData& tri = triangles[chosen];
    float b = r.GetFloat();
    float a = r.GetFloat();
    // Two even draws cover a parallelogram; the half outside the triangle is folded back in. With
    // a = 0.8 and b = 0.6 they become 0.2 and 0.4, leaving 0.4 for the third corner.
    if (a + b > 1.0f)
    {
        a = 1.0f - a;
        b = 1.0f - b;
    }
    const float c0 = (1.0f - b) - a;
    float w[3] = {b, a, c0};
    if (edge)
    {
        // Dropping one corner's weight moves the point onto the opposite edge, and sharing it out
        // keeps the sum at 1: weights 0.4, 0.2, 0.4 with e = 0 become 0, 0.4, 0.6. This takes one
        // draw more than triangle placement.
        const uint32_t e = r.Get() % 3;
        const float half = w[e] * 0.5f;
        w[e] = 0.0f;
        w[(e + 1) % 3] += half;
        w[(e + 2) % 3] += half;
    }
    const ParticleSystemEmitterMeshVertex& v0 = vertices[tri.indices[0]];
    const ParticleSystemEmitterMeshVertex& v1 = vertices[tri.indices[1]];
    const ParticleSystemEmitterMeshVertex& v2 = vertices[tri.indices[2]];
    p = v0.position * w[0] + v1.position * w[1] + v2.position * w[2];
    // The blended normal can be shorter than 1; EmitterStoreData normalises it.
    normal = v0.normal * w[0] + v1.normal * w[1] + v2.normal * w[2];
    auto mix = [&](uint8_t x, uint8_t y, uint8_t z) {
        return ColorChannel((float)x / 255.0f * w[0] + (float)y / 255.0f * w[1] + (float)z / 255.0f * w[2]);
    };
    c = ColorRGBA32(mix(v0.color.r, v1.color.r, v2.color.r), mix(v0.color.g, v1.color.g, v2.color.g),
                    mix(v0.color.b, v1.color.b, v2.color.b), mix(v0.color.a, v1.color.a, v2.color.a));
}

void ShapeModule::Start(const ParticleSystemReadOnlyState& ro, const ParticleSystemState& state,
                        ParticleSystemParticles& particles, const Matrix4x4f& M, unsigned long fromIndex, float)
{
    const unsigned long count = particles.array_size();
    const Vector3f& scale = state.emitterScale;
    // Degrees to radians: 90 / 360 taken twice is 0.5, times pi.
    const float theta = (angle / 360.0f + angle / 360.0f) * kPI;
    const float alpha = (arc / 360.0f + arc / 360.0f) * kPI;
    const float sinT = std::sin(theta), cosT = std::cos(theta);

    if (type == kShapeMesh)
    {
        // Without a usable mesh the particles keep the position and velocity they came with, and
        // no draws are used. The test also keeps the modulo below from dividing by zero.
        if (m_CachedMesh == nullptr || m_Vertices.empty() || m_Triangles.empty())
            return;
        for (unsigned long i = fromIndex; i < count; ++i)
        {
            Vector3f p, d;
            ColorRGBA32 c;
            if (placementMode == kPlaceVertex)
            {
                const ParticleSystemEmitterMeshVertex& v = m_Vertices[random.Get() % (uint32_t)m_Vertices.size()];
                p = v.position;
                d = v.normal;
                c = v.color;
            }
            else
                GetPositionMesh(p, d, c, m_Vertices.data(), (int)m_Vertices.size(), m_Triangles.data(),
                                (int)m_Triangles.size(), m_TotalArea, random, placementMode == kPlaceEdge);
            EmitterStoreData(M, scale, particles, i, p, d, random, randomDirection);
            // Multiplies the start colour by the mesh colour, so a white mesh leaves it unchanged.
            ColorRGBA32& pc = particles.color[i];
            pc = ColorRGBA32(Tint(pc.r, c.r), Tint(pc.g, c.g), Tint(pc.b, c.b), Tint(pc.a, c.a));
        }
        return;
    }

    for (unsigned long i = fromIndex; i < count; ++i)
    {
        Vector3f p(0.0f, 0.0f, 0.0f), d(0.0f, 0.0f, 0.0f);
        bool storeRandom = randomDirection;
        switch (type)
        {
        case kShapeSphere:
        case kShapeHemisphere:
        {
            const Vector3f u = RandomUnitVector(random);
            // The cube root makes points even by volume: half of them lie beyond 0.794 of the
            // radius. Hemispheres then mirror the lower half upwards, which keeps the spread even.
            p = u * radius * std::pow(random.GetFloat(), 0.33333334f);
            if (type == kShapeHemisphere)
                p.z = std::fabs(p.z);
            d = p;
            break;
        }
        case kShapeSphereShell:
        case kShapeHemisphereShell:
            p = RandomUnitVector(random) * radius;
            if (type == kShapeHemisphereShell)
                p.z = std::fabs(p.z);
            d = p;
            break;
        case kShapeCone:
        {
            const Vector2f e0 = RandomDiscPoint(random);
            p = Vector3f(radius * e0.x, radius * e0.y, 0.0f);
            // Without randomDirection the base point also sets the tilt: the centre goes straight
            // along z and the rim leans by the full angle. At 30 degrees, e = (1, 0) gives (0.5,
            // 0, 0.866). With randomDirection a new disc point sets the tilt, so the particle
            // still stays within the cone.
            const Vector2f e = randomDirection ? RandomDiscPoint(random) : e0;
            d = Vector3f(sinT * e.x, sinT * e.y, cosT);
            storeRandom = false;
            break;
        }
        case kShapeConeShell:
        {
            const Vector2f c = RimPoint(random);
            p = Vector3f(radius * c.x, radius * c.y, 0.0f);
            const Vector2f e = randomDirection ? RandomDiscPoint(random) : c;
            d = Vector3f(sinT * e.x, sinT * e.y, cosT);
            // Stops EmitterStoreData from replacing the direction with one outside the cone.
            storeRandom = false;
            break;
        }
        case kShapeBox:
            p.x = RangedRandom(random, -boxX * 0.5f, boxX * 0.5f);
            p.y = RangedRandom(random, -boxY * 0.5f, boxY * 0.5f);
            p.z = RangedRandom(random, -boxZ * 0.5f, boxZ * 0.5f);
            d = Vector3f::zAxis;
            break;
        case kShapeConeVolume:
        case kShapeConeVolumeShell:
        {
            const Vector2f c = type == kShapeConeVolume ? RandomDiscPoint(random) : RimPoint(random);
            // The base point fixes the line through the volume and the particle starts somewhere
            // along it. randomDirection replaces d later, after p has been set, so the position
            // still lies in the cone.
            d = Vector3f(sinT * c.x, sinT * c.y, cosT);
            const float distance = length * random.GetFloat();
            p = Vector3f(radius * c.x, radius * c.y, 0.0f) + NormalizeSafe(d) * distance;
            break;
        }
        case kShapeCircle:
        {
            const float a = RangedRandom(random, 0.0f, alpha);
            // The radius is drawn evenly, without the square root of RandomDiscPoint, so particles
            // are denser towards the centre.
            const float r = RangedRandom(random, 0.0f, radius);
            p = Vector3f(r * std::cos(a), r * std::sin(a), 0.0f);
            d = p;
            break;
        }
        case kShapeCircleEdge:
        {
            const float a = RangedRandom(random, 0.0f, alpha);
            p = Vector3f(radius * std::cos(a), radius * std::sin(a), 0.0f);
            d = p;
            break;
        }
        case kShapeEdge:
            p = Vector3f(RangedRandom(random, -radius, radius), 0.0f, 0.0f);
            d = Vector3f::yAxis;
            break;
        default:
            return;
        }
        EmitterStoreData(M, scale, particles, i, p, d, random, storeRandom);
    }
}

void ShapeModule::CheckConsistency()
{
    type = type < 0 ? 0 : (type > kShapeEdge ? kShapeEdge : type);
    placementMode = placementMode < kPlaceVertex ? kPlaceVertex
                                                 : (placementMode > kPlaceTriangle ? kPlaceTriangle : placementMode);
    angle = angle < 0.0f ? 0.0f : (angle > 90.0f ? 90.0f : angle);
    radius = radius < 0.01f ? 0.01f : radius;
    // Written as a test for greater than zero, so NaN becomes 0 too.
    length = length > 0.0f ? length : 0.0f;
    boxX = boxX > 0.0f ? boxX : 0.0f;
    boxY = boxY > 0.0f ? boxY : 0.0f;
    boxZ = boxZ > 0.0f ? boxZ : 0.0f;
    arc = arc < 0.0f ? 0.0f : (arc > 360.0f ? 360.0f : arc);
}

void ShapeModule::ClearMeshTables()
{
    m_Triangles.clear();
    m_Vertices.clear();
    m_TotalArea = 0.0f;
}

// The table needs room for triangleCount entries, and the indices must lie within positions;
// nothing is checked here, so DidModifyMeshData filters them first.
float ShapeModule::BuildMeshAreaTable(MeshTriangleData* table, const uint16_t* indices, int triangleCount,
                                      const Vector3f* positions)
{
    float total = 0.0f;
    for (int k = 0; k < triangleCount; ++k)
    {
        MeshTriangleData& t = table[k];
        t.indices[0] = indices[k * 3];
        t.indices[1] = indices[k * 3 + 1];
        t.indices[2] = indices[k * 3 + 2];
        t.area = TriangleArea3D(positions[t.indices[0]], positions[t.indices[1]], positions[t.indices[2]]);
        total += t.area;
    }
    return total;
}

void ShapeModule::DidModifyMeshData()
{
    if (m_CachedMesh == nullptr || m_CachedMesh->GetSubMeshCount() == 0)
    {
        ClearMeshTables();
        return;
    }
    const Mesh& mesh = *m_CachedMesh;
    const SubMesh& sub = mesh.GetSubMesh(0);
    const uint16_t* indices = mesh.GetSubMeshBuffer16(0);
    dynamic_array<uint16_t> strip(kMemTempAlloc);
    int triangleCount = 0;
    if (sub.topology == kPrimitiveTriangles)
        triangleCount = (int)(sub.indexCount / 3);
    else if (sub.topology == kPrimitiveTriangleStrip)
    {
        // A strip shares vertices between neighbouring triangles, so it is expanded into a plain
        // list with three indices a triangle, the layout the code below reads.
        triangleCount = CountTrianglesInStrip(indices, (int)sub.indexCount);
        Destripify(indices, (int)sub.indexCount, strip);
        indices = strip.data();
    }
    else
    {
        // Other topologies have no triangles to emit from. Dropping the pointer makes Start and
        // the bounds treat the shape as having no mesh.
        m_CachedMesh = nullptr;
        ClearMeshTables();
        return;
    }
    // With no index data the loop below must not run.
    if (indices == nullptr)
        triangleCount = 0;

    const uint32_t vertexCount = mesh.GetVertexCount();
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    positions.resize_uninitialized(vertexCount);
    mesh.ExtractVertexArray(positions.data());

    // Triangles whose indices lie outside the vertices are left out.
    dynamic_array<uint16_t> valid(kMemTempAlloc);
    valid.reserve((size_t)triangleCount * 3);
    for (int k = 0; k < triangleCount * 3; k += 3)
        if (indices[k] < vertexCount && indices[k + 1] < vertexCount && indices[k + 2] < vertexCount)
            for (int j = 0; j < 3; ++j)
                valid.push_back(indices[k + j]);
    triangleCount = (int)(valid.size() / 3);

    m_Triangles.resize_uninitialized((size_t)triangleCount);
    m_TotalArea = BuildMeshAreaTable(m_Triangles.data(), valid.data(), triangleCount, positions.data());
    // Largest first, so the walk in GetPositionMesh tends to end after a few steps.
    std::sort(m_Triangles.begin(), m_Triangles.end(),
              [](const MeshTriangleData& l, const MeshTriangleData& r) { return l.area > r.area; });

    m_Vertices.resize_uninitialized(vertexCount);
    StrideIterator<Vector3f> normals = mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
    dynamic_array<ColorRGBA32> colors(kMemTempAlloc);
    const bool hasColors = mesh.IsAvailable(kShaderChannelColor);
    if (hasColors)
    {
        colors.resize_uninitialized(vertexCount);
        mesh.ExtractColorArray(colors.data());
    }
    for (uint32_t v = 0; v < vertexCount; ++v)
    {
        ParticleSystemEmitterMeshVertex& out = m_Vertices[v];
        out.position = positions[v];
        // Without normals the direction is zero, so these particles get no velocity unless
        // randomDirection is set.
        out.normal = normals.GetPointer() != nullptr ? *(normals + v) : Vector3f(0.0f, 0.0f, 0.0f);
        out.color = hasColors ? colors[v] : ColorRGBA32(255, 255, 255, 255);
    }
}

void ShapeModule::DidDeleteMesh(ParticleSystem*)
{
    // The tables keep their old contents, but Start tests the pointer before using them.
    m_CachedMesh = nullptr;
}

void ShapeModule::MainThreadCleanup()
{
    if (m_MeshNode)
        m_MeshNode->Clear();
}

void ShapeModule::AwakeFromLoad(ParticleSystem* system, const ParticleSystemReadOnlyState& ro)
{
    // The node belongs to one system, so it is replaced when the module now serves another. A node
    // that is kept is cleared before it is added to the mesh below, which ends its earlier
    // registration.
    if (m_MeshNode && m_MeshNode->GetTarget() != (Object*)system)
        m_MeshNode.reset();
    if (m_MeshNode)
        m_MeshNode->Clear();
    else
        m_MeshNode.reset(new UserListNode(system));
    m_CachedMesh = m_Mesh;
    if (m_CachedMesh != nullptr)
        m_CachedMesh->AddObjectUser(*m_MeshNode);
    // Must follow the assignment of m_CachedMesh, which it reads and may reset to null.
    DidModifyMeshData();
    ResetSeed(ro);
}

void ShapeModule::ResetSeed(const ParticleSystemReadOnlyState& ro)
{
    random.SetSeed(ro.randomSeed != 0 ? ro.randomSeed : GetGlobalRandomSeed());
}

// Combines a box of start points (pMin, pMax) with a box of directions (dMin, dMax), stretched by
// the two travel distances. For an edge of radius 1, scale 1 and distances (0, 5), y runs from
// -0.1 to 5.1 while x stays at -1..1.
void ShapeModule::CalculateProceduralBounds(MinMaxAABB& box, const Vector3f& scale, Vector2f distances) const
{
    const float theta = (angle / 360.0f + angle / 360.0f) * kPI;
    const float sinT = std::sin(theta);
    Vector3f pMin(0.0f, 0.0f, 0.0f), pMax(0.0f, 0.0f, 0.0f);
    Vector3f dMin(-1.0f, -1.0f, -1.0f), dMax(1.0f, 1.0f, 1.0f);
    switch (type)
    {
    case kShapeSphere:
    case kShapeSphereShell:
        pMin = Vector3f(-radius, -radius, -radius);
        pMax = Vector3f(radius, radius, radius);
        break;
    case kShapeHemisphere:
    case kShapeHemisphereShell:
        pMin = Vector3f(-radius, -radius, 0.0f);
        pMax = Vector3f(radius, radius, radius);
        dMin = Vector3f(-1.0f, -1.0f, 0.0f);
        break;
    case kShapeCone:
    case kShapeConeShell:
        pMin = Vector3f(-radius, -radius, 0.0f);
        pMax = Vector3f(radius, radius, 0.0f);
        break;
    case kShapeBox:
        pMax = Vector3f(boxX * 0.5f, boxY * 0.5f, boxZ * 0.5f);
        pMin = -pMax;
        dMin = Vector3f(0.0f, 0.0f, 0.0f);
        dMax = Vector3f(0.0f, 0.0f, 1.0f);
        break;
    case kShapeMesh:
        if (m_CachedMesh != nullptr && m_CachedMesh->GetSubMeshCount() > 0)
        {
            // Start points lie within the first submesh's box. The direction box stays at its full
            // -1..1 default, since normals may point anywhere.
            const AABB& b = m_CachedMesh->GetSubMesh(0).localAABB;
            pMin = b.m_Center - b.m_Extent;
            pMax = b.m_Center + b.m_Extent;
        }
        break;
    case kShapeConeVolume:
    case kShapeConeVolumeShell:
    {
        // The widest reach is a rim particle pushed the full length outwards: radius 1, length 5
        // and 30 degrees give 3.5 sideways and 4.33 along z.
        const float xy = radius + length * sinT;
        pMin = Vector3f(-xy, -xy, 0.0f);
        pMax = Vector3f(xy, xy, length * std::cos(theta));
        break;
    }
    case kShapeCircle:
    case kShapeCircleEdge:
        // Flat shapes get a small thickness so that their box isn't empty along z.
        pMin = Vector3f(-radius, -radius, -0.1f);
        pMax = Vector3f(radius, radius, 0.1f);
        break;
    case kShapeEdge:
        pMin = Vector3f(-radius, -0.1f, -0.1f);
        pMax = Vector3f(radius, 0.1f, 0.1f);
        dMin = Vector3f(0.0f, 0.0f, 0.0f);
        dMax = Vector3f(0.0f, 1.0f, 0.0f);
        break;
    default:
        break;
    }
    const bool cone = type == kShapeCone || type == kShapeConeShell || type == kShapeConeVolume ||
                      type == kShapeConeVolumeShell;
    if (cone)
    {
        dMin = Vector3f(-sinT, -sinT, 0.0f);
        dMax = Vector3f(sinT, sinT, 1.0f);
    }
    // Plain cones are left out because their random direction stays within the cone. For the other
    // shapes a particle may go any way, so the sign of a distance no longer matters.
    if (randomDirection && type != kShapeCone && type != kShapeConeShell)
    {
        dMin = Vector3f(-1.0f, -1.0f, -1.0f);
        dMax = Vector3f(1.0f, 1.0f, 1.0f);
        distances = Vector2f(std::fabs(distances.x), std::fabs(distances.y));
    }
    // Scales start points but not directions, matching EmitterStoreData.
    pMin = Vector3f(pMin.x * scale.x, pMin.y * scale.y, pMin.z * scale.z);
    pMax = Vector3f(pMax.x * scale.x, pMax.y * scale.y, pMax.z * scale.z);
    const float s0 = distances.x, s1 = distances.y;
    for (int k = 0; k < 3; ++k)
    {
        box.m_Min[k] = std::min(std::min(s0 * dMin[k], s0 * dMax[k]), std::min(pMin[k] + s1 * dMin[k], pMin[k]));
        box.m_Max[k] = std::max(std::max(pMax[k] + s1 * dMax[k], pMax[k]), std::max(s0 * dMin[k], s0 * dMax[k]));
    }
}
