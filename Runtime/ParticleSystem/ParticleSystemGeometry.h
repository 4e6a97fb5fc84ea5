#pragma once

// Turns prepared particles into vertices: four view-space corners per particle for the quad modes, or a
// transformed copy of one of up to four meshes per particle.
#include <cstddef>
#include <cstdint>

#include "Runtime/Graphics/Mesh/MeshVertexFormat.h"
#include "Runtime/Graphics/Mesh/VertexData.h"
#include "Runtime/Math/Color.h"
#include "Runtime/Math/Matrix4x4.h"
#include "Runtime/Math/Vector2.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Math/Vector4.h"

class ChannelAssigns;
class Mesh;
class ParticleSystemParticles;
class ParticleSystemRenderer;
struct ParticleSystemParticlesTempData;

enum ParticleSystemRenderMode
{
    kPSRMBillboard = 0,
    kPSRMStretch3D = 1,
    kPSRMBillboardFixedHorizontal = 2,
    kPSRMBillboardFixedVertical = 3,
    kPSRMMesh = 4
};

// First drawn is behind.
enum ParticleSystemSortMode
{
    kPSSMNone = 0,
    kPSSMByDistance = 1,
    kPSSMOldestInFront = 2,
    kPSSMYoungestInFront = 3
};

enum
{
    kMaxParticleMeshes = 4,
    // Quads per chunk of the dynamic vertex buffer: 4 × 5333 = 21332 vertices.
    kMaxParticlesPerChunk = 5333,
    // The particle vertex: position, normal, colour, first texture coordinate, tangent.
    kParticleVertexChannelMask = 0x8F,
    // A mesh chunk's vertices are addressed by 16-bit indices.
    kMaxParticleMeshChunkVertices = 65536,
    kMaxParticleMeshChunkIndices = 32000
};

struct ParticleSystemVertex
{
    Vector3f vert;   // view space
    Vector3f normal; // world space
    ColorRGBA32 color;
    Vector2f uv;
    Vector4f tangent; // x, y: coordinate in the next sheet frame; z: blend towards it; w: 0
};
static_assert(sizeof(ParticleSystemVertex) == 52, "one vertex of the particle vertex format");

// The renderer's settings the geometry reads, in the renderer's field order.
struct ParticleSystemRendererData
{
    int m_RenderMode;
    int m_SortMode;
    float m_MaxParticleSize; // fraction of the view's width
    float m_CameraVelocityScale;
    float m_VelocityScale;
    float m_LengthScale;
    float m_SortingFudge;
    float m_NormalDirection; // 1: flat normals towards the camera; 0: bent along the corners
};

// Filled once per frame by the renderer.
struct ParticleSystemGeomConstInputData
{
    Matrix4x4f viewMatrix;
    Vector3f cameraVelocity; // view space
    const ParticleSystemRenderer* renderer = nullptr;
    const uint16_t* meshIndexBuffer[kMaxParticleMeshes] = {};
    int meshIndexCount[kMaxParticleMeshes] = {};
    int numTilesX = 1;
    int numTilesY = 1;
    float maxPlaneScale = 0.0f;
    float maxOrthoSize = 0.0f;
    float numTilesTotal = 1.0f;
    float invNumTilesX = 1.0f;
    float invNumTilesY = 1.0f;
    Vector3f xSpan; // view space, fixed modes
    Vector3f ySpan;
    bool usesSheetIndex = false;
    float bentNormalFactor = 0.0f;
    Vector3f bentNormalVector; // world space
};

// The spans of the fixed modes and the normal-bending terms for the mode, from the view matrix in the input and
// its inverse.
void SetupParticleGeomSpansAndNormals(ParticleSystemGeomConstInputData& input, int renderMode,
                                      float normalDirection, const Matrix4x4f& viewToWorld);
// Tile counts (below 1 taken as 1) with their product and reciprocals.
void SetupParticleGeomTiles(ParticleSystemGeomConstInputData& input, int tilesX, int tilesY);

// Writes 4 vertices per particle of [first, end) for one quad mode (0 to 3).
template<int renderMode>
void GenerateParticleGeometry(ParticleSystemVertex* out, const ParticleSystemGeomConstInputData& input,
                              const ParticleSystemRendererData& data, const ParticleSystemParticles& particles,
                              const ParticleSystemParticlesTempData& temp, size_t first, size_t end,
                              const Matrix4x4f& worldView, const Matrix4x4f& viewToWorld);

// The quad geometry of count particles from first; nothing for the mesh mode.
void DrawParticlesInternal(const ParticleSystemGeomConstInputData& input, const ParticleSystemRendererData& data,
                           const Matrix4x4f& worldView, const Matrix4x4f& viewToWorld,
                           const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& temp,
                           ParticleSystemVertex* out, size_t first, size_t count, int renderMode);

// One usable mesh of the mesh mode. Missing normals and tangents read as zeros and missing colours as opaque
// white (stride 0 over a constant).
struct ParticleMeshData
{
    uint32_t vertexCount = 0;
    uint32_t indexCount = 0;
    const uint16_t* indexBuffer = nullptr;
    StrideIterator<Vector3f> positions;
    StrideIterator<Vector3f> normals;
    StrideIterator<ColorRGBA32> colors;
    StrideIterator<Vector4f> tangents;
    StrideIterator<float> uvs[4];
    int uvDimensions[4] = {};
};

// False when the mesh has no vertex positions in memory.
bool FillParticleMeshData(ParticleMeshData& out, const Mesh& mesh, const uint16_t* indices, uint32_t indexCount);

// Bits of the normal-and-tangent selection of TransformParticleMesh.
enum
{
    kParticleMeshNormals = 1,
    kParticleMeshTangents = 2
};

// One particle's mesh vertices in the layout (position, [normal], colour, texture coordinates, [tangent]);
// advances out.
template<bool normals, bool tangents>
void TransformParticleMesh(const ParticleMeshData& mesh, ColorRGBA32 color, const VertexChannelsLayout& layout,
                           int uvChannelCount, const Matrix4x4f& scaled, const Matrix4x4f& rotation, uint8_t*& out);
// Picks the instantiation for the mask; any other mask logs "Invalid normalTangentMask" and writes nothing.
void TransformParticleMesh(int normalTangentMask, const ParticleMeshData& mesh, ColorRGBA32 color,
                           const VertexChannelsLayout& layout, int uvChannelCount, const Matrix4x4f& scaled,
                           const Matrix4x4f& rotation, uint8_t*& out);

// The particle's value r in [0, 1] for choosing its mesh, and the mesh r chooses among n.
float ParticleMeshRandomValue(uint32_t randomSeed);
int ChooseParticleMesh(float r, int meshCount);

// The mesh mode's drawing: chunks of whole particles through the dynamic vertex buffer, drawn with the view
// matrix and the particle-space matrix as world matrix. meshes are the renderer's cached meshes; the first slot
// without a mesh, indices or vertices ends the usable list. oversizedReported (one bit per slot) keeps the error
// about a mesh too large for any chunk to one per slot.
void DrawParticleMeshes(const ParticleSystemGeomConstInputData& input, Mesh* const meshes[kMaxParticleMeshes],
                        const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& temp,
                        const ChannelAssigns& channels, const Matrix4x4f& particleMatrix, uint32_t& oversizedReported);

// The default vertex format of kParticleVertexChannelMask.
extern DefaultMeshVertexFormat gParticleVertexFormat;
