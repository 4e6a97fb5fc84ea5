/*
 * Runs the queued screenshot path end to end: a test draws into a 4 × 3 renderbuffer, queues a
 * path and a factor, lets UpdateCaptureScreenshot take the picture and FinishAllCaptureScreenshot
 * complete the file, then decodes the PNG and compares pixels. For super-size captures, probe
 * components report each camera's OnPreRender through file-level globals, which record projections
 * and paint every pass in its own colour. The fixture resets the pass and camera globals before
 * each test, while the engine classes are registered once per process.
 */
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/QuartzCore/EAGLContext.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/MessageIdentifiers.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GameCode/DestroyObjectHighLevel.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"

namespace
{
const int kWidth = 4;
const int kHeight = 3;

// Guards gErrors, which the log callback appends to and the tests read and clear.
std::mutex gErrorsMutex;
std::vector<std::string> gErrors;

void OnLog(const char* message, const char*, LogType kind)
{
    if (kind != LogType_Error)
        return;
    std::lock_guard<std::mutex> lock(gErrorsMutex);
    gErrors.push_back(message);
}

// Compares whole messages, so an error with anything added to the text does not match.
bool Logged(const std::string& text)
{
    std::lock_guard<std::mutex> lock(gErrorsMutex);
    for (const std::string& error : gErrors)
        if (error == text)
            return true;
    return false;
}

struct Picture
{
    int width = 0;
    int height = 0;
    // True if the file itself held plain RGB; the decoded pixels are RGBA either way.
    bool rgb = false;
    std::vector<unsigned char> rgba; // top row first
    std::array<int, 3> At(int x, int rowFromTop) const
    {
        // Rows are packed without padding: in a picture 4 wide, x = 3 in row 2 is pixel 11 and
        // starts at byte 44. Both arguments must lie inside the picture.
        const size_t i = (static_cast<size_t>(rowFromTop) * width + x) * 4;
        return { rgba[i], rgba[i + 1], rgba[i + 2] };
    }
};

bool ReadPicture(const std::string& path, Picture& picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Read before the next line overwrites it: at this point the field still describes the file's
    // own format.
    picture.rgb = image.format == PNG_FORMAT_RGB;
    image.format = PNG_FORMAT_RGBA;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    // The size depends on the format just set: 4 × 3 pixels in RGBA take 48 bytes.
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}

bool Exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// The colour of super-size pass k.
std::array<int, 3> PassColor(int k)
{
    // k = 0 gives (40, 255, 0) and k = 3 gives (160, 165, 51). All three channels differ from pass
    // to pass, so a sub-frame in the wrong place shows; they stay within a byte up to k = 5.
    return { 40 * (k + 1), 255 - 30 * k, 17 * k };
}

// Passes started since the last reset, and so also the colour index of the next one.
int gPass = 0;
void ClearPerPass()
{
    const std::array<int, 3> color = PassColor(gPass++);
    glClearColor(color[0] / 255.0f, color[1] / 255.0f, color[2] / 255.0f, 1);
    glClear(GL_COLOR_BUFFER_BIT);
}

std::vector<std::array<float, 4>> gShifts; // per camera per pass: (0,2), (1,2), (0,3), (1,3)
// The cameras under test in rendering order; the front one marks the start of a pass.
std::vector<Camera*> gCameras;
// The camera to destroy when the second pass starts, or null.
Camera* gDoomed = nullptr;

// A camera's OnPreRender: its projection is recorded; the first camera of the list starts a pass, clearing the
// frame to the pass's colour (and, from the second pass on, destroying the doomed camera).
void RecordCamera(Camera& camera)
{
    if (!gCameras.empty() && gCameras.front() == &camera)
    {
        ClearPerPass();
        // ClearPerPass has already counted the current pass, so the value is 1 during the first
        // one, in which the doomed camera still renders.
        if (gDoomed != nullptr && gPass > 1)
        {
            // Scripts are refused immediate destroys while cameras render; the engine itself may still do it.
            const bool refused = GetDisableImmediateDestruction();
            SetDisableImmediateDestruction(false);
            DestroyObjectHighLevel(gDoomed->GetGameObjectPtr());
            SetDisableImmediateDestruction(refused);
            // Without this the third pass would destroy the camera a second time.
            gDoomed = nullptr;
        }
    }
    const Matrix4x4f& m = camera.GetProjectionMatrix();
    gShifts.push_back({ m.Get(0, 2), m.Get(1, 2), m.Get(0, 3), m.Get(1, 3) });
}

// Lives beside each test camera and reports its OnPreRender.
class PassProbe : public Korva::Component
{
    // The ID 299 is repeated where InitializeClass registers the message handler; the two must
    // change together.
    REGISTER_DERIVED_CLASS_WITH_ID(PassProbe, Korva::Component, 299)
public:
    PassProbe(MemLabelId label, ObjectCreationMode mode) : Korva::Component(label, mode) {}
    static void InitializeClass();
};

void OnPreRender(void* receiver, int, MessageData&)
{
    // The receiver is taken as an Object pointer first, then cast down, so that the compiler can
    // adjust the address for the derived class.
    PassProbe* probe = static_cast<PassProbe*>(static_cast<Object*>(receiver));
    if (Camera* camera = probe->GetGameObject().QueryComponent<Camera>())
        RecordCamera(*camera);
}

void PassProbe::InitializeClass()
{
    Korva::GameObject::RegisterMessageHandler(299, kPreRender, &OnPreRender, 0);
}
}

// Names InitializeClass as the class's initialiser, which is how the handler for kPreRender comes
// to be registered.
IMPLEMENT_CLASS_FULL(PassProbe, PassProbe, false, &PassProbe::InitializeClass, nullptr, nullptr)

namespace
{

// A 4 × 3 RGBA8 frame buffer in a current context stands for the back buffer; files go to a fresh folder.
class ScreenshotTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // googletest calls this again for each repetition of the run, but classes may be
        // registered just once per process.
        static bool initialized = false;
        if (initialized)
            return;
        initialized = true;
        // The runtime as the player starts it, for the camera objects.
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        RegisterAllClasses();
        // Comes after the engine's classes and before InitializeAllClasses, so the probe is
        // initialised together with them.
        RegisterClass_PassProbe();
        Object::InitializeAllClasses();
        // Identifiers first, then the class initialisers that register handlers for them, then the
        // handler set-up that builds on both.
        Korva::GameObject::InitializeMessageIdentifiers();
        Object::CallInitializeClass();
        Korva::GameObject::InitializeMessageHandlers();
        ManagerContextInitializeClasses();
    }

    // An on-screen camera (window 4 × 3) with a pass probe beside it.
    static Camera& NewCamera()
    {
        // The first string names the object; the rest are component classes, up to the closing
        // null. PassProbe is found by name because SetUpTestSuite registered it.
        Korva::GameObject& gameObject = CreateGameObject("Camera", "Transform", "Camera", "PassProbe", nullptr);
        return *gameObject.QueryComponent<Camera>();
    }

    // Destroys the whole game object, probe and transform included; the reference must not be used
    // afterwards.
    static void DestroyCamera(Camera& camera) { DestroyObjectHighLevel(camera.GetGameObjectPtr()); }

    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> lock(gErrorsMutex);
            gErrors.clear();
        }
        RegisterLogCallback(OnLog, true);
        // The recording device lets a test make captures fail through SetCaptureFails.
        recordinggfx::Install();
        m_Context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        ASSERT_NE(m_Context, nullptr);
        ASSERT_TRUE(EAGLContext::setCurrentContext(m_Context.get()));
        glGenRenderbuffers(1, &m_Renderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, m_Renderbuffer);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kWidth, kHeight);
        glGenFramebuffers(1, &m_Framebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, m_Framebuffer);
        // The framebuffer stays bound after this, so both the drawing in the tests and the capture
        // work on this renderbuffer.
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, m_Renderbuffer);
        glViewport(0, 0, kWidth, kHeight);
        // Set for each test, as one of them enlarges the window.
        GetRenderManager().SetWindowRect(Rectf(0, 0, kWidth, kHeight));
        // A writable array, because mkdtemp replaces the X's in place.
        char folder[] = "/tmp/korva-screenshot-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        gPass = 0;
        gShifts.clear();
        gCameras.clear();
        gDoomed = nullptr;
    }

    void TearDown() override
    {
        // Pending writes are completed first; otherwise a file could appear after its name was
        // unlinked.
        FinishAllCaptureScreenshot();
        recordinggfx::Current().SetCaptureFails(false);
        // Reads through the pointers, so a test that destroys its cameras must empty gCameras as
        // well.
        for (Camera* camera : gCameras)
            if (camera != gDoomed && Object::IDToPointer(camera->GetInstanceID()) == nullptr)
                ADD_FAILURE() << "a test camera was lost";
        for (const std::string& file : m_Files)
            unlink(file.c_str());
        // Removes the folder only if it is empty: a test has to obtain the name of each file it
        // creates from File.
        rmdir(m_Folder.c_str());
        // The GL objects are deleted while their context is still current.
        glDeleteFramebuffers(1, &m_Framebuffer);
        glDeleteRenderbuffers(1, &m_Renderbuffer);
        EAGLContext::setCurrentContext(nullptr);
        RegisterLogCallback(nullptr, true);
        recordinggfx::Uninstall();
    }

    // Creates no file, just notes the name for TearDown, where unlinking a name that was never
    // written has no effect.
    std::string File(const char* name)
    {
        m_Files.push_back(m_Folder + "/" + name);
        return m_Files.back();
    }

    // The frame: one colour, with a marked bottom-left pixel.
    static void DrawFrame(float r, float g, float b)
    {
        glClearColor(r, g, b, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        glEnable(GL_SCISSOR_TEST);
        // GL counts rows from the bottom, so this confines the clear to the bottom-left pixel,
        // which reveals a picture stored upside down.
        glScissor(0, 0, 1, 1);
        glClearColor(1, 1, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Left enabled, the scissor would confine the next frame's clear to that one pixel.
        glDisable(GL_SCISSOR_TEST);
    }

    std::shared_ptr<EAGLContext> m_Context;
    GLuint m_Renderbuffer = 0;
    GLuint m_Framebuffer = 0;
    std::string m_Folder;
    std::vector<std::string> m_Files;
};
}

TEST_F(ScreenshotTest, FactorZeroOrOneCapturesTheScreenSizeAsRGB)
{
    for (int factor : { 0, 1 })
    {
        // Each factor has its own file, so the second round cannot pass on the first one's
        // picture.
        const std::string path = File(factor == 0 ? "zero.png" : "one.png");
        DrawFrame(0, 0, 1);
        EXPECT_FALSE(IsScreenshotQueued());
        QueueScreenshot(KorvaStr(path.c_str()), factor);
        EXPECT_TRUE(IsScreenshotQueued());
        UpdateCaptureScreenshot();
        EXPECT_FALSE(IsScreenshotQueued());
        FinishAllCaptureScreenshot();

        Picture picture;
        ASSERT_TRUE(ReadPicture(path, picture)) << factor;
        EXPECT_EQ(picture.width, kWidth);
        EXPECT_EQ(picture.height, kHeight);
        EXPECT_TRUE(picture.rgb);
        // GL's pixel (0, 0) lands in the last PNG row, which is row 2 here.
        EXPECT_EQ(picture.At(0, kHeight - 1), (std::array<int, 3>{ 255, 255, 255 })) << "bottom-left";
        EXPECT_EQ(picture.At(3, 0), (std::array<int, 3>{ 0, 0, 255 }));
    }
    EXPECT_FALSE(Logged("Failed to capture screen shot"));
}

namespace
{
int gOverlayPasses = 0;
void CountOverlayPass() { ++gOverlayPasses; }
}

TEST_F(ScreenshotTest, FactorTwoInterleavesTheSubFramesAndShiftsEachCamera)
{
    gOverlayPasses = 0;
    gPlayerLoopCallbacks.CanvasManagerRenderOverlays = CountOverlayPass;
    // The perspective camera keeps its computed projection; the orthographic one has a custom identity.
    Camera& perspective = NewCamera();
    Camera& orthographic = NewCamera();
    orthographic.SetOrthographic(true);
    // Covers 2 of the 4 window columns, so the same sub-pixel step is twice as large in this
    // camera's projection as in the full-width one.
    orthographic.SetNormalizedViewportRect(Rectf(0.25f, 0, 0.5f, 1));
    orthographic.SetProjectionMatrix(Matrix4x4f::identity);
    gCameras = { &perspective, &orthographic };
    ASSERT_EQ(GetRenderManager().GetOnscreenCameras().size(), 2u);

    const std::string path = File("two.png");
    QueueScreenshot(KorvaStr(path.c_str()), 2);
    UpdateCaptureScreenshot();
    FinishAllCaptureScreenshot();
    // Cleared ahead of the picture's ASSERTs, which could leave the test early with the callback
    // still set.
    gPlayerLoopCallbacks.CanvasManagerRenderOverlays = nullptr;
    EXPECT_EQ(gPass, 4);
    EXPECT_EQ(gOverlayPasses, 4) << "screen-space overlays are drawn into every pass";

    Picture picture;
    ASSERT_TRUE(ReadPicture(path, picture));
    ASSERT_EQ(picture.width, 2 * kWidth);
    ASSERT_EQ(picture.height, 2 * kHeight);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            for (int t = 0; t < 2; ++t)
                for (int i = 0; i < 2; ++i)
                {
                    // Sub-frame (i, t) fills every second column and row. For x = 3, y = 2 in pass
                    // (1, 1) the target is column 7, row 5 from the bottom, which is row 0 from
                    // the top, with PassColor(3).
                    const int imageY = y * 2 + t;
                    EXPECT_EQ(picture.At(x * 2 + i, picture.height - 1 - imageY), PassColor(t * 2 + i))
                        << x << "," << y << " pass " << i << "," << t;
                }

    // Passes run row offset first, column offset inside: (i, t) = (0,0), (1,0), (0,1), (1,1); each pass shifts the
    // saved projection by its own (i/N − 0.5)/(rw/2), (t/N − 0.5)/(rh/2): the shifts never add up. The perspective
    // camera covers 4 × 3 pixels, the orthographic one 2 × 3.
    ASSERT_EQ(gShifts.size(), 8u);
    // With N = 2, i = 0 gives (0 − 0.5) / 2 = −0.25 and i = 1 gives 0; the rows give −0.333 and 0,
    // the half-width camera −0.5 and 0.
    const float dx[2] = {-0.5f / 2.0f, 0.0f};
    const float dy[2] = {-0.5f / 1.5f, 0.0f};
    const float orthoDx[2] = {-0.5f / 1.0f, 0.0f};
    for (int pass = 0; pass < 4; ++pass)
    {
        const int i = pass % 2, t = pass / 2;
        SCOPED_TRACE(pass);
        // Each pass adds two entries, perspective first: pass 3 owns entries 6 and 7.
        const std::array<float, 4>& persp = gShifts[pass * 2];
        const std::array<float, 4>& ortho = gShifts[pass * 2 + 1];
        // A perspective matrix multiplies this column by the view depth, and the divide by w = −z
        // turns it into a constant offset of opposite sign. With w = 1 the offset belongs in the
        // translation, hence the negated values for the orthographic camera.
        EXPECT_FLOAT_EQ(persp[0], dx[i]);
        EXPECT_FLOAT_EQ(persp[1], dy[t]);
        EXPECT_FLOAT_EQ(persp[2], 0.0f);
        EXPECT_FLOAT_EQ(persp[3], 0.0f);
        EXPECT_FLOAT_EQ(ortho[2], -orthoDx[i]) << "orthographic subtracts from the translation";
        EXPECT_FLOAT_EQ(ortho[3], -dy[t]);
        EXPECT_FLOAT_EQ(ortho[0], 0.0f);
        EXPECT_FLOAT_EQ(ortho[1], 0.0f);
    }

    // Everything is as it was before the capture.
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(orthographic.GetProjectionMatrix().GetPtr()[k], Matrix4x4f::identity.GetPtr()[k]) << k;
    EXPECT_FALSE(orthographic.IsImplicitProjectionMatrix());
    // Equal numbers would not be enough: a camera left with an explicit matrix would stop
    // following its own settings.
    EXPECT_TRUE(perspective.IsImplicitProjectionMatrix()) << "a computed projection is computed again";
    EXPECT_FLOAT_EQ(perspective.GetProjectionMatrix().Get(0, 2), 0.0f);
    EXPECT_FLOAT_EQ(orthographic.GetNormalizedViewportRect().x, 0.25f);
    EXPECT_FLOAT_EQ(orthographic.GetNormalizedViewportRect().width, 0.5f);
    DestroyCamera(perspective);
    DestroyCamera(orthographic);
    gCameras.clear();
    EXPECT_TRUE(GetRenderManager().GetOnscreenCameras().empty()) << "destroyed cameras leave the list";
}

TEST_F(ScreenshotTest, ACameraDestroyedDuringTheCaptureIsSkippedAndNotRestored)
{
    Camera& kept = NewCamera();
    Camera& doomed = NewCamera();
    doomed.SetNormalizedViewportRect(Rectf(0.5f, 0, 0.5f, 1));
    gDoomed = &doomed;
    // The kept camera comes first, so it starts the second pass and destroys the other before that
    // one renders again.
    gCameras = { &kept, &doomed };

    const std::string path = File("doomed.png");
    QueueScreenshot(KorvaStr(path.c_str()), 2);
    UpdateCaptureScreenshot();
    FinishAllCaptureScreenshot();
    EXPECT_TRUE(Exists(path));
    EXPECT_FALSE(Logged("Failed to capture screen shot"));
    // Both cameras were shifted for the first pass; from then on only the kept one: by −0.25, 0, −0.25 on x.
    ASSERT_EQ(gShifts.size(), 5u);
    // Entries 0 and 1 belong to the first pass; 2, 3 and 4 are the kept camera in the remaining
    // passes, with i = 1, 0, 1.
    EXPECT_FLOAT_EQ(gShifts[2][0], 0.0f);
    EXPECT_FLOAT_EQ(gShifts[3][0], -0.25f);
    EXPECT_FLOAT_EQ(gShifts[4][0], 0.0f);
    // The kept camera is restored.
    EXPECT_FLOAT_EQ(kept.GetProjectionMatrix().Get(0, 2), 0.0f);
    EXPECT_FLOAT_EQ(kept.GetNormalizedViewportRect().x, 0.0f);
    EXPECT_EQ(GetRenderManager().GetOnscreenCameras().size(), 1u) << "the destroyed camera left the list";
    DestroyCamera(kept);
    gCameras.clear();
}

TEST_F(ScreenshotTest, DeviceFailureOrAHugeFactorLogsAndWritesNothing)
{
    // 17 is above the super-size cap, 1000 also above the image-size limit. A camera starts each pass.
    Camera& camera = NewCamera();
    gCameras = { &camera };
    // Factors 1 and 2 fail through the device; 17 and 1000 run with a working one, so their
    // failure must come from the size checks.
    for (int factor : { 1, 2, 17, 1000 })
    {
        const std::string path = File(("fail-" + std::to_string(factor) + ".png").c_str());
        if (factor == 1000)
            GetRenderManager().SetWindowRect(Rectf(0, 0, 640, 960)); // 640000 × 960000 pixels
        else if (factor != 17)
            recordinggfx::Current().SetCaptureFails(true);
        // Passes and errors of the previous factor must not count for this one.
        gPass = 0;
        {
            std::lock_guard<std::mutex> lock(gErrorsMutex);
            gErrors.clear();
        }
        QueueScreenshot(KorvaStr(path.c_str()), factor);
        UpdateCaptureScreenshot();
        FinishAllCaptureScreenshot();
        recordinggfx::Current().SetCaptureFails(false);
        EXPECT_TRUE(Logged("Failed to capture screen shot")) << factor;
        EXPECT_FALSE(Exists(path)) << factor;
        EXPECT_FALSE(IsScreenshotQueued()) << factor;
        if (factor > 16)
        {
            EXPECT_EQ(gPass, 0) << "refused before any pass";
        }
    }
    DestroyCamera(camera);
    gCameras.clear();
}

TEST_F(ScreenshotTest, AFileThatCannotBeWrittenIsReported)
{
    // The subfolder is never created, so the capture succeeds and only the storing fails, which
    // has its own message.
    const std::string path = m_Folder + "/missing/shot.png";
    DrawFrame(1, 0, 0);
    QueueScreenshot(KorvaStr(path.c_str()), 1);
    UpdateCaptureScreenshot();
    FinishAllCaptureScreenshot();
    EXPECT_TRUE(Logged("Failed to store screen shot"));
    EXPECT_FALSE(Exists(path));
}

TEST_F(ScreenshotTest, TwoRequestsGiveTwoFilesTheSecondAfterTheFirst)
{
    const std::string first = File("first.png");
    const std::string second = File("second.png");
    DrawFrame(1, 0, 0);
    QueueScreenshot(KorvaStr(first.c_str()), 1);
    UpdateCaptureScreenshot();
    DrawFrame(0, 1, 0);
    // Nothing finishes the first write explicitly; the update below has to wait for it.
    QueueScreenshot(KorvaStr(second.c_str()), 1);
    UpdateCaptureScreenshot();
    // The second capture waited for the first write.
    EXPECT_TRUE(Exists(first));
    FinishAllCaptureScreenshot();

    Picture a, b;
    ASSERT_TRUE(ReadPicture(first, a));
    ASSERT_TRUE(ReadPicture(second, b));
    // A top-row pixel, away from the white mark.
    EXPECT_EQ(a.At(2, 0), (std::array<int, 3>{ 255, 0, 0 }));
    EXPECT_EQ(b.At(2, 0), (std::array<int, 3>{ 0, 255, 0 }));
}

TEST_F(ScreenshotTest, QueueingCopiesThePathAndANewerRequestReplacesAnOlderOne)
{
    std::string path = File("copied.png");
    const std::string kept = path;
    // Both requests precede the update, so the first is replaced before it is captured.
    QueueScreenshot(KorvaStr(File("replaced.png").c_str()), 1);
    QueueScreenshot(KorvaStr(path.c_str()), 1);
    // Overwrites the characters after queueing: a queue still pointing at the caller's string
    // would write to a name made of x's.
    path.assign(path.size(), 'x');
    DrawFrame(0, 0, 0);
    UpdateCaptureScreenshot();
    FinishAllCaptureScreenshot();
    EXPECT_TRUE(Exists(kept));
    EXPECT_FALSE(Exists(m_Folder + "/replaced.png"));
}
