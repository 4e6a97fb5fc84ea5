/*
 * Tests three small pieces that a graphics device relies on: the mapping from mesh channels to
 * vertex components, the cache of vertex declarations, and the map from texture ids to native
 * textures. The mapping is tested on plain objects, with a log recorder where a call is refused.
 * The other two are reached through a recording device, which counts the declarations it creates
 * and keeps the layouts of the destroyed ones.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/ChannelAssigns.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/Serialize/SerializeTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
// The target map has one bit for each bound component and the source map one bit for each channel
// in use. The two can differ, which the cases below show.
TEST(ChannelAssignsTest, BindAndUnbindKeepTheTwoMaps)
{
    ChannelAssigns fresh;
    EXPECT_EQ(fresh.GetTargetMap(), 0u);
    EXPECT_EQ(fresh.GetSourceMap(), 0u);
    for (int component = 0; component < kVertexCompCount; ++component)
        EXPECT_EQ(fresh.GetSourceForTarget(component), kShaderChannelNone) << component;

    ChannelAssigns usedOnly;
    // Binding a channel to no component marks it as used, bit 2 for colour, without filling any
    // target.
    usedOnly.Bind(kShaderChannelColor, kVertexCompNone);
    EXPECT_EQ(usedOnly.GetSourceMap(), 1u << 2);
    EXPECT_EQ(usedOnly.GetTargetMap(), 0u);

    ChannelAssigns bound;
    bound.Bind(kShaderChannelTangent, kVertexCompAttrib15);
    bound.Bind(kShaderChannelVertex, kVertexCompVertex);
    // Bits are numbered by component: kVertexCompAttrib15 is 27 and kVertexCompVertex is 0.
    EXPECT_EQ(bound.GetTargetMap(), (1u << 27) | 1u);
    EXPECT_EQ(bound.GetSourceForTarget(kVertexCompAttrib15), kShaderChannelTangent);
    bound.Unbind(kVertexCompVertex);
    EXPECT_EQ(bound.GetTargetMap(), 1u << 27);
    // Unbind clears the target only. Both source bits, 7 for tangent and 0 for vertex, stay set.
    EXPECT_EQ(bound.GetSourceMap(), (1u << 7) | 1u);
    EXPECT_EQ(bound.GetSourceForTarget(kVertexCompVertex), kShaderChannelNone);
}

TEST(ChannelAssignsTest, BindOutsideTheTablesChangesNothing)
{
    // An unknown channel name in shader text comes here as -1.
    const struct
    {
        int channel;
        int component;
    } cases[] = { { kShaderChannelNone, kVertexCompTexCoord0 }, { 8, kVertexCompVertex }, { 0, 28 }, { 0, -2 },
                  { 31, 5 } };
    // The valid ranges are channels 0 to 7 and components 0 to 27, so 8 and 28 are the first
    // values past the end. Each refused call leaves the object equal to a new one and logs exactly
    // one message.
    for (const auto& c : cases)
    {
        LogRecorder log;
        ChannelAssigns assigns;
        assigns.Bind(c.channel, c.component);
        EXPECT_EQ(assigns, ChannelAssigns()) << c.channel << ", " << c.component;
        EXPECT_EQ(log.Messages().size(), 1u);
    }
}

TEST(ChannelAssignsTest, ChannelNamesMatchInAnyCase)
{
    // TEXCOORD without a number means the same as unit 0, channel 3, and texcoord2 is 3 + 2 = 5.
    // The whole name has to match: NORMALS and a repeated TEXCOORD1 give -1.
    const struct
    {
        const char* name;
        int channel;
    } cases[] = { { "texcoord2", 5 }, { "TaNgEnT", 7 }, { "TEXCOORD4", -1 }, { "VERTEX", 0 }, { "color", 2 },
                  { "TEXCOORD", 3 }, { "", -1 }, { "NORMALS", -1 }, { "TEXCOORD1TEXCOORD1TEXCOORD1", -1 } };
    for (const auto& c : cases)
        EXPECT_EQ(GetShaderChannelFromName(c.name), c.channel) << c.name;
    // A null name is answered with -1, like an unknown one.
    EXPECT_EQ(GetShaderChannelFromName(nullptr), -1);
}

// Changes a single raw byte of a default layout, so two layouts can differ in exactly one place.
// The index isn't checked and must lie inside the channels array.
VertexChannelsInfo LayoutWithByte(size_t index, uint8_t value)
{
    VertexChannelsInfo layout;
    reinterpret_cast<uint8_t*>(layout.channels)[index] = value;
    return layout;
}

TEST(VertexDeclarationCacheTest, OneDeclarationPerDistinctLayout)
{
    RecordingGfxDevice device;
    // a and b differ in the value of byte 31 alone, so a cache that compared less than the full
    // layout would mix them up.
    const VertexChannelsInfo a = LayoutWithByte(31, 4);
    const VertexChannelsInfo b = LayoutWithByte(31, 3);
    const VertexChannelsInfo c = LayoutWithByte(0, 1);
    VertexDeclaration* first = device.GetVertexDeclaration(a);
    VertexDeclaration* second = device.GetVertexDeclaration(b);
    EXPECT_NE(first, second);
    EXPECT_EQ(device.GetVertexDeclaration(a), first);
    // Both calls ask for the same new layout, so only one declaration is added and the total is 3.
    EXPECT_EQ(device.GetVertexDeclaration(c), device.GetVertexDeclaration(c));
    EXPECT_EQ(device.VertexDeclarations().CreatedCount(), 3);
    EXPECT_EQ(RecordingGfxDevice::LayoutOf(second), b);

    // Destroyed in byte order of their layouts, first byte first.
    device.VertexDeclarations().Clear();
    // Byte 0 is compared first, so c with its 1 there comes last. a and b tie until byte 31, where
    // 3 sorts before 4.
    const std::vector<VertexChannelsInfo> order = { b, a, c };
    EXPECT_EQ(device.VertexDeclarations().Destroyed(), order);
    EXPECT_EQ(device.VertexDeclarations().GetDeclarationCount(), 0u);
    // The cache remains usable after Clear: a's layout is created anew, which makes it the fourth
    // creation.
    EXPECT_NE(device.GetVertexDeclaration(a), nullptr);
    EXPECT_EQ(device.VertexDeclarations().CreatedCount(), 4);
}

TEST(TextureIdMapTest, DeviceRegistersNativeTextures)
{
    RecordingGfxDevice device;
    const TextureID id = device.CreateTextureID();
    // An id that was never registered reads as 0.
    EXPECT_EQ(device.GetNativeTextureID(id), 0);
    device.RegisterNativeTexture(id, 5);
    // Registering an id again replaces its value.
    device.RegisterNativeTexture(id, 6);
    EXPECT_EQ(device.GetNativeTextureID(id), 6);

    const intptr_t wide = (intptr_t)0x100000003ll; // a record pointer above 4 GiB
    const TextureID other = device.CreateTextureID();
    device.RegisterNativeTexture(other, wide);
    // The full pointer width must survive. Cut to 32 bits, this value would come back as 3.
    EXPECT_EQ(device.GetNativeTextureID(other), wide);

    // Removing an id that was never registered, or removing one twice, does nothing and leaves
    // other entries alone.
    device.UnregisterNativeTexture(device.CreateTextureID());
    device.UnregisterNativeTexture(id);
    device.UnregisterNativeTexture(id);
    EXPECT_EQ(device.GetNativeTextureID(id), 0);
    EXPECT_EQ(device.GetNativeTextureID(other), wide);

    // Many ids, half removed again: the table grows and reuses deleted slots.
    std::vector<TextureID> ids;
    for (int i = 0; i < 2000; ++i)
    {
        ids.push_back(device.CreateTextureID());
        device.RegisterNativeTexture(ids.back(), 1000 + i);
    }
    for (int i = 0; i < 2000; i += 2)
        device.UnregisterNativeTexture(ids[i]);
    // Even positions were removed and read 0; odd ones must keep their own value, for example 1007
    // at position 7.
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(device.GetNativeTextureID(ids[i]), i % 2 == 0 ? 0 : 1000 + i) << i;

    // The table's marker keys are never entries.
    device.RegisterNativeTexture(TextureIdMap::kEmptyKey, 9);
    device.RegisterNativeTexture(TextureIdMap::kDeletedKey, 9);
    EXPECT_EQ(device.GetNativeTextureID(TextureIdMap::kEmptyKey), 0);
    EXPECT_EQ(device.GetNativeTextureID(TextureIdMap::kDeletedKey), 0);
    EXPECT_TRUE(TextureIdMap::s_Inited);
}
}
