/*
 * Solves a system's lighting on the CPU into an irradiance image and a directional image.
 * SolveSystem lights the input points from the environment and the lights, adds one averaged
 * bounce tinted by the albedo image, and writes to each output texel the value of the point it
 * shows. The lighting buffers and output images are created by the first solve, reused by later
 * ones and freed by the destructors. A solve marks its outputs as updated and UpdateGpuTexture
 * clears the marks. CopyInputLightingBufferInfo takes an independent copy of the point lighting.
 */
#include "Platform/GIKit/EnlightenSystem.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Enlighten
{
// Right, up and back axes of each face, in the order +x, -x, +y, -y, +z, -z. A face looks along
// minus its back axis, so face 0 with back (-1, 0, 0) looks along +x.
const float g_EnvironmentFaceBasis[6][3][3] = {
    { { 0, 0, -1 }, { 0, -1, 0 }, { -1, 0, 0 } }, { { 0, 0, 1 }, { 0, -1, 0 }, { 1, 0, 0 } },
    { { 1, 0, 0 }, { 0, 0, 1 }, { 0, -1, 0 } },   { { 1, 0, 0 }, { 0, 0, -1 }, { 0, 1, 0 } },
    { { 1, 0, 0 }, { 0, -1, 0 }, { 0, 0, -1 } },  { { -1, 0, 0 }, { 0, -1, 0 }, { 0, 0, 1 } },
};

namespace
{

float Dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// The weights sum to 1, so a grey colour keeps its own value.
float Luminance(const float c[3])
{
    return 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
}

// The header and four floats per point share one block, so a single free releases both.
size_t LightingBlockSize(u32 numPoints)
{
    return sizeof(InputLightingBuffer) + (size_t)numPoints * 4 * sizeof(float);
}

// The mean of the albedo image's colours, 0 without one.
void MeanAlbedo(const BaseSystem& system, float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    const u8* albedo = system.GetAlbedoData().m_AlbedoTexture;
    s32 width = 0, height = 0;
    // The image is read as width * height texels of four bytes without row padding, using the size
    // the core gives.
    if (albedo == nullptr || !GetTextureAlbedoSize(system.GetRadSystemCore(), width, height) || width <= 0 ||
        height <= 0)
        return;
    const size_t count = (size_t)width * height;
    double sum[3] = { 0, 0, 0 };
    for (size_t i = 0; i < count; ++i)
        for (int c = 0; c < 3; ++c)
            sum[c] += albedo[i * 4 + c];
    // Bytes become fractions here: an image filled with 51 averages to 0.2.
    for (int c = 0; c < 3; ++c)
        out[c] = (float)(sum[c] / (255.0 * count));
}

// Takes a sum of weighted directions in xyz and the sum of the weights in w. Their ratio is 1 when
// all light comes from one side and drops as directions cancel. Equal weights of 1 from +x and +y
// give length 1.414 over total 2, or 0.707, stored as 180.
void WriteDirection(const float* direction, u8 out[4])
{
    const float length = std::sqrt(Dot(direction, direction));
    const float total = direction[3];
    for (int c = 0; c < 3; ++c)
    {
        const float d = length > 0.0f ? direction[c] / length : 0.0f;
        // Maps -1..1 to 0..255; a zero component lands on 128.
        out[c] = (u8)std::clamp((int)std::lround((d * 0.5f + 0.5f) * 255.0f), 0, 255);
    }
    const float directionality = total > 0.0f ? std::min(length / total, 1.0f) : 0.0f;
    out[3] = (u8)std::lround(directionality * 255.0f);
}
}

// Gives the light that reaches a surface point and the unit direction towards the light. On false,
// out is untouched but toLight may already be overwritten, so callers must use neither.
bool GetInputLightContribution(const InputLight& light, const float position[3], const float normal[3], float out[3],
                               float toLight[3])
{
    // Built once, on first use, for lights that bring no table of their own.
    static const InputLightFalloffTable kDefaultTable;
    if (light.m_Enabled == 0)
        return false;
    float attenuation = 1.0f;
    if (light.m_Type == kInputLightDirectional)
    {
        // m_Direction runs away from the light, so it is reversed, then normalised because it may
        // have another length.
        for (int c = 0; c < 3; ++c)
            toLight[c] = -light.m_Direction[c];
        const float length = std::sqrt(Dot(toLight, toLight));
        if (!(length > 0.0f))
            return false;
        for (int c = 0; c < 3; ++c)
            toLight[c] /= length;
    }
    else if (light.m_Type == kInputLightPoint || light.m_Type == kInputLightSpot)
    {
        for (int c = 0; c < 3; ++c)
            toLight[c] = light.m_Position[c] - position[c];
        const float distance = std::sqrt(Dot(toLight, toLight));
        // A point exactly at the light has no direction and would divide by zero. The negated
        // comparisons also turn away NaN.
        if (!(light.m_Range > 0.0f) || !(distance > 0.0f) || distance >= light.m_Range)
            return false;
        for (int c = 0; c < 3; ++c)
            toLight[c] /= distance;
        const InputLightFalloffTable& table = light.m_FalloffTable != nullptr ? *light.m_FalloffTable : kDefaultTable;
        attenuation = table.Evaluate(distance / light.m_Range);
        if (light.m_Type == kInputLightSpot)
        {
            // The cone test compares this with cosines, so a spot light's m_Direction must have
            // unit length.
            const float cosAngle = -Dot(toLight, light.m_Direction);
            // The angles are full cone angles, hence the halves. With 90 degrees outside and 60
            // inside the cosines are 0.707 and 0.866, and cosAngle 0.8 fades to about 0.58.
            const float cosOuter = std::cos(light.m_SpotOuterAngle * 0.5f);
            const float cosInner = std::cos(light.m_SpotInnerAngle * 0.5f);
            if (cosAngle <= cosOuter)
                return false;
            // When the inner angle equals or exceeds the outer one, a point past the test above
            // cannot get in here, so the divisor is not zero.
            if (cosAngle < cosInner)
                attenuation *= (cosAngle - cosOuter) / (cosInner - cosOuter);
        }
    }
    else
        return false;
    // The normal is used as given, so its length scales the result; surfaces facing away get
    // nothing.
    const float lambert = Dot(normal, toLight);
    if (!(lambert > 0.0f) || !(attenuation > 0.0f))
        return false;
    for (int c = 0; c < 3; ++c)
        out[c] = light.m_Color[c] * lambert * attenuation;
    return true;
}

// The caller owns the buffer and returns it to DeleteInputLightingBuffer.
InputLightingBuffer* CreateInputLightingBuffer(const GeoGuid& system, u32 numPoints)
{
    InputLightingBuffer* buffer = (InputLightingBuffer*)Geo::AlignedMalloc(LightingBlockSize(numPoints), 16);
    if (buffer == nullptr)
        return nullptr;
    std::memset((void*)buffer, 0, LightingBlockSize(numPoints));
    buffer->m_SystemGuid = system;
    buffer->m_NumPoints = numPoints;
    // Points just past the header in the same block. A bytewise copy of the buffer would still
    // point at the original's colours.
    buffer->m_Colors = reinterpret_cast<float*>(buffer + 1);
    return buffer;
}

void DeleteInputLightingBuffer(InputLightingBuffer* buffer)
{
    Geo::AlignedFree(buffer);
}

// Fills in only the colour. The index is used for both the workspace and the buffer, so their
// point counts must match.
bool GetInputWorkspaceLitDebugPoint(const InputWorkspace* workspace, InputWorkspaceLitDebugPoint* point, s32 index,
                                    const InputLightingBuffer* buffer)
{
    if (workspace == nullptr || point == nullptr || buffer == nullptr || index < 0 ||
        (u32)index >= workspace->m_NumPoints || buffer->m_NumPoints != workspace->m_NumPoints)
        return false;
    std::memcpy(point->m_Color, buffer->m_Colors + (size_t)index * 4, sizeof(point->m_Color));
    return true;
}

BaseSystem::BaseSystem(const RadSystemCore* core, const InputWorkspace* workspace,
                       const PrecomputedVisibilityData* visibility)
    : m_RadSystemCore(core), m_InputWorkspace(workspace), m_VisibilityData(visibility), m_AlbedoData(),
      m_EmissiveEnvironment(GeoGuid::Invalid)
{
}

BaseSystem::~BaseSystem() {}

GeoGuid BaseSystem::GetId() const
{
    return m_RadSystemCore != nullptr ? m_RadSystemCore->m_Guid : GeoGuid::Invalid;
}

CpuSystemCommon::~CpuSystemCommon()
{
    DeleteInputLightingBuffer(m_InputLighting);
    Geo::AlignedFree(m_PointDirections);
}

CpuSystem::~CpuSystem()
{
    for (u8* output : m_Outputs)
        Geo::AlignedFree(output);
}

// Allocates a zeroed image on the first call for a type and returns the same block afterwards, so
// earlier pixels survive. The allocator and the format are ignored: the image is plain memory,
// four bytes a texel.
void* CpuSystem::AllocateSolutionSpace(IGpuTextureAllocator*, OutputTextureType type, TextureFormat)
{
    const RadSystemCore* core = GetRadSystemCore();
    if (type < 0 || type >= ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES || core == nullptr || core->m_OutputWidth <= 0 ||
        core->m_OutputHeight <= 0)
        return nullptr;
    if (m_Outputs[type] == nullptr)
    {
        const size_t size = (size_t)core->m_OutputWidth * core->m_OutputHeight * 4;
        m_Outputs[type] = (u8*)Geo::AlignedMalloc(size, 16);
        if (m_Outputs[type] == nullptr)
            return nullptr;
        std::memset(m_Outputs[type], 0, size);
        m_Pitches[type] = core->m_OutputWidth * 4;
    }
    return m_Outputs[type];
}

void* CpuSystem::GetOutputPointer(OutputTextureType type) const
{
    return type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES ? m_Outputs[type] : nullptr;
}

s32 CpuSystem::GetOutputPitchInBytes(OutputTextureType type) const
{
    return type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES ? m_Pitches[type] : 0;
}

// Types out of range are ignored here and read as not updated in IsMarkedUpdated.
void CpuSystem::MarkUpdate(int type, bool updated)
{
    if (type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES)
        m_Updated[type] = updated;
}

// The outputs are plain memory, so there is nothing to upload and only the marks are cleared.
void CpuSystem::UpdateGpuTexture()
{
    for (bool& updated : m_Updated)
        updated = false;
}

bool CpuSystem::IsMarkedUpdated(int type) const
{
    return type >= 0 && type < ENLIGHTEN_NUM_OUTPUT_TEXTURE_TYPES && m_Updated[type];
}

// The result is cleared first and assigned last, so it stays null whenever no copy could be made.
// The receiver owns the copy.
void CopyInputLightingBufferInfo::Execute() const
{
    if (m_Result == nullptr)
        return;
    *m_Result = nullptr;
    const InputLightingBuffer* source = m_System != nullptr ? m_System->GetInputLightingBuffer() : nullptr;
    if (source == nullptr)
        return;
    InputLightingBuffer* copy = CreateInputLightingBuffer(source->m_SystemGuid, source->m_NumPoints);
    if (copy == nullptr)
        return;
    // Only the colours need copying, since the new buffer already has its own header and colour
    // pointer.
    std::memcpy(copy->m_Colors, source->m_Colors, (size_t)source->m_NumPoints * 4 * sizeof(float));
    *m_Result = copy;
}

// Stores the brightest channel as a shared multiplier in the fourth byte and the colour relative
// to it. With range 8, the colour (2, 1, 0) has peak 0.25, so the multiplier is 63.75 rounded up
// to 64, and the bytes are 254, 127, 0, 64.
void EncodeRgbm(const float colour[3], float range, u8 out[4])
{
    // Negative and non-finite channels count as 0; the range limits the rest.
    std::memset(out, 0, 4);
    if (!(range > 0.0f) || !std::isfinite(range))
        return;
    float value[3];
    for (int c = 0; c < 3; ++c)
        value[c] = std::isfinite(colour[c]) && colour[c] > 0.0f ? std::min(colour[c], range) : 0.0f;
    const float peak = std::max({ value[0], value[1], value[2] }) / range;
    // Rounding up keeps the scale at or above the brightest channel, so colour bytes are not cut
    // off at 255.
    const int m = std::clamp((int)std::ceil(peak * 255.0f), 0, 255);
    // Black stays at four zero bytes; going on would divide by a zero scale.
    if (m == 0)
        return;
    const float scale = range * m / 255.0f;
    for (int c = 0; c < 3; ++c)
        out[c] = (u8)std::clamp((int)std::lround(value[c] / scale * 255.0f), 0, 255);
    out[3] = (u8)m;
}

// Reverses EncodeRgbm, given the same range: 254, 127, 0, 64 with range 8 comes back as about (2,
// 1, 0).
void DecodeRgbm(const u8 rgbm[4], float range, float out[3])
{
    const float scale = range * rgbm[3] / 255.0f;
    for (int c = 0; c < 3; ++c)
        out[c] = rgbm[c] / 255.0f * scale;
}

// Averages the environment over the half space the normal faces, weighted by cosine and solid
// angle. Because it divides by the summed weights, a uniform environment returns its own colour at
// any resolution, and the length of the normal cancels out.
void SampleEnvironmentIrradiance(const EmissiveEnvironmentData& environment, const float normal[3], float out[3])
{
    out[0] = out[1] = out[2] = 0.0f;
    const s32 size = environment.m_Resolution;
    if (environment.m_Texels == nullptr || size <= 0)
        return;
    double sum[3] = { 0, 0, 0 };
    double weights = 0.0;
    for (int face = 0; face < 6; ++face)
    {
        const float* right = g_EnvironmentFaceBasis[face][0];
        const float* up = g_EnvironmentFaceBasis[face][1];
        const float* back = g_EnvironmentFaceBasis[face][2];
        const float* texels = environment.m_Texels + (size_t)face * size * size * 4;
        for (int y = 0; y < size; ++y)
        {
            // Samples texel centres, with row 0 at the top: for size 4, row 0 gives v = 0.75 and
            // column 0 gives u = -0.75.
            const float v = 1.0f - 2.0f * (y + 0.5f) / size;
            for (int x = 0; x < size; ++x)
            {
                const float u = 2.0f * (x + 0.5f) / size - 1.0f;
                float direction[3];
                for (int c = 0; c < 3; ++c)
                    direction[c] = -back[c] + u * right[c] + v * up[c];
                const float lengthSquared = Dot(direction, direction);
                const float length = std::sqrt(lengthSquared);
                const float cosine = Dot(normal, direction) / length;
                // Texels at or behind the horizon add neither colour nor weight.
                if (!(cosine > 0.0f))
                    continue;
                // The texel's solid angle.
                const double weight = cosine / (lengthSquared * length);
                const float* texel = texels + ((size_t)y * size + x) * 4;
                for (int c = 0; c < 3; ++c)
                    sum[c] += texel[c] * weight;
                // The texel area is the same across the cube, so it is left out of the weight and
                // cancels in the division below.
                weights += weight;
            }
        }
    }
    // Without any weight, as with a zero normal, the result stays black.
    if (weights > 0.0)
        for (int c = 0; c < 3; ++c)
            out[c] = (float)(sum[c] / weights);
}

// Runs its allocations once per system. Either may yield null, so SolveSystem tests each pointer
// before writing.
void PrepareSolutionSpace(CpuSystemCommon& system)
{
    if (system.m_SolutionSpaceAllocated)
        return;
    system.AllocateSolutionSpace(nullptr, ENLIGHTEN_OUTPUT_IRRADIANCE, TextureFormat_A8R8G8B8);
    system.AllocateSolutionSpace(nullptr, ENLIGHTEN_OUTPUT_DIRECTIONAL, TextureFormat_A8R8G8B8);
    system.m_SolutionSpaceAllocated = true;
}

// Works in order: check the data, light the points, derive the bounce, write the texels. Bad data
// returns false before anything is allocated or written.
bool SolveSystem(CpuSystemCommon& system, const SolveParameters& parameters)
{
    const RadSystemCore* core = system.GetRadSystemCore();
    const InputWorkspace* workspace = system.GetInputWorkspace();
    if (core == nullptr || workspace == nullptr || core->m_OutputWidth < 0 || core->m_OutputHeight < 0 ||
        (workspace->m_NumPoints > 0 && workspace->m_Points == nullptr))
        return false;
    const size_t texelCount = (size_t)core->m_OutputWidth * core->m_OutputHeight;
    if (texelCount > 0 && core->m_TexelPoints == nullptr)
        return false;
    // Checking the upper bound here lets the texel loop index the point arrays directly; negative
    // entries pass, as they mean no point.
    for (size_t t = 0; t < texelCount; ++t)
        if (core->m_TexelPoints[t] >= (s32)workspace->m_NumPoints)
            return false;

    const u32 numPoints = workspace->m_NumPoints;
    // The buffers are sized once, so the workspace must keep its point count across solves.
    if (system.m_InputLighting == nullptr)
    {
        system.m_InputLighting = CreateInputLightingBuffer(system.GetId(), numPoints);
        system.m_PointDirections = numPoints > 0 ? (float*)Geo::AlignedMalloc((size_t)numPoints * 16, 16) : nullptr;
        if (system.m_InputLighting == nullptr || (numPoints > 0 && system.m_PointDirections == nullptr))
        {
            // Both go together and are reset to null: the test above looks at m_InputLighting
            // alone, and the next solve can then try again.
            DeleteInputLightingBuffer(system.m_InputLighting);
            Geo::AlignedFree(system.m_PointDirections);
            system.m_InputLighting = nullptr;
            system.m_PointDirections = nullptr;
            return false;
        }
    }

    // Direct light of every input point; the mean over the points feeds the bounce.
    double meanDirect[3] = { 0, 0, 0 };
    for (u32 i = 0; i < numPoints; ++i)
    {
        const InputWorkspaceDebugPoint& point = workspace->m_Points[i];
        float* color = system.m_InputLighting->m_Colors + (size_t)i * 4;
        float* direction = system.m_PointDirections + (size_t)i * 4;
        // Overwrites the colour, so nothing is carried over from the previous solve.
        SampleEnvironmentIrradiance(parameters.m_Environment, point.normal, color);
        const float environmentLevel = Luminance(color);
        // Environment light is counted as arriving along the normal, weighted by its luminance.
        for (int c = 0; c < 3; ++c)
            direction[c] = point.normal[c] * environmentLevel;
        direction[3] = environmentLevel;
        for (s32 l = 0; l < parameters.m_NumLights && parameters.m_Lights != nullptr; ++l)
        {
            float light[3], toLight[3];
            if (!GetInputLightContribution(parameters.m_Lights[l], point.position, point.normal, light, toLight))
                continue;
            const float level = Luminance(light);
            for (int c = 0; c < 3; ++c)
            {
                color[c] += light[c];
                direction[c] += toLight[c] * level;
            }
            // The fourth component sums the weights without regard to direction; WriteDirection
            // compares it with the length of the vector sum.
            direction[3] += level;
        }
        color[3] = 1.0f;
        for (int c = 0; c < 3; ++c)
            meanDirect[c] += color[c];
    }
    float albedo[3];
    MeanAlbedo(system, albedo);
    float bounce[3];
    // One bounce for the whole system: albedo 0.5 with mean light 0.8 and scale 1 adds 0.4 to each
    // lit texel. Testing numPoints avoids dividing by zero.
    for (int c = 0; c < 3; ++c)
        bounce[c] = numPoints > 0 ? albedo[c] * (float)(meanDirect[c] / numPoints) * parameters.m_BounceScale : 0.0f;

    PrepareSolutionSpace(system);
    u8* irradiance = (u8*)system.GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE);
    u8* directional = (u8*)system.GetOutputPointer(ENLIGHTEN_OUTPUT_DIRECTIONAL);
    const s32 irradiancePitch = system.GetOutputPitchInBytes(ENLIGHTEN_OUTPUT_IRRADIANCE);
    const s32 directionalPitch = system.GetOutputPitchInBytes(ENLIGHTEN_OUTPUT_DIRECTIONAL);
    for (s32 y = 0; y < core->m_OutputHeight; ++y)
        for (s32 x = 0; x < core->m_OutputWidth; ++x)
        {
            const s32 index = core->m_TexelPoints[(size_t)y * core->m_OutputWidth + x];
            u8 rgbm[4] = { 0, 0, 0, 0 };
            u8 dominant[4] = { 128, 128, 128, 0 };
            // Texels that show no point keep black irradiance and the neutral direction 128, 128,
            // 128 with zero directionality.
            if (index >= 0)
            {
                const float* color = system.m_InputLighting->m_Colors + (size_t)index * 4;
                float value[3];
                // The output scale is applied to the image alone; the stored point lighting
                // remains unscaled and without the bounce.
                for (int c = 0; c < 3; ++c)
                    value[c] = (color[c] + bounce[c]) * parameters.m_IndirectOutputScale;
                EncodeRgbm(value, kOutputRgbmRange, rgbm);
                WriteDirection(system.m_PointDirections + (size_t)index * 4, dominant);
            }
            if (irradiance != nullptr)
                std::memcpy(irradiance + (size_t)y * irradiancePitch + (size_t)x * 4, rgbm, 4);
            if (directional != nullptr)
                std::memcpy(directional + (size_t)y * directionalPitch + (size_t)x * 4, dominant, 4);
        }
    // An output is marked only if it has memory, and only after its texels are written.
    if (irradiance != nullptr)
        system.MarkUpdate(ENLIGHTEN_OUTPUT_IRRADIANCE, true);
    if (directional != nullptr)
        system.MarkUpdate(ENLIGHTEN_OUTPUT_DIRECTIONAL, true);
    return true;
}
}
