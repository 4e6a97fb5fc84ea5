// A webcam texture on the media layer's test camera, through the shell's capture and the engine's OpenGL ES device:
// a frame drawn with it, and the frame read back into memory.
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/opengles/DataBufferGLES.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "VideoTestSupport.h"

namespace
{
// glShaderSource gets one string and null lengths, so source must be null-terminated. The caller
// owns the returned shader name and has to delete it.
GLuint WebCamDrawShader(GLenum kind, const char* source)
{
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    return shader;
}

// A quad over the whole target sampling texture unit 0, flipped vertically when the frames are stored bottom-up.
GLuint WebCamDrawProgram()
{
    // Corner positions run from -1 to 1 and texture coordinates from 0 to 1: a_pos.x = -1 gives 0
    // and a_pos.x = 1 gives 1. With u_flip at 1 the top edge, y = 1, samples v = 0 instead of v =
    // 1.
    const char* vertex = "attribute vec2 a_pos;\n"
                         "uniform float u_flip;\n"
                         "varying vec2 v_uv;\n"
                         "void main() {\n"
                         "  v_uv = vec2(a_pos.x * 0.5 + 0.5, a_pos.y * 0.5 + 0.5);\n"
                         "  if (u_flip > 0.5) v_uv.y = 1.0 - v_uv.y;\n"
                         "  gl_Position = vec4(a_pos, 0.0, 1.0);\n"
                         "}\n";
    const char* fragment = "precision mediump float;\n"
                           "uniform sampler2D u_tex;\n"
                           "varying vec2 v_uv;\n"
                           "void main() { gl_FragColor = texture2D(u_tex, v_uv); }\n";
    GLuint program = glCreateProgram();
    GLuint vs = WebCamDrawShader(GL_VERTEX_SHADER, vertex), fs = WebCamDrawShader(GL_FRAGMENT_SHADER, fragment);
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    // An attribute binding takes effect at the next link, so this must come before glLinkProgram.
    // The test feeds attribute 0 without asking for its location.
    glBindAttribLocation(program, 0, "a_pos");
    glLinkProgram(program);
    // Deleting an attached shader only marks it; GL frees it when the program that holds it is
    // deleted.
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}
}

// Joins the test camera to a real engine device. A captured frame travels from the engine double's
// hook to WebCamTexture, which marks it on the capture record; the engine's video update then
// binds it through the device. TearDown takes the pieces down in an order that keeps the device in
// place while the texture is destroyed.
class WebCamDrawTest : public VideoShellTest
{
protected:
    void SetUp() override
    {
        VideoShellTest::SetUp();
        InitializeTestClasses();
        // The engine's device on the main screen's context, whose share group the capture's textures are made in.
        m_SavedCaps = gGraphicsCaps;
        // Starts from default capabilities before the device is created. The saved copy goes back
        // in TearDown, so this device's values don't reach later tests.
        gGraphicsCaps = GraphicsCaps();
        m_Device = CreateClientGfxDevice(EAGLContext::currentContext()->API() == kEAGLRenderingAPIOpenGLES2
                                             ? kGfxRendererOpenGLES20
                                             : kGfxRendererOpenGLES30,
                                         kClientDeviceCreateReal);
        ASSERT_NE(m_Device, nullptr);
        SetGfxDevice(m_Device);
        // Frames reach the engine's webcam code through the engine double.
        enginedouble::SetCapturedFrameHook([](const enginedouble::CapturedFrame& frame) {
            // udata comes back as an untyped pointer, so the cast holds only while the webcam code
            // opens its capture with a CameraCaptureRecord.
            WebCamTexture::DidCaptureVideoFrame(frame.texture, static_cast<CameraCaptureRecord*>(frame.udata));
        });
    }
    // Runs even when an assertion in SetUp or the test ended it early, hence the null checks. The
    // texture goes first, while its device is still set; the hook is cleared before the device is
    // deleted, so no later frame is handed to the webcam code.
    void TearDown() override
    {
        if (m_Texture != nullptr)
            DestroySingleObject(m_Texture);
        enginedouble::SetCapturedFrameHook(nullptr);
        if (m_Device != nullptr)
        {
            SetGfxDevice(nullptr);
            KORVA_DELETE(m_Device, kMemGfxDevice);
            for (int i = 0; i < 70; ++i)
                GetBufferManagerGLES()->AdvanceFrame();
        }
        gGraphicsCaps = m_SavedCaps;
        VideoShellTest::TearDown();
    }

    GraphicsCaps m_SavedCaps;
    GfxDevice* m_Device = nullptr;
    WebCamTexture* m_Texture = nullptr;
};

TEST_F(WebCamDrawTest, AFrameDrawnWithTheWebcamTextureShowsTheCamera)
{
    avtest::AddCamera(AVTestCamera());
    // Kept in the fixture's member rather than in a local, so TearDown destroys it even if an
    // ASSERT leaves the test halfway.
    m_Texture = KORVA_NEW(WebCamTexture, kMemTexture)(kMemTexture, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(m_Texture);
    m_Texture->SetRequestedWidth(640);
    m_Texture->SetRequestedHeight(480);
    m_Texture->SetRequestedFPS(30);
    m_Texture->Play();
    ASSERT_TRUE(m_Texture->IsRunning());
    EXPECT_EQ(m_Texture->GetVideoRotationAngle(), KorvaCameraCaptureVideoRotationDeg(m_Texture->GetCaptureRecord()->captureHandle));
    // Frames arrive asynchronously. Without waiting for newFrame the update below could run with
    // nothing to take over, and DidUpdateThisFrame would fail.
    ASSERT_TRUE(TurnUntil([&] { return m_Texture->GetCaptureRecord()->newFrame; }));

    // The engine's frame: the update binds the camera's texture through the device.
    BaseVideoTexture::UpdateVideoTextures();
    ASSERT_TRUE(m_Texture->DidUpdateThisFrame());
    EXPECT_EQ(m_Texture->GetDataWidth(), 640);
    EXPECT_EQ(m_Texture->GetDataHeight(), 480);
    const CameraCaptureRecord* record = m_Texture->GetCaptureRecord();
    // The engine's texture ID must resolve to the camera's own GL texture, not to a copy of it.
    EXPECT_EQ(m_Device->GetNativeTextureID(m_Texture->GetTextureID()), record->nativeTexture);
    GLint bound = 0;
    // GL_TEXTURE_BINDING_2D reports the binding of the active unit, so unit 0 is selected before
    // the query.
    glActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(bound, record->nativeTexture) << "the device bound the camera's texture to unit 0";
    // Zero-based number of the latest captured frame: after three frames it is 2. The pattern
    // helpers use it to work out which picture to expect.
    const int frame = static_cast<int>(enginedouble::CapturedFrames().size()) - 1;

    // Draw a quad with whatever the device bound, into a target of the frame's size.
    GLint previousFramebuffer = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previousFramebuffer);
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    // The target is bound on unit 1 because binding it on unit 0 would replace the camera's
    // texture that the quad is about to sample.
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 640, 480, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glActiveTexture(GL_TEXTURE0);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
    // The device may have left other state behind. The viewport must match the target, and with
    // tests, blending and masks out of the way each fragment lands unchanged, which the pixel
    // comparison relies on.
    glViewport(0, 0, 640, 480);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    GLuint program = WebCamDrawProgram();
    glUseProgram(program);
    glUniform1i(glGetUniformLocation(program, "u_tex"), 0);
    glUniform1f(glGetUniformLocation(program, "u_flip"), m_Texture->IsVideoVerticallyMirrored() ? 1.0f : 0.0f);
    // Strip order: bottom left, bottom right, top left, top right. The two triangles cover the
    // whole target.
    const float quad[] = { -1, -1, 1, -1, -1, 1, 1, 1 };
    // With no array buffer bound, the pointer given to glVertexAttribPointer is read as client
    // memory; with one bound it would be taken as an offset. quad must stay alive until
    // glDrawArrays.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, quad);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

    // Read bottom row first, shown top row first: the picture as the screen shows it.
    std::vector<uint8_t> drawn(640 * 480 * 4);
    // Rows are packed without padding, 640 * 4 = 2560 bytes each, which fills the vector's
    // 1,228,800 bytes exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, 640, 480, GL_RGBA, GL_UNSIGNED_BYTE, drawn.data());
    std::vector<uint8_t> screen(drawn.size());
    // Reverses the rows: y = 0 takes row 479 of the read-back and y = 479 takes row 0.
    for (int y = 0; y < 480; ++y)
        std::copy(drawn.begin() + (479 - y) * 640 * 4, drawn.begin() + (480 - y) * 640 * 4, screen.begin() + y * 640 * 4);
    EXPECT_EQ(PatternMismatches(screen, frame, 640, 480), 0) << "frame " << frame;
    EXPECT_TRUE(eglhost::WritePNG(std::string(KORVA_TEST_OUTPUT_DIR) + "/webcam-frame.png", 640, 480,
                                  std::string(screen.begin(), screen.end())));
    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(previousFramebuffer));
    glDeleteFramebuffers(1, &framebuffer);
    glDeleteTextures(1, &target);
    glDeleteProgram(program);

    // The frame in memory: the camera's pixels, BGRA, bottom row first.
    const uint32_t* pixels = m_Texture->GetImageBuffer();
    ASSERT_NE(pixels, nullptr);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(pixels);
    // Mismatches are counted and checked once, so a bad picture gives one failure rather than up
    // to 307,200.
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            uint8_t expected[4];
            // The pattern counts rows from the top and the buffer from the bottom, so buffer row 0
            // is compared with pattern row 479. Pixel x = 2, y = 1 starts at byte (640 + 2) * 4 =
            // 2568.
            avtest::PatternPixel(frame, x, 479 - y, 640, 480, expected);
            wrong += std::equal(expected, expected + 4, bytes + (static_cast<size_t>(y) * 640 + x) * 4) ? 0 : 1;
        }
    EXPECT_EQ(wrong, 0);

    // Stopped here rather than left to TearDown, so the count shows that Stop itself ends the
    // session, and does so once.
    m_Texture->Stop();
    EXPECT_EQ(avtest::CountOf("session.stopRunning"), 1u);
}
