/*
 * Checks the bridge between the Enlighten kit and engine textures, and the albedo and emissive
 * updates. The allocator makes only cube maps; the kit writes faces through the updater's CPU
 * pointers, and Update() sends them to the device, where the recorded uploads are compared. One
 * case drives this path through a whole update manager, whose commands are queued and take effect
 * on Update() or FlushCommands(). The remaining cases need no scene fixture and check terrain
 * chunk transforms and the direct filling of emissive texels.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "GISceneTestSupport.h"
#include "LogCapture.h"
#include "Platform/GIKit/EnlightenUpdateManager.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/GI/Enlighten/AlbedoUpdates.h"
#include "Runtime/GI/Enlighten/KorvaGPUTexture.h"
#include "Runtime/GI/Enlighten/RadiosityDataManager.h"
#include "Runtime/Graphics/TextureFormat.h"
#include "Runtime/Shaders/ColorSpaceConversion.h"

using Enlighten::BaseCubeMap;
using Enlighten::CreateRadCubeMapCore;
using Enlighten::CreateRadSystemCore;
using Enlighten::CreateTextureAlbedoWorkspaceMaterialData;
using Enlighten::DeleteRadCubeMapCore;
using Enlighten::GeoGuid;
using Enlighten::IGpuTexture;
using Enlighten::MultithreadCpuUpdateManager;
using Enlighten::RadCubeMapCore;
using Enlighten::TextureSubSection;
using Enlighten::UpdateManagerProperties;
using Enlighten::kOutputRgbmRange;
using Enlighten::GetKitLog;
using Enlighten::ClearKitLog;
using Enlighten::TextureFormat_A8R8G8B8;
using Enlighten::TextureFormat_A16B16G16R16F;
using Enlighten::TextureFormat_A32B32G32R32F;

class GIGpuTextureTest : public GISceneTest
{
protected:
    // The cast is unchecked, so this may be used only on textures made by
    // KorvaGPUTextureAllocator::CreateCubeMap.
    static KorvaGPUCubeMapTextureUpdater& Updater(IGpuTexture* texture)
    {
        return *static_cast<KorvaGPUCubeMapTextureUpdater*>(texture->GetUpdater());
    }
    KorvaGPUTextureAllocator m_Allocator;
};

TEST_F(GIGpuTextureTest, OnlyCubeMapsAreMade)
{
    // The size plays no part: an ordinary one such as 256 gives null just as 0 does.
    for (int size : { 0, 1, 8, 256 })
    {
        EXPECT_EQ(nullptr, m_Allocator.CreateRenderable(size, size, TextureFormat_A8R8G8B8)) << size;
        EXPECT_EQ(nullptr, m_Allocator.Create(size, size, TextureFormat_A8R8G8B8)) << size;
        EXPECT_EQ(nullptr, m_Allocator.Create3D(size, size, size, TextureFormat_A8R8G8B8)) << size;
    }
}

TEST_F(GIGpuTextureTest, CubeMapUpdaterExposesTheFacesOfItsOwnStorage)
{
    IGpuTexture* texture = m_Allocator.CreateCubeMap(8, TextureFormat_A16B16G16R16F);
    ASSERT_NE(nullptr, texture);
    KorvaGPUCubeMapTextureUpdater& updater = Updater(texture);
    Cubemap* cubemap = updater.GetCubemap();
    ASSERT_NE(nullptr, cubemap);
    EXPECT_STREQ("Korva GI cubemap", cubemap->GetName());
    // The storage is RGBA32 with RGBM encoding although a half float format was requested.
    // IsFormat below still answers for the requested format, so the two must not be mixed up.
    EXPECT_EQ(kTexFormatRGBA32, cubemap->GetTextureFormat());
    EXPECT_EQ(kTexUsageLightmapRGBM, cubemap->GetUsageMode());
    EXPECT_GT(cubemap->CountDataMipmaps(), 1);
    EXPECT_EQ(cubemap->CountDataMipmaps(), updater.GetNumMipLevels());
    EXPECT_EQ(-1, updater.GetSlicePitch());
    EXPECT_EQ(GetRowBytesFromWidthAndFormat(8, kTexFormatRGBA32), updater.GetRowPitch());
    EXPECT_TRUE(updater.IsFormat(TextureFormat_A16B16G16R16F));
    EXPECT_FALSE(updater.IsFormat(TextureFormat_A8R8G8B8));
    EXPECT_FALSE(updater.IsFormat(TextureFormat_A32B32G32R32F));
    const SharedTextureData* data = cubemap->GetTextureData();
    ASSERT_NE(nullptr, data);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(data->GetData() + face * data->GetImageSize(), updater.GetCpuAccessiblePointer(face)) << face;
    // Face indices outside 0 to 5 give null, not a pointer past the storage.
    EXPECT_EQ(nullptr, updater.GetCpuAccessiblePointer(6));
    EXPECT_EQ(nullptr, updater.GetCpuAccessiblePointer(-1));

    // What the kit writes reaches the device on Update, and only then.
    std::memset(updater.GetCpuAccessiblePointer(3), 200, 8 * 8 * 4);
    m_Device->ClearTextureUploads();
    TextureSubSection section;
    updater.Update(section);
    EXPECT_TRUE(m_Device->TextureUploads().empty());
    updater.Update();
    const RecordingGfxDevice::TextureUpload* upload = m_Device->LastUploadOf(cubemap->GetTextureID());
    ASSERT_NE(nullptr, upload);
    EXPECT_EQ("Cube", upload->kind);
    // Face 3 starts at three image sizes, so the upload has to hold at least four images before
    // that byte can be read.
    ASSERT_GE(upload->bytes.size(), (size_t)data->GetImageSize() * 4);
    EXPECT_EQ(200, upload->bytes[(size_t)data->GetImageSize() * 3]);

    // Releasing the texture destroys the cube map at once.
    const int id = cubemap->GetInstanceID();
    // The id was read beforehand because the cubemap pointer is dangling after this call; looking
    // up the id is the way left to see that the object is gone.
    texture->Release();
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
}

TEST_F(GIGpuTextureTest, FailingCubeCreationIsLoggedAndGivesNothing)
{
    LogCapture log;
    // Neither 3 nor -8 is accepted as a size. The log is searched once for both calls.
    EXPECT_EQ(nullptr, m_Allocator.CreateCubeMap(3, TextureFormat_A8R8G8B8));
    EXPECT_EQ(nullptr, m_Allocator.CreateCubeMap(-8, TextureFormat_A8R8G8B8));
    EXPECT_TRUE(log.HasError("Error allocating texture for dynamic cubemap."));
}

TEST_F(GIGpuTextureTest, CubeMapOfTheUpdateManagerWritesAndUploadsItsFaces)
{
    UpdateManagerProperties properties;
    // The manager gets a pointer to the fixture's allocator, which therefore has to outlive it.
    properties.m_TextureAllocator = &m_Allocator;
    MultithreadCpuUpdateManager* manager = MultithreadCpuUpdateManager::Create(properties);
    RadCubeMapCore* core = CreateRadCubeMapCore();
    // This guid is how the later commands find the cube map, both to set its environment and to
    // remove it.
    core->m_Guid = GeoGuid::Create(4, 0, 0, 0);
    core->m_FaceWidth = 8;
    core->m_EnvironmentResolution = 8;
    const float identity[16] = { 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1 };
    m_Device->ClearTextureUploads();
    BaseCubeMap* cubeMap = manager->AllocateCubeMap(core, nullptr, 1, identity);
    ASSERT_NE(nullptr, cubeMap);
    Cubemap* cubemap = Updater(cubeMap->GetGpuTexture()).GetCubemap();
    ASSERT_NE(nullptr, cubemap);
    // Written once and uploaded at allocation.
    EXPECT_NE(nullptr, m_Device->LastUploadOf(cubemap->GetTextureID()));

    // A flat environment: every face shows its colour (RGBM).
    std::vector<float> environment(8 * 8 * 6 * 4, 0.0f);
    // Only the three colour channels are set to 1; the fourth float of each texel stays 0.
    for (size_t i = 0; i < environment.size(); i += 4)
        environment[i] = environment[i + 1] = environment[i + 2] = 1.0f;
    const GeoGuid environmentGuid = GeoGuid::Create(0, 0, 8, 0);
    // The next three calls only queue work. The environment is queued first, then the cube map,
    // and last the parameter that ties them together by their guids.
    ASSERT_TRUE(manager->EnqueueUpdateEmissiveEnvironment(environmentGuid, 8, environment.data()));
    ASSERT_TRUE(manager->EnqueueAddCubeMap(cubeMap));
    manager->EnqueueSetObjectParameter(core->m_Guid, &BaseCubeMap::SetEmissiveEnvironment, environmentGuid);
    // This drops the upload made at allocation, so the one found below can only come from the
    // update.
    m_Device->ClearTextureUploads();
    manager->Update();
    EXPECT_EQ(1u, manager->GetPassCount());
    const RecordingGfxDevice::TextureUpload* upload = m_Device->LastUploadOf(cubemap->GetTextureID());
    ASSERT_NE(nullptr, upload);
    const int faceBytes = cubemap->GetTextureData()->GetImageSize();
    for (int face = 0; face < 6; ++face)
    {
        const uint8_t* texel = upload->bytes.data() + (size_t)face * faceBytes;
        // RGBM is decoded as colour times alpha times range, with both bytes scaled to 0..1. Eight
        // bits per channel cannot hit 1 exactly, hence the tolerance.
        const float value = texel[0] / 255.0f * texel[3] / 255.0f * kOutputRgbmRange;
        EXPECT_NEAR(1.0f, value, 0.02f) << face;
    }
    const int id = cubemap->GetInstanceID();
    manager->EnqueueRemoveCubeMap(core->m_Guid, 0);
    // The removal is only queued until this call, after which the engine cube map must be gone.
    manager->FlushCommands();
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    manager->Release();
    // The core is freed last, once neither the cube map nor the manager can still refer to it.
    DeleteRadCubeMapCore(core);
}

TEST(GIAlbedoUpdateTest, TerrainChunkScaleAndOffset)
{
    struct Case
    {
        Vector4f lightmap, chunk, expected;
    };
    // The chunk transform is applied first, then the lightmap one: scales multiply, and the offset
    // is chunk offset * lightmap scale + lightmap offset. In the first row x is 0.25 * 0.5 = 0.125
    // and z is 0.5 * 0.25 + 0.5 = 0.625.
    const Case cases[] = {
        { Vector4f(0.25f, 0.25f, 0.5f, 0.5f), Vector4f(0.5f, 0.5f, 0.5f, 0.0f), Vector4f(0.125f, 0.125f, 0.625f, 0.5f) },
        { Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0), Vector4f(1, 1, 0, 0) },
        { Vector4f(0.5f, 0.25f, 0.1f, 0.2f), Vector4f(0.5f, 0.5f, 0.5f, 0.5f),
          Vector4f(0.25f, 0.125f, 0.35f, 0.325f) },
    };
    for (const Case& c : cases)
    {
        const Vector4f st = ApplyTerrainChunkST(c.lightmap, c.chunk);
        EXPECT_FLOAT_EQ(c.expected.x, st.x);
        EXPECT_FLOAT_EQ(c.expected.y, st.y);
        EXPECT_FLOAT_EQ(c.expected.z, st.z);
        EXPECT_FLOAT_EQ(c.expected.w, st.w);
    }
}

TEST(GIAlbedoUpdateTest, WithoutTheRuntimeManagerNothingIsRendered)
{
    LogCapture log;
    // A missing manager is an ordinary state here: the call returns false and logs nothing.
    EXPECT_FALSE(UpdateAlbedo(Geo::GeoGuid::Create(1, 2, 3, 4), true, false));
    EXPECT_TRUE(log.Lines().empty());
}

TEST(GIAlbedoUpdateTest, FastUpdateEmissiveWritesTheLinearColourIntoTheCharts)
{
    SystemCoreData data;
    const ColorRGBAf green(0.0f, 0.5f, 0.0f, 1.0f);
    LogCapture log;
    // The data is built up step by step, and each incomplete stage must return false. The log is
    // checked at the end, so these refusals have to be silent as well.
    EXPECT_FALSE(FastUpdateEmissive(Geo::GeoGuid(), nullptr, green));
    // No core: no albedo size.
    EXPECT_FALSE(FastUpdateEmissive(Geo::GeoGuid(), &data, green));
    data.radiosityCore = CreateRadSystemCore(2, 2);
    data.radiosityCore->m_AlbedoWidth = 2;
    data.radiosityCore->m_AlbedoHeight = 1;
    // No material data.
    EXPECT_FALSE(FastUpdateEmissive(Geo::GeoGuid(), &data, green));
    data.albedoMaterialData = CreateTextureAlbedoWorkspaceMaterialData(2, 1, 1);
    // Texel 0 belongs to material 0; -1 marks texel 1 as lying outside the charts, so it must not
    // receive the colour.
    data.albedoMaterialData->m_TexelMaterials[0] = 0;
    data.albedoMaterialData->m_TexelMaterials[1] = -1;
    // Two texels of four bytes are filled with 33 to show later that the albedo is not touched.
    std::memset(data.GetAlbedoTextureData(), 33, 8);
    ClearKitLog();
    const Geo::GeoGuid system = Geo::GeoGuid::Create(5, 6, 7, 8);
    ASSERT_TRUE(FastUpdateEmissive(system, &data, green));
    const uint8_t* emissive = data.GetEmissiveTextureData();
    EXPECT_EQ(0, emissive[0]);
    // The linear value is rounded to the nearest byte: 0.214 * 255 + 0.5 is about 55.08, which
    // gives 55.
    EXPECT_EQ((int)(GammaToLinearSpace(0.5f) * 255.0f + 0.5f), emissive[1]);
    EXPECT_EQ(0, emissive[2]);
    EXPECT_EQ(255, emissive[3]);
    EXPECT_EQ(0, emissive[5]); // outside the charts
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(33, data.GetAlbedoTextureData()[i]) << i;
    const std::vector<std::string> kit = GetKitLog();
    // Exactly one kit call may have been made since the log was cleared. It carries the system's
    // guid followed by the invalid guid twice.
    ASSERT_EQ(1u, kit.size());
    const std::string invalid = Geo::GuidToString(Geo::GeoGuid::Invalid);
    EXPECT_EQ("UpdateMaterialInAlbedoTextures " + Geo::GuidToString(system) + " " + invalid + " " + invalid + " 97",
              kit[0]);
    EXPECT_TRUE(log.Lines().empty());
    data.ReleaseData();
}
