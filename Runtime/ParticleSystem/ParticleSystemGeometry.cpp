/*
 * Turns simulated particles into vertices, either as four-corner quads or as copies of meshes. For
 * quads, the two setup functions first fill the per-draw input with spans, bent-normal terms and
 * tile sizes; DrawParticlesInternal then picks the template instance for the render mode, which
 * writes view-space corners with world-space normals. For meshes, DrawParticleMeshes gathers the
 * usable meshes, derives one vertex layout from what the shader reads, and fills and draws dynamic
 * buffer chunks small enough for 16-bit indices. A particle's mesh follows from its random seed
 * alone, so the counting pass and the writing pass agree.
 */
#include "Runtime/ParticleSystem/ParticleSystemGeometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Mesh/DynamicVBO.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Math/Quaternion.h"
#include "Runtime/Math/Random.h"
#include "Runtime/ParticleSystem/ParticleSystemParticles.h"
#include "Runtime/Utilities/LogAssert.h"

DefaultMeshVertexFormat gParticleVertexFormat(kParticleVertexChannelMask);

namespace
{
const float kDegToRad = 0.0174532924f;
const float kHalfSqrt2 = 0.70710677f;
const float kQuarterPi = 0.7853982f;
// Compared with lengths in most places, but with a squared speed for stretched particles, where it
// means a speed of about 0.003.
const float kEpsilon = 0.00001f;
const uint32_t kMeshChoiceSeedOffset = 1135456673u;
// 0x34000001 read as a float.
const float kMeshChoiceScale = 1.1920930376163597e-07f;

// Constants the mesh iterators fall back to.
Vector3f gZeroVector3;
Vector4f gZeroVector4;
// White leaves the particle colour unchanged when a mesh has no colours of its own.
ColorRGBA32 gOpaqueWhite(255, 255, 255, 255);

// Texture-sheet coordinates of one frame index.
struct SheetTile
{
    // v grows upwards, so vTop is the larger of the two.
    float u0, u1, vBottom, vTop;
};

// Frames run left to right, then downwards from the top row. On a 4 by 2 sheet index 5 is column
// 1, row 1: u 0.25 to 0.5 and v 0 to 0.5. An index past the last frame is not wrapped: index 8
// gives the coordinates of frame 0 moved down by 1 in v. numTilesX must be at least 1, which
// SetupParticleGeomTiles ensures.
SheetTile TileOf(const ParticleSystemGeomConstInputData& input, uint32_t index)
{
    const uint32_t tilesX = (uint32_t)input.numTilesX;
    const uint32_t column = index % tilesX;
    const uint32_t row = index / tilesX;
    SheetTile tile;
    tile.u0 = (float)column * input.invNumTilesX;
    tile.u1 = tile.u0 + input.invNumTilesX;
    tile.vBottom = (1.0f - input.invNumTilesY) - (float)row * input.invNumTilesY;
    tile.vTop = tile.vBottom + input.invNumTilesY;
    return tile;
}

// The tangent slot carries no tangent here: it holds the next frame's texture coordinates and the
// weight for blending towards it.
inline void WriteCorner(ParticleSystemVertex& v, const Vector3f& position, const Vector3f& normal, ColorRGBA32 color,
                        float u, float vv, float nu, float nv, float blend)
{
    v.vert = position;
    v.normal = normal;
    v.color = color;
    v.uv = Vector2f(u, vv);
    v.tangent = Vector4f(nu, nv, blend, 0.0f);
}
}

void SetupParticleGeomSpansAndNormals(ParticleSystemGeomConstInputData& input, int renderMode, float normalDirection,
                                      const Matrix4x4f& viewToWorld)
{
    // viewMatrix must be set before this call, since the spans are derived from it. The spans
    // matter only in the two fixed modes; the other modes build their corners without them.
    const Matrix4x4f& view = input.viewMatrix;
    Vector3f worldX, worldY;
    if (renderMode == kPSRMBillboardFixedHorizontal)
    {
        // These axes give a cross product of (0, 1, 0), so the quad lies flat and its normal
        // points up.
        worldX = Vector3f(-1.0f, 0.0f, 0.0f);
        worldY = Vector3f(0.0f, 0.0f, 1.0f);
    }
    else if (renderMode == kPSRMBillboardFixedVertical)
    {
        worldY = Vector3f(0.0f, 1.0f, 0.0f);
        // Keeps the quad upright while it turns with the view about the vertical axis. An identity
        // view gives (1, 0, 0) and thus a normal of (0, 0, 1). When the flattened vector is almost
        // zero there is no usable direction; a zero span replaces the division and the quad
        // collapses to a line.
        const Vector3f flat(view.Get(2, 2), 0.0f, -view.Get(0, 2));
        const float length = Magnitude(flat);
        worldX = length > kEpsilon ? flat / length : Vector3f::zero;
    }
    // The corners are placed around centres already in view space, so the world axes are turned
    // into that space too.
    input.xSpan = view.MultiplyVector3(worldX);
    input.ySpan = view.MultiplyVector3(worldY);

    // normalDirection moves the normals between two extremes. At 0 the angle is 0, and only the
    // outward corner direction counts (cosine 1, sine 0). At 1 it is 90 degrees, and all corners
    // share the facing normal.
    const float alpha = normalDirection * 90.0f * kDegToRad;
    const bool fixedMode = renderMode == kPSRMBillboardFixedHorizontal || renderMode == kPSRMBillboardFixedVertical;
    // The corner directions of a plain billboard have length √2, so the factor brings them back to
    // unit length; the other modes already use unit directions.
    input.bentNormalFactor = (renderMode == kPSRMBillboard ? kHalfSqrt2 : 1.0f) * std::cos(alpha);
    Vector3f normal;
    // A fixed quad takes its facing normal from its own plane, the others from the view's z axis
    // turned into world space.
    if (fixedMode)
    {
        const Vector3f cross = Cross(worldX, worldY);
        const float length = Magnitude(cross);
        normal = length > kEpsilon ? cross / length : Vector3f::zero;
    }
    else
        normal = viewToWorld.MultiplyVector3(Vector3f(0.0f, 0.0f, 1.0f));
    input.bentNormalVector = normal * std::sin(alpha);
}

void SetupParticleGeomTiles(ParticleSystemGeomConstInputData& input, int tilesX, int tilesY)
{
    // A count below 1 would divide by zero in the inverses below and in TileOf.
    input.numTilesX = std::max(tilesX, 1);
    input.numTilesY = std::max(tilesY, 1);
    input.numTilesTotal = (float)input.numTilesX * (float)input.numTilesY;
    input.invNumTilesX = 1.0f / (float)input.numTilesX;
    input.invNumTilesY = 1.0f / (float)input.numTilesY;
}

// Writes four vertices per particle. The out pointer belongs to particle first, not to particle 0,
// and needs room for 4 × (end - first) vertices. The mode is a template argument, so the mode
// tests inside the loop are constant for each instance.
template<int renderMode>
void GenerateParticleGeometry(ParticleSystemVertex* out, const ParticleSystemGeomConstInputData& input,
                              const ParticleSystemRendererData& data, const ParticleSystemParticles& particles,
                              const ParticleSystemParticlesTempData& temp, size_t first, size_t end,
                              const Matrix4x4f& worldView, const Matrix4x4f& viewToWorld)
{
    // Without frame data every quad shows the whole texture.
    const bool sheet = input.usesSheetIndex && temp.sheetIndex != nullptr;
    for (size_t i = first; i < end; ++i, out += 4)
    {
        const Vector3f center = worldView.MultiplyPoint3(particles.position[i]);
        // The uncapped size is kept because the length of a stretched particle is computed from
        // it, while its width uses the capped one.
        const float unlimitedSize = temp.size[i];
        float size = unlimitedSize;
        // The cap varies linearly with view depth. With maxOrthoSize 0 and maxPlaneScale -0.5, a
        // centre at z = -4 has a cap of 2, so size 3 becomes 2. At z = 1 the cap is negative,
        // which counts as no cap.
        const float limit = input.maxOrthoSize + input.maxPlaneScale * center.z;
        if (limit >= 0.0f && limit < size)
            size = limit;
        const float h = size * 0.5f;
        const ColorRGBA32 color = temp.color[i];

        SheetTile tile = {0.0f, 1.0f, 0.0f, 1.0f};
        // Equal tiles and a blend of 0 make the frame blend do nothing when there is no sheet.
        SheetTile next = tile;
        float blend = 0.0f;
        if (sheet)
        {
            // A negative frame is not a frame: it reads as the first one.
            const float f = std::max(temp.sheetIndex[i] * input.numTilesTotal, 0.0f);
            // The whole part picks the frame and the fraction is the blend weight: 0.3 of an
            // 8-frame sheet is 2.4, so frame 2 is blended by 0.4 towards frame 3.
            const uint32_t index = (uint32_t)f;
            tile = TileOf(input, index);
            next = TileOf(input, index + 1);
            blend = f - (float)index;
        }

        Vector3f c[4];
        Vector3f d[4];
        if (renderMode == kPSRMBillboard)
        {
            // At rotation 0 the offsets are (-1, 1), (1, 1), (1, -1) and (-1, -1): clockwise from
            // the top left, with sides equal to size once multiplied by h. A positive angle in
            // radians turns the quad clockwise, and opposite corners are negations of each other.
            const float s = std::sin(particles.rotation[i]);
            const float co = std::cos(particles.rotation[i]);
            d[0] = Vector3f(s - co, s + co, 0.0f);
            d[1] = Vector3f(s + co, co - s, 0.0f);
            d[2] = -d[0];
            d[3] = -d[1];
            for (int k = 0; k < 4; ++k)
                c[k] = center + d[k] * h;
        }
        else if (renderMode == kPSRMStretch3D)
        {
            const Vector3f w = particles.velocity[i] + particles.animatedVelocity[i];
            // The stretch follows the motion in view space, less the chosen share of the camera's
            // own velocity.
            const Vector3f v = worldView.MultiplyVector3(w) - input.cameraVelocity * data.m_CameraVelocityScale;
            const float sqrSpeed = SqrMagnitude(v);
            // A particle that hardly moves keeps its tail at its centre, so its quad has no area.
            // The test also keeps the division by speed below away from zero.
            Vector3f tail = center;
            Vector3f up(1.0f, 0.0f, 0.0f);
            if (sqrSpeed > kEpsilon)
            {
                // Multiplied by v, this makes the quad speed × m_VelocityScale + size ×
                // m_LengthScale long. Speed 4, scales 0.5 and 2, and size 1 give 0.5 + 0.5 = 1,
                // hence a length of 4.
                const float scale = data.m_VelocityScale + data.m_LengthScale * unlimitedSize / std::sqrt(sqrSpeed);
                tail = center - v * scale;
                // Tail and centre are vectors from the view-space origin, so their cross product
                // is perpendicular to the plane through the eye and the streak. Its xy part gives
                // the direction in which to widen the quad. It is zero when the streak points
                // straight along that line, and the quad then has no width.
                const Vector3f cross = Cross(tail, center);
                const float length = std::sqrt(cross.x * cross.x + cross.y * cross.y);
                up = length > 0.0f ? Vector3f(cross.x / length, cross.y / length, 0.0f) : Vector3f::zero;
            }
            // Corners 0 and 3 sit at the head and 1 and 2 at the tail, so u runs from the particle
            // back along its trail.
            c[0] = center + up * h;
            c[1] = tail + up * h;
            c[2] = tail - up * h;
            c[3] = center - up * h;
            // Head and tail share a direction on each side, so the normals bend across the width
            // only.
            d[0] = d[1] = up;
            d[2] = d[3] = -up;
        }
        else
        {
            // The extra 45 degrees points the offsets at the corners rather than at the middles of
            // the sides. With unit spans each offset has unit length, so the corners lie h from
            // the centre and the sides are about 0.707 × size.
            const float theta = particles.rotation[i] + kQuarterPi;
            const float s = std::sin(theta);
            const float co = std::cos(theta);
            const Vector3f b = input.xSpan * co + input.ySpan * s;
            const Vector3f a = input.ySpan * co - input.xSpan * s;
            d[0] = b;
            d[1] = a;
            d[2] = -b;
            d[3] = -a;
            for (int k = 0; k < 4; ++k)
                c[k] = center + d[k] * h;
        }

        // The corner directions are in view space, so they are turned to world space before the
        // shared facing part is added.
        Vector3f n[4];
        for (int k = 0; k < 4; ++k)
            n[k] = input.bentNormalVector + viewToWorld.MultiplyVector3(d[k]) * input.bentNormalFactor;
        // The corner order fixes the texture mapping: 0 is top left, 1 top right, 2 bottom right
        // and 3 bottom left. The next frame uses the same corners, so both frames line up.
        WriteCorner(out[0], c[0], n[0], color, tile.u0, tile.vTop, next.u0, next.vTop, blend);
        WriteCorner(out[1], c[1], n[1], color, tile.u1, tile.vTop, next.u1, next.vTop, blend);
        WriteCorner(out[2], c[2], n[2], color, tile.u1, tile.vBottom, next.u1, next.vBottom, blend);
        WriteCorner(out[3], c[3], n[3], color, tile.u0, tile.vBottom, next.u0, next.vBottom, blend);
    }
}

// The template body lives in this source file, so callers elsewhere can link only to the modes
// instantiated in this list.
template void GenerateParticleGeometry<kPSRMBillboard>(ParticleSystemVertex*, const ParticleSystemGeomConstInputData&,
                                                       const ParticleSystemRendererData&,
                                                       const ParticleSystemParticles&,
                                                       const ParticleSystemParticlesTempData&, size_t, size_t,
                                                       const Matrix4x4f&, const Matrix4x4f&);
template void GenerateParticleGeometry<kPSRMStretch3D>(ParticleSystemVertex*, const ParticleSystemGeomConstInputData&,
                                                       const ParticleSystemRendererData&,
                                                       const ParticleSystemParticles&,
                                                       const ParticleSystemParticlesTempData&, size_t, size_t,
                                                       const Matrix4x4f&, const Matrix4x4f&);
template void GenerateParticleGeometry<kPSRMBillboardFixedHorizontal>(
    ParticleSystemVertex*, const ParticleSystemGeomConstInputData&, const ParticleSystemRendererData&,
    const ParticleSystemParticles&, const ParticleSystemParticlesTempData&, size_t, size_t, const Matrix4x4f&,
    const Matrix4x4f&);
template void GenerateParticleGeometry<kPSRMBillboardFixedVertical>(
    ParticleSystemVertex*, const ParticleSystemGeomConstInputData&, const ParticleSystemRendererData&,
    const ParticleSystemParticles&, const ParticleSystemParticlesTempData&, size_t, size_t, const Matrix4x4f&,
    const Matrix4x4f&);

void DrawParticlesInternal(const ParticleSystemGeomConstInputData& input, const ParticleSystemRendererData& data,
                           const Matrix4x4f& worldView, const Matrix4x4f& viewToWorld,
                           const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& temp,
                           ParticleSystemVertex* out, size_t first, size_t count, int renderMode)
{
    // The range is in particles, while out already points at the first vertex to write for it.
    const size_t end = first + count;
    switch (renderMode)
    {
        case kPSRMBillboard:
            GenerateParticleGeometry<kPSRMBillboard>(out, input, data, particles, temp, first, end, worldView,
                                                     viewToWorld);
            break;
        case kPSRMStretch3D:
            GenerateParticleGeometry<kPSRMStretch3D>(out, input, data, particles, temp, first, end, worldView,
                                                     viewToWorld);
            break;
        case kPSRMBillboardFixedHorizontal:
            GenerateParticleGeometry<kPSRMBillboardFixedHorizontal>(out, input, data, particles, temp, first, end,
                                                                    worldView, viewToWorld);
            break;
        case kPSRMBillboardFixedVertical:
            GenerateParticleGeometry<kPSRMBillboardFixedVertical>(out, input, data, particles, temp, first, end,
                                                                  worldView, viewToWorld);
            break;
        // Other modes write nothing and leave the output memory as it was.
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------------------------
// Mesh particles

bool FillParticleMeshData(ParticleMeshData& out, const Mesh& mesh, const uint16_t* indices, uint32_t indexCount)
{
    // Clears results from an earlier mesh first. The record only borrows the mesh's vertex data
    // and the index array, so both must outlive its use.
    out = ParticleMeshData();
    out.positions = mesh.GetChannelBegin<Vector3f>(kShaderChannelVertex, kChannelFormatFloat, 3);
    // Positions are the one channel without a fallback; a mesh lacking them is refused.
    if (out.positions.GetPointer() == nullptr)
        return false;
    out.vertexCount = mesh.GetVertexCount();
    out.indexCount = indexCount;
    out.indexBuffer = indices;
    out.normals = mesh.GetChannelBegin<Vector3f>(kShaderChannelNormal, kChannelFormatFloat, 3);
    // A stride of 0 makes every vertex index read the same constant, so the transform loop needs
    // no test for a missing channel.
    if (out.normals.GetPointer() == nullptr)
        out.normals = StrideIterator<Vector3f>(&gZeroVector3, 0);
    out.colors = mesh.GetChannelBegin<ColorRGBA32>(kShaderChannelColor, kChannelFormatColor, 4);
    if (out.colors.GetPointer() == nullptr)
        out.colors = StrideIterator<ColorRGBA32>(&gOpaqueWhite, 0);
    out.tangents = mesh.GetChannelBegin<Vector4f>(kShaderChannelTangent, kChannelFormatFloat, 4);
    if (out.tangents.GetPointer() == nullptr)
        out.tangents = StrideIterator<Vector4f>(&gZeroVector4, 0);
    for (int k = 0; k < 4; ++k)
    {
        const int channel = kShaderChannelTexCoord0 + k;
        // The iterator points at the first float of each coordinate; uvDimensions tells how many
        // floats may be read from there, 0 when the channel is absent.
        out.uvs[k] = mesh.GetChannelBegin<float>((ShaderChannel)channel, kChannelFormatFloat, 1);
        out.uvDimensions[k] = out.uvs[k].GetPointer() != nullptr ? mesh.GetVertexData().GetChannel(channel).dimension : 0;
    }
    return true;
}

// Writes interleaved vertices in the order position, normal, colour, texture coordinates, tangent.
// That order and the widths must match the vertex format the caller builds, or the shader reads
// shifted data. The out reference moves past what was written, so successive particles are packed
// one after another.
template<bool normals, bool tangents>
void TransformParticleMesh(const ParticleMeshData& mesh, ColorRGBA32 color, const VertexChannelsLayout& layout,
                           int uvChannelCount, const Matrix4x4f& scaled, const Matrix4x4f& rotation, uint8_t*& out)
{
    for (uint32_t v = 0; v < mesh.vertexCount; ++v)
    {
        // Only positions use the size-scaled matrix; normals and tangents use the rotation alone
        // and so keep their length.
        const Vector3f position = scaled.MultiplyPoint3(mesh.positions[v]);
        std::memcpy(out, &position, sizeof(position));
        out += sizeof(position);
        if (normals)
        {
            const Vector3f normal = rotation.MultiplyVector3(mesh.normals[v]);
            std::memcpy(out, &normal, sizeof(normal));
            out += sizeof(normal);
        }
        const ColorRGBA32 meshColor = mesh.colors[v];
        // Adding 1 before the shift lets white keep the particle colour exactly: 255 × 256 >> 8 is
        // 255. With 200 and 128 the result is 200 × 129 >> 8 = 100.
        const ColorRGBA32 tinted((uint8_t)((color.r * (meshColor.r + 1)) >> 8),
                                 (uint8_t)((color.g * (meshColor.g + 1)) >> 8),
                                 (uint8_t)((color.b * (meshColor.b + 1)) >> 8),
                                 (uint8_t)((color.a * (meshColor.a + 1)) >> 8));
        std::memcpy(out, &tinted, sizeof(tinted));
        out += sizeof(tinted);
        for (int k = 0; k < uvChannelCount; ++k)
        {
            // The output channel is as wide as the widest mesh needs, so a narrower mesh is padded
            // with zeros: two floats in a four-wide channel become (u, v, 0, 0). A channel of
            // width 0 adds no bytes.
            const int dimension = layout.channels[kShaderChannelTexCoord0 + k].dimension;
            const int own = std::min(mesh.uvDimensions[k], dimension);
            float values[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (own > 0)
            {
                const float* source = &mesh.uvs[k][v];
                for (int e = 0; e < own; ++e)
                    values[e] = source[e];
            }
            std::memcpy(out, values, sizeof(float) * (size_t)dimension);
            out += sizeof(float) * (size_t)dimension;
        }
        if (tangents)
        {
            const Vector4f t = mesh.tangents[v];
            // Only the direction turns; w is a sign for the bitangent and passes through
            // unchanged.
            const Vector3f turned = rotation.MultiplyVector3(Vector3f(t.x, t.y, t.z));
            const Vector4f tangent(turned, t.w);
            std::memcpy(out, &tangent, sizeof(tangent));
            out += sizeof(tangent);
        }
    }
}

// There is no instance with tangents but without normals; DrawParticleMeshes turns normals on
// whenever tangents are read.
template void TransformParticleMesh<true, true>(const ParticleMeshData&, ColorRGBA32, const VertexChannelsLayout&,
                                                int, const Matrix4x4f&, const Matrix4x4f&, uint8_t*&);
template void TransformParticleMesh<true, false>(const ParticleMeshData&, ColorRGBA32, const VertexChannelsLayout&,
                                                 int, const Matrix4x4f&, const Matrix4x4f&, uint8_t*&);
template void TransformParticleMesh<false, false>(const ParticleMeshData&, ColorRGBA32, const VertexChannelsLayout&,
                                                  int, const Matrix4x4f&, const Matrix4x4f&, uint8_t*&);

void TransformParticleMesh(int normalTangentMask, const ParticleMeshData& mesh, ColorRGBA32 color,
                           const VertexChannelsLayout& layout, int uvChannelCount, const Matrix4x4f& scaled,
                           const Matrix4x4f& rotation, uint8_t*& out)
{
    switch (normalTangentMask)
    {
        case 0:
            TransformParticleMesh<false, false>(mesh, color, layout, uvChannelCount, scaled, rotation, out);
            break;
        case kParticleMeshNormals:
            TransformParticleMesh<true, false>(mesh, color, layout, uvChannelCount, scaled, rotation, out);
            break;
        case kParticleMeshNormals | kParticleMeshTangents:
            TransformParticleMesh<true, true>(mesh, color, layout, uvChannelCount, scaled, rotation, out);
            break;
        // Nothing is written and out stays put, which DrawParticleMeshes takes as the sign to add
        // no indices for the particle.
        default:
            DebugStringToFile("Invalid normalTangentMask", 0, __FILE__, __LINE__, kError);
            break;
    }
}

float ParticleMeshRandomValue(uint32_t randomSeed)
{
    // The same seed gives the same value on each call, so a particle keeps its mesh between draws.
    // The subtraction is unsigned and wraps for small seeds.
    Rand random(randomSeed - kMeshChoiceSeedOffset);
    // Keeps 23 random bits, 0 to 8388607, and scales them to 0..1. The scale is slightly above
    // 1/8388608, so the largest value rounds to exactly 1.
    return (float)(random.Get() & 0x7FFFFFu) * kMeshChoiceScale;
}

int ChooseParticleMesh(float r, int meshCount)
{
    // Splits 0..1 into equal shares whose upper ends are inclusive. With three meshes, 0.5 is
    // above 1/3 but not above 2/3, so mesh 1 is chosen; 1 gives the last mesh.
    for (int i = 0; i < meshCount; ++i)
        if (r <= (float)(i + 1) / (float)meshCount)
            return i;
    // Reached when r lies above 1. With no meshes the result is -1, so callers need at least one.
    return meshCount - 1;
}

namespace
{
// The particle's mesh rotation and position (R) and the same scaled by its size (S).
void ParticleMeshMatrices(const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& temp,
                          size_t i, Matrix4x4f& rotation, Matrix4x4f& scaled)
{
    Vector3f axis(0.0f, 1.0f, 0.0f);
    // The axis array may be shorter than the particle list, and an axis may be nearly zero; the
    // vertical axis serves in both cases. The quaternion below needs a unit axis to be a pure
    // rotation.
    if (particles.usesAxisOfRotation && i < particles.axisOfRotation.size())
    {
        const float length = Magnitude(particles.axisOfRotation[i]);
        if (length > kEpsilon)
            axis = particles.axisOfRotation[i] / length;
    }
    const float half = particles.rotation[i] * 0.5f;
    const float s = std::sin(half);
    const Quaternionf q(axis.x * s, axis.y * s, axis.z * s, std::cos(half));
    rotation.SetTR(particles.position[i], q);
    scaled = rotation;
    const float size = temp.size[i];
    // The first twelve elements are the three axis columns. The position in the last column is
    // left alone, so size scales the mesh about the particle rather than moving it.
    for (int k = 0; k < 12; ++k)
        scaled[k] *= size;
}
}

// oversizedReported belongs to the caller and must persist between draws: it holds one bit per
// mesh slot, so that each slot logs its error once rather than on every draw.
void DrawParticleMeshes(const ParticleSystemGeomConstInputData& input, Mesh* const meshes[kMaxParticleMeshes],
                        const ParticleSystemParticles& particles, const ParticleSystemParticlesTempData& temp,
                        const ChannelAssigns& channels, const Matrix4x4f& particleMatrix, uint32_t& oversizedReported)
{
    ParticleMeshData meshData[kMaxParticleMeshes];
    bool oversized[kMaxParticleMeshes] = {};
    int meshCount = 0;
    for (int slot = 0; slot < kMaxParticleMeshes; ++slot)
    {
        Mesh* mesh = meshes[slot];
        // The first unusable slot ends the list, so the accepted meshes are contiguous and a mesh
        // index is also a slot index. Meshes after a gap are not used.
        if (input.meshIndexCount[slot] == 0 || mesh == nullptr || mesh->GetVertexCount() == 0)
            break;
        if (!FillParticleMeshData(meshData[slot], *mesh, input.meshIndexBuffer[slot],
                                  (uint32_t)input.meshIndexCount[slot]))
            break;
        // Every index of a chunk is 16-bit: a mesh with more vertices than that can address never fits one.
        if (mesh->GetVertexCount() > (uint32_t)kMaxParticleMeshChunkVertices)
        {
            // The mesh still counts towards meshCount, so its share of the particles is left out
            // instead of passing to the other meshes.
            oversized[slot] = true;
            if ((oversizedReported & (1u << slot)) == 0)
            {
                oversizedReported |= 1u << slot;
                const std::string message = "Particle mesh '" + std::string(mesh->GetName()) + "' has " +
                                            std::to_string(mesh->GetVertexCount()) +
                                            " vertices, more than a particle mesh chunk can address (65536); its "
                                            "particles are not drawn.";
                DebugStringToFile(message.c_str(), 0, __FILE__, __LINE__, kError, mesh->GetInstanceID());
            }
        }
        ++meshCount;
    }
    const size_t count = particles.array_size();
    if (meshCount == 0 || count == 0)
        return;

    // Texture coordinates the shader reads and some mesh has; each output channel as wide as the widest mesh's.
    const uint32_t sourceMap = channels.GetSourceMap();
    VertexChannelsLayout layout = kVertexChannelsDefault;
    uint32_t channelMask = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    int uvChannelCount = 0;
    for (int k = 0; k < 4; ++k)
    {
        const int channel = kShaderChannelTexCoord0 + k;
        int dimension = 0;
        // For example, meshes with two and four floats in this channel give an output width of 4.
        // A channel the shader does not read stays at 0.
        if ((sourceMap & (1u << channel)) != 0)
            for (int m = 0; m < meshCount; ++m)
                dimension = std::max(dimension, meshData[m].uvDimensions[k]);
        layout.channels[channel].format = kChannelFormatFloat;
        layout.channels[channel].dimension = (uint8_t)dimension;
        if (dimension > 0)
        {
            channelMask |= 1u << channel;
            // This is the highest used channel plus one, not a count: if only channel 2 is used it
            // is 3, and channels 0 and 1 pass through the loop with no bytes written.
            uvChannelCount = k + 1;
        }
    }
    const bool readsTangents = (sourceMap & (1u << kShaderChannelTangent)) != 0;
    // Reading tangents forces normals on, as the transform has no variant with tangents alone.
    const bool readsNormals = (sourceMap & (1u << kShaderChannelNormal)) != 0 || readsTangents;
    const int normalTangentMask = (readsNormals ? kParticleMeshNormals : 0) | (readsTangents ? kParticleMeshTangents : 0);
    if (readsNormals)
        channelMask |= 1u << kShaderChannelNormal;
    if (readsTangents)
        channelMask |= 1u << kShaderChannelTangent;

    VertexChannelsInfo info;
    // The stride covers exactly the channels in channelMask, so a channel written but not masked,
    // or the reverse, would misplace each later vertex.
    const uint32_t stride = BuildSingleStreamChannelInfo(channelMask, layout, info.channels);
    MeshVertexFormat* format = GetMeshVertexFormatManager().GetMeshVertexFormat(info);
    VertexDeclaration* declaration = format != nullptr ? format->GetVertexDeclaration(sourceMap, nullptr) : nullptr;

    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    const Matrix4x4f view = input.viewMatrix;
    size_t next = 0;
    while (next < count)
    {
        // A particle joins the chunk while all of its vertices stay addressable; the index limit only splits
        // chunks, so a chunk always takes its first particle.
        size_t end = next;
        uint32_t vertexCount = 0, indexCount = 0;
        for (; end < count; ++end)
        {
            const int m = ChooseParticleMesh(ParticleMeshRandomValue(particles.randomSeed[end]), meshCount);
            // Passed over without ending the chunk, so end still moves beyond it and the particle
            // is not met again.
            if (oversized[m])
                continue;
            const uint32_t v = meshData[m].vertexCount;
            const uint32_t n = meshData[m].indexCount;
            // With a limit of 65536, two particles of a 30000-vertex mesh fit and the third starts
            // the next chunk.
            if (vertexCount + v > (uint32_t)kMaxParticleMeshChunkVertices)
                break;
            if (vertexCount > 0 && indexCount + n > (uint32_t)kMaxParticleMeshChunkIndices)
                break;
            vertexCount += v;
            indexCount += n;
        }
        // A usable mesh has at least one vertex and fits an empty chunk, so zero means that each
        // remaining particle chose an oversized mesh. end then equals count and the loop finishes.
        if (vertexCount == 0)
        {
            next = end;
            continue;
        }

        void* vertices = nullptr;
        void* indices = nullptr;
        // If no buffer space is available, the remaining particles are left undrawn; chunks
        // already drawn stay.
        if (!vbo.GetChunk(stride, vertexCount, indexCount, kPrimitiveTriangles, &vertices, &indices))
            return;
        uint8_t* out = static_cast<uint8_t*>(vertices);
        uint16_t* outIndices = static_cast<uint16_t*>(indices);
        uint32_t firstVertex = 0;
        // Repeats the choices of the counting pass, with the same skips, so the writes stay within
        // the vertex and index counts requested above.
        for (size_t i = next; i < end; ++i)
        {
            const int m = ChooseParticleMesh(ParticleMeshRandomValue(particles.randomSeed[i]), meshCount);
            if (oversized[m])
                continue;
            Matrix4x4f rotation, scaled;
            ParticleMeshMatrices(particles, temp, i, rotation, scaled);
            uint8_t* const before = out;
            TransformParticleMesh(normalTangentMask, meshData[m], temp.color[i], layout, uvChannelCount, scaled,
                                  rotation, out);
            // No vertices were written, so indices for this particle would point at another
            // particle's vertices.
            if (out == before)
                continue;
            // Mesh indices start at 0 for each mesh and are shifted to where this copy begins:
            // index 2 with firstVertex 24 becomes 26. The chunk's vertex limit keeps the sum
            // within 16 bits.
            for (uint32_t k = 0; k < meshData[m].indexCount; ++k)
                *outIndices++ = (uint16_t)(meshData[m].indexBuffer[k] + firstVertex);
            firstVertex += meshData[m].vertexCount;
        }
        // Released with the amounts really written, which can be below the amounts requested when
        // particles were skipped.
        const uint32_t writtenIndices =
            outIndices != nullptr ? (uint32_t)(outIndices - static_cast<uint16_t*>(indices)) : 0;
        vbo.ReleaseChunk(firstVertex, writtenIndices);
        // The mesh vertices are still in the space of the particle positions, unlike the
        // view-space quads, so the device needs both matrices to place them. They are set before
        // each chunk is drawn.
        device.SetViewMatrix(view);
        device.SetWorldMatrix(particleMatrix);
        vbo.DrawChunk(channels, declaration);
        next = end;
    }
}
