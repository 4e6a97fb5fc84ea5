#include "PlayerFrameSupport.h"

#include <png.h>

#include <mutex>

#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/Misc/CaptureScreenshot.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "fakes/RecordingGfxDevice.h"
#include "GLESDrawSupport.h"

namespace
{
std::mutex gErrorsMutex;
std::vector<std::string> gErrors;

void RecordError(const char* message, const char*, LogType kind)
{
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
    const size_t i = ((size_t)(height - 1 - y) * (size_t)width + (size_t)x) * 4;
    return { rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3] };
}

bool ReadPicture(const std::string& path, Picture& picture)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    picture.width = (int)image.width;
    picture.height = (int)image.height;
    picture.rgba.resize(PNG_IMAGE_SIZE(image));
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
