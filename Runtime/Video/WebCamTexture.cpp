/*
 * Shows a camera as a texture by driving a capture that the shell runs. Play opens the capture on
 * demand through Create. From then on DidCaptureVideoFrame takes each delivered platform texture,
 * registers it under the record's texture ID and sets the flags of the shared CameraCaptureRecord.
 * Update consumes newFrame to refresh the sizes, while GetImageBuffer uses frameRead to copy the
 * pixels to memory on request. Stop frees the record, so a later Play opens a new capture.
 */
#include "Runtime/Video/WebCamTexture.h"

#include <cmath>
#include <limits>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/TextUtilities.h"

// Registered under the class table's parent, the texture base, although the code derives from the video texture.
void WebCamTexture::RegisterClass()
{
    // No registration order is assumed: the parent is registered here when its class table entry
    // is still missing.
    if (Object::ClassIDToRTTI(ClassID(Texture)) == nullptr)
        Texture::RegisterClass();
    Object::RegisterClass(ClassID(WebCamTexture), ClassID(Texture), "WebCamTexture", (int)sizeof(WebCamTexture),
                          ObjectFactoryFor<WebCamTexture, false>(), false);
}

void RegisterClass_WebCamTexture()
{
    RegisterInitializeClassCallback(ClassID(WebCamTexture), &WebCamTexture::RegisterClass, nullptr, nullptr, nullptr);
}

namespace
{
const int kWebCamMetalAPI = 4;

// Enumeration callback; udata is the list that GetDeviceNames passed along. It appends one device
// per call, so list positions follow the shell's enumeration order.
void WebCamAddDevice(void* udata, const char* name, int frontFacing)
{
    WebCamDeviceList& devices = *static_cast<WebCamDeviceList*>(udata);
    std::string candidate = name != nullptr ? name : "";
    int counter = 1;
    // Devices are chosen by name, so names in the list must be unique. The suffix goes onto the
    // candidate as already extended: three cameras called "Cam" are listed as "Cam", "Cam 1" and
    // "Cam 1 2".
    for (;;)
    {
        bool taken = false;
        for (const BrannocWebCamDevice& device : devices)
            if (device == candidate)
                taken = true;
        if (!taken)
            break;
        candidate += Format(" %d", counter++).c_str();
    }
    BrannocWebCamDevice device;
    device.name = scripting_string_new(candidate.c_str());
    device.isFrontFacing = frontFacing != 0;
    devices.push_back(device);
}
}

WebCamTexture::WebCamTexture(MemLabelId label, ObjectCreationMode mode) : BaseWebCamTexture(label, mode)
{
    m_UsesCPUBuffer = false;
}

WebCamTexture::~WebCamTexture()
{
    if (m_Capture != nullptr)
    {
        KorvaStopCameraCapture(m_Capture->captureHandle);
        KORVA_DELETE(m_Capture, GetMemoryLabel());
    }
    ReleaseVideoMemory();
}

void WebCamTexture::GetDeviceNames(WebCamDeviceList& devices)
{
    devices.clear();
    KorvaEnumVideoCaptureDevices(&devices, &WebCamAddDevice);
}

// The result is a position in the enumeration order, which Create hands back to the shell as the
// device to open.
int WebCamTexture::GetDeviceIdFromDeviceList(const std::string& name)
{
    WebCamDeviceList devices;
    GetDeviceNames(devices);
    if (!name.empty())
    {
        // The names compared carry the suffixes of WebCamAddDevice, so "Cam 1" picks the second of
        // two cameras called "Cam".
        for (size_t i = 0; i < devices.size(); ++i)
            if (devices[i] == name)
                return (int)i;
        ErrorString(("Cannot find webcam device " + name + ".").c_str());
        return -1;
    }
    if (!devices.empty())
        return 0;
    ErrorString("No available webcams are found. Either there is no webcam connected, or they are all in use by "
                "other applications (like Skype).");
    return -1;
}

// Play calls this only while no capture runs, so there is no older record to free. Without a
// device it returns early and m_Capture stays null.
void WebCamTexture::Create()
{
    m_UsesCPUBuffer = false;
    const int device = GetDeviceIdFromDeviceList(m_DeviceName);
    if (device == -1)
        return;
    m_Capture = KORVA_NEW(CameraCaptureRecord, GetMemoryLabel())();
    *m_Capture = CameraCaptureRecord{ nullptr, 0, 0, false, false };
    // A rate outside the integers is cut to their range.
    const float fps = m_RequestedFPS;
    // Converting NaN or a value too large for int is undefined in C++, hence the tests before the
    // cast. 29.97 becomes 29, 3e9 becomes INT32_MAX and NaN becomes 0.
    const int rate = std::isnan(fps) ? 0 : fps >= 2147483647.0f ? INT32_MAX : fps <= -2147483648.0f ? INT32_MIN : (int)fps;
    m_Capture->captureHandle = KorvaInitCameraCapture(device, m_RequestedWidth, m_RequestedHeight, rate, m_Capture);
    m_Capture->textureID = GetTextureID();
    m_IsRunning = m_Capture->captureHandle != nullptr;
    if (!m_IsRunning)
    {
        // With m_IsRunning false, Stop frees the record without passing the null handle to the
        // shell.
        Stop();
        return;
    }
    // Done before Play starts the capture, so under Metal the ID is registered ahead of the first
    // frame.
    if (KorvaSelectedRenderingAPI() == kWebCamMetalAPI)
        Metal_RegisterDummyTexture2D(GetTextureID());
}

// After Pause the same capture is started again, because Pause leaves m_IsRunning set; after Stop
// a new one is created.
void WebCamTexture::Play()
{
    if (!m_IsRunning)
        Create();
    if (m_IsRunning)
        KorvaStartCameraCapture(m_Capture->captureHandle);
    m_IsPlaying = true;
}

void WebCamTexture::Pause()
{
    if (m_IsRunning)
        KorvaPauseCameraCapture(m_Capture->captureHandle);
    m_IsPlaying = false;
}

void WebCamTexture::Stop()
{
    // A capture that did not open still has its record to free.
    if (m_Capture != nullptr)
    {
        // The capture is stopped before its record is freed, since the shell holds the record as
        // user data.
        if (m_IsRunning)
            KorvaStopCameraCapture(m_Capture->captureHandle);
        KORVA_DELETE(m_Capture, GetMemoryLabel());
    }
    m_IsRunning = false;
    ReleaseVideoMemory();
    m_IsPlaying = false;
}

void WebCamTexture::Update()
{
    if (!m_IsRunning || m_Capture == nullptr || !m_Capture->newFrame)
        return;
    KorvaCameraCaptureExtents(m_Capture->captureHandle, &m_VideoWidth, &m_VideoHeight);
    // The texture takes its size here only while a padded dimension is 0. After that Update leaves
    // it alone, though the video size follows every new frame.
    if (m_PaddedWidth == 0 || m_PaddedHeight == 0)
    {
        m_TextureWidth = m_PaddedWidth = m_VideoWidth;
        m_TextureHeight = m_PaddedHeight = m_VideoHeight;
    }
    if (KorvaSelectedRenderingAPI() != kWebCamMetalAPI)
    {
        GfxDevice& device = GetGfxDevice();
        device.SetTexture(kShaderFragment, 0, 0, GetTextureID(), kTexDim2D, std::numeric_limits<float>::infinity());
        device.SetTextureParams(GetTextureID(), kTexDim2D, 1, 1, 1, false, 0);
    }
    m_DidUpdateThisFrame = true;
    // Further updates return early until DidCaptureVideoFrame sets the flag again.
    m_Capture->newFrame = false;
}

// Returns tightly packed pixels, four bytes each, without the padding column and row. The result
// is null when no capture runs, when the frame has no area or when the allocation fails.
uint32_t* WebCamTexture::GetImageBuffer()
{
    if (!m_IsRunning || m_Capture == nullptr)
        return nullptr;
    // One delivered frame is read back once; repeated calls share that copy until the next frame
    // clears the flag.
    if (m_Capture->frameRead)
        return m_ImageBuffer;
    KorvaCameraCaptureExtents(m_Capture->captureHandle, &m_VideoWidth, &m_VideoHeight);
    if (m_ImageBuffer == nullptr || m_TextureWidth != m_VideoWidth || m_TextureHeight != m_VideoHeight)
    {
        m_TextureWidth = m_PaddedWidth = m_VideoWidth;
        m_TextureHeight = m_PaddedHeight = m_VideoHeight;
        ReleaseVideoMemory();
        if (m_VideoWidth <= 0 || m_VideoHeight <= 0)
            return nullptr;
        // A 640 by 480 frame needs 1228800 bytes. The cast comes first so that the product is
        // computed in size_t and not in int.
        m_ImageBuffer = (uint32_t*)KORVA_MALLOC_ALIGNED(GetMemoryLabel(), (size_t)m_VideoWidth * m_VideoHeight * 4, 16);
    }
    if (m_ImageBuffer == nullptr)
        return nullptr;
    KorvaCameraCaptureReadToMemory(m_Capture->captureHandle, m_ImageBuffer, m_VideoWidth, m_VideoHeight);
    m_Capture->frameRead = true;
    return m_ImageBuffer;
}

// m_IsRunning implies a record with an open handle, so that one test guards the access here and in
// IsVideoVerticallyMirrored.
int WebCamTexture::GetVideoRotationAngle() const
{
    return m_IsRunning ? KorvaCameraCaptureVideoRotationDeg(m_Capture->captureHandle) : 0;
}

bool WebCamTexture::IsVideoVerticallyMirrored() const
{
    return m_IsRunning && KorvaCameraCaptureVerticallyMirrored(m_Capture->captureHandle) != 0;
}

void WebCamTexture::DidCaptureVideoFrame(intptr_t texture, CameraCaptureRecord* record)
{
    if (record == nullptr)
        return;
    // The two flags are separate so that Update and GetImageBuffer can each take the frame in
    // their own time, in either order.
    record->nativeTexture = texture;
    record->newFrame = true;
    record->frameRead = false;
    GetGfxDevice().RegisterNativeTexture(record->textureID, texture);
}
