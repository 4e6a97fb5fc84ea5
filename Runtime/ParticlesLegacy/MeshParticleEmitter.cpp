/*
 * Gives newly emitted particles a spawn point on a mesh, a velocity, a lifetime and their look.
 * SetupParticles receives the new range from the base emitter, has TakeMesh read and check the
 * mesh, then picks a mode: a fallback at the emitter, vertices in turn, points on triangles, or
 * random vertices. The vertex and triangle helpers settle the lifetime and the local point, and
 * SetupParticleAt does the rest for these modes alike. They share one generator, so the number and
 * order of draws decide what later particles get.
 */
#include "Runtime/ParticlesLegacy/MeshParticleEmitter.h"

#include <cmath>

#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/GlobalCallbacks.h"

// Shared by the mesh emitters, so the draws made for one emitter shift the sequence the next one
// gets.
Rand gMeshEmitterRand(4);

void ResetRandSeedForMeshParticleEmitter()
{
    gMeshEmitterRand.SetSeed(4);
}

namespace legacymeshemitter
{
// Redraws of a strip triangle before the first proper triangle from the start is taken; far beyond any real strip.
const int kMaxStripRedraws = 1000;

// What the emitter reads of its mesh; only filled for a usable mesh.
struct MeshSource
{
    StrideIterator<Vector3f> vertices;
    StrideIterator<Vector3f> normals;
    const uint16_t* indices = nullptr;
    uint32_t indexCount = 0;
    uint32_t vertexCount = 0;
    GfxPrimitiveType topology = kPrimitiveTriangles;
};

// Needs k of at least 2, since triangle k of a strip uses the indices k - 2, k - 1 and k. In the
// strip 0 1 2 2 3, k = 2 is proper, while k = 3 (1 2 2) and k = 4 (2 2 3) repeat a vertex and have
// no area.
bool IsDegenerateStripTriangle(const uint16_t* indices, uint32_t k)
{
    const uint16_t a = indices[k - 2], b = indices[k - 1], c = indices[k];
    return a == b || b == c || a == c;
}

// Every index names an existing vertex and a strip has at least one proper triangle.
bool CheckIndices(const MeshSource& source)
{
    // The setup code later reads vertices by these indices with no range test of its own, so one
    // index out of range rejects the whole mesh.
    for (uint32_t i = 0; i < source.indexCount; ++i)
        if (source.indices[i] >= source.vertexCount)
            return false;
    if (source.topology == kPrimitiveTriangleStrip)
    {
        // One proper triangle is enough, so the search stops at the first. SetupParticleStrip
        // relies on it to end on three different indices.
        for (uint32_t k = 2; k < source.indexCount; ++k)
            if (!IsDegenerateStripTriangle(source.indices, k))
                return true;
        return false;
    }
    return true;
}

// The readable parts of a mesh whose first sub-mesh has at least 3 indices and positions of three floats.
bool ReadMesh(const Mesh* mesh, MeshSource& source)
{
    if (mesh == nullptr || mesh->GetSubMeshCount() == 0 || mesh->GetVertexData().GetDataPtr() == nullptr)
        return false;
    const SubMesh& subMesh = mesh->GetSubMesh(0);
    if (subMesh.indexCount < 3)
        return false;
    source.vertices = mesh->GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    if (source.vertices.GetPointer() == nullptr)
        return false;
    // A null pointer here does not reject the mesh: SetupParticle and SetupTriangle then pass on a
    // zero normal, and the particle gets no speed from it.
    source.normals = mesh->GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
    source.indices = mesh->GetSubMeshBuffer16(0);
    source.indexCount = subMesh.indexCount;
    source.vertexCount = mesh->GetVertexCount();
    source.topology = subMesh.topology;
    return source.indices != nullptr;
}
}

// The source is refilled on each call, so no mesh pointer is held from one emission to the next;
// just the verdict on the indices is cached. A mesh that ReadMesh refuses leaves the cached ID,
// stamp and verdict as they were.
bool MeshParticleEmitter::TakeMesh(legacymeshemitter::MeshSource& source)
{
    const Mesh* mesh = m_Mesh;
    if (!legacymeshemitter::ReadMesh(mesh, source))
        return false;
    // The index walk is made again only for another mesh or after an edit of this one.
    if (mesh->GetInstanceID() != m_CheckedMeshID || mesh->GetChangeStamp() != m_CheckedMeshStamp)
    {
        // The ID and stamp are stored for a failed check too, so a bad mesh is not walked again at
        // each emission.
        m_CheckedMeshID = mesh->GetInstanceID();
        m_CheckedMeshStamp = mesh->GetChangeStamp();
        m_CheckedMeshUsable = legacymeshemitter::CheckIndices(source);
        ++m_MeshChecks;
    }
    return m_CheckedMeshUsable;
}

IMPLEMENT_CLASS_WITH_CALLBACKS(MeshParticleEmitter, &MeshParticleEmitter::InitializeClass, nullptr,
                               &MeshParticleEmitter::CleanupClass)
IMPLEMENT_OBJECT_SERIALIZE(MeshParticleEmitter)

MeshParticleEmitter::MeshParticleEmitter(MemLabelId label, ObjectCreationMode mode) : ParticleEmitter(label, mode)
{
}

MeshParticleEmitter::~MeshParticleEmitter()
{
}

void MeshParticleEmitter::InitializeClass()
{
    // Paired with the Unregister in CleanupClass, which must name the same function.
    GlobalCallbacks::Get().didLoadLevel.Register(&ResetRandSeedForMeshParticleEmitter);
}

void MeshParticleEmitter::CleanupClass()
{
    GlobalCallbacks::Get().didLoadLevel.Unregister(&ResetRandSeedForMeshParticleEmitter);
}

// m_Mesh and m_VertexIndex are not set here, so a systematic walk goes on from the vertex it had
// reached.
void MeshParticleEmitter::Reset()
{
    Super::Reset();
    m_InterpolateTriangles = false;
    m_Systematic = false;
    m_MinNormalVelocity = 0.0f;
    m_MaxNormalVelocity = 0.0f;
}

// Fills particles from firstIndex to the end and leaves the older ones before it alone. An
// unusable mesh is handled first, then m_Systematic, which wins when m_InterpolateTriangles is set
// as well; with neither flag, vertices are drawn at random.
void MeshParticleEmitter::SetupParticles(ParticleArray& particles, const Vector3f& velocityOffset,
                                         const Matrix3x3f& rotation, int firstIndex)
{
    Korva::GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponentTransform() : nullptr;
    Matrix4x4f scaleDelta;
    scaleDelta.SetIdentity();
    if (transform != nullptr)
        transform->CalculateTransformMatrixScaleDelta(scaleDelta);
    // Normals need the inverse transpose of rotation times scale to stay perpendicular to a
    // surface that is scaled unevenly. With no rotation and a scale of 2 along x, a normal along
    // (1, 1, 0) turns to (0.5, 1, 0), where the plain matrix would tilt it the wrong way to (2, 1,
    // 0).
    Matrix3x3f normalMatrix = rotation;
    normalMatrix *= Matrix3x3f(scaleDelta);
    normalMatrix.InvertTranspose();
    TimeManager* time = GetTimeManagerPtr();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;

    legacymeshemitter::MeshSource source;
    const bool usable = TakeMesh(source);
    const size_t end = particles.size();
    if (!usable)
    {
        // At the emitter, with no normal speed.
        Vector3f origin(0.0f, 0.0f, 0.0f);
        // A stride of 0 over one local point stands in for the vertex channel, so the fallback can
        // share SetupParticle; the null normals switch the normal speed off.
        const StrideIterator<Vector3f> one(&origin, 0);
        for (size_t i = (size_t)firstIndex; i < end; ++i)
        {
            SetupParticle(0, particles[i], velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime, one,
                          StrideIterator<Vector3f>(nullptr, 0));
            m_PrivateInfo.aabb.Encapsulate(particles[i].position);
        }
        return;
    }
    if (m_Systematic)
    {
        if (source.vertexCount == 0)
            return;
        // The index outlives the call, so a switch to a smaller mesh can leave it out of range;
        // the walk then restarts at vertex 0.
        if ((uint32_t)m_VertexIndex >= source.vertexCount || m_VertexIndex < 0)
            m_VertexIndex = 0;
        for (size_t i = (size_t)firstIndex; i < end; ++i)
        {
            SetupParticle(m_VertexIndex, particles[i], velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime,
                          source.vertices, source.normals);
            m_PrivateInfo.aabb.Encapsulate(particles[i].position);
            // Wraps after the last vertex: with 4 vertices the order is 0, 1, 2, 3, 0. The next
            // emission carries on from here.
            if ((uint32_t)++m_VertexIndex >= source.vertexCount)
                m_VertexIndex = 0;
        }
        return;
    }
    if (m_InterpolateTriangles)
    {
        // Other topologies give no triangles to pick from, so the new particles keep the zeros
        // that ParticleEmitter::Emit filled them with.
        if (source.topology != kPrimitiveTriangleStrip && source.topology != kPrimitiveTriangles)
            return;
        for (size_t i = (size_t)firstIndex; i < end; ++i)
        {
            if (source.topology == kPrimitiveTriangleStrip)
                SetupParticleStrip(particles[i], velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime,
                                   source.vertices, source.normals, source.indices, (int)source.indexCount);
            else
                SetupParticleTri(particles[i], velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime,
                                 source.vertices, source.normals, source.indices, (int)(source.indexCount / 3));
            m_PrivateInfo.aabb.Encapsulate(particles[i].position);
        }
        return;
    }
    // Also guards the remainder below, which is undefined for a count of 0.
    if (source.vertexCount == 0)
        return;
    for (size_t i = (size_t)firstIndex; i < end; ++i)
    {
        // The vertex is drawn before SetupParticle draws the lifetime, whereas the triangle modes
        // draw the lifetime first.
        const int vertex = (int)(gMeshEmitterRand.Get() % source.vertexCount);
        SetupParticle(vertex, particles[i], velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime,
                      source.vertices, source.normals);
        m_PrivateInfo.aabb.Encapsulate(particles[i].position);
    }
}

void MeshParticleEmitter::SetupParticle(int vertexIndex, Particle& p, const Vector3f& velocityOffset,
                                        const Matrix4x4f& scaleDelta, const Matrix3x3f& rotation,
                                        const Matrix3x3f& normalMatrix, float deltaTime,
                                        StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals)
{
    InitParticleEnergy(gMeshEmitterRand, p, deltaTime);
    // The normals may be read only behind this test, as a mesh can come without them.
    const bool hasNormal = normals.GetPointer() != nullptr;
    SetupParticleAt(vertices[(size_t)vertexIndex], hasNormal ? normals[(size_t)vertexIndex] : Vector3f::zero,
                    hasNormal, p, velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime);
}

void MeshParticleEmitter::SetupParticleTri(Particle& p, const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                                           const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix,
                                           float deltaTime, StrideIterator<Vector3f> vertices,
                                           StrideIterator<Vector3f> normals, const uint16_t* indices,
                                           int triangleCount)
{
    InitParticleEnergy(gMeshEmitterRand, p, deltaTime);
    // Triangles are equally likely whatever their area, so finely divided parts of a mesh receive
    // more particles. With 10 indices the caller passes 3 triangles, t is 0 to 2, and the highest
    // index read is number 8.
    const uint32_t t = triangleCount > 0 ? gMeshEmitterRand.Get() % (uint32_t)triangleCount : 0;
    SetupTriangle(indices[3 * t], indices[3 * t + 1], indices[3 * t + 2], p, velocityOffset, scaleDelta, rotation,
                  normalMatrix, deltaTime, vertices, normals);
}

// Picks a strip triangle at random and avoids the degenerate ones. After a bad pick it draws
// again, and if that pick is bad too it walks forward to the next proper triangle; with none ahead
// it draws once more.
void MeshParticleEmitter::SetupParticleStrip(Particle& p, const Vector3f& velocityOffset,
                                             const Matrix4x4f& scaleDelta, const Matrix3x3f& rotation,
                                             const Matrix3x3f& normalMatrix, float deltaTime,
                                             StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals,
                                             const uint16_t* indices, int indexCount)
{
    using legacymeshemitter::IsDegenerateStripTriangle;
    InitParticleEnergy(gMeshEmitterRand, p, deltaTime);
    if (indexCount < 3)
        return;
    const uint32_t count = (uint32_t)indexCount;
    // Gives the position of a triangle's last index, from 2 to count - 1: with 6 indices the
    // remainder is 0 to 3 and k is 2 to 5. The test for fewer than 3 indices above keeps the
    // divisor from being 0.
    auto pick = [&] { return 2 + gMeshEmitterRand.Get() % (count - 2); };
    uint32_t k = pick();
    int redraws = 0;
    while (IsDegenerateStripTriangle(indices, k))
    {
        if (++redraws > legacymeshemitter::kMaxStripRedraws)
        {
            // Ends the random search with a scan from the front. CheckIndices has made sure that a
            // proper triangle exists, so the scan stops on one.
            k = 2;
            while (k + 1 < count && IsDegenerateStripTriangle(indices, k))
                ++k;
            break;
        }
        k = pick();
        if (!IsDegenerateStripTriangle(indices, k))
            break;
        for (uint32_t j = k + 1; j < count; ++j)
        {
            if (!IsDegenerateStripTriangle(indices, j))
            {
                k = j;
                break;
            }
        }
    }
    SetupTriangle(indices[k - 2], indices[k - 1], indices[k], p, velocityOffset, scaleDelta, rotation, normalMatrix,
                  deltaTime, vertices, normals);
}

void MeshParticleEmitter::SetupTriangle(uint16_t i0, uint16_t i1, uint16_t i2, Particle& p,
                                        const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                                        const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix, float deltaTime,
                                        StrideIterator<Vector3f> vertices, StrideIterator<Vector3f> normals)
{
    // Two draws make the weights of the three corners. The folding keeps the points evenly spread
    // over the triangle without drawing again.
    float a = LegacyParticleRandom01(gMeshEmitterRand);
    float b = LegacyParticleRandom01(gMeshEmitterRand);
    // Folded back into the triangle.
    if (a + b > 1.0f)
    {
        // For example 0.8 and 0.6 become 0.2 and 0.4, which leaves 0.4 for c; unfolded, c would be
        // -0.4 and the point outside the triangle.
        a = 1.0f - a;
        b = 1.0f - b;
    }
    const float c = 1.0f - a - b;
    const Vector3f point = vertices[i0] * a + vertices[i1] * b + vertices[i2] * c;
    const bool hasNormal = normals.GetPointer() != nullptr;
    // The blend of unit normals is usually shorter than 1; SetupParticleAt brings it back to unit
    // length.
    const Vector3f normal = hasNormal ? normals[i0] * a + normals[i1] * b + normals[i2] * c : Vector3f::zero;
    SetupParticleAt(point, normal, hasNormal, p, velocityOffset, scaleDelta, rotation, normalMatrix, deltaTime);
}

// Each draw has a statement of its own, because C++ does not fix the order in which function
// arguments are evaluated. Moving a draw changes the particles that a given seed produces.
void MeshParticleEmitter::SetupParticleAt(const Vector3f& point, const Vector3f& normal, bool hasNormal, Particle& p,
                                          const Vector3f& velocityOffset, const Matrix4x4f& scaleDelta,
                                          const Matrix3x3f& rotation, const Matrix3x3f& normalMatrix, float deltaTime)
{
    Rand& rand = gMeshEmitterRand;
    const float twoPi = 2.0f * kLegacyParticlePi;
    const Vector3f v = scaleDelta.MultiplyPoint3(point);
    Vector3f n(0.0f, 0.0f, 0.0f);
    if (hasNormal)
    {
        n = normalMatrix.MultiplyVector3(normal);
        // A zero normal stays zero instead of being divided by its length, which would turn the
        // velocity into NaN.
        const float lengthSquared = SqrMagnitude(n);
        if (lengthSquared != 0.0f)
            n = n / std::sqrt(lengthSquared);
    }

    p.position = m_PrevEmitterPos;
    // Spreads the batch over the frame: a random part of the step's travel at velocityOffset, then
    // a random point on the emitter's path since the last step. Without this, fast emitters would
    // leave clumps, one per frame.
    const float spawnTime = LegacyParticleRangedRandom(rand, 0.0f, deltaTime);
    p.position += velocityOffset * spawnTime;
    const float sweep = LegacyParticleRandom01(rand);
    p.position += (m_EmitterPos - m_PrevEmitterPos) * sweep;
    p.position += rotation.MultiplyVector3(v);

    const float normalSpeed = LegacyParticleRangedRandom(rand, m_MinNormalVelocity, m_MaxNormalVelocity);
    // n needs no further rotation, as normalMatrix already contains it; the point v carries just
    // the scale and is rotated above.
    p.velocity = velocityOffset + n * normalSpeed;

    const float rz = LegacyParticleRangedRandom(rand, -1.0f, 1.0f);
    const float rtheta = LegacyParticleRangedRandom(rand, 0.0f, twoPi);
    // The cube root spreads the random velocities evenly through the ball's volume instead of
    // crowding them at its centre. A draw of 0.125 gives radius 0.5, and half the radius does hold
    // an eighth of the volume.
    const float rk = std::pow(LegacyParticleRandom01(rand), 1.0f / 3.0f);
    const float rs = std::sqrt(1.0f - rz * rz);
    // m_RndVelocity stretches the ball into an ellipsoid along the emitter's own axes, which are
    // then rotated.
    p.velocity += rotation.MultiplyVector3(rk * Vector3f(m_RndVelocity.x * rs * std::cos(rtheta),
                                                         m_RndVelocity.y * rs * std::sin(rtheta),
                                                         m_RndVelocity.z * rz));

    // Nothing is drawn when m_RndRotation is off, so the flag also shifts the draws that follow.
    p.rotation = m_RndRotation ? LegacyParticleRangedRandom(rand, 0.0f, twoPi) : 0.0f;
    const float angular =
        m_AngularVelocity + LegacyParticleRangedRandom(rand, -m_RndAngularVelocity, m_RndAngularVelocity);
    // Turns degrees into radians: 180 / 360 * 2 is 1, times kLegacyParticlePi.
    p.angularVelocity = angular / 360.0f * 2.0f * kLegacyParticlePi;
    p.color = ColorRGBA32(255, 255, 255, 255);
    p.size = LegacyParticleRangedRandom(rand, m_MinSize, m_MaxSize);
}
