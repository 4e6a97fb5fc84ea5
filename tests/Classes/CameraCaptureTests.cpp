/*
 * Checks camera capture from listing and configuration through to pixels in memory, using cameras
 * described by AVTestCamera. The choice of preset and frame rate is tested on controllers
 * assembled by hand, while the other capture tests go through the Korva functions the engine
 * calls. A capture is created, started, paused or stopped through one opaque pointer, which the
 * tests cast back to the controller to inspect its session and output. Frames then arrive as the
 * run loop turns, or from a direct call to the delegate method, and end up in the captured frames
 * of enginedouble.
 */
#include "Classes/Korva/CameraCapture.h"
#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/QuartzCore/EGLHost.h"
#include "VideoTestSupport.h"

class CameraCaptureTest : public VideoShellTest
{
protected:
    // A controller whose session has an input of the camera, for the preset choice.
    static std::unique_ptr<CameraCaptureController> ControllerFor(const AVTestCamera& camera)
    {
        // This skips KorvaInitCameraCapture, so the pick methods run without permission checks or
        // a rate already applied. The controller and the session input share one device, so both
        // see the same formats and refused presets.
        auto controller = std::make_unique<CameraCaptureController>();
        auto device = std::make_shared<AVCaptureDevice>(std::make_shared<const AVTestCamera>(camera));
        auto session = std::make_shared<AVCaptureSession>();
        session->addInput(AVCaptureDeviceInput::deviceInputWithDevice(device, nullptr));
        controller->setCaptureDevice(device);
        controller->setCaptureSession(session);
        return controller;
    }

    static std::vector<std::pair<std::string, int>> ListedCameras()
    {
        std::vector<std::pair<std::string, int>> listed;
        // The lambda captures nothing, since it has to convert to a plain function pointer; the
        // vector travels through udata instead. Each name is copied into a std::string.
        KorvaEnumVideoCaptureDevices(&listed, [](void* udata, const char* name, int front) {
            static_cast<std::vector<std::pair<std::string, int>>*>(udata)->emplace_back(name, front);
        });
        return listed;
    }
};

TEST_F(CameraCaptureTest, WithoutCamerasNothingIsListedAndNoCaptureIsMade)
{
    EXPECT_TRUE(ListedCameras().empty());
    int record = 0;
    EXPECT_EQ(KorvaInitCameraCapture(0, 640, 480, 30, &record), nullptr);
    EXPECT_EQ(avtest::CountOf("session.startRunning"), 0u);
}

TEST_F(CameraCaptureTest, CamerasAreListedInOrderWithTheFrontFlagAndIndexesOutsideGiveNull)
{
    AVTestCamera front;
    front.name = "Front Camera";
    front.position = 2;
    // The order of adding is the index order: the default camera becomes 0 and the front one 1, so
    // 2 is the first index past the end.
    avtest::AddCamera(AVTestCamera());
    avtest::AddCamera(front);
    EXPECT_EQ(ListedCameras(), (std::vector<std::pair<std::string, int>>{ { "Test Camera", 0 }, { "Front Camera", 1 } }));

    int record = 0;
    for (int index : { -1, 2, 1000 })
        EXPECT_EQ(KorvaInitCameraCapture(index, 640, 480, 30, &record), nullptr) << index;
}

TEST_F(CameraCaptureTest, PresetIsTheNearestWidthTheSessionCanUse)
{
    struct Case
    {
        int width;
        std::vector<std::string> refused;
        std::string expected;
        // True where the choice is expected to fall back and log an error.
        bool assertion;
    };
    // With each of the four sizes refused there is no nearest width left, and the choice falls
    // back to the High preset with a logged error.
    const std::vector<std::string> all = { AVCaptureSessionPreset352x288, AVCaptureSessionPreset640x480,
                                           AVCaptureSessionPreset1280x720, AVCaptureSessionPreset1920x1080 };
    const Case cases[] = {
        { 500, {}, AVCaptureSessionPreset640x480, false },  // 140 against 148
        { 496, {}, AVCaptureSessionPreset352x288, false },  // 144 both: the earlier
        { 2000, {}, AVCaptureSessionPreset1920x1080, false },
        { 100, {}, AVCaptureSessionPreset352x288, false },
        { 500, { AVCaptureSessionPreset640x480 }, AVCaptureSessionPreset352x288, false },
        { 500, all, AVCaptureSessionPresetHigh, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + " refusing " + std::to_string(c.refused.size()));
        AVTestCamera camera;
        camera.refusedPresets = c.refused;
        ErrorLog errors;
        // The second argument is 123 in each case, so the differing results come from the width
        // and the refusals. With 640 refused, 500 goes to 352, 148 away, rather than to 1280, 780
        // away.
        EXPECT_EQ(ControllerFor(camera)->pickPresetFromWidth(c.width, 123), c.expected);
        EXPECT_EQ(errors.Contains("Cannot pick capture preset"), c.assertion);
    }
}

TEST_F(CameraCaptureTest, FrameRateRangeIsTheNearestWithTheEarlierWinningTies)
{
    struct Case
    {
        float rate;
        std::vector<std::pair<double, double>> ranges;
        int expected; // index, -1 for none
        bool assertion;
    };
    // A rate of 60 is 30 above the first range but is the end of the second, so index 1 wins. A
    // rate of 1 is one below both ranges, a tie that goes to index 0.
    const Case cases[] = {
        { 60, { { 2, 30 }, { 2, 60 } }, 1, false },
        { 24, { { 2, 30 }, { 2, 60 } }, 0, false },
        { 1, { { 2, 30 }, { 2, 60 } }, 0, false },
        { 45, { { 2, 30 }, { 50, 60 } }, 1, false }, // 15 away against 5
        { 30, {}, -1, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.rate);
        AVTestCamera camera;
        camera.frameRateRanges = c.ranges;
        auto controller = ControllerFor(camera);
        ErrorLog errors;
        std::shared_ptr<AVFrameRateRange> range = controller->pickFrameRateRange(c.rate);
        if (c.expected < 0)
            EXPECT_EQ(range, nullptr);
        else
            EXPECT_EQ(range, controller->captureDevice()->activeFormat()->videoSupportedFrameRateRanges[c.expected]);
        // Only an empty list of ranges logs an error; the other cases must stay silent.
        EXPECT_EQ(errors.Contains("Cannot pick frame rate range"), c.assertion);
    }

    // Without an active format, or on a device that does not offer the property at all, the answer
    // is null. The caller then sets the rate on the output, as the next test shows.
    AVTestCamera noFormat;
    noFormat.hasActiveFormat = false;
    EXPECT_EQ(ControllerFor(noFormat)->pickFrameRateRange(30), nullptr);
    AVTestCamera oldSystem;
    oldSystem.respondsToActiveFormat = false;
    EXPECT_EQ(ControllerFor(oldSystem)->pickFrameRateRange(30), nullptr);
}

TEST_F(CameraCaptureTest, RateGoesToTheDeviceOrWithoutARangeToTheOutput)
{
    struct Case
    {
        const char* name;
        bool hasFormat;
        int fps;
        std::string deviceCall;
        CMTime outputDuration;
    };
    // For 30 frames a second the shortest duration is 1000000 / 30 = 33333 millionths, cut to a
    // whole number. The longest, checked below, comes from the range's low end: 1 / 2 second is
    // 500000 millionths. The output's own duration then stays invalid, that is, unset. Rates below
    // 1 count as 1, which also avoids a division by zero.
    const Case cases[] = {
        { "range [2, 30]", true, 30, "device.setActiveVideoMinFrameDuration(33333/1000000)", kCMTimeInvalid },
        { "no format", false, 15, "", CMTimeMake(1, 15) },
        { "no format, rate 0 taken as 1", false, 0, "", CMTimeMake(1, 1) },
        { "no format, negative rate", false, -5, "", CMTimeMake(1, 1) },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each pass needs a fresh layer: the case's camera must be at index 0 and the call counts
        // must start from zero.
        avtest::Reset();
        AVTestCamera camera;
        camera.hasActiveFormat = c.hasFormat;
        avtest::AddCamera(camera);
        int record = 0;
        auto* controller = static_cast<CameraCaptureController*>(KorvaInitCameraCapture(0, 640, 480, c.fps, &record));
        ASSERT_NE(controller, nullptr);
        if (!c.deviceCall.empty())
        {
            EXPECT_EQ(avtest::CountOf(c.deviceCall), 1u);
            EXPECT_EQ(avtest::CountOf("device.setActiveVideoMaxFrameDuration(500000/1000000)"), 1u);
        }
        EXPECT_EQ(CMTimeCompare(controller->captureOutput()->minFrameDuration(), c.outputDuration), 0);
        // Setting durations needs the device's configuration lock, which must be released again on
        // each path.
        EXPECT_FALSE(controller->captureDevice()->isLockedForConfiguration());
        KorvaStopCameraCapture(controller);
    }
}

TEST_F(CameraCaptureTest, PermissionAnswersTheLayerStatusAndDenialMakesNoCapture)
{
    struct Case
    {
        int status;
        int expected;
    };
    // Status 0, not yet asked, stays 0; 1 and 2, restricted and denied, both become 2; 3,
    // authorized, becomes 1. Both media types get the same status, so the two queries must agree.
    for (const Case& c : { Case{ 0, 0 }, Case{ 1, 2 }, Case{ 2, 2 }, Case{ 3, 1 } })
    {
        avtest::SetAuthorizationStatus("vide", c.status);
        avtest::SetAuthorizationStatus("soun", c.status);
        EXPECT_EQ(KorvaGetAVCapturePermission(1), c.expected) << c.status;
        EXPECT_EQ(KorvaGetAVCapturePermission(2), c.expected) << c.status;
    }
    // The loop left both media types authorized, so an answer of 2 here comes from the unknown
    // kind and not from a status.
    EXPECT_EQ(KorvaGetAVCapturePermission(0), 2);
    EXPECT_EQ(KorvaGetAVCapturePermission(3), 2);

    avtest::AddCamera(AVTestCamera());
    int record = 0;
    avtest::SetAuthorizationStatus("vide", 2);
    EXPECT_EQ(KorvaInitCameraCapture(0, 640, 480, 30, &record), nullptr);
    // Permission is restored first, so the null below can only come from the camera whose input
    // fails.
    avtest::SetAuthorizationStatus("vide", 3);
    AVTestCamera broken;
    broken.inputFails = true;
    avtest::AddCamera(broken);
    EXPECT_EQ(KorvaInitCameraCapture(1, 640, 480, 30, &record), nullptr) << "a camera that cannot open";
}

TEST_F(CameraCaptureTest, RotationFollowsTheOrientationAndCameraPosition)
{
    struct Case
    {
        int orientation;
        int back;
        int front;
    };
    // Portrait orientations give the same angle for both cameras, while the landscape ones swap 0
    // and 180 between back and front. Values outside 1 to 4 give 0.
    for (const Case& c : { Case{ 1, 90, 90 }, Case{ 2, 270, 270 }, Case{ 3, 0, 180 }, Case{ 4, 180, 0 },
                           Case{ 0, 0, 0 }, Case{ 5, 0, 0 } })
    {
        EXPECT_EQ(CameraCaptureRotationDegrees(c.orientation, 1), c.back) << c.orientation;
        EXPECT_EQ(CameraCaptureRotationDegrees(c.orientation, 2), c.front) << c.orientation;
    }
}

TEST_F(CameraCaptureTest, StartedCaptureHandsEachFrameToTheEngineBetweenFrames)
{
    avtest::AddCamera(AVTestCamera());
    int record = 0;
    // The requested 500 by 400 matches no preset, so the checks below can tell the size really
    // delivered, 640 by 480, from the one asked for.
    void* capture = KorvaInitCameraCapture(0, 500, 400, 30, &record);
    ASSERT_NE(capture, nullptr);
    auto* controller = static_cast<CameraCaptureController*>(capture);
    EXPECT_EQ(controller->captureSession()->sessionPreset(), AVCaptureSessionPreset640x480);
    EXPECT_TRUE(controller->captureOutput()->alwaysDiscardsLateVideoFrames());
    EXPECT_EQ(controller->captureOutput()->sampleBufferDelegate(), controller);
    // Delivery on the main queue is what lets the callback use the main GL context and reach the
    // engine on the test's own thread, as checked for each frame below.
    EXPECT_EQ(controller->captureOutput()->sampleBufferCallbackQueue(), dispatch_get_main_queue());
    EXPECT_EQ(controller->captureOutput()->videoSettings()->objectOfClassForKey<NSNumber>("PixelFormatType")->longLongValue(),
              0x42475241);
    EXPECT_EQ(static_cast<CVOpenGLESTextureCache*>(controller->_cmVideoSampling.cvTextureCache)->context(),
              KorvaGetMainScreenContextGLES());

    // Starting from -1 shows that the function writes zeros before the first frame rather than
    // leaving the arguments alone.
    int w = -1, h = -1;
    KorvaCameraCaptureExtents(capture, &w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    std::vector<uint8_t> untouched(16, 7);
    KorvaCameraCaptureReadToMemory(capture, untouched.data(), 0, 0);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 7)) << "nothing to copy before the first frame";
    EXPECT_EQ(KorvaCameraCaptureVerticallyMirrored(capture), 0);

    // Each frame is read back when it arrives: the texture is the camera's frame.
    std::vector<int> mismatches;
    enginedouble::SetCapturedFrameHook([&](const enginedouble::CapturedFrame& frame) {
        // The frame is already in the list when the hook runs, so its pattern index is the size
        // minus one.
        const int index = static_cast<int>(enginedouble::CapturedFrames().size()) - 1;
        mismatches.push_back(PatternMismatches(ReadTexture(static_cast<unsigned>(frame.texture), 640, 480), index, 640, 480));
    });
    KorvaStartCameraCapture(capture);
    EXPECT_TRUE(controller->captureSession()->isRunning());
    ASSERT_TRUE(TurnUntil([] { return enginedouble::CapturedFrames().size() >= 3; }));
    EXPECT_GT(Frames(), 0u);
    for (const enginedouble::CapturedFrame& frame : enginedouble::CapturedFrames())
    {
        EXPECT_NE(frame.texture, 0);
        EXPECT_EQ(frame.udata, &record);
        EXPECT_EQ(frame.thread, std::this_thread::get_id());
        EXPECT_FALSE(frame.insideFrame);
    }
    EXPECT_EQ(mismatches, std::vector<int>(mismatches.size(), 0));
    // The hook refers to the local mismatches and capture starts again further down, so it is
    // removed as soon as its results are checked.
    enginedouble::SetCapturedFrameHook(nullptr);

    KorvaCameraCaptureExtents(capture, &w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_EQ(KorvaCameraCaptureVerticallyMirrored(capture), 1);
    EXPECT_EQ(KorvaCameraCaptureVideoRotationDeg(capture), CameraCaptureRotationDegrees(KorvaCurrentOrientation(), 1));

    // The latest frame in memory: the bottom row first, so the picture stands upright as an image read bottom-up.
    const int latest = static_cast<int>(enginedouble::CapturedFrames().size()) - 1;
    // The run loop does not turn between taking the index and reading the memory, so both belong
    // to the same frame.
    std::vector<uint8_t> pixels(640 * 480 * 4);
    KorvaCameraCaptureReadToMemory(capture, pixels.data(), 640, 480);
    std::string rgba(pixels.size(), '\0');
    int wrong = 0;
    for (int y = 0; y < 480; ++y)
        for (int x = 0; x < 640; ++x)
        {
            uint8_t expected[4];
            // Row y in memory is picture row 479 - y: row 0 holds the camera's bottom line, 479.
            avtest::PatternPixel(latest, x, 479 - y, 640, 480, expected);
            const uint8_t* got = &pixels[(static_cast<size_t>(y) * 640 + x) * 4];
            wrong += std::equal(expected, expected + 4, got) ? 0 : 1;
            // The picture file shows the camera's view: top row first, RGBA.
            char* out = &rgba[(static_cast<size_t>(479 - y) * 640 + x) * 4];
            // The memory is in BGRA order, so red and blue change places for the file.
            out[0] = static_cast<char>(got[2]);
            out[1] = static_cast<char>(got[1]);
            out[2] = static_cast<char>(got[0]);
            out[3] = static_cast<char>(got[3]);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_TRUE(eglhost::WritePNG(std::string(KORVA_TEST_OUTPUT_DIR) + "/camera-frame.png", 640, 480, rgba));

    // Paused: no frames; the configuration stays.
    KorvaPauseCameraCapture(capture);
    // The count is taken after the pause, so frames that arrived earlier do not disturb the
    // comparison.
    const size_t captured = enginedouble::CapturedFrames().size();
    Turn(10);
    EXPECT_EQ(enginedouble::CapturedFrames().size(), captured);
    EXPECT_EQ(controller->captureSession()->inputs().size(), 1u);
    KorvaStartCameraCapture(capture);
    ASSERT_TRUE(TurnUntil([&] { return enginedouble::CapturedFrames().size() > captured; }));

    KorvaStopCameraCapture(capture);
    EXPECT_EQ(avtest::CountOf("session.removeInput"), 1u);
    EXPECT_EQ(avtest::CountOf("session.removeOutput"), 1u);
    const size_t stopped = enginedouble::CapturedFrames().size();
    Turn(10);
    EXPECT_EQ(enginedouble::CapturedFrames().size(), stopped);
}

TEST_F(CameraCaptureTest, ReadingAPaddedFrameGivesPackedRowsBottomFirstAndAWrongSizeAsserts)
{
    avtest::AddCamera(AVTestCamera());
    int record = 0;
    void* capture = KorvaInitCameraCapture(0, 640, 480, 30, &record);
    ASSERT_NE(capture, nullptr);
    auto* controller = static_cast<CameraCaptureController*>(capture);

    CVPixelBufferRef buffer = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 2, 2, kCVPixelFormatType_32BGRA, nullptr, &buffer), kCVReturnSuccess);
    // A row has 2 * 4 = 8 bytes of pixels and 56 of padding. The copy of the bottom row to offset
    // 64 relies on this.
    ASSERT_EQ(buffer->bytesPerRow(), 64u);
    const uint8_t top[8] = { 1, 2, 3, 4, 5, 6, 7, 8 };
    const uint8_t bottom[8] = { 9, 10, 11, 12, 13, 14, 15, 16 };
    std::copy(top, top + 8, buffer->data());
    std::copy(bottom, bottom + 8, buffer->data() + 64);
    CMSampleBufferRef sample = CMSampleBufferCreateForImageBuffer(buffer, kCMTimeZero);
    // Calling the delegate method directly delivers exactly one known frame without starting the
    // session or turning the run loop.
    controller->captureOutput(controller->captureOutput().get(), sample, nullptr);
    // The test gives up its references before reading, so the read below depends on what the
    // controller itself has kept.
    CFRelease(sample);
    CFRelease(buffer);
    ASSERT_EQ(enginedouble::CapturedFrames().size(), 1u);

    // 16 bytes are just 2 * 2 pixels of 4 bytes; copying the padding as well would not fit.
    std::vector<uint8_t> pixels(16, 0);
    KorvaCameraCaptureReadToMemory(capture, pixels.data(), 2, 2);
    EXPECT_EQ(pixels, (std::vector<uint8_t>{ 9, 10, 11, 12, 13, 14, 15, 16, 1, 2, 3, 4, 5, 6, 7, 8 }));

    // The log is opened after the valid read, so the single message belongs to the 4 by 4 request.
    // That request must leave the destination untouched instead of reading past the 2 by 2 frame.
    ErrorLog errors;
    std::vector<uint8_t> other(4 * 4 * 4, 0);
    KorvaCameraCaptureReadToMemory(capture, other.data(), 4, 4);
    EXPECT_EQ(errors.Messages().size(), 1u);
    EXPECT_EQ(other, std::vector<uint8_t>(other.size(), 0));
    KorvaStopCameraCapture(capture);
}
