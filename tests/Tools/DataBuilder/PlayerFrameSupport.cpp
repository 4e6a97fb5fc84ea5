/*
 * Starts a player over freshly built data on a GLES device, drives its loop and reads a captured
 * frame back from a PNG file. StartPlayerOverScene comes first and sets m_SavedCaps and m_Device;
 * RunFramesAndCapture then switches the error recording on, and TearDown reports what was recorded
 * and stops the device between the player's clean-up and the runtime's. The recorded errors sit in
 * a file-wide list behind a mutex, because the log callback is a plain function with no fixture to
 * write to. A small scene builder and a matrix inverse serve tests with light probes.
 */
#include "PlayerFrameSupport.h"

#include <gtest/gtest.h>
#include <png.h>

#include <mutex>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/MaterialWriter.h"
#include "Tools/DataBuilder/LitShader.h"
#include "Runtime/Graphics/MeshRenderer.h"
#include "Runtime/Graphics/MeshFilter.h"
#include "Runtime/Graphics/Mesh/Mesh.h"
#include "Runtime/Camera/Camera.h"
#include "fakes/RecordingGfxDevice.h"
#include "GLESDrawSupport.h"

namespace
{
std::mutex gErrorsMutex;
std::vector<std::string> gErrors;

void RecordError(const char* message, const char*, LogType kind)
{
    // Warnings and plain messages are dropped before the lock is taken, so they cannot fail a
    // test.
    if (kind != LogType_Error && kind != LogType_Assert && kind != LogType_Exception)
        return;
    std::lock_guard<std::mutex> lock(gErrorsMutex);
    gErrors.push_back(message);
}
}

namespace playerframe
{
std::array<int, 4> Picture::At(int x, int y) const
{
    // Rows are stored top first, so y is flipped: in a 4 x 3 picture At(1, 0) reads row 2, byte (2
    // * 4 + 1) * 4 = 36. Nothing checks the range; x and y must lie inside the picture.
    const size_t i = ((size_t)(height - 1 - y) * (size_t)width + (size_t)x) * 4;
    return { rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] };
}

bool ReadPicture(const std::string& path, Picture& picture)
{
    // libpng's simplified reader wants the structure zeroed and its version set before the first
    // call.
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Set between the two read calls: libpng then converts whatever the file holds to 8-bit RGBA,
    // and PNG_IMAGE_SIZE below counts four bytes per pixel.
    image.format = PNG_FORMAT_RGBA;
    picture.width = (int)image.width;
    picture.height = (int)image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
    // A row stride of 0 means tightly packed rows, which At relies on. If this step fails, the
    // picture already has its new size but not valid pixels.
    return png_image_finish_read(&image, nullptr, picture.rgba.data(), 0, nullptr) != 0;
}
}

void PlayerFrameFixture::StartPlayerOverScene(int width, int height,
                                              const std::function<void(DataBuilder&, BuiltFile&)>& build,
                                              const std::function<void()>& beforePlayer)
{
    PrepareBuiltRuntimeWithFiles([&](DataBuilder& builder, BuiltFile& mainData) {
        BuildLevelManagers(mainData, 0);
        build(builder, mainData);
    });
    // A fatal assertion inside the build callback leaves just that callback, so the failure has to
    // be looked for here.
    if (HasFatalFailure())
        return;
    // The real device takes the recording one's place before the graphics start.
    recordinggfx::Uninstall();
    m_SavedCaps = new GraphicsCaps();
    m_Device = drawtest::StartDevice(width, height, *m_SavedCaps);
    ASSERT_NE(m_Device, nullptr);
    if (beforePlayer)
        beforePlayer();
    ASSERT_TRUE(StartPlayer());
    GetRenderManager().SetWindowRect(Rectf(0.0f, 0.0f, (float)width, (float)height));
    SetTestFrameSeconds(1.0 / 60.0);
}

bool PlayerFrameFixture::RunFramesAndCapture(int frames, const std::string& path, playerframe::Picture& picture)
{
    // From the first frame to the end of the clean-up nothing may log an error (the missing built-in resources
    // of the start-up are no concern here).
    {
        std::lock_guard<std::mutex> lock(gErrorsMutex);
        gErrors.clear();
    }
    RegisterLogCallback(RecordError, true);
    m_RecordingErrors = true;
    // Runs one frame fewer than asked, since the last one follows the screenshot request: 2 frames
    // give one pass here and one below. A count of 0 or 1 still draws one frame.
    for (int i = 0; i + 1 < frames; ++i)
        PlayerLoop(false, true, nullptr);
    QueueScreenshot(KorvaStr(path.c_str()), 1);
    PlayerLoop(false, true, nullptr);
    // The shell captures a requested screenshot of the drawn frame before presenting it.
    if (KorvaIsCaptureScreenshotRequested())
        KorvaCaptureScreenshot();
    FinishAllCaptureScreenshot();
    return playerframe::ReadPicture(path, picture);
}

void PlayerFrameFixture::TearDown()
{
    if (!m_CleanedUp && IsRuntimeInitialized())
    {
        // The log callback is still registered during this call, so errors from the player's
        // clean-up count too.
        PlayerCleanup(true);
        if (m_RecordingErrors)
        {
            RegisterLogCallback(nullptr, true);
            std::lock_guard<std::mutex> lock(gErrorsMutex);
            for (const std::string& error : gErrors)
                ADD_FAILURE() << "logged: " << error;
        }
        drawtest::StopDevice(m_Device, *m_SavedCaps);
        RuntimeCleanup();

        m_CleanedUp = true;
    }
    delete m_SavedCaps;
    m_SavedCaps = nullptr;
    PlayerFixture::TearDown();
}

namespace playerframe
{
void BuildProbeLitSphere(BuiltFile& scene, const Vector3f& position)
{
    Shader* shader = BuildLitShader(scene);
    Mesh* sphere = scene.Produce<Mesh>();
    ASSERT_NE(shader, nullptr);
    ASSERT_NE(sphere, nullptr);
    ASSERT_TRUE(GenerateBuiltinMesh(*sphere, "Sphere.fbx"));
    MaterialContent content;
    content.name = "Probe lit";
    content.shader = shader;
    content.colors = {{"_Color", ColorRGBAf(1, 1, 1, 1)}};
    Korva::Material* material = BuildMaterial(scene, content);
    ASSERT_NE(material, nullptr);
    Korva::GameObject& object = BuildGameObject(scene, "Sphere", nullptr, position);
    MeshFilter* filter = scene.Produce<MeshFilter>();
    filter->SetSharedMesh(PPtr<Mesh>(sphere));
    Korva::GameObject::AddComponentInternal(object, *filter);
    MeshRenderer* renderer = scene.Produce<MeshRenderer>();
    renderer->SmartReset();
    renderer->SetMaterial(PPtr<Korva::Material>(material), 0);
    renderer->SetLightProbeUsage(1);
    Korva::GameObject::AddComponentInternal(object, *renderer);

    Korva::GameObject& cameraObject = BuildGameObject(scene, "Main Camera", nullptr, position - Vector3f(0, 0, 10));
    Camera& camera = *scene.Produce<Camera>();
    camera.SetClearFlags(Camera::kSolidColor);
    camera.SetBackgroundColor(ColorRGBAf(0, 0, 0, 1));
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(1.0f);
    camera.SetNear(0.3f);
    camera.SetFar(100.0f);
    Korva::GameObject::AddComponentInternal(cameraObject, camera);
}

void InverseOfColumns(const Vector3f& a, const Vector3f& b, const Vector3f& c, float* m)
{
    const double A[3][3] = {{a.x, b.x, c.x}, {a.y, b.y, c.y}, {a.z, b.z, c.z}};
    // Expansion along the first row. The columns must be linearly independent, as the cofactors
    // are divided by this value.
    const double det = A[0][0] * (A[1][1] * A[2][2] - A[1][2] * A[2][1]) -
                       A[0][1] * (A[1][0] * A[2][2] - A[1][2] * A[2][0]) +
                       A[0][2] * (A[1][0] * A[2][1] - A[1][1] * A[2][0]);
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 3; ++col)
        {
            // Cofactor of (col, row), transposed.
            const int r0 = (col + 1) % 3, r1 = (col + 2) % 3, c0 = (row + 1) % 3, c1 = (row + 2) % 3;
            // The cyclic indices give the cofactor its sign, so no separate factor of -1 is
            // needed. Columns (2,0,0), (0,4,0), (0,0,5) have determinant 40 and give 20/40, 10/40
            // and 8/40 on the diagonal: 0.5, 0.25, 0.2.
            const double cofactor = A[r0][c0] * A[r1][c1] - A[r0][c1] * A[r1][c0];
            m[col * 3 + row] = (float)(cofactor / det);
        }
}
}
