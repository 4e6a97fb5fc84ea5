/*
 * Runs camera capture for the engine through a set of C functions that pass a
 * CameraCaptureController around as an opaque handle. KorvaInitCameraCapture builds the session,
 * KorvaStartCameraCapture sets it running, and each frame then arrives in captureOutput, which
 * makes a texture of it and notifies the engine. The extents, memory and mirroring queries read
 * what the latest frame left in the controller, so they have little to tell before the first one.
 * KorvaStopCameraCapture ends the handle's life.
 */
#include "Classes/Korva/CameraCapture.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Classes/Korva/CVTextureCache.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Classes/Korva/KorvaShellInterface.h"
#include "Platform/Foundation/NSException.h"

namespace
{
// The name is held by address, so the platform's constant is read when a preset is picked and not
// when the table is built.
struct CameraPreset
{
    const char* const* name;
    int width;
};

// Tried in this order.
const CameraPreset kCameraPresets[] = {
    { &AVCaptureSessionPreset352x288, 352 },
    { &AVCaptureSessionPreset640x480, 640 },
    { &AVCaptureSessionPreset1280x720, 1280 },
    { &AVCaptureSessionPreset1920x1080, 1920 },
};

const int kCameraPermissionUndecided = 0;
const int kCameraPermissionGranted = 1;
const int kCameraPermissionDenied = 2;

// Maps 1 to video and 2 to audio; another value gives null, which KorvaGetAVCapturePermission
// reports as denied.
const char* CameraMediaType(int mediaType)
{
    if (mediaType == 1)
        return AVMediaTypeVideo;
    if (mediaType == 2)
        return AVMediaTypeAudio;
    return nullptr;
}
}

extern "C" int KorvaGetAVCapturePermission(int mediaType)
{
    const char* type = CameraMediaType(mediaType);
    if (type == nullptr)
        return kCameraPermissionDenied;
    switch (AVCaptureDevice::authorizationStatusForMediaType(type))
    {
        case AVAuthorizationStatusNotDetermined:
            return kCameraPermissionUndecided;
        case AVAuthorizationStatusAuthorized:
            return kCameraPermissionGranted;
        // Access refused by the user and access restricted by the system both end up here.
        default:
            return kCameraPermissionDenied;
    }
}

CameraCaptureController::~CameraCaptureController()
{
    // May follow an explicit stop(); the second run finds empty pointers and a cleared sampling
    // flag, so it does nothing.
    stop();
}

bool CameraCaptureController::initCapture(std::shared_ptr<AVCaptureDevice> device, int width, int height, float fps)
{
    // An undecided permission passes; only a denied one ends the setup here.
    if (KorvaGetAVCapturePermission(1) == kCameraPermissionDenied)
        return false;

    _captureDevice = std::move(device);
    std::shared_ptr<NSError> error;
    _captureInput = AVCaptureDeviceInput::deviceInputWithDevice(_captureDevice, &error);
    _captureOutput = std::make_shared<AVCaptureVideoDataOutput>();
    if (_captureOutput == nullptr || _captureInput == nullptr)
        return false;
    _captureOutput->setAlwaysDiscardsLateVideoFrames(true);

    // The device accepts new frame durations only while it is locked for configuration, so both
    // are set before the unlock.
    if (_captureDevice->lockForConfiguration(nullptr))
    {
        std::shared_ptr<AVFrameRateRange> range = pickFrameRateRange(fps);
        if (range != nullptr)
        {
            // Durations are the inverse of rates: a range of 2 to 30 frames per second gives a
            // shortest duration of 1/30 second and a longest of 1/2 second. The camera may then
            // vary its rate within the whole range.
            if (_captureDevice->respondsToActiveVideoMinFrameDuration())
                _captureDevice->setActiveVideoMinFrameDuration(range->minFrameDuration());
            if (_captureDevice->respondsToActiveVideoMaxFrameDuration())
                _captureDevice->setActiveVideoMaxFrameDuration(range->maxFrameDuration());
        }
        else
        {
            // A rate below 1 would make a time of scale 0: take it as 1.
            const float rate = fps >= 1.0f && fps < 2147483647.0f ? fps : 1.0f;
            // The cast drops the fraction, so a rate of 29.97 gives a shortest frame time of 1/29
            // second.
            _captureOutput->setMinFrameDuration(CMTimeMake(1, static_cast<CMTimeScale>(rate)));
        }
        _captureDevice->unlockForConfiguration();
    }

    // Delivery on the main queue keeps captureOutput on the main thread.
    _captureOutput->setSampleBufferDelegate(this, dispatch_get_main_queue());
    auto settings = std::make_shared<NSDictionary>();
    // BGRA is what CreateTextureFromCVTextureCache declares for its textures, and
    // KorvaCameraCaptureReadToMemory counts on its 4 bytes per pixel. Changing the format here
    // means changing both.
    settings->setObject(kCVPixelBufferPixelFormatTypeKey, NSNumber::numberWithInt(kCVPixelFormatType_32BGRA));
    _captureOutput->setVideoSettings(settings);

    _captureSession = std::make_shared<AVCaptureSession>();
    _captureSession->addInput(_captureInput);
    _captureSession->addOutput(_captureOutput);
    // The preset is picked after the input and output are attached, because canSetSessionPreset
    // answers for the session as it is then configured.
    _captureSession->setSessionPreset(pickPresetFromWidth(width, height));

    CMVideoSampling_Initialize(&_cmVideoSampling);
    // Tells stop() that there is a sampling record to release; the early returns above leave it
    // false.
    _samplingInitialized = true;
    _width = _height = 0;
    return true;
}

std::string CameraCaptureController::pickPresetFromWidth(int width, int) const
{
    // Starts far from the real widths so that the first preset the session accepts normally wins
    // at once. For a width of 1000 the distances are 648, 360, 280 and 920, so 1280x720 is chosen.
    // At 960 both 640 and 1280 are 320 away, and the strict comparison keeps the earlier one,
    // 640x480.
    int bestWidth = -10000;
    const char* chosen = nullptr;
    for (const CameraPreset& preset : kCameraPresets)
    {
        // Widening to long long before subtracting keeps extreme widths from overflowing an int.
        const long long distance = std::llabs(static_cast<long long>(width) - preset.width);
        const long long best = std::llabs(static_cast<long long>(width) - bestWidth);
        if (distance < best && (_captureSession == nullptr || _captureSession->canSetSessionPreset(*preset.name)))
        {
            bestWidth = preset.width;
            chosen = *preset.name;
        }
    }
    NSAssert(chosen != nullptr, "Cannot pick capture preset");
    return chosen != nullptr ? chosen : AVCaptureSessionPresetHigh;
}

std::shared_ptr<AVFrameRateRange> CameraCaptureController::pickFrameRateRange(float fps) const
{
    if (_captureDevice == nullptr || !_captureDevice->respondsToActiveFormat() || _captureDevice->activeFormat() == nullptr)
        return nullptr;

    std::shared_ptr<AVFrameRateRange> chosen;
    float bestDistance = std::numeric_limits<float>::infinity();
    for (const auto& range : _captureDevice->activeFormat()->videoSupportedFrameRateRanges)
    {
        const float maxRate = static_cast<float>(range->maxFrameRate());
        const float minRate = static_cast<float>(range->minFrameRate());
        // The candidate is the requested rate clamped into the range, so a range containing the
        // rate has distance 0. For 50 frames per second, a range of 2 to 30 is 20 away and one
        // fixed at 60 is 10 away, so the second is chosen. On a tie the earlier range stays.
        float candidate = minRate;
        if (fps > maxRate)
            candidate = maxRate;
        else if (fps > minRate)
            candidate = fps;
        const float distance = std::fabs(fps - candidate);
        if (distance < bestDistance)
        {
            bestDistance = distance;
            chosen = range;
        }
    }
    NSAssert(chosen != nullptr, "Cannot pick frame rate range");
    return chosen;
}

void CameraCaptureController::captureOutput(AVCaptureOutput*, CMSampleBufferRef sampleBuffer, AVCaptureConnection*)
{
    size_t w = 0, h = 0;
    const uintptr_t texture = CMVideoSampling_SampleBuffer(&_cmVideoSampling, sampleBuffer, &w, &h);
    // The size is stored before the engine is told, so that KorvaCameraCaptureExtents already
    // answers for this frame during the notification. The texture is 0 when none could be made,
    // and the notification still goes out.
    _width = static_cast<uint32_t>(w);
    _height = static_cast<uint32_t>(h);
    KorvaDidCaptureVideoFrame(static_cast<intptr_t>(texture), _userData);
}

void CameraCaptureController::stop()
{
    if (_captureSession != nullptr)
    {
        _captureSession->stopRunning();
        _captureSession->removeInput(_captureInput);
        _captureSession->removeOutput(_captureOutput);
    }
    // The output holds this controller as its delegate; clearing it keeps frames from reaching an
    // object that may be about to be deleted.
    if (_captureOutput != nullptr)
        _captureOutput->setSampleBufferDelegate(nullptr, nullptr);
    _captureDevice.reset();
    _captureInput.reset();
    _captureOutput.reset();
    _captureSession.reset();
    // The held image and texture go last, once the session has stopped and the delegate is gone.
    if (_samplingInitialized)
        CMVideoSampling_Uninitialize(&_cmVideoSampling);
    _samplingInitialized = false;
}

int CameraCaptureRotationDegrees(int orientation, int position)
{
    const bool front = position == AVCaptureDevicePositionFront;
    switch (orientation)
    {
        case 1:
            return 90;
        case 2:
            return 270;
        case 3:
            // The front and back cameras differ by half a turn in orientations 3 and 4, while 1
            // and 2 give the same angle for both.
            return front ? 180 : 0;
        case 4:
            return front ? 0 : 180;
        default:
            return 0;
    }
}

// Devices are reported in the order of the platform's list, the same list that
// KorvaInitCameraCapture indexes. Nothing here keeps the name alive for the callback's later use.
extern "C" void KorvaEnumVideoCaptureDevices(void* udata, void (*callback)(void* udata, const char* name, int frontFacing))
{
    if (callback == nullptr)
        return;
    for (const auto& device : AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo))
        callback(udata, device->localizedName().c_str(), device->position() == AVCaptureDevicePositionFront ? 1 : 0);
}

extern "C" void* KorvaInitCameraCapture(int device, int w, int h, int fps, void* udata)
{
    std::vector<std::shared_ptr<AVCaptureDevice>> devices = AVCaptureDevice::devicesWithMediaType(AVMediaTypeVideo);
    // An index outside the list gives no capture.
    if (device < 0 || static_cast<size_t>(device) >= devices.size())
        return nullptr;
    CameraCaptureController* controller = new CameraCaptureController();
    if (!controller->initCapture(devices[static_cast<size_t>(device)], w, h, static_cast<float>(fps)))
    {
        delete controller;
        return nullptr;
    }
    // Setting this after initCapture is early enough, since the session delivers no frames until
    // KorvaStartCameraCapture runs it.
    controller->_userData = udata;
    return controller;
}

extern "C" void KorvaStartCameraCapture(void* capture)
{
    if (capture != nullptr)
        static_cast<CameraCaptureController*>(capture)->captureSession()->startRunning();
}

extern "C" void KorvaPauseCameraCapture(void* capture)
{
    if (capture != nullptr)
        static_cast<CameraCaptureController*>(capture)->captureSession()->stopRunning();
}

extern "C" void KorvaStopCameraCapture(void* capture)
{
    if (capture == nullptr)
        return;
    CameraCaptureController* controller = static_cast<CameraCaptureController*>(capture);
    controller->stop();
    // The handle is dead from here on, and the caller must not pass it to another function.
    delete controller;
}

extern "C" void KorvaCameraCaptureExtents(void* capture, int* w, int* h)
{
    const CameraCaptureController* controller = static_cast<const CameraCaptureController*>(capture);
    *w = controller != nullptr ? static_cast<int>(controller->_width) : 0;
    *h = controller != nullptr ? static_cast<int>(controller->_height) : 0;
}

extern "C" void KorvaCameraCaptureReadToMemory(void* capture, void* dst, int w, int h)
{
    CameraCaptureController* controller = static_cast<CameraCaptureController*>(capture);
    if (controller == nullptr || dst == nullptr)
        return;
    // The destination is assumed to hold w * h * 4 bytes, so a size other than the latest frame's
    // copies nothing.
    const bool sizeMatches = static_cast<uint32_t>(w) == controller->_width && static_cast<uint32_t>(h) == controller->_height;
    NSAssert(sizeMatches, "KorvaCameraCaptureReadToMemory: size does not match the captured frame");
    CVPixelBufferRef buffer = static_cast<CVPixelBufferRef>(controller->_cmVideoSampling.cvImageBuffer);
    if (!sizeMatches || buffer == nullptr)
        return;

    // The base address is valid only while the buffer is locked, and the unlock has to pass the
    // same read-only flag. Copying the pixels out first keeps the lock short.
    CVPixelBufferLockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);
    const size_t bytesPerRow = CVPixelBufferGetBytesPerRow(buffer);
    const size_t rows = CVPixelBufferGetHeight(buffer);
    std::vector<uint8_t> copy(bytesPerRow * rows);
    if (const void* base = CVPixelBufferGetBaseAddress(buffer))
        std::memcpy(copy.data(), base, copy.size());
    CVPixelBufferUnlockBaseAddress(buffer, kCVPixelBufferLock_ReadOnly);

    // Rows in the buffer may be padded, so bytesPerRow can exceed the packed row: a width of 352
    // needs 1408 bytes, and the rest of each source row is skipped.
    const size_t rowBytes = static_cast<size_t>(w) * 4;
    uint8_t* out = static_cast<uint8_t*>(dst);
    // Rows are written in reverse order, turning the image upside down: with 480 rows, output row
    // 0 comes from source row 479.
    for (size_t y = 0; y < static_cast<size_t>(h); ++y)
        std::memcpy(out + y * rowBytes, copy.data() + (rows - 1 - y) * bytesPerRow, rowBytes);
}

extern "C" int KorvaCameraCaptureVideoRotationDeg(void* capture)
{
    const CameraCaptureController* controller = static_cast<const CameraCaptureController*>(capture);
    // Without a controller or device the position is unspecified, which
    // CameraCaptureRotationDegrees treats like a back camera.
    const int position = controller != nullptr && controller->captureDevice() != nullptr
                             ? controller->captureDevice()->position()
                             : AVCaptureDevicePositionUnspecified;
    return CameraCaptureRotationDegrees(KorvaCurrentOrientation(), position);
}

extern "C" int KorvaCameraCaptureVerticallyMirrored(void* capture)
{
    const CameraCaptureController* controller = static_cast<const CameraCaptureController*>(capture);
    if (controller == nullptr || controller->_cmVideoSampling.cvTextureCacheTexture == nullptr)
        return 0;
    return IsCVTextureFlipped(controller->_cmVideoSampling.cvTextureCacheTexture);
}
