#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Classes/Korva/CMVideoSampling.h"
#include "Platform/AVFoundation/AVFoundation.h"

// One camera's capture session: BGRA frames on the main queue become textures through the sampling record and
// go to the engine with its capture record.
class CameraCaptureController : public NSObject, public AVCaptureVideoDataOutputSampleBufferDelegate
{
public:
    CameraCaptureController() = default;
    ~CameraCaptureController() override;

    bool initCapture(std::shared_ptr<AVCaptureDevice> device, int width, int height, float fps);
    void captureOutput(AVCaptureOutput* output, CMSampleBufferRef sampleBuffer,
                       AVCaptureConnection* connection) override;
    void stop();

    // The preset nearest the width (the height does not count).
    std::string pickPresetFromWidth(int width, int height) const;
    // The supported range nearest the rate; null without an active format or without ranges.
    std::shared_ptr<AVFrameRateRange> pickFrameRateRange(float fps) const;

    const std::shared_ptr<AVCaptureDevice>& captureDevice() const { return _captureDevice; }
    void setCaptureDevice(std::shared_ptr<AVCaptureDevice> device) { _captureDevice = std::move(device); }
    const std::shared_ptr<AVCaptureSession>& captureSession() const { return _captureSession; }
    void setCaptureSession(std::shared_ptr<AVCaptureSession> session) { _captureSession = std::move(session); }
    const std::shared_ptr<AVCaptureDeviceInput>& captureInput() const { return _captureInput; }
    void setCaptureInput(std::shared_ptr<AVCaptureDeviceInput> input) { _captureInput = std::move(input); }
    const std::shared_ptr<AVCaptureVideoDataOutput>& captureOutput() const { return _captureOutput; }
    void setCaptureOutput(std::shared_ptr<AVCaptureVideoDataOutput> output) { _captureOutput = std::move(output); }

    CMVideoSampling _cmVideoSampling = { nullptr, nullptr, nullptr };
    void* _userData = nullptr;
    uint32_t _width = 0;
    uint32_t _height = 0;

private:
    std::shared_ptr<AVCaptureDevice> _captureDevice;
    std::shared_ptr<AVCaptureSession> _captureSession;
    std::shared_ptr<AVCaptureDeviceInput> _captureInput;
    std::shared_ptr<AVCaptureVideoDataOutput> _captureOutput;
    bool _samplingInitialized = false;
};

// The rotation of the frames for a content orientation (1..4) and camera position (2: front); 0 otherwise.
int CameraCaptureRotationDegrees(int orientation, int position);
