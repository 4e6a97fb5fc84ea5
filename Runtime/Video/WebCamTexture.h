#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/ScriptRuntime/GCContainers.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Video/BaseVideoTexture.h"

// The shell's capture and the newest frame it delivered; owned by the webcam texture, handed to the shell as the
// capture's user data.
struct CameraCaptureRecord
{
    void* captureHandle;
    intptr_t nativeTexture;
    TextureID textureID;
    bool newFrame;
    bool frameRead;
};

// One camera as scripts see it.
struct BrannocWebCamDevice
{
    ScriptingString* name = nullptr;
    bool isFrontFacing = false;

    bool operator==(const std::string& other) const { return scripting_cpp_string_for(name) == other; }
};
// Kept on the collected heap, so that the collector sees the names while the list lives.
typedef std::vector<BrannocWebCamDevice, brannoc::GCAllocator<BrannocWebCamDevice> > WebCamDeviceList;

// What a camera texture asks for: size, frame rate and the device (empty: the first).
class BaseWebCamTexture : public BaseVideoTexture
{
public:
    BaseWebCamTexture(MemLabelId label, ObjectCreationMode mode) : BaseVideoTexture(label, mode) {}

    virtual bool IsRunning() const = 0;

    int GetRequestedWidth() const { return m_RequestedWidth; }
    void SetRequestedWidth(int width) { m_RequestedWidth = width; }
    int GetRequestedHeight() const { return m_RequestedHeight; }
    void SetRequestedHeight(int height) { m_RequestedHeight = height; }
    float GetRequestedFPS() const { return m_RequestedFPS; }
    void SetRequestedFPS(float fps) { m_RequestedFPS = fps; }
    const std::string& GetDevice() const { return m_DeviceName; }
    void SetDevice(const std::string& name) { m_DeviceName = name; }

protected:
    int m_RequestedWidth = 0;
    int m_RequestedHeight = 0;
    float m_RequestedFPS = 0.0f;
    std::string m_DeviceName;
};

// A texture showing a camera of the shell: its frames arrive as platform textures that the graphics device adopts.
class WebCamTexture : public BaseWebCamTexture
{
    REGISTER_DERIVED_CLASS(WebCamTexture, BaseWebCamTexture)
public:
    WebCamTexture(MemLabelId label, ObjectCreationMode mode);
    ~WebCamTexture() override;

    uint32_t* GetImageBuffer() override;
    void Update() override;
    void Play() override;
    void Pause() override;
    void Stop() override;
    int GetVideoRotationAngle() const override;
    bool IsVideoVerticallyMirrored() const override;
    TextureFormat GetBufferTextureFormat() const override { return kTexFormatBGRA32; }
    bool IsRunning() const override { return m_IsRunning; }

    const CameraCaptureRecord* GetCaptureRecord() const { return m_Capture; }

    // A frame of the shell's capture for the record: the record's texture ID now draws the platform texture, and the
    // texture's next update takes the frame.
    static void DidCaptureVideoFrame(intptr_t texture, CameraCaptureRecord* record);

    static void GetDeviceNames(WebCamDeviceList& devices);
    // The device's index, or -1 (with the error logged).
    static int GetDeviceIdFromDeviceList(const std::string& name);

private:
    void Create();

    bool m_IsRunning = false;
    CameraCaptureRecord* m_Capture = nullptr;
};

void RegisterClass_WebCamTexture();
