// Texture storage, upload, deletion and sampler parameters over recording slots.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/TextureIdMap.h"
#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"
#include "Runtime/GfxDevice/opengles/GLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GraphicsCapsGLES.h"
#include "Runtime/GfxDevice/opengles/TextureFormatGLES.h"
#include "Runtime/GfxDevice/opengles/TexturesGLES.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"

namespace
{
// One id serves all the tests, so TearDown has to remove it or the next test would start with a
// texture name already registered.
const TextureID kTexture = 7001;

// Works on recorded calls like the readback tests: a fresh fake driver and device state for each
// test, with the capability record saved and restored around it.
class TextureUpload : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCaps = gGraphicsCaps;
        m_Fake.InstallStateRecorders();
        m_Fake.InstallTextureRecorders();
        g_GraphicsCapsGLES = &gGraphicsCaps.gles;
        // Set for every test here, so that uploads can limit the sampled levels through
        // GL_TEXTURE_MAX_LEVEL.
        gGraphicsCaps.hasMipMaxLevel = true;
        m_State = new DeviceStateGLES();
        g_DeviceStateGLES = m_State;
        gles::Invalidate(*m_State);
        m_Fake.calls.clear();
    }
    void TearDown() override
    {
        TextureIdMap::RemoveTexture(kTexture);
        // Cleared before the delete, so the global never points at a freed state.
        g_DeviceStateGLES = nullptr;
        delete m_State;
        gGraphicsCaps = m_SavedCaps;
    }

    // Collects the calls of one name in the order they were made. The pointers refer into
    // m_Fake.calls and are good only until that list changes.
    std::vector<const glestest::FakeDriver::Call*> Calls(const std::string& name) const
    {
        std::vector<const glestest::FakeDriver::Call*> found;
        for (const glestest::FakeDriver::Call& call : m_Fake.calls)
        {
            if (call.name == name)
                found.push_back(&call);
        }
        return found;
    }

    glestest::FakeDriver m_Fake;
    GraphicsCaps m_SavedCaps;
    DeviceStateGLES* m_State = nullptr;
};

TEST_F(TextureUpload, StorageLevelsFollowTheSmallestBlockOfTheFormat)
{
    struct Case
    {
        const char* name;
        bool texStorage;
        TextureFormat format;
        bool nativePVRTC;
        // What the fake driver reports when asked whether the texture already has immutable
        // storage.
        GLint immutable;
        int storageCalls;
        // Number of levels uploaded, which may be fewer than the 9 allocated.
        int uploaded;
        int maxLevel; // -1: no GL_TEXTURE_MAX_LEVEL
        const char* uploadCall;
    };
    // A 256 x 256 chain has 9 levels. With new immutable storage, upload stops at the format's
    // smallest size: RGBA8 stops at 2, and 256 >> 7 is 2, so levels 0 to 7 go up and the maximum
    // level is 7. PVRTC 4-bit stops at 8, and 256 >> 5 is 8, so 6 levels go up and the maximum is
    // 5. Without new storage all 9 go up and no maximum is set.
    const Case cases[] = {
        { "RGBA8 with storage", true, kTexFormatRGBA32, false, 0, 1, 8, 7, "glTexSubImage2D" },
        { "native PVRTC 4-bit", true, kTexFormatPVRTC_RGB4, true, 0, 1, 6, 5, "glCompressedTexSubImage2D" },
        { "immutable already", true, kTexFormatRGBA32, false, 1, 0, 9, -1, "glTexSubImage2D" },
        { "no storage (ES 2)", false, kTexFormatRGBA32, false, 0, 0, 9, -1, "glTexImage2D" },
    };
    // Sized for the largest format in the table; the PVRTC case needs less.
    std::vector<uint8_t> data((size_t)CalculateImageMipMapSize(256, 256, kTexFormatRGBA32));
    for (const Case& c : cases)
    {
        m_Fake.calls.clear();
        gGraphicsCaps.gles.hasTexStorage = c.texStorage;
        gGraphicsCaps.supportsTextureFormat[kTexFormatPVRTC_RGB4] = c.nativePVRTC;
        m_Fake.immutableFormat = c.immutable;
        gles::UploadTexture(kTexture, kTexDim2D, c.format, data.data(), 0, 256, 256, 1, 9, 0, 0);

        const auto storage = Calls("glTexStorage2D");
        ASSERT_EQ((int)storage.size(), c.storageCalls) << c.name;
        if (c.storageCalls == 1)
        {
            // Storage is allocated for the whole chain even when the smallest levels are not
            // uploaded.
            EXPECT_EQ(storage[0]->args[1], 9u) << c.name;
            EXPECT_EQ(storage[0]->args[2], (uintptr_t)gles::FullInternalFormat(c.format, false)) << c.name;
        }
        EXPECT_EQ((int)Calls(c.uploadCall).size(), c.uploaded) << c.name;
        // Stays at -1 when the parameter is never sent, matching the marker in the table.
        int maxLevel = -1;
        for (const auto* call : Calls("glTexParameteri"))
        {
            if (call->args[1] == GL_TEXTURE_MAX_LEVEL)
                maxLevel = (int)call->args[2];
        }
        EXPECT_EQ(maxLevel, c.maxLevel) << c.name;
        // Drops the id so that the next case is a first upload with a new name, not a re-upload.
        TextureIdMap::RemoveTexture(kTexture);
    }
}

TEST_F(TextureUpload, DirectConvertedThreeDimensionalAndCubeUploads)
{
    // Direct: the data pointer reaches OpenGL unchanged, unpack alignment 1 first.
    const uint8_t rgba[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    gles::UploadTexture(kTexture, kTexDim2D, kTexFormatRGBA32, rgba, 0, 2, 1, 1, 1, 0, 0);
    ASSERT_EQ(Calls("glTexImage2D").size(), 1u);
    // In the recorded arguments, slot 7 holds the data pointer. Equality with the caller's array
    // shows that no copy was made.
    EXPECT_EQ(Calls("glTexImage2D")[0]->args[7], (uintptr_t)rgba);
    EXPECT_EQ(Calls("glPixelStorei")[0]->args, (std::vector<uintptr_t>{ GL_UNPACK_ALIGNMENT, 1 }));
    const GLuint name = (GLuint)TextureIdMap::QueryNativeTexture(kTexture);
    EXPECT_NE(name, 0u);
    EXPECT_EQ(Calls("glBindTexture").back()->args, (std::vector<uintptr_t>{ GL_TEXTURE_2D, name }));

    // Converted: ARGB32 goes up as RGBA32 bytes.
    m_Fake.calls.clear();
    // The copied upload bytes are kept apart from the call list and need their own reset.
    m_Fake.uploads.clear();
    // Two pixels with alpha first: 40 is the first alpha and 10, 20, 30 its color, so alpha must
    // move to the end of each pixel.
    const uint8_t argb[8] = { 40, 10, 20, 30, 80, 50, 60, 70 };
    gles::UploadTexture(kTexture, kTexDim2D, kTexFormatARGB32, argb, 0, 2, 1, 1, 1, 0, 0);
    ASSERT_EQ(m_Fake.uploads.size(), 1u);
    EXPECT_EQ(m_Fake.uploads[0], (std::vector<uint8_t>{ 10, 20, 30, 40, 50, 60, 70, 80 }));
    EXPECT_EQ(Calls("glGenTextures").size(), 0u) << "the name is kept";

    // Sub-data of a converted format: the rectangle is converted too.
    m_Fake.uploads.clear();
    // Passes the second source pixel with x offset 1, so both the offset and the converted bytes
    // can be checked.
    gles::UploadTexture2DSubData(kTexture, kTexFormatARGB32, argb + 4, 0, 1, 0, 1, 1, 0);
    ASSERT_EQ(Calls("glTexSubImage2D").size(), 1u);
    EXPECT_EQ(Calls("glTexSubImage2D")[0]->args[2], 1u);
    EXPECT_EQ(m_Fake.uploads[0], (std::vector<uint8_t>{ 50, 60, 70, 80 }));

    // 3D: one call with the depth.
    m_Fake.calls.clear();
    std::vector<uint8_t> volume(2 * 2 * 2 * 4);
    gles::UploadTexture(kTexture, kTexDim3D, kTexFormatRGBA32, volume.data(), 0, 2, 2, 2, 1, 0, 0);
    ASSERT_EQ(Calls("glTexImage3D").size(), 1u);
    EXPECT_EQ(Calls("glTexImage3D")[0]->args[0], (uintptr_t)GL_TEXTURE_3D);
    EXPECT_EQ(Calls("glTexImage3D")[0]->args[5], 2u);

    // Cube: face f at data + f x face size, its levels one after the other.
    m_Fake.calls.clear();
    // A 2 x 2 level of 16 bytes plus a 1 x 1 level of 4 makes 20 bytes per face. Face 1 thus
    // starts at byte 20 and its second level at byte 36.
    const int faceSize = 2 * 2 * 4 + 4;
    std::vector<uint8_t> cube(6 * faceSize);
    gles::UploadTexture(kTexture, kTexDimCUBE, kTexFormatRGBA32, cube.data(), faceSize, 2, 2, 1, 2, 0, 0);
    const auto faces = Calls("glTexImage2D");
    // Six faces with two levels each, both levels of a face before the next face.
    ASSERT_EQ(faces.size(), 12u);
    for (int f = 0; f < 6; ++f)
    {
        EXPECT_EQ(faces[f * 2]->args[0], (uintptr_t)(GL_TEXTURE_CUBE_MAP_POSITIVE_X + f));
        EXPECT_EQ(faces[f * 2]->args[7], (uintptr_t)(cube.data() + f * faceSize));
        EXPECT_EQ(faces[f * 2 + 1]->args[1], 1u);
        EXPECT_EQ(faces[f * 2 + 1]->args[7], (uintptr_t)(cube.data() + f * faceSize + 16));
    }
}

TEST_F(TextureUpload, DeleteResetsEveryUnitHoldingTheNameAndDropsTheId)
{
    const uint8_t rgba[4] = {};
    gles::UploadTexture(kTexture, kTexDim2D, kTexFormatRGBA32, rgba, 0, 1, 1, 1, 1, 0, 0);
    const GLuint name = (GLuint)TextureIdMap::QueryNativeTexture(kTexture);
    // Binds the texture on two more units, so deletion has several cache entries to clear.
    gles::SetTexture(*m_State, kTexture, kTexDim2D, 3);
    gles::SetTexture(*m_State, kTexture, kTexDim2D, 20);
    m_Fake.calls.clear();

    gles::DeleteTexture(kTexture);
    // Deletion is the only driver call: the units are forgotten in the cached state without
    // binding anything.
    EXPECT_EQ(m_Fake.Trace(), (std::vector<std::string>{ "glDeleteTextures(1, " + std::to_string(name) + ")" }));
    // OpenGL may hand out a deleted name again. If a unit still held the old name, a later bind of
    // the new texture could be taken for redundant and skipped. Unit 0 is checked too, although
    // this test never sets it directly.
    for (int unit : { 0, 3, 20 })
        EXPECT_EQ(m_State->textures[unit].texture, 0xFFFFFFFFu) << unit;
    EXPECT_EQ(TextureIdMap::QueryNativeTexture(kTexture), 0);

    // An id without a texture: nothing.
    m_Fake.calls.clear();
    // The first id was just deleted and the second was never registered; neither may reach the
    // driver.
    gles::DeleteTexture(kTexture);
    gles::DeleteTexture(424242);
    EXPECT_TRUE(m_Fake.calls.empty());
}

TEST_F(TextureUpload, SamplerParametersByFilterMipmapsAndAnisotropy)
{
    struct Case
    {
        int filter;
        bool mips;
        int wrap;
        int aniso;
        GLenum mag;
        GLenum min;
        GLenum wrapMode;
        int expectedAniso;
    };
    gGraphicsCaps.hasAnisoFilter = true;
    // Caps the requested anisotropy: the row asking for 9 must send 4, while 2 passes unchanged.
    gGraphicsCaps.maxAnisoLevel = 4;
    // Without mipmaps the minifying filter must not be a mipmap one, as the texture would be
    // incomplete with a single level; trilinear then falls back to GL_LINEAR. With mipmaps,
    // bilinear picks the nearest level and only trilinear blends between two.
    const Case cases[] = {
        { kTexFilterTrilinear, false, kTexWrapRepeat, 1, GL_LINEAR, GL_LINEAR, GL_REPEAT, 1 },
        { kTexFilterTrilinear, true, kTexWrapClamp, 9, GL_LINEAR, GL_LINEAR_MIPMAP_LINEAR, GL_CLAMP_TO_EDGE, 4 },
        { kTexFilterNearest, true, kTexWrapRepeat, 2, GL_NEAREST, GL_NEAREST_MIPMAP_NEAREST, GL_REPEAT, 2 },
        { kTexFilterBilinear, true, kTexWrapRepeat, 0, GL_LINEAR, GL_LINEAR_MIPMAP_NEAREST, GL_REPEAT, 0 },
        { kTexFilterNearest, false, kTexWrapClamp, 1, GL_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE, 1 },
    };
    for (const Case& c : cases)
    {
        m_Fake.calls.clear();
        gles::SetTextureParams(kTexture, kTexDim2D, c.filter, c.wrap, c.aniso, c.mips, 0);
        // Keyed by parameter, so a repeated one keeps its last value. One that was never sent
        // reads as 0, which matches none of the expected filters or wrap modes.
        std::map<uintptr_t, uintptr_t> params;
        for (const auto* call : Calls("glTexParameteri"))
        {
            EXPECT_EQ(call->args[0], (uintptr_t)GL_TEXTURE_2D);
            params[call->args[1]] = call->args[2];
        }
        EXPECT_EQ(params[GL_TEXTURE_MAG_FILTER], c.mag) << c.filter << c.mips;
        EXPECT_EQ(params[GL_TEXTURE_MIN_FILTER], c.min) << c.filter << c.mips;
        EXPECT_EQ(params[GL_TEXTURE_WRAP_S], c.wrapMode);
        EXPECT_EQ(params[GL_TEXTURE_WRAP_T], c.wrapMode);
        EXPECT_EQ(params[GL_TEXTURE_MAX_ANISOTROPY_EXT], (uintptr_t)c.expectedAniso);
    }
}

TEST_F(TextureUpload, RenderStorageAndRenderBuffers)
{
    // Mutable: level 0 of each cube face, then the chain generated.
    gles::InitRenderTextureStorage(kTexDimCUBE, GL_RGBA8, 16, 16, true);
    // One call per cube face, whereas the mipmap call covers all faces at once.
    EXPECT_EQ(Calls("glTexImage2D").size(), 6u);
    EXPECT_EQ(Calls("glGenerateMipmap").size(), 1u);

    // Immutable: the full chain of the size, nothing else.
    m_Fake.calls.clear();
    gGraphicsCaps.gles.hasTexStorage = true;
    gles::InitRenderTextureStorage(kTexDim2D, GL_RGBA8, 16, 8, true);
    ASSERT_EQ(Calls("glTexStorage2D").size(), 1u);
    // The larger side decides the chain: 16, 8, 4, 2, 1 makes 5 levels for 16 x 8.
    EXPECT_EQ(Calls("glTexStorage2D")[0]->args[1], 5u);
    EXPECT_EQ(Calls("glTexImage2D").size(), 0u);

    m_Fake.calls.clear();
    // Asks for 4 samples while the capability is still off, so the first expected line is plain
    // storage. The second call has the capability and gets 4 samples; the third asks for 1 sample
    // and is plain again. In the trace, 32856 is GL_RGBA8.
    gles::InitRenderBufferStorage(kTexDim2D, GL_RGBA8, 4, 4, 4);
    gGraphicsCaps.hasMultisampleRenderTextures = true;
    gles::InitRenderBufferStorage(kTexDim2D, GL_RGBA8, 4, 4, 4);
    gles::InitRenderBufferStorage(kTexDim2D, GL_RGBA8, 4, 4, 1);
    EXPECT_EQ(m_Fake.Trace(), (std::vector<std::string>{
                                  "glRenderbufferStorage(36161, 32856, 4, 4)",
                                  "glRenderbufferStorageMultisample(36161, 4, 32856, 4, 4)",
                                  "glRenderbufferStorage(36161, 32856, 4, 4)" }));
}

TEST_F(TextureUpload, TheUploadWorkaroundFinishesAtMostOnceAFrameAndOnlyForReuploads)
{
    // The finish flag is static and outlives the fixture, so it is cleared before the first check.
    AdrenoTextureUploadWorkaround::ResetFrame();
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(kTexture);
    EXPECT_FALSE(AdrenoTextureUploadWorkaround::s_FinishCalledThisFrame) << "flag off";
    gGraphicsCaps.gles.finishBeforeTextureUpload = true;
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(kTexture);
    EXPECT_FALSE(AdrenoTextureUploadWorkaround::s_FinishCalledThisFrame) << "a first upload";
    // Registering a name for the id is what turns the next upload into a re-upload; no pixels have
    // to be sent.
    gles::CreateTextureName(kTexture);
    AdrenoTextureUploadWorkaround::PrepareTextureUpload(kTexture);
    EXPECT_TRUE(AdrenoTextureUploadWorkaround::s_FinishCalledThisFrame) << "a re-upload";
    // A new frame clears the flag, which also leaves it off for whatever test runs next.
    AdrenoTextureUploadWorkaround::ResetFrame();
    EXPECT_FALSE(AdrenoTextureUploadWorkaround::s_FinishCalledThisFrame);
}
}
