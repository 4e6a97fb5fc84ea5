/*
 * Checks the path of a video frame from pixel buffer to OpenGL ES texture, first through the
 * texture cache functions and then through CMVideoSampling, which keeps a cache together with its
 * current buffer and texture. Known patterns go in as buffers, and the textures are read back and
 * compared. The tests also follow ownership: Create calls hand out references that the test gives
 * back with CFRelease, and a released texture keeps its OpenGL name until its cache is flushed.
 * Retain counts show who still holds a buffer.
 */
#include "Classes/Korva/CMVideoSampling.h"
#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "VideoTestSupport.h"

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class VideoTextureCacheTest : public VideoShellTest
{
};

TEST_F(VideoTextureCacheTest, CacheIsMadeOnTheMainScreenContextAndFailsWithoutOne)
{
    void* cache = CreateCVTextureCache();
    ASSERT_NE(cache, nullptr);
    EXPECT_EQ(static_cast<CVOpenGLESTextureCache*>(cache)->context(), KorvaGetMainScreenContextGLES());
    CFRelease(cache);

    // Without a main display, and under Metal (there is no Metal device here), no cache and the platform's code.
    struct Case
    {
        const char* name;
        int api;
        bool dropDisplay;
    };
    // The order matters: dropping the display is not undone in the loop, so the Metal case has to
    // run first, while the display still exists.
    for (const Case& c : { Case{ "metal", apiMetal, false }, Case{ "no display", apiOpenGLES3, true } })
    {
        SCOPED_TRACE(c.name);
        // The selected interface is a global, so it is put back before the next case and the
        // teardown.
        const int api = gSelectedRenderingAPI;
        gSelectedRenderingAPI = c.api;
        if (c.dropDisplay)
            DisplayManager::Destroy();
        VideoStdoutCapture out;
        EXPECT_EQ(CreateCVTextureCache(), nullptr);
        EXPECT_EQ(out.Text(), "Error at CVOpenGLESTextureCacheCreate: -6661\n");
        gSelectedRenderingAPI = api;
    }
}

TEST_F(VideoTextureCacheTest, TextureFromImageUploadsTheFrameAndRefusesAWrongSize)
{
    void* cache = CreateCVTextureCache();
    CVPixelBufferRef buffer = PatternBuffer(5, 3, 2);
    ASSERT_NE(buffer, nullptr);
    // Five pixels of 4 bytes need 20 bytes, but a row takes 64. An upload that took rows as packed
    // would shift each row after the first, which the pattern check below would show.
    EXPECT_EQ(buffer->bytesPerRow(), 64u) << "rows are padded";

    void* texture = CreateTextureFromCVTextureCache(cache, buffer, 5, 3);
    ASSERT_NE(texture, nullptr);
    const unsigned name = GetGLTextureFromCVTextureCache(texture);
    EXPECT_EQ(GetTextureFromCVTextureCache(texture), name);
    EXPECT_EQ(CVOpenGLESTextureGetTarget(static_cast<CVOpenGLESTextureRef>(texture)), 3553u);
    EXPECT_EQ(IsCVTextureFlipped(texture), 1) << "the buffer's top row is the texture's row 0";
    EXPECT_EQ(PatternMismatches(ReadTexture(name, 5, 3), 2, 5, 3), 0);

    {
        VideoStdoutCapture out;
        // The buffer is 5 wide, so asking for 4 is refused, and so is a null cache. Each refusal
        // prints its own line, hence the two lines expected.
        EXPECT_EQ(CreateTextureFromCVTextureCache(cache, buffer, 4, 3), nullptr);
        EXPECT_EQ(CreateTextureFromCVTextureCache(nullptr, buffer, 5, 3), nullptr);
        EXPECT_EQ(out.Text(), "Error at CVOpenGLESTextureCacheCreateTextureFromImage: -6661\n"
                              "Error at CVOpenGLESTextureCacheCreateTextureFromImage: -6661\n");
    }

    // A released texture lives until the cache is flushed.
    CFRelease(texture);
    EXPECT_EQ(glIsTexture(name), GL_TRUE);
    // The flush is what deletes the OpenGL texture; the release alone left the name valid.
    FlushCVTextureCache(cache);
    EXPECT_EQ(glIsTexture(name), GL_FALSE);
    // Back to the test's own reference: the texture no longer holds the buffer.
    EXPECT_EQ(buffer->retainCount(), 1);
    CFRelease(buffer);
    CFRelease(cache);
}

TEST_F(VideoTextureCacheTest, PixelBufferHasTheFiveAttributesAndAReadableTargetReadsBack)
{
    CVPixelBufferRef buffer = static_cast<CVPixelBufferRef>(CreatePixelBufferForCVTextureCache(6, 4));
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(CVPixelBufferGetPixelFormatType(buffer), 0x42475241u);
    ASSERT_NE(buffer->attributes(), nullptr);
    const std::vector<std::string> keys = buffer->attributes()->allKeys();
    // Comparing vectors checks the order of the keys as well as their names.
    EXPECT_EQ(keys, (std::vector<std::string>{ "PixelFormatType", "Width", "Height", "OpenGLESCompatibility",
                                               "IOSurfaceProperties" }));
    const NSDictionary& attributes = *buffer->attributes();
    EXPECT_EQ(attributes.objectOfClassForKey<NSNumber>("PixelFormatType")->longLongValue(), 0x42475241);
    EXPECT_EQ(attributes.objectOfClassForKey<NSNumber>("Width")->intValue(), 6);
    EXPECT_EQ(attributes.objectOfClassForKey<NSNumber>("Height")->intValue(), 4);
    EXPECT_TRUE(attributes.objectOfClassForKey<NSNumber>("OpenGLESCompatibility")->boolValue());
    // The dictionary is empty but must be present.
    EXPECT_EQ(attributes.objectOfClassForKey<NSDictionary>("IOSurfaceProperties")->count(), 0u);
    CFRelease(buffer);

    // What is rendered into the readable target is in its buffer once the buffer is locked.
    void* cache = CreateCVTextureCache();
    // Filled in by the call below. The test releases it separately from the texture.
    void* pixelBuffer = nullptr;
    void* texture = CreateReadableRTFromCVTextureCache(cache, 4, 2, &pixelBuffer);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(pixelBuffer, nullptr);
    // The binding is saved because the frame buffer in use need not be number 0.
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    GLuint framebuffer = 0;
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, GetGLTextureFromCVTextureCache(texture), 0);
    glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    // Bound again before the delete, since deleting the bound frame buffer would reset the binding
    // to 0.
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previous));
    glDeleteFramebuffers(1, &framebuffer);

    CVPixelBufferRef readable = static_cast<CVPixelBufferRef>(pixelBuffer);
    EXPECT_EQ(CVPixelBufferGetBaseAddress(readable), nullptr) << "only while locked";
    ASSERT_EQ(CVPixelBufferLockBaseAddress(readable, kCVPixelBufferLock_ReadOnly), kCVReturnSuccess);
    const uint8_t* bytes = static_cast<const uint8_t*>(CVPixelBufferGetBaseAddress(readable));
    ASSERT_NE(bytes, nullptr);
    // The target was cleared to opaque red, and 255 is expected in the third and fourth bytes: in
    // memory red comes third, not first.
    const uint8_t red[4] = { 0, 0, 255, 255 };
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), std::vector<uint8_t>(red, red + 4));
    // The last pixel of the 4 x 2 target: one full row down, then 3 pixels of 4 bytes, so 12. The
    // row step is bytesPerRow because rows may be padded.
    EXPECT_EQ(std::vector<uint8_t>(bytes + readable->bytesPerRow() + 12, bytes + readable->bytesPerRow() + 16),
              std::vector<uint8_t>(red, red + 4));
    // Unlocked with the same flag it was locked with, as Core Video requires.
    CVPixelBufferUnlockBaseAddress(readable, kCVPixelBufferLock_ReadOnly);
    CFRelease(texture);
    CFRelease(pixelBuffer);
    CFRelease(cache);
}

TEST_F(VideoTextureCacheTest, SamplingKeepsOnlyTheLatestFrameWithLinearClampedTexture)
{
    CMVideoSampling sampling;
    CMVideoSampling_Initialize(&sampling);
    // Initializing makes the cache alone; texture and buffer stay null until the first sample, and
    // the last sampled texture is 0.
    ASSERT_NE(sampling.cvTextureCache, nullptr);
    EXPECT_EQ(sampling.cvTextureCacheTexture, nullptr);
    EXPECT_EQ(sampling.cvImageBuffer, nullptr);
    EXPECT_EQ(CMVideoSampling_LastSampledTexture(&sampling), 0u);

    CVPixelBufferRef first = PatternBuffer(8, 6, 0);
    CMSampleBufferRef firstSample = CMSampleBufferCreateForImageBuffer(first, kCMTimeZero);
    size_t w = 0, h = 0;
    const uintptr_t texture = CMVideoSampling_SampleBuffer(&sampling, firstSample, &w, &h);
    ASSERT_NE(texture, 0u);
    // The size comes back through the pointers, taken from the 8 x 6 buffer.
    EXPECT_EQ(w, 8u);
    EXPECT_EQ(h, 6u);
    EXPECT_EQ(CMVideoSampling_LastSampledTexture(&sampling), texture);
    EXPECT_EQ(sampling.cvImageBuffer, first);
    EXPECT_EQ(first->retainCount(), 4) << "the test's, the sample's, the sampling's and the texture's";

    GLint value = 0;
    // Filter and wrap settings belong to the texture, so it must be bound to be asked for them.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    const std::pair<GLenum, GLint> parameters[] = { { GL_TEXTURE_MAG_FILTER, GL_LINEAR },
                                                    { GL_TEXTURE_MIN_FILTER, GL_LINEAR },
                                                    { GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE },
                                                    { GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE } };
    for (const auto& parameter : parameters)
    {
        glGetTexParameteriv(GL_TEXTURE_2D, parameter.first, &value);
        EXPECT_EQ(value, parameter.second) << std::hex << parameter.first;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    EXPECT_EQ(PatternMismatches(ReadTexture(static_cast<unsigned>(texture), 8, 6), 0, 8, 6), 0);

    // The next frame releases the previous buffer and texture, and the flush deletes that texture.
    CVPixelBufferRef second = PatternBuffer(8, 6, 1);
    CMSampleBufferRef secondSample = CMSampleBufferCreateForImageBuffer(second, CMTimeMake(1, 30));
    const uintptr_t next = CMVideoSampling_SampleBuffer(&sampling, secondSample, &w, &h);
    ASSERT_NE(next, 0u);
    EXPECT_EQ(sampling.cvImageBuffer, second);
    if (next != texture) // a deleted name may be handed out again
        EXPECT_EQ(glIsTexture(static_cast<GLuint>(texture)), GL_FALSE);
    // Nothing waits for deletion, so sampling a frame flushes the cache itself and old textures do
    // not pile up.
    EXPECT_EQ(static_cast<CVOpenGLESTextureCache*>(sampling.cvTextureCache)->pendingDeletes(), 0u);
    EXPECT_EQ(PatternMismatches(ReadTexture(static_cast<unsigned>(next), 8, 6), 1, 8, 6), 0);
    CFRelease(firstSample);
    // Of the four references counted above, the new frame took away the sampling's and the
    // texture's, and this release the sample's.
    EXPECT_EQ(first->retainCount(), 1) << "only the test's reference is left";

    CMVideoSampling_Uninitialize(&sampling);
    EXPECT_EQ(sampling.cvTextureCache, nullptr);
    EXPECT_EQ(sampling.cvTextureCacheTexture, nullptr);
    EXPECT_EQ(sampling.cvImageBuffer, nullptr);
    // Uninitializing must delete the last texture too, without a flush by the test.
    EXPECT_EQ(glIsTexture(static_cast<GLuint>(next)), GL_FALSE);
    CFRelease(secondSample);
    // The sample's reference has just gone and the sampling gave up its own before, which leaves
    // the test's.
    EXPECT_EQ(second->retainCount(), 1);
    CFRelease(first);
    CFRelease(second);
}
