// Realtime lightmap atlases: systems loaded from GI data files, solved by the kit layer into their atlas rectangles,
// uploaded by the upkeep and handed to the lightmap settings; the debug views of a system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "LogCapture.h"
#include "../Camera/CameraTestSupport.h"
#include "Platform/GIKit/ScopedKitAllocator.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GI/AlbedoRenderer.h"
#include "Runtime/GI/Enlighten/AtlasedSystem.h"
#include "Runtime/GI/Enlighten/EnlightenRuntimeManager.h"
#include "Runtime/GI/GIInputLights.h"
#include "Runtime/Graphics/BuiltinTextures.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/LightmapSettings.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Utilities/SpookyV2.h"
#include "Runtime/Utilities/TextUtilities.h"
#include "Runtime/VirtualFileSystem/FileTestSupport.h"
#include "fakes/RecordingGfxDevice.h"

using Enlighten::CpuSystem;
using Enlighten::CreateInputWorkspace;
using Enlighten::CreatePrecomputedVisibilityData;
using Enlighten::CreateRadSystemCore;
using Enlighten::CreateTextureAlbedoWorkspaceMaterialData;
using Enlighten::DecodeRgbm;
using Enlighten::DeleteInputWorkspace;
using Enlighten::DeletePrecomputedVisibilityData;
using Enlighten::DeleteRadSystemCore;
using Enlighten::DeleteTextureAlbedoWorkspaceMaterialData;
using Enlighten::EncodeRgbm;
using Enlighten::GeoGuid;
using Enlighten::InputLight;
using Enlighten::kOutputRgbmRange;
using Enlighten::InputWorkspace;
using Enlighten::InputWorkspaceDebugPoint;
using Enlighten::OutputTextureType;
using Enlighten::PrepareSolutionSpace;
using Enlighten::PrecomputedVisibilityData;
using Enlighten::RadSystemCore;
using Enlighten::SampleEnvironmentIrradiance;
using Enlighten::SolveParameters;
using Enlighten::SolveSystem;
using Enlighten::SystemAlbedoData;
using Enlighten::TextureAlbedoWorkspaceMaterialData;
using Enlighten::WriteInputWorkspace;
using Enlighten::WritePrecomputedVisibilityData;
using Enlighten::WriteRadSystemCore;
using Enlighten::WriteTextureAlbedoWorkspaceMaterialData;
using Enlighten::kInputLightDirectional;
using Enlighten::kInputLightPoint;
using Enlighten::kInputLightSpot;
using Enlighten::ENLIGHTEN_OUTPUT_ENV_VISIBILITY;
using Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL;
using Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL_G;
using Enlighten::ENLIGHTEN_OUTPUT_DIRECTIONAL_B;
using Enlighten::ENLIGHTEN_OUTPUT_IRRADIANCE;
using Enlighten::u32;

namespace
{
// Together with a light of 1.0 this gives 1.2, the level that the decoded image further down maps
// to white.
const float kEnvironmentLevel = 0.2f;

// Names a system's data files: DataHash(1) holds the words 1 and 8. It is a different hash from
// the one made from the system's kit GUID, and the manager keeps a map from GUID to data hash.
Hash128 DataHash(uint64_t a)
{
    Hash128 hash;
    hash.u64[0] = a;
    hash.u64[1] = a * 7 + 1;
    return hash;
}

// Takes a vector because the normal and mask lists are sized at run time. Each value adds 4 bytes,
// zero bytes included.
std::string Words(const std::vector<int32_t>& values)
{
    std::string bytes;
    for (int32_t value : values)
        bytes.append(reinterpret_cast<const char*>(&value), 4);
    return bytes;
}

// One system's files: an output of w x h texels, texel i showing point i; the left half of the points faces up (+y),
// the right half down.
struct SystemSpec
{
    // The hash finds the files and the loaded record, while the GUID names the system to the kit
    // and in the scene mapping. Passing one where the other is wanted finds nothing.
    Hash128 hash;
    GeoGuid guid;
    int width = 8;
    int height = 8;
    // Kept apart from the output size so that a test can make the normal texture wider than the
    // system's rectangle.
    int normalWidth = 8;
    int normalHeight = 8;
    // Normal texel i is written as normalSeed + i, so a copied texel tells which system and which
    // place it came from.
    uint32_t normalSeed = 0;
};

// Six cube faces of 8 x 8 texels with four floats each, 1536 floats in all. Every direction sees
// the same level, so the expected environment term doesn't depend on the normal.
std::vector<float> FlatEnvironment(float level)
{
    std::vector<float> texels(6 * 8 * 8 * 4);
    for (size_t i = 0; i < texels.size(); i += 4)
    {
        texels[i] = texels[i + 1] = texels[i + 2] = level;
        texels[i + 3] = 1.0f;
    }
    return texels;
}

InputLight DirectionalDown(float intensity)
{
    InputLight light;
    // Zeroing first leaves no field undefined; the range and falloff table stay zero, as a
    // directional light has no distance to measure.
    std::memset(&light, 0, sizeof(light));
    light.m_Type = kInputLightDirectional;
    light.m_Enabled = 1;
    light.m_Direction[1] = -1.0f;
    light.m_Color[0] = light.m_Color[1] = light.m_Color[2] = intensity;
    light.m_Color[3] = intensity;
    return light;
}

// Reads green alone, which is enough because the lights and environments in these tests are grey.
// The range has to be the one used for encoding, or the level comes out scaled.
float DecodedLevel(const uint8_t* rgbm)
{
    float rgb[3];
    DecodeRgbm(rgbm, kOutputRgbmRange, rgb);
    return rgb[1];
}
}

// Writes systems to files, loads them with the manager's own data manager, and solves them into
// atlases laid out by a LightmapSettings made for the test. The manager may be the process's and
// outlive the test, so whatever is added to it is taken out again in TearDown.
class RealtimeAtlasTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeCameraTestClasses(); }
    void SetUp() override
    {
        // The recording device is installed before anything that can create or upload a texture,
        // and removed last.
        recordinggfx::Install();
        m_Settings = CreateObjectFromCode<LightmapSettings>();
        // Remembered so that TearDown can put back whatever settings the context held before.
        m_PreviousSettings = GetManagerFromContext(ManagerContext::kLightmapSettings);
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_Settings);
        // The process's manager when start-up made one, else one of the test's own.
        if (!EnlightenRuntimeManager::IsAvailable())
            m_OwnManager.reset(new EnlightenRuntimeManager());
        m_Manager = EnlightenRuntimeManager::Get();
        m_Environment = FlatEnvironment(kEnvironmentLevel);
    }

    // Undoes the set-up from the users down to what they use: systems, atlases, maps, loaded data,
    // manager, settings, device.
    void TearDown() override
    {
        // Destroying a system gives back its atlas references, so the upkeep that follows finds
        // the records unused and can destroy them.
        for (auto& system : m_Systems)
            system.reset();
        m_Manager->UpdateAtlasTextures();
        // This map holds pointers to the same records as the atlas list, so it is emptied before
        // they are freed.
        m_Manager->m_AtlasByHash.clear();
        m_Manager->FreeAllocatedAtlases();
        m_Manager->m_KitSystems.clear();
        m_Manager->m_SystemHashByGuid.clear();
        // Comes after the systems are gone, since they were built on the cores, workspaces and
        // visibility data released here.
        m_Manager->m_RadiosityData.Clear();
        // Tests expect versions counted from 0; without this a manager shared between tests would
        // carry over the last values.
        m_Manager->m_AlbedoVersion = m_Manager->m_OutputVersion = 0;
        m_OwnManager.reset();
        // Checked once the systems, the loaded data and the test's own manager are gone, so a
        // block still live is a leak.
        EXPECT_EQ(0, m_Kit.m_Allocator.GetLiveCount());
        // The context gets its old pointer back before the test's settings are destroyed, so it is
        // not left pointing at a dead object.
        SetManagerPtrInContext(ManagerContext::kLightmapSettings, m_PreviousSettings);
        DestroySingleObject(m_Settings);
        recordinggfx::Uninstall();
    }

    // The assertion ends this helper alone. A failed write therefore shows again later as a failed
    // load.
    void Write(const Hash128& hash, const char* extension, const std::string& bytes)
    {
        const std::string path = m_Folder / GetRelativeHashFilePath(hash, extension).c_str();
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_TRUE(filetest::WriteText(path, bytes));
    }

    // Writes the six files of one system. Each kit object is serialised, deleted and then written,
    // so later changes to the spec don't reach the files.
    void WriteSystem(const SystemSpec& spec)
    {
        const int count = spec.width * spec.height;
        InputWorkspace* workspace = CreateInputWorkspace((u32)count);
        workspace->m_Guid = spec.guid;
        for (int i = 0; i < count; ++i)
        {
            // Point i sits at column i % width and row i / width. With width 8, columns 0 to 3
            // face up and 4 to 7 down; with width 5 the integer half is 2, so columns 2 to 4 face
            // down.
            InputWorkspaceDebugPoint& point = workspace->m_Points[i];
            point.position[0] = (float)(i % spec.width);
            point.position[2] = (float)(i / spec.width);
            point.normal[1] = (i % spec.width) < spec.width / 2 ? 1.0f : -1.0f;
        }
        Geo::MemoryStream workspaceBytes;
        ASSERT_TRUE(WriteInputWorkspace(*workspace, workspaceBytes));
        DeleteInputWorkspace(workspace);
        Write(spec.hash, "iws.neo", workspaceBytes.Bytes());

        PrecomputedVisibilityData* visibility = CreatePrecomputedVisibilityData(1);
        // The loader wants the block's byte count in front of it, so the block is serialised to
        // memory before the file is put together.
        Geo::MemoryStream block;
        WritePrecomputedVisibilityData(*visibility, block);
        DeletePrecomputedVisibilityData(visibility);
        Write(spec.hash, "vis", Words({ (int32_t)block.Bytes().size() }) + block.Bytes());

        RadSystemCore* core = CreateRadSystemCore(spec.width, spec.height);
        core->m_Guid = spec.guid;
        // Matches the resolution that Parameters() gives the environment.
        core->m_EnvironmentResolution = 8;
        core->m_AlbedoWidth = spec.width;
        core->m_AlbedoHeight = spec.height;
        // With texel i showing point i, an atlas position inside the rectangle leads straight to
        // the point whose normal lit it.
        for (int i = 0; i < count; ++i)
            core->m_TexelPoints[i] = i;
        Geo::MemoryStream coreBytes;
        ASSERT_TRUE(WriteRadSystemCore(*core, coreBytes));
        DeleteRadSystemCore(core);
        Write(spec.hash, "rsc.neo", coreBytes.Bytes());

        TextureAlbedoWorkspaceMaterialData* albedo =
            CreateTextureAlbedoWorkspaceMaterialData(spec.width, spec.height, 1);
        albedo->m_SystemGuid = spec.guid;
        Geo::MemoryStream albedoBytes;
        ASSERT_TRUE(WriteTextureAlbedoWorkspaceMaterialData(*albedo, albedoBytes));
        DeleteTextureAlbedoWorkspaceMaterialData(albedo);
        Write(spec.hash, "taw", albedoBytes.Bytes());

        // Width and height first, then one word per texel, counting up from the seed.
        std::vector<int32_t> normals = { spec.normalWidth, spec.normalHeight };
        for (int i = 0; i < spec.normalWidth * spec.normalHeight; ++i)
            normals.push_back((int32_t)(spec.normalSeed + (uint32_t)i));
        Write(spec.hash, "rnt", Words(normals));
        // Size first, then a zero for each output texel; the resize fills in the zeros.
        std::vector<int32_t> mask = { spec.width, spec.height };
        mask.resize(2 + (size_t)count, 0);
        Write(spec.hash, "ecm", Words(mask));
    }

    // The four adds in the runtime manager's order; the kit GUID recorded for the data hash.
    bool LoadSystem(const SystemSpec& spec)
    {
        const KorvaStr folder(m_Folder.Path().c_str());
        RadiosityDataManager& data = m_Manager->m_RadiosityData;
        // Kept as separate results so that each add runs even after one has failed.
        const bool a = data.AddInputWorkspace(folder, spec.hash);
        const bool b = data.AddVisibilityData(folder, spec.hash);
        const bool c = data.AddRadiosityData(folder, spec.hash);
        const bool d = data.AddAlbedoData(folder, spec.hash);
        // The manager is asked about systems by kit GUID, and this entry leads it from there to
        // the loaded data.
        m_Manager->m_SystemHashByGuid[spec.guid] = spec.hash;
        return a && b && c && d;
    }

    // A system record of the scene mapping in atlas 0.
    void MapSystem(const SystemSpec& spec, int x, int y)
    {
        // The record's place in the list is the system's index, so the order of AddSystem calls
        // matters to a test that names systems by index. The atlas it points to is added
        // separately with MapAtlas.
        EnlightenSystemInformation info;
        info.atlasIndex = 0;
        info.atlasOffsetX = x;
        info.atlasOffsetY = y;
        info.inputSystemHash = GuidToHash128(spec.guid);
        info.radiositySystemHash = spec.hash;
        m_Settings->GetEnlightenSceneMapping().GetSystems().push_back(info);
    }

    // Has to run before the first solve or pointer request, which look up the atlas size here.
    // Each atlas gets the same hash, so this suits one atlas per test.
    void MapAtlas(int size, int firstSystem = 0)
    {
        EnlightenSystemAtlasInformation atlas;
        atlas.atlasSize = size;
        atlas.atlasHash = DataHash(900);
        atlas.firstSystemId = firstSystem;
        m_Settings->GetEnlightenSceneMapping().GetSystemAtlases().push_back(atlas);
    }

    // Shifting the number by 16 leaves the low half for the texel index: system 2 starts at
    // 0x20000 and its texel 19 holds 0x20013, so two systems' normals can't be confused.
    SystemSpec Spec(uint64_t n)
    {
        SystemSpec spec;
        spec.hash = DataHash(n);
        spec.guid = GeoGuid::Create((u32)n, 0x11, 0x22, 0x33);
        spec.normalSeed = (uint32_t)n << 16;
        return spec;
    }

    // Loads and maps a system, makes its kit object and records it as the kit's.
    AtlasedSystem* AddSystem(const SystemSpec& spec, int x, int y)
    {
        // Returns null when nothing was loaded, so callers assert on the result before using it.
        WriteSystem(spec);
        EXPECT_TRUE(LoadSystem(spec));
        MapSystem(spec, x, y);
        const SystemCoreData* data = m_Manager->m_RadiosityData.GetSystemData(spec.hash);
        if (data == nullptr)
            return nullptr;
        // The system works on the loaded data's pointers, so the data must stay loaded as long as
        // it lives. m_Systems owns it and the manager's map holds a bare pointer, which a test has
        // to erase when it destroys the system early.
        m_Systems.emplace_back(new AtlasedSystem(data->radiosityCore, data->inputWorkspace, data->visibilityData));
        m_Manager->m_KitSystems[spec.guid] = m_Systems.back().get();
        return m_Systems.back().get();
    }

    // Stores pointers to the light and to the fixture's environment, so both must outlive the
    // solve. A null light means environment light alone.
    SolveParameters Parameters(const InputLight* light)
    {
        SolveParameters parameters;
        parameters.m_Environment.m_Resolution = 8;
        parameters.m_Environment.m_Texels = m_Environment.data();
        parameters.m_Lights = light;
        parameters.m_NumLights = light != nullptr ? 1 : 0;
        return parameters;
    }

    // Null unless there is exactly one atlas record, which keeps a test from reading the wrong
    // atlas.
    Texture2D* AtlasTexture(DynamicTextureType index)
    {
        return m_Manager->m_Atlases.size() == 1 ? (Texture2D*)m_Manager->m_Atlases[0]->m_Textures[index] : nullptr;
    }

    // Needs the texture to exist. Texels are 4 bytes and rows are as wide as the atlas: at width
    // 64, texel (39, 7) is number 7 * 64 + 39 = 487, at byte 1948.
    const uint8_t* AtlasTexel(DynamicTextureType index, int x, int y)
    {
        Texture2D* texture = AtlasTexture(index);
        return texture->GetRawImageData() + ((size_t)y * texture->GetDataWidth() + x) * 4;
    }

    // Declared first and so destroyed last, after the members that may still free kit memory.
    ScopedKitAllocator m_Kit;
    filetest::TempFolder m_Folder;
    LightmapSettings* m_Settings = nullptr;
    Object* m_PreviousSettings = nullptr;
    std::unique_ptr<EnlightenRuntimeManager> m_OwnManager;
    EnlightenRuntimeManager* m_Manager = nullptr;
    std::vector<std::unique_ptr<AtlasedSystem> > m_Systems;
    std::vector<float> m_Environment;
};

// Follows one shared atlas through its life: solving makes the textures, the upkeep uploads them
// and hands them to the settings, and the last system to go takes them along.
TEST_F(RealtimeAtlasTest, TwoSystemsShareOneAtlasThatReachesTheLightmapSettings)
{
    const SystemSpec a = Spec(1), b = Spec(2);
    AtlasedSystem* first = AddSystem(a, 0, 0);
    // The second rectangle starts at x = 32, so columns 8 to 31 belong to neither system and show
    // any write outside a rectangle.
    AtlasedSystem* second = AddSystem(b, 32, 0);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    SortedHashArray<Hash128>& loaded = m_Manager->m_RadiosityData.m_SystemHashes;
    EXPECT_TRUE(loaded.find(a.hash) != loaded.end());
    EXPECT_TRUE(loaded.find(b.hash) != loaded.end());
    // Added before the solves, as the first output request needs the atlas to find its size.
    MapAtlas(64);

    const InputLight light = DirectionalDown(1.0f);
    ASSERT_TRUE(SolveSystem(*first, Parameters(&light)));
    ASSERT_TRUE(SolveSystem(*second, Parameters(&light)));

    // One record: two references per system (irradiance and directional output).
    ASSERT_EQ(1u, m_Manager->m_Atlases.size());
    DynamicOutputTextures& record = *m_Manager->m_Atlases[0];
    EXPECT_EQ(4, record.m_RefCount.load());
    EXPECT_EQ(&record, first->GetAtlas());
    // The pitch is that of the atlas, 64 texels of 4 bytes, and not the 32 bytes of the system's
    // own row.
    EXPECT_EQ(256, first->GetOutputPitchInBytes(ENLIGHTEN_OUTPUT_IRRADIANCE));
    struct Expected
    {
        DynamicTextureType index;
        const char* name;
        int usage;
    };
    for (const Expected& e : { Expected{ kDynamicTextureIrradiance, "Korva GI SystemTex RGBM", 2 },
                               Expected{ kDynamicTextureDirectional, "Korva GI SystemTex RGBM", 2 },
                               Expected{ kDynamicTextureDirectionality, "Korva GI SystemTex Directionality", 0 } })
    {
        Texture2D* texture = AtlasTexture(e.index);
        ASSERT_NE(texture, nullptr) << e.index;
        EXPECT_STREQ(e.name, texture->GetName()) << e.index;
        EXPECT_EQ(e.usage, (int)texture->GetUsageMode()) << e.index;
        EXPECT_EQ(kTexFormatRGBA32, texture->GetTextureFormat()) << e.index;
        EXPECT_EQ(64, texture->GetDataWidth()) << e.index;
        EXPECT_EQ(61u, (unsigned)texture->GetHideFlags()) << e.index;
    }

    // Both rectangles lit, the texels between them untouched; the normals copied to each system's place.
    EXPECT_NE(0, AtlasTexel(kDynamicTextureIrradiance, 0, 0)[3]);
    // (39, 7) is the last texel of the second rectangle, (20, 3) lies between the two, and (0, 8)
    // is one row below the first. A zero alpha means that nothing was encoded there.
    EXPECT_NE(0, AtlasTexel(kDynamicTextureIrradiance, 39, 7)[3]);
    EXPECT_EQ(0, AtlasTexel(kDynamicTextureIrradiance, 20, 3)[3]);
    EXPECT_EQ(0, AtlasTexel(kDynamicTextureIrradiance, 0, 8)[3]);
    // Texel (3, 2) of the second system is its number 2 * 8 + 3 = 19, and (7, 7) is the first
    // system's last, 63. Copied as raw words because the seeds are compared bit for bit.
    uint32_t normal = 0;
    std::memcpy(&normal, AtlasTexel(kDynamicTextureDirectionality, 32 + 3, 2), 4);
    EXPECT_EQ(b.normalSeed + 2 * 8 + 3, normal);
    std::memcpy(&normal, AtlasTexel(kDynamicTextureDirectionality, 7, 7), 4);
    EXPECT_EQ(a.normalSeed + 63, normal);

    // Facing the light is brighter; facing away only the environment.
    const float lit = DecodedLevel(AtlasTexel(kDynamicTextureIrradiance, 1, 1));
    // Column 6 is in the half that faces down, where light from above adds nothing and the
    // environment level remains.
    const float away = DecodedLevel(AtlasTexel(kDynamicTextureIrradiance, 6, 1));
    EXPECT_NEAR(kEnvironmentLevel + 1.0f, lit, 0.02f);
    EXPECT_NEAR(kEnvironmentLevel, away, 0.005f);
    // The directional output points up where the light falls.
    EXPECT_EQ(128, AtlasTexel(kDynamicTextureDirectional, 1, 1)[0]);
    // The byte range stands for -1 to 1, so 128 in x is about zero and 255 in y is straight up.
    EXPECT_EQ(255, AtlasTexel(kDynamicTextureDirectional, 1, 1)[1]);

    // The decoded atlas as an image, 4 pixels a texel.
    const int scale = 4, side = 64 * scale;
    std::vector<ColorRGBA32> decoded((size_t)side * side);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
        {
            float rgb[3];
            DecodeRgbm(AtlasTexel(kDynamicTextureIrradiance, x / scale, y / scale), kOutputRgbmRange, rgb);
            // Level 1.2 becomes white and anything brighter is clamped, as the cast to a byte
            // would otherwise wrap. The environment level of 0.2 comes out at about 42.
            const uint8_t v = (uint8_t)std::lround(std::min(rgb[1] / 1.2f, 1.0f) * 255.0f);
            decoded[(size_t)y * side + x] = ColorRGBA32(v, v, v, 255);
        }
    std::filesystem::create_directories(KORVA_TEST_OUTPUT_DIR);
    // The image is laid over the vector's memory, with rows of 256 * 4 = 1024 bytes.
    ImageReference image(side, side, side * 4, kTexFormatRGBA32, reinterpret_cast<uint8_t*>(decoded.data()));
    EXPECT_TRUE(ConvertImageToPNGFile(image, KorvaStr(KORVA_TEST_OUTPUT_DIR "/gi_atlas_decoded.png")));

    // One upkeep uploads each dirty texture once and raises the output version; a second one uploads nothing.
    first->UpdateGpuTexture();
    // Both systems mark textures of the same atlas, yet each texture is uploaded once in the
    // upkeep below.
    second->UpdateGpuTexture();
    RecordingGfxDevice& device = recordinggfx::Current();
    // Forgets uploads recorded so far, so the count that follows belongs to this one upkeep.
    device.ClearTextureUploads();
    m_Manager->UpdateAtlasTextures();
    EXPECT_EQ(3u, device.TextureUploads().size());
    for (int i = 0; i < kDynamicTextureCount; ++i)
        EXPECT_NE(nullptr, device.LastUploadOf(AtlasTexture((DynamicTextureType)i)->GetTextureID())) << i;
    // Raised once for the whole upkeep, not once for each of the three textures, and left alone by
    // an upkeep that uploads nothing.
    EXPECT_EQ(1u, m_Manager->m_OutputVersion);
    device.ClearTextureUploads();
    m_Manager->UpdateAtlasTextures();
    EXPECT_TRUE(device.TextureUploads().empty());
    EXPECT_EQ(1u, m_Manager->m_OutputVersion);

    // The textures made by the solve reached the lightmap settings with that upkeep; asked again, the same IDs.
    EXPECT_EQ(AtlasTexture(kDynamicTextureIrradiance)->GetTextureID(),
              m_Settings->GetRealtimeLightmapTexture(0).lightmap);
    // Patching again without a change must leave the IDs as they are. The record's directionality
    // slot takes the directional texture, and the directionality texture, which holds the normals,
    // goes to the normal slot.
    m_Manager->PatchLightmapsOnLightmapSettings();
    const RealtimeLightmapIDData& ids = m_Settings->GetRealtimeLightmapTexture(0);
    EXPECT_EQ(AtlasTexture(kDynamicTextureIrradiance)->GetTextureID(), ids.lightmap);
    EXPECT_EQ(AtlasTexture(kDynamicTextureDirectional)->GetTextureID(), ids.directionality);
    EXPECT_EQ(AtlasTexture(kDynamicTextureDirectionality)->GetTextureID(), ids.normal);
    EXPECT_EQ(AtlasTexture(kDynamicTextureIrradiance),
              m_Manager->GetSystemTexture(GuidToHash128(b.guid), kDynamicTextureIrradiance));

    // The textures live until both systems are gone.
    const int textureID = AtlasTexture(kDynamicTextureIrradiance)->GetInstanceID();
    // One system gone takes two of the four references with it; the record and its textures stay
    // for the other.
    m_Systems[0].reset();
    m_Manager->m_KitSystems.erase(a.guid);
    m_Manager->UpdateAtlasTextures();
    ASSERT_EQ(1u, m_Manager->m_Atlases.size());
    EXPECT_EQ(2, m_Manager->m_Atlases[0]->m_RefCount.load());
    EXPECT_NE(nullptr, Object::IDToPointer(textureID));
    m_Systems[1].reset();
    m_Manager->m_KitSystems.erase(b.guid);
    // With the count at zero, this upkeep destroys the record, its map entry and its texture
    // objects.
    m_Manager->UpdateAtlasTextures();
    EXPECT_EQ(0u, m_Manager->m_Atlases.size());
    EXPECT_TRUE(m_Manager->m_AtlasByHash.empty());
    EXPECT_EQ(nullptr, Object::IDToPointer(textureID));
    // The upkeep that destroyed them left the settings the black texture, not the dead IDs.
    EXPECT_EQ(builtintex::GetBlackTextureID(), m_Settings->GetRealtimeLightmapTexture(0).lightmap);
}

// Solves one system again and again with different lights, which shows that each solve replaces
// the output and doesn't add to the last one.
TEST_F(RealtimeAtlasTest, LightTermFollowsTheLight)
{
    // An offset that is non-zero and different in x and y would expose a missing or swapped
    // offset.
    AtlasedSystem* system = AddSystem(Spec(3), 8, 16);
    ASSERT_NE(system, nullptr);
    MapAtlas(64);

    // Space asked for ahead of the solve (as an update manager does before its workers run).
    PrepareSolutionSpace(*system);
    // The preparation alone makes the record and takes both references; the solves that follow use
    // them.
    ASSERT_EQ(1u, m_Manager->m_Atlases.size());
    EXPECT_EQ(2, m_Manager->m_Atlases[0]->m_RefCount.load());
    EXPECT_NE(nullptr, AtlasTexture(kDynamicTextureDirectional));

    const InputLight single = DirectionalDown(0.5f), doubled = DirectionalDown(1.0f);
    ASSERT_TRUE(SolveSystem(*system, Parameters(&single)));
    // Texel (2, 5) of the system faces up. Taking off the environment level leaves the light's own
    // share, which has to double when the intensity does.
    const float once = DecodedLevel(AtlasTexel(kDynamicTextureIrradiance, 8 + 2, 16 + 5)) - kEnvironmentLevel;
    ASSERT_TRUE(SolveSystem(*system, Parameters(&doubled)));
    const float twice = DecodedLevel(AtlasTexel(kDynamicTextureIrradiance, 8 + 2, 16 + 5)) - kEnvironmentLevel;
    EXPECT_NEAR(0.5f, once, 0.01f);
    EXPECT_NEAR(2.0f * once, twice, 0.02f);

    // Without the light every texel is the environment level.
    ASSERT_TRUE(SolveSystem(*system, Parameters(nullptr)));
    // The tolerance is two steps of an 8-bit channel at this level: 0.2 / 255 * 2, or about
    // 0.0016.
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_NEAR(kEnvironmentLevel, DecodedLevel(AtlasTexel(kDynamicTextureIrradiance, 8 + x, 16 + y)),
                        kEnvironmentLevel / 255.0f * 2.0f)
                << x << ", " << y;
    // A second solve asks for no more space: still two references.
    EXPECT_EQ(2, m_Manager->m_Atlases[0]->m_RefCount.load());
}

// Asks the manager for output pointers directly, without a solve, to check the address arithmetic,
// the sharing of textures and the count of references.
TEST_F(RealtimeAtlasTest, OutputPointersAndPitch)
{
    const SystemSpec spec = Spec(4);
    ASSERT_NE(AddSystem(spec, 12, 20), nullptr);
    MapAtlas(64);

    DynamicOutputTextures* record = nullptr;
    uint8_t* irradiance = (uint8_t*)m_Manager->GetSystemTexturePointer(spec.guid, record, ENLIGHTEN_OUTPUT_IRRADIANCE);
    ASSERT_NE(irradiance, nullptr);
    ASSERT_NE(record, nullptr);
    // Twenty rows of 256 bytes plus twelve texels of 4 bytes put the rectangle's first texel at
    // byte 5168.
    EXPECT_EQ(AtlasTexture(kDynamicTextureIrradiance)->GetRawImageData() + 20 * 64 * 4 + 12 * 4, irradiance);
    EXPECT_EQ(64 * 4, m_Manager->GetSystemTexturePitch(spec.guid));
    // Types 2 to 4 share texture 0; only the directional output builds textures 1 and 2.
    EXPECT_EQ(nullptr, (Texture2D*)record->m_Textures[kDynamicTextureDirectional]);
    // Each of these requests returns the same address and record, but still takes a reference of
    // its own.
    for (OutputTextureType type :
         { ENLIGHTEN_OUTPUT_DIRECTIONAL_G, ENLIGHTEN_OUTPUT_DIRECTIONAL_B, ENLIGHTEN_OUTPUT_ENV_VISIBILITY })
    {
        DynamicOutputTextures* again = nullptr;
        EXPECT_EQ(irradiance, m_Manager->GetSystemTexturePointer(spec.guid, again, type)) << type;
        EXPECT_EQ(record, again);
    }
    uint8_t* directional =
        (uint8_t*)m_Manager->GetSystemTexturePointer(spec.guid, record, ENLIGHTEN_OUTPUT_DIRECTIONAL);
    EXPECT_EQ(AtlasTexture(kDynamicTextureDirectional)->GetRawImageData() + 20 * 64 * 4 + 12 * 4, directional);
    EXPECT_NE(nullptr, AtlasTexture(kDynamicTextureDirectionality));
    // One reference for the irradiance output, three from the loop and one for the directional
    // output.
    EXPECT_EQ(5, record->m_RefCount.load());

    // Marking an update dirties the type's texture index.
    std::memset(record->m_Dirty, 0, sizeof(record->m_Dirty));
    // The visibility type falls on index 0, shared with irradiance, and the directional type on
    // index 1. Index 2 stays clean, since marking an output doesn't touch the normals.
    m_Manager->MarkSystemTextureUpdate(spec.guid, ENLIGHTEN_OUTPUT_ENV_VISIBILITY);
    m_Manager->MarkSystemTextureUpdate(spec.guid, ENLIGHTEN_OUTPUT_DIRECTIONAL);
    EXPECT_EQ(1, record->m_Dirty[0]);
    EXPECT_EQ(1, record->m_Dirty[1]);
    EXPECT_EQ(0, record->m_Dirty[2]);

    // The references taken here by hand are given back by hand.
    record->m_RefCount = 0;
}

// A system without a usable rectangle still solves, but gets neither an output pointer nor an
// atlas reference.
TEST_F(RealtimeAtlasTest, SystemsWithoutARoomInTheAtlasGetNoOutput)
{
    // Not in the scene mapping at all, and one whose rectangle runs past the atlas's edge (60 + 8 > 64).
    SystemSpec unmapped = Spec(5);
    // Written and loaded but left out of the scene mapping, so the manager has its data and no
    // rectangle for it.
    WriteSystem(unmapped);
    ASSERT_TRUE(LoadSystem(unmapped));
    const SystemCoreData* data = m_Manager->m_RadiosityData.GetSystemData(unmapped.hash);
    // A local object, destroyed when the test body ends and so before TearDown releases the data
    // it points to.
    AtlasedSystem loose(data->radiosityCore, data->inputWorkspace, data->visibilityData);
    const SystemSpec outside = Spec(6);
    AtlasedSystem* edge = AddSystem(outside, 60, 0);
    ASSERT_NE(edge, nullptr);
    MapAtlas(64, 0);

    const InputLight light = DirectionalDown(1.0f);
    // The solve succeeds although there is nowhere to write: a missing output is skipped, not
    // treated as an error.
    EXPECT_TRUE(SolveSystem(loose, Parameters(&light)));
    EXPECT_EQ(nullptr, loose.GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE));
    EXPECT_EQ(nullptr, loose.GetAtlas());
    EXPECT_EQ(0, m_Manager->GetSystemTexturePitch(unmapped.guid));

    // Capturing starts after the unmapped system's solve, so the errors checked below come from
    // the system at the edge.
    LogCapture log;
    EXPECT_TRUE(SolveSystem(*edge, Parameters(&light)));
    EXPECT_EQ(nullptr, edge->GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE));
    EXPECT_EQ(nullptr, edge->GetAtlas());
    // The refusal leaves no empty record behind, neither in the list nor in the map.
    EXPECT_TRUE(m_Manager->m_Atlases.empty());
    EXPECT_TRUE(m_Manager->m_AtlasByHash.empty());
    // The message names the system by the hash of its kit GUID, not by its data hash.
    EXPECT_TRUE(log.HasError(Hash128ToString(GuidToHash128(outside.guid)).c_str()));
    EXPECT_TRUE(log.HasError("does not fit"));

    // A normal texture wider than the room left is refused for the directional output only.
    SystemSpec wide = Spec(7);
    // At x = 52 the 8-texel output ends at 60 and fits in 64, but 16 normal texels would end at
    // 68.
    wide.normalWidth = 16;
    AtlasedSystem* wider = AddSystem(wide, 52, 0);
    ASSERT_NE(wider, nullptr);
    DynamicOutputTextures* record = nullptr;
    EXPECT_NE(nullptr, m_Manager->GetSystemTexturePointer(wide.guid, record, ENLIGHTEN_OUTPUT_IRRADIANCE));
    DynamicOutputTextures* refused = nullptr;
    EXPECT_EQ(nullptr, m_Manager->GetSystemTexturePointer(wide.guid, refused, ENLIGHTEN_OUTPUT_DIRECTIONAL));
    EXPECT_EQ(nullptr, refused);
    // The refused request took no reference. The one that succeeded was taken by hand, so the
    // count is zeroed for the upkeep in TearDown to drop the record.
    EXPECT_EQ(1, record->m_RefCount.load());
    record->m_RefCount = 0;
}

// Works on a record built by hand, to check what the upkeep and the release do at the edges of a
// record's life.
TEST_F(RealtimeAtlasTest, UpkeepAndReleaseOfRecords)
{
    // Dirty bytes without texture objects are only cleared.
    DynamicOutputTextures* bare = KORVA_NEW(DynamicOutputTextures, kMemGI)();
    // One reference keeps the upkeep from destroying the record while the test still looks at it.
    bare->m_RefCount = 1;
    std::memset(bare->m_Dirty, 1, sizeof(bare->m_Dirty));
    // Entered in the list and in the map, as the later checks expect both entries to disappear
    // together.
    m_Manager->m_Atlases.push_back(bare);
    m_Manager->m_AtlasByHash[DataHash(77)] = bare;
    m_Manager->UpdateAtlasTextures();
    for (uint8_t dirty : bare->m_Dirty)
        EXPECT_EQ(0, dirty);
    // Nothing was uploaded, so the output didn't change and the version stays.
    EXPECT_EQ(0u, m_Manager->m_OutputVersion);

    // A record still referenced keeps its textures.
    bare->m_Textures[0] = BuildSystemTexture(4, 4, kTexFormatRGBA32, kTexUsageLightmapRGBM, "kept");
    {
        LogCapture log;
        // Refuses with an error while the count isn't zero; the texture must still be there
        // afterwards.
        bare->ReleaseTextures();
        EXPECT_TRUE(log.HasError("Attempting to release atlas texture that is in use. Cannot release texture."));
    }
    EXPECT_NE(nullptr, (Texture2D*)bare->m_Textures[0]);
    // With the last reference gone, the upkeep frees the record, so `bare` must not be used after
    // it.
    bare->m_RefCount = 0;
    m_Manager->UpdateAtlasTextures();
    EXPECT_TRUE(m_Manager->m_Atlases.empty());
    EXPECT_TRUE(m_Manager->m_AtlasByHash.empty());
}

// Checks the sizes and pixels of a system's debug views before and after its images and its solve
// exist.
TEST_F(RealtimeAtlasTest, DebugViewSizesAndData)
{
    SystemSpec spec = Spec(8);
    spec.width = 5;
    spec.height = 2; // 10 lit points
    AtlasedSystem* system = AddSystem(spec, 0, 0);
    ASSERT_NE(system, nullptr);
    MapAtlas(64);
    // The debug calls take the hash of the kit GUID, while the data manager below wants the data
    // hash.
    const Hash128 hash = GuidToHash128(spec.guid);
    SystemCoreData* data = m_Manager->m_RadiosityData.GetSystemData(spec.hash);

    // Sizes are compared for known views alone. The 10 lit points are laid out as 3 x 4, which
    // leaves two cells over.
    struct Case
    {
        GITextureType type;
        bool known;
        int width, height;
    };
    // Albedo and emission need their images, which are not made yet.
    for (const Case& c : { Case{ kGITextureTypeDefault, true, 5, 2 }, Case{ kGITextureTypeAlbedo, false, 0, 0 },
                           Case{ kGITextureTypeEmissive, false, 0, 0 }, Case{ kGITextureTypeIrradiance, true, 5, 2 },
                           Case{ kGITextureTypeDirectionality, true, 5, 2 },
                           Case{ kGITextureTypeBakedLightmap, false, 0, 0 },
                           Case{ kGITextureTypeBakedDirectional, false, 0, 0 },
                           Case{ kGITextureTypeLitPoints, true, 3, 4 } })
    {
        int width = 0, height = 0;
        EXPECT_EQ(c.known, m_Manager->GetRuntimeTextureSize(hash, c.type, width, height)) << c.type;
        if (c.known)
        {
            EXPECT_EQ(c.width, width) << c.type;
            EXPECT_EQ(c.height, height) << c.type;
        }
    }
    // Makes both images, so the albedo and emissive views that had no size above now have one.
    ASSERT_TRUE(data->AllocateTextureData());
    data->GetAlbedoTextureData()[0] = 200;
    int width = 0, height = 0;
    EXPECT_TRUE(m_Manager->GetRuntimeTextureSize(hash, kGITextureTypeAlbedo, width, height));
    EXPECT_EQ(5, width);
    EXPECT_TRUE(m_Manager->GetRuntimeTextureSize(hash, kGITextureTypeEmissive, width, height));
    EXPECT_FALSE(m_Manager->GetRuntimeTextureSize(DataHash(555), kGITextureTypeIrradiance, width, height));
    // An unknown system gives -1, which keeps it apart from a system that has no points.
    EXPECT_EQ(-1, m_Manager->GetNumLitDusterPoints(DataHash(555)));
    EXPECT_EQ(10, m_Manager->GetNumLitDusterPoints(hash));

    std::vector<ColorRGBA32> pixels(10);
    ASSERT_TRUE(m_Manager->GetRuntimeTextureData(hash, kGITextureTypeAlbedo, pixels.data(), 10));
    EXPECT_EQ(200, pixels[0].r);
    // A buffer of 9 pixels is too small for 5 x 2 and is refused. The irradiance view has a size,
    // yet its pixels aren't given out by this call.
    EXPECT_FALSE(m_Manager->GetRuntimeTextureData(hash, kGITextureTypeAlbedo, pixels.data(), 9));
    EXPECT_FALSE(m_Manager->GetRuntimeTextureData(hash, kGITextureTypeIrradiance, pixels.data(), 10));

    // Lit points: black before a solve, lit after it; the last two texels of 3 x 4 stay black.
    dynamic_array<EnlightenDebugPoint> unlit;
    ASSERT_TRUE(m_Manager->GetLitDusterPoints(hash, unlit));
    ASSERT_EQ(10u, unlit.size());
    EXPECT_EQ(0.0f, unlit[0].color.g);
    const InputLight light = DirectionalDown(0.5f);
    ASSERT_TRUE(SolveSystem(*system, Parameters(&light)));
    dynamic_array<EnlightenDebugPoint> points;
    ASSERT_TRUE(m_Manager->GetLitDusterPoints(hash, points));
    ASSERT_EQ(10u, points.size());
    EXPECT_EQ(1.0f, points[0].normal.y);
    EXPECT_NEAR(kEnvironmentLevel + 0.5f, points[0].color.g, 1e-3f);
    // Point 4 is in column 4 of 5 and faces down, so the light doesn't reach it.
    EXPECT_NEAR(kEnvironmentLevel, points[4].color.g, 1e-3f);
    // Filled with 9s so that the two spare cells prove they were written with zeros and not just
    // left alone.
    std::vector<ColorRGBA32> lit(12, ColorRGBA32(9, 9, 9, 9));
    ASSERT_TRUE(m_Manager->GetRuntimeTextureData(hash, kGITextureTypeLitPoints, lit.data(), 12));
    // Level 0.2 + 0.5 = 0.7 gives 178.5 of 255, rounded up to 179.
    EXPECT_EQ(ColorRGBA32(179, 179, 179, 255), lit[0]);
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), lit[10]);
    EXPECT_EQ(ColorRGBA32(0, 0, 0, 0), lit[11]);
}

// Creates a texture for each view and checks its settings, then rebuilds the view hashes by hand
// to fix how they are chained.
TEST_F(RealtimeAtlasTest, DebugTexturesAndTheirHashes)
{
    const SystemSpec spec = Spec(9);
    AtlasedSystem* system = AddSystem(spec, 16, 8);
    ASSERT_NE(system, nullptr);
    MapAtlas(64);
    const Hash128 hash = GuidToHash128(spec.guid);
    // The albedo and emissive views need these images; the irradiance and directionality views
    // need the atlas textures that the solve below makes.
    ASSERT_TRUE(m_Manager->m_RadiosityData.GetSystemData(spec.hash)->AllocateTextureData());
    const InputLight light = DirectionalDown(1.0f);
    ASSERT_TRUE(SolveSystem(*system, Parameters(&light)));

    struct Case
    {
        GITextureType type;
        int usage;
        int filter; // -1: the default
        int colorSpace;
    };
    for (const Case& c : { Case{ kGITextureTypeDefault, 0, 0, 1 }, Case{ kGITextureTypeAlbedo, 0, 0, 1 },
                           Case{ kGITextureTypeEmissive, 2, 0, 0 }, Case{ kGITextureTypeIrradiance, 2, -1, 0 },
                           Case{ kGITextureTypeDirectionality, 0, -1, 1 },
                           Case{ kGITextureTypeLitPoints, 0, 0, 1 } })
    {
        // The texture belongs to the caller, who destroys it at the end of each round.
        Texture2D* texture = m_Manager->CreateRuntimeTexture(hash, c.type);
        ASSERT_NE(texture, nullptr) << c.type;
        int width = 0, height = 0;
        ASSERT_TRUE(m_Manager->GetRuntimeTextureSize(hash, c.type, width, height));
        // The name carries the type's number and the view's size, so it is put together from the
        // size that the manager reports.
        EXPECT_EQ(std::string(Format("Korva GI textype:%d (%dx%d)", (int)c.type, width, height).c_str()),
                  texture->GetName());
        EXPECT_EQ(c.usage, (int)texture->GetUsageMode()) << c.type;
        EXPECT_EQ(c.colorSpace, (int)texture->GetStoredColorSpace()) << c.type;
        if (c.filter >= 0)
        {
            EXPECT_EQ(c.filter, texture->GetFilterMode()) << c.type;
        }
        EXPECT_EQ(61u, (unsigned)texture->GetHideFlags());
        if (c.type == kGITextureTypeIrradiance)
        {
            // The system's rectangle of the atlas.
            ColorRGBA32 corner;
            // Pixel (0, 0) of the view equals atlas texel (16, 8), the corner of the system's
            // rectangle, so the atlas offset was applied.
            ASSERT_TRUE(texture->GetPixels(0, 0, 1, 1, 0, &corner, 0));
            EXPECT_EQ(0, std::memcmp(&corner, AtlasTexel(kDynamicTextureIrradiance, 16, 8), 4));
        }
        DestroySingleObject(texture);
    }
    EXPECT_EQ(nullptr, m_Manager->CreateRuntimeTexture(hash, kGITextureTypeBakedLightmap));
    EXPECT_EQ(nullptr, m_Manager->CreateRuntimeTexture(DataHash(556), kGITextureTypeIrradiance));

    // Chained from the system hash: the type, then the version the view depends on.
    for (GITextureType type : { kGITextureTypeDefault, kGITextureTypeAlbedo, kGITextureTypeEmissive,
                                kGITextureTypeIrradiance, kGITextureTypeDirectionality, kGITextureTypeLitPoints })
    {
        // Two different values, so that hashing the wrong version would give a different result.
        m_Manager->m_AlbedoVersion = 3;
        m_Manager->m_OutputVersion = 5;
        Hash128 expected = hash;
        const int32_t word = (int32_t)type;
        // SpookyHash reads the two words as its seed and writes the result back into them, which
        // chains each step to the one before. The order of the steps therefore matters.
        SpookyHash::Hash128(&word, 4, &expected.u64[0], &expected.u64[1]);
        if (type == kGITextureTypeAlbedo || type == kGITextureTypeEmissive)
            SpookyHash::Hash128(&m_Manager->m_AlbedoVersion, 4, &expected.u64[0], &expected.u64[1]);
        if (type == kGITextureTypeIrradiance || type == kGITextureTypeDirectionality ||
            type == kGITextureTypeLitPoints)
            SpookyHash::Hash128(&m_Manager->m_OutputVersion, 4, &expected.u64[0], &expected.u64[1]);
        EXPECT_EQ(expected, m_Manager->GetRuntimeTextureHash(hash, type)) << type;
        const Hash128 before = m_Manager->GetRuntimeTextureHash(hash, type);
        // Both versions go up, so just the default view, which depends on neither, may keep its
        // hash.
        ++m_Manager->m_AlbedoVersion;
        ++m_Manager->m_OutputVersion;
        EXPECT_EQ(type != kGITextureTypeDefault, before != m_Manager->GetRuntimeTextureHash(hash, type)) << type;
    }
}

// Asking for the view of a terrain's first chunk has to give the chunks put together, in the
// atlas's arrangement of rows.
TEST_F(RealtimeAtlasTest, TerrainChunksShowAsOneView)
{
    // 2 x 2 chunk systems of 16 x 16 output texels, in rows, each with its own albedo colour.
    std::vector<SystemSpec> chunks;
    for (int j = 0; j < 4; ++j)
    {
        SystemSpec spec = Spec(20 + j);
        spec.width = spec.height = spec.normalWidth = spec.normalHeight = 16;
        chunks.push_back(spec);
        // Chunks 0 to 3 land at (0, 0), (16, 0), (0, 16) and (16, 16), so x runs fastest, as in
        // the terrain's numbering.
        ASSERT_NE(AddSystem(spec, (j % 2) * 16, (j / 2) * 16), nullptr);
        SystemCoreData* data = m_Manager->m_RadiosityData.GetSystemData(spec.hash);
        ASSERT_TRUE(data->AllocateTextureData());
        // Sets red alone, to 50, 100, 150 and 200 by chunk, so a swapped chunk shows at once.
        for (int i = 0; i < 16 * 16; ++i)
            data->GetAlbedoTextureData()[i * 4] = (uint8_t)(50 * (j + 1));
    }
    MapAtlas(64);
    EnlightenSceneMapping& mapping = m_Settings->GetEnlightenSceneMapping();
    // The terrain is the first renderer of its first system.
    EnlightenRendererInformation renderer;
    // The ID is a made-up one; no renderer object stands behind it.
    renderer.renderer.SetInstanceID(12345);
    renderer.systemId = 0;
    mapping.GetRenderers().push_back(renderer);
    mapping.GetSystems()[0].rendererSize = 1;
    EnlightenTerrainChunksInformation terrain;
    terrain.firstSystemId = 0;
    terrain.numChunksInX = terrain.numChunksInY = 2;
    mapping.GetTerrainChunks().push_back(terrain);
    // Comes after the renderers, systems and terrain are in their lists, because the tables are
    // built from them.
    mapping.BuildRemapTables();

    const Hash128 first = GuidToHash128(chunks[0].guid);
    DynamicOutputTextures* record = nullptr;
    // Creates the atlas texture without a solve, as the view needs one to copy from. The reference
    // it takes is cleared by hand at the end.
    ASSERT_NE(nullptr, m_Manager->GetSystemTexturePointer(chunks[0].guid, record, ENLIGHTEN_OUTPUT_IRRADIANCE));
    Texture2D* output = m_Manager->CreateRuntimeTexture(first, kGITextureTypeIrradiance);
    ASSERT_NE(output, nullptr);
    // Two chunks of 16 give 31 and not 32: neighbouring output rectangles share one line of
    // texels.
    EXPECT_EQ(31, output->GetDataWidth());
    EXPECT_EQ(31, output->GetDataHeight());
    EXPECT_STREQ("Korva GI textype:3 (31x31)", output->GetName());
    DestroySingleObject(output);

    // Albedo images don't overlap, so the joined view is the full 2 * 16 = 32 texels each way.
    Texture2D* albedo = m_Manager->CreateRuntimeTexture(first, kGITextureTypeAlbedo);
    ASSERT_NE(albedo, nullptr);
    EXPECT_EQ(32, albedo->GetDataWidth());
    EXPECT_EQ(32, albedo->GetDataHeight());
    for (int j = 0; j < 4; ++j)
    {
        ColorRGBA32 texel;
        // Looks at (5, 9) inside each chunk, away from the seams.
        ASSERT_TRUE(albedo->GetPixels((j % 2) * 16 + 5, (j / 2) * 16 + 9, 1, 1, 0, &texel, 0));
        EXPECT_EQ(50 * (j + 1), texel.r) << j;
    }
    DestroySingleObject(albedo);
    record->m_RefCount = 0;
}

// The kit layer's solver on systems of its own.
class KitSolverTest : public testing::Test
{
protected:
    // Builds the smallest useful system by hand: two texels, each showing its own point, with no
    // files, atlas or manager involved.
    void SetUp() override
    {
        m_Core = CreateRadSystemCore(2, 1);
        m_Core->m_Guid = GeoGuid::Create(1, 2, 3, 4);
        m_Core->m_TexelPoints[0] = 0;
        m_Core->m_TexelPoints[1] = 1;
        m_Workspace = CreateInputWorkspace(2);
        // Two points facing up, at distances d and 2d below a point light.
        for (int i = 0; i < 2; ++i)
        {
            m_Workspace->m_Points[i].normal[1] = 1.0f;
            // The points lie at y = -2 and y = -4. The test lights stay at the origin, so these
            // are also the distances.
            m_Workspace->m_Points[i].position[1] = -2.0f * (float)(i + 1);
        }
        // Runs without visibility data, so null is passed for it. The core and workspace stay the
        // fixture's to delete.
        m_System.reset(new CpuSystem(m_Core, m_Workspace, nullptr));
    }
    void TearDown() override
    {
        // The system uses the core and workspace, so it is destroyed before them.
        m_System.reset();
        DeleteInputWorkspace(m_Workspace);
        DeleteRadSystemCore(m_Core);
        EXPECT_EQ(0, m_Kit.m_Allocator.GetLiveCount());
    }

    // The output is a single row of two texels, so 4 bytes per texel is all the addressing needed.
    float Level(int texel)
    {
        return DecodedLevel((const uint8_t*)m_System->GetOutputPointer(ENLIGHTEN_OUTPUT_IRRADIANCE) + texel * 4);
    }

    // A light at the origin that shines down with colour 2 and range 10. The spot angles stay
    // zero, so a test with a spot has to set them.
    InputLight Light(Geo::u32 type)
    {
        InputLight light;
        std::memset(&light, 0, sizeof(light));
        light.m_Type = type;
        light.m_Enabled = 1;
        light.m_Position[3] = 1.0f;
        light.m_Direction[1] = -1.0f;
        light.m_Color[0] = light.m_Color[1] = light.m_Color[2] = 2.0f;
        light.m_Range = 10.0f;
        light.m_FalloffTable = GetFalloffTable();
        return light;
    }

    ScopedKitAllocator m_Kit;
    RadSystemCore* m_Core = nullptr;
    InputWorkspace* m_Workspace = nullptr;
    std::unique_ptr<CpuSystem> m_System;
};

TEST_F(KitSolverTest, PointAndSpotLights)
{
    // The two points at 2 and 4 of range 10 take the table's values.
    InputLight point = Light(kInputLightPoint);
    // Keeps a pointer to the light, so changes made to it between solves take effect without
    // setting it again. No environment is given, which makes the light's share the whole result.
    SolveParameters parameters;
    parameters.m_Lights = &point;
    parameters.m_NumLights = 1;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    EXPECT_TRUE(m_System->IsMarkedUpdated(ENLIGHTEN_OUTPUT_IRRADIANCE));
    EXPECT_TRUE(m_System->IsMarkedUpdated(ENLIGHTEN_OUTPUT_DIRECTIONAL));
    // Distance over range is what the table takes: 2 / 10 = 0.2 and 4 / 10 = 0.4.
    const float near = GetFalloffTable()->Evaluate(0.2f), far = GetFalloffTable()->Evaluate(0.4f);
    // Guards the division below; a table that had reached zero by then would make the ratio
    // meaningless.
    ASSERT_GT(far, 0.0f);
    EXPECT_NEAR(near / far, Level(0) / Level(1), 0.03f);
    // The normal points straight at the light, so nothing is lost to the angle and the level is
    // colour 2 times the table's value.
    EXPECT_NEAR(2.0f * near, Level(0), 0.02f);

    // A spot of 30 degrees pointing down lights both; turned sideways neither; a disabled light adds nothing.
    InputLight spot = Light(kInputLightSpot);
    // The kit takes its angles in radians. Both points lie on the spot's axis, inside the inner
    // cone, so they get the same level as from the point light.
    spot.m_SpotOuterAngle = 30.0f * 3.14159265f / 180.0f;
    spot.m_SpotInnerAngle = 20.0f * 3.14159265f / 180.0f;
    parameters.m_Lights = &spot;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    EXPECT_NEAR(2.0f * near, Level(0), 0.02f);
    // Now it points along +x, a right angle away from the points below it.
    spot.m_Direction[1] = 0.0f;
    spot.m_Direction[0] = 1.0f;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    EXPECT_EQ(0.0f, Level(0));
    EXPECT_EQ(0.0f, Level(1));
    point.m_Enabled = 0;
    parameters.m_Lights = &point;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    EXPECT_EQ(0.0f, Level(0));
    // Beyond the range nothing either.
    point.m_Enabled = 1;
    // With range 3 the point at distance 2 is still lit and the one at 4 is not.
    point.m_Range = 3.0f;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    EXPECT_GT(Level(0), 0.0f);
    EXPECT_EQ(0.0f, Level(1));
}

TEST_F(KitSolverTest, EnvironmentBounceAndBadInput)
{
    // A sky brighter than the ground: an upward normal sees more of the sky.
    std::vector<float> environment = FlatEnvironment(0.1f);
    // Each face takes 64 * 4 = 256 floats, so this brightens floats 512 to 767, the third face,
    // which is the one above.
    for (size_t i = 2 * 64 * 4; i < 3 * 64 * 4; i += 4)
        environment[i] = environment[i + 1] = environment[i + 2] = 1.0f;
    SolveParameters parameters;
    parameters.m_Environment.m_Resolution = 8;
    parameters.m_Environment.m_Texels = environment.data();
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    // Saved now because later solves write over the output.
    const float up = Level(0);
    const float normalDown[3] = { 0, -1, 0 };
    float down[3];
    // Sampled directly, since both points of the workspace face up. A downward normal sees none of
    // the bright face and gets the plain 0.1.
    SampleEnvironmentIrradiance(parameters.m_Environment, normalDown, down);
    EXPECT_GT(up, 0.3f);
    EXPECT_NEAR(0.1f, down[1], 1e-4f);

    // One bounce: mean albedo × mean direct light × bounce scale, all × the output scale.
    m_Core->m_AlbedoWidth = 1;
    m_Core->m_AlbedoHeight = 1;
    uint8_t grey[4] = { 255, 255, 255, 255 };
    SystemAlbedoData albedo;
    albedo.m_AlbedoTexture = grey;
    // No emissive texture is set, so even a large scale must add nothing; the expected value below
    // has no term for it.
    albedo.m_EmissiveScale = 97.0f;
    m_System->SetAlbedoData(albedo);
    parameters.m_BounceScale = 0.5f;
    parameters.m_IndirectOutputScale = 2.0f;
    ASSERT_TRUE(SolveSystem(*m_System, parameters));
    // Full white gives a mean albedo of 1, so the bounce adds half of the direct level and the
    // output scale doubles the sum: three times `up`.
    EXPECT_NEAR((up + 0.5f * up) * 2.0f, Level(0), 0.03f);

    // A texel naming a point the workspace lacks, or no workspace: false, nothing written.
    m_Core->m_TexelPoints[1] = 5;
    EXPECT_FALSE(SolveSystem(*m_System, parameters));
    // Put back, so that the next failure can come from the missing workspace alone.
    m_Core->m_TexelPoints[1] = 1;
    CpuSystem empty(m_Core, nullptr, nullptr);
    EXPECT_FALSE(SolveSystem(empty, parameters));
}

// Encodes and decodes without a system, to fix the precision of the format and what happens to
// values it can't hold.
TEST(KitRgbm, RoundTripWithinOneStep)
{
    for (float value : { 0.01f, 0.2f, 0.5f, 1.0f, 2.5f, 4.9f, 5.0f })
    {
        const float rgb[3] = { value, value * 0.5f, value * 0.25f };
        uint8_t encoded[4];
        EncodeRgbm(rgb, kOutputRgbmRange, encoded);
        float decoded[3];
        DecodeRgbm(encoded, kOutputRgbmRange, decoded);
        // The channels share one multiplier, so the error is measured against the largest: one
        // step of 255 at that level, about 0.02 for 5.0.
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(rgb[c], decoded[c], rgb[0] / 255.0f + 1e-6f) << value << " channel " << c;
    }
    // Black, negative and non-finite channels give black; values past the range clamp to it.
    const float black[3] = { 0, 0, 0 }, bright[3] = { 9.0f, 9.0f, 9.0f };
    // One bad value per channel, so each is tested in the same call.
    const float bad[3] = { -1.0f, std::nanf(""), INFINITY };
    uint8_t encoded[4];
    EncodeRgbm(black, kOutputRgbmRange, encoded);
    EXPECT_EQ(0, encoded[3]);
    EncodeRgbm(bad, kOutputRgbmRange, encoded);
    // The bytes are joined with OR, so the result is zero just when all four are.
    EXPECT_EQ(0u, (unsigned)(encoded[0] | encoded[1] | encoded[2] | encoded[3]));
    EncodeRgbm(bright, kOutputRgbmRange, encoded);
    float decoded[3];
    DecodeRgbm(encoded, kOutputRgbmRange, decoded);
    EXPECT_FLOAT_EQ(5.0f, decoded[0]);
}
