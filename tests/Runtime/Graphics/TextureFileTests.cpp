// Texture objects in serialized files written by the data builder, in both byte orders, loaded through the
// persistent manager onto the recording device.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Cubemap.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Graphics/Texture3D.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Runtime/Serialize/PersistentManager/PersistentTestSupport.h"
#include "Runtime/Serialize/PersistentManager/FixtureFileTest.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
using Upload = RecordingGfxDevice::TextureUpload;

// Built textures go to disk through Write, come back through Load, and are judged by what the
// recording device was asked to upload.
class TextureFileTest : public FixtureFileTest
{
protected:
    void SetUp() override
    {
        m_Device = &recordinggfx::Install();
        // Saved before the overrides below, because gGraphicsCaps is a global and these limits
        // would otherwise reach tests of other fixtures.
        m_SavedCaps = gGraphicsCaps;
        gGraphicsCaps.npotTextures = 2;
        gGraphicsCaps.maxTextureSize = 4096;
        gGraphicsCaps.has3DTextures = true;
    }
    void TearDown() override
    {
        // Runs while the loaded textures still exist; DestroyLoaded removes them next, and the
        // saved capabilities return last.
        Texture2D::IntegrateLoadedImmediately();
        DestroyLoaded();
        gGraphicsCaps = m_SavedCaps;
    }

    // Writes the builder's files into the fixture folder, then destroys the built objects.
    void Write(DataBuilder& builder, const SerializedFileWriteOptions& options)
    {
        // WriteFiles wants the folder itself, but m_Folder.Path gives folder, separator and name.
        // Cutting two characters turns "tmp/x" into "tmp".
        const std::string probe = m_Folder.Path("x");
        ASSERT_TRUE(builder.WriteFiles(probe.substr(0, probe.size() - 2), options));
        for (const std::unique_ptr<BuiltFile>& file : builder.GetFiles())
            m_Folder.Adopt(m_Folder.Path(file->GetName().c_str()));
        // With the built objects gone, a later Load has to take its data from the file and not
        // from the objects the test filled in.
        builder.DestroyObjects();
    }

    // Gives 1, 8, 15 and so on, modulo 256. As 7 is odd, no value repeats within 256 bytes, so
    // shifted, swapped or zeroed data shows up in a comparison.
    static std::vector<uint8_t> Counting(size_t size)
    {
        std::vector<uint8_t> bytes(size);
        for (size_t i = 0; i < size; ++i)
            bytes[i] = (uint8_t)(i * 7 + 1);
        return bytes;
    }

    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
};

TEST_F(TextureFileTest, TheThreeKindsLoadAndUploadFromFilesOfEitherByteOrder)
{
    const struct
    {
        const char* name;
        bool bigEndian;
        bool typeTrees;
    } cases[] = {
        {"little.assets", false, false},
        {"little-trees.assets", false, true},
        {"big.assets", true, false},
        {"big-trees.assets", true, true},
    };
    // Three levels of 4x2, 2x1 and 1x1 at two bytes a pixel: 16 + 4 + 2 = 22 bytes. The mipCount
    // check below expects the same three levels.
    const std::vector<uint8_t> flat = Counting(CalculateImageMipMapSize(4, 2, kTexFormatRGB565));
    // Six 2x2 faces at four bytes a pixel, 96 bytes in one run.
    const std::vector<uint8_t> faces = Counting(6 * 2 * 2 * 4);
    const std::vector<uint8_t> volume = Counting(2 * 2 * 2);
    for (const auto& c : cases)
    {
        DataBuilder builder;
        BuiltFile& file = builder.AddFile(c.name);
        Texture2D* texture = file.Produce<Texture2D>();
        ASSERT_TRUE(texture->InitTexture(4, 2, kTexFormatRGB565, Texture2D::kMipmapMask));
        std::copy(flat.begin(), flat.end(), texture->GetRawImageData());
        texture->GetSettings().m_WrapMode = kTexWrapClamp;
        Cubemap* cube = file.Produce<Cubemap>();
        ASSERT_TRUE(cube->InitTexture(2, 2, kTexFormatRGBA32, 0));
        std::copy(faces.begin(), faces.end(), cube->GetRawImageData());
        Texture3D* volumeTexture = file.Produce<Texture3D>();
        ASSERT_TRUE(volumeTexture->InitTexture(2, 2, 2, kTexFormatAlpha8, false));
        std::copy(volume.begin(), volume.end(), volumeTexture->GetData());

        SerializedFileWriteOptions options;
        options.bigEndian = c.bigEndian;
        options.typeTrees = c.typeTrees;
        Write(builder, options);
        const std::string path = m_Folder.Path(c.name);
        // Drops uploads recorded so far, so LastUploadOf can find only those caused by the loads
        // below.
        m_Device->ClearTextureUploads();

        // The ids 1, 2 and 3 follow the order of the Produce calls above; reordering those calls
        // means renumbering the loads.
        Texture2D* loaded = Load<Texture2D>(path, 1);
        ASSERT_NE(loaded, nullptr) << c.name;
        Cubemap* loadedCube = Load<Cubemap>(path, 2);
        ASSERT_NE(loadedCube, nullptr) << c.name;
        Texture3D* loadedVolume = Load<Texture3D>(path, 3);
        ASSERT_NE(loadedVolume, nullptr) << c.name;

        const Upload* flatUpload = m_Device->LastUploadOf(loaded->GetTextureID());
        ASSERT_NE(flatUpload, nullptr) << c.name;
        // The expected bytes are the same in every case: even a two-byte format in a big-endian
        // file must reach the device in the order it was filled in.
        EXPECT_EQ(flatUpload->bytes, flat) << c.name;
        EXPECT_EQ(flatUpload->mipCount, 3) << c.name;
        EXPECT_EQ(loaded->GetWrapMode(), kTexWrapClamp) << c.name;
        const Upload* cubeUpload = m_Device->LastUploadOf(loadedCube->GetTextureID());
        ASSERT_NE(cubeUpload, nullptr) << c.name;
        EXPECT_EQ(cubeUpload->kind, "Cube");
        EXPECT_EQ(cubeUpload->bytes, faces) << c.name;
        const Upload* volumeUpload = m_Device->LastUploadOf(loadedVolume->GetTextureID());
        ASSERT_NE(volumeUpload, nullptr) << c.name;
        EXPECT_EQ(volumeUpload->bytes, volume) << c.name;
        EXPECT_EQ(volumeUpload->depth, 2) << c.name;
    }
}

// An unreadable texture keeps no pixels in memory after its upload, so a second upload has to
// fetch them from the file again, without letting the file overwrite settings changed since the
// load.
TEST_F(TextureFileTest, AnUnreadableTextureReloadsFromItsFileKeepingItsSettings)
{
    DataBuilder builder;
    Texture2D* texture = builder.AddFile("unreadable.assets").Produce<Texture2D>();
    ASSERT_TRUE(texture->InitTexture(4, 4, kTexFormatRGBA32, 0));
    std::vector<uint8_t> pixels = Counting(64);
    std::copy(pixels.begin(), pixels.end(), texture->GetRawImageData());
    texture->SetIsReadable(false);
    Write(builder, SerializedFileWriteOptions());
    const std::string path = m_Folder.Path("unreadable.assets");

    Texture2D* loaded = Load<Texture2D>(path, 1);
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(loaded->IsUploaded());
    EXPECT_EQ(loaded->GetTextureData(), nullptr);

    // Changed in memory only. If the reload took the settings from the file along with the pixels,
    // the 7 would be lost.
    loaded->GetSettings().m_Aniso = 7;
    // Without this the upload made during the load would satisfy the check below.
    m_Device->ClearTextureUploads();
    loaded->UnloadFromGfxDevice(false);
    loaded->UploadToGfxDevice();
    const Upload* upload = m_Device->LastUploadOf(loaded->GetTextureID());
    ASSERT_NE(upload, nullptr);
    EXPECT_EQ(upload->bytes, pixels);
    EXPECT_EQ(loaded->GetSettings().m_Aniso, 7);
    // The pixels read back for the second upload must not stay in memory either.
    EXPECT_EQ(loaded->GetTextureData(), nullptr);
}
}
