// Outside input found unchecked in review: PNG headers larger than their bytes, blend-shape frames of one weight or
// past their entries, light-probe cells naming probes that do not exist.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "Runtime/Camera/LightProbes.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Mesh/MeshBlendShape.h"
#include "Runtime/Graphics/Mesh/MeshSkinning.h"
#include "Runtime/Graphics/Texture2D.h"

#include "PngJpegTestSupport.h"

namespace
{
class GraphicsInputFaults : public pngjpegtest::PngJpegDeviceTest
{
};

void PutBigEndian(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = (uint8_t)(value >> (24 - 8 * i));
}

// The chunk checksum of PNG (CRC-32, reflected, polynomial 0xEDB88320).
uint32_t PngCrc(const uint8_t* bytes, size_t count)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < count; ++i)
    {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A small real PNG whose header then claims another size (its checksum made right again).
std::vector<uint8_t> PngClaiming(uint32_t width, uint32_t height, int bitDepth, int colorType)
{
    pngjpegtest::PngFixture small;
    small.width = 1;
    small.height = 1;
    small.bitDepth = bitDepth;
    small.colorType = colorType;
    small.rows.assign((size_t)(bitDepth / 8) * (colorType == 6 ? 4 : colorType == 2 ? 3 : 1), 0x7F);
    std::vector<uint8_t> bytes = pngjpegtest::WritePng(small);
    // Signature (8), then the header chunk: length (4), "IHDR", width, height, ... and its CRC over type and data.
    EXPECT_EQ(0, std::memcmp(&bytes[12], "IHDR", 4));
    PutBigEndian(bytes, 16, width);
    PutBigEndian(bytes, 20, height);
    PutBigEndian(bytes, 29, PngCrc(&bytes[12], 17));
    return bytes;
}

struct BlendVertex
{
    Vector3f position, normal;
    Vector4f tangent;
};
}

// Nothing in the bytes can make the image the header names: the texture keeps its size and data.
TEST_F(GraphicsInputFaults, PngHeaderLargerThanItsBytesLeavesTheTexture)
{
    struct Case
    {
        uint32_t width, height;
        int bitDepth, colorType;
    };
    for (const Case& c : {Case{16384, 16384, 8, 6}, Case{16384, 4096, 16, 0}, Case{8192, 8192, 8, 2}})
    {
        Texture2D* texture = MakeTexture(4, 4, kTexFormatARGB32);
        const std::vector<uint8_t> bytes = PngClaiming(c.width, c.height, c.bitDepth, c.colorType);
        uint8_t* buffer = nullptr;
        EXPECT_FALSE(LoadPngIntoTexture(*texture, bytes.data(), bytes.size(), false, &buffer)) << c.width;
        EXPECT_EQ(nullptr, buffer);
        EXPECT_EQ(4, texture->GetDataWidth()) << c.width << " x " << c.height;
        EXPECT_EQ(4, texture->GetDataHeight()) << c.width << " x " << c.height;
        EXPECT_EQ(kTexFormatARGB32, texture->GetTextureFormat());
    }
}

TEST(GraphicsInputFaultsBlendShapes, EqualFullWeightsAndFramesPastTheirEntries)
{
    BlendShapeData data;
    BlendShapeVertex entry;
    entry.vertex = Vector3f(0, 1, 0);
    entry.normal = Vector3f(0, 0, 0);
    entry.tangent = Vector3f(0, 0, 0);
    entry.index = 0;
    data.vertices.push_back(entry);
    BlendShape inside;
    inside.firstVertex = 0;
    inside.vertexCount = 1;
    BlendShape outside;
    outside.firstVertex = 1u << 28;
    outside.vertexCount = 4;
    BlendShape overlapping;
    overlapping.firstVertex = 0;
    overlapping.vertexCount = 1000000;
    // Channel 0: two frames of full weight 50; channel 1: one frame far past the entries; channel 2: a frame that
    // runs past them.
    for (const BlendShape& shape : {inside, inside, outside, overlapping})
        data.shapes.push_back(shape);
    for (float weight : {50.0f, 50.0f, 100.0f, 100.0f})
        data.fullWeights.push_back(weight);
    BlendShapeChannel channels[3];
    channels[0].frameIndex = 0;
    channels[0].frameCount = 2;
    channels[1].frameIndex = 2;
    channels[1].frameCount = 1;
    channels[2].frameIndex = 3;
    channels[2].frameCount = 1;
    data.channels.assign(channels, channels + 3);

    struct Case
    {
        float weights[3];
        float y; // the vertex's height afterwards
    };
    const Case cases[] = {
        {{50.0f, 0.0f, 0.0f}, 1.0f},  // both frames at full weight: the upper one, fully
        {{25.0f, 0.0f, 0.0f}, 0.5f},  // below the first frame
        {{0.0f, 100.0f, 0.0f}, 0.0f}, // entries outside the array move nothing
        {{0.0f, 0.0f, 100.0f}, 0.0f},
    };
    for (const Case& c : cases)
    {
        BlendVertex source{Vector3f(0, 0, 0), Vector3f(0, 0, 1), Vector4f(1, 0, 0, 1)};
        BlendVertex out{};
        float weights[3] = {c.weights[0], c.weights[1], c.weights[2]};
        SkinMeshInfo info;
        std::memset(static_cast<void*>(&info), 0, sizeof(info));
        info.fence = JobFence();
        info.inVertices = &source;
        info.outVertices = &out;
        info.inStride = info.outStride = (int)sizeof(BlendVertex);
        info.normalOffset = (int)offsetof(BlendVertex, normal);
        info.tangentOffset = (int)offsetof(BlendVertex, tangent);
        info.vertexCount = 1;
        info.blendshapeWeights = weights;
        info.blendshapeCount = 3;
        info.blendshapes = &data;
        ApplyBlendShapes(info, reinterpret_cast<uint8_t*>(&out));
        EXPECT_EQ(c.y, out.position.y) << c.weights[0] << " " << c.weights[1] << " " << c.weights[2];
    }
}

// Cells whose corners name probes past the positions or hull rays weigh nothing: the walk stops, the probe is zero.
TEST(GraphicsInputFaultsLightProbes, CornersPastTheProbesWeighNothing)
{
    struct Case
    {
        const char* name;
        int indices[4];
        size_t hullRays;
    };
    const Case cases[] = {
        {"inner corner past the probes", {0, 1, 2, 1 << 28}, 4},
        {"negative inner corner", {-5, 1, 2, 3}, 4},
        {"outer corner past the probes", {0, 1 << 28, 2, -1}, 4},
        {"outer cell without hull rays", {0, 1, 2, -2}, 0},
    };
    for (const Case& c : cases)
    {
        LightProbeData data;
        data.m_Positions = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
        data.m_HullRays.assign(c.hullRays, Vector3f(0, 1, 0));
        Tetrahedron cell;
        std::memcpy(cell.indices, c.indices, sizeof(cell.indices));
        for (float& m : cell.matrix)
            m = 0.25f;
        data.m_Tetrahedra = {cell};
        int hint = 0, steps = 0;
        Vector4f weights(1, 1, 1, 1);
        float t = 1.0f;
        data.GetLightProbeInterpolationWeights(Vector3f(0.2f, 0.2f, 0.2f), hint, weights, t, steps);
        EXPECT_EQ(Vector4f(0, 0, 0, 0), weights) << c.name;
        EXPECT_EQ(0.0f, t) << c.name;
    }
}
