/*
 * Turns a queued screenshot request into a PNG file. The request waits in one global slot until
 * UpdateCaptureScreenshot takes it, reads the window's pixels back from the graphics device and
 * empties the slot, whether or not the capture worked. A super-sized request renders the frame
 * factor² times with the cameras shifted by fractions of a pixel, weaves the passes into one large
 * image and puts the camera and texture settings back. The image then goes in a job to a single
 * writer thread, which converts, stores and frees it.
 */
#include "Runtime/Misc/CaptureScreenshot.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/PPtr.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Graphics/ImageConversion.h"
#include "Runtime/Graphics/Texture.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Threads/Thread.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
// One request at a time; a null path means that none waits. No lock guards it, so queueing and
// capturing belong on the same thread.
struct PendingScreenshot
{
    char* path = nullptr;
    int superSize = 0;
};

// The projection is kept beside the viewport: each pass shifts it from there, and the capture puts it back (a
// projection computed from the camera's settings goes back to being computed).
struct SavedCameraData
{
    PPtr<Camera> camera;
    Rectf normalizedViewport;
    Matrix4x4f projection;
    bool implicitProjection;
};

// A camera destroyed during the capture is null here and skipped.
Camera* LiveCamera(const PPtr<Camera>& camera)
{
    return dynamic_cast<Camera*>(Object::IDToPointer(camera.GetInstanceID()));
}

// Held by PPtr, so that a texture destroyed during the passes reads as null when the bias is put
// back.
struct SavedTextureData
{
    PPtr<Texture> texture;
    float mipBias;
};

// Belongs to WriteImageAsyncThread once handed over, which deletes the image and the job on
// success and failure alike.
struct WriteJob
{
    KorvaStr path;
    Image* image;
};

PendingScreenshot gPending;

Thread& CaptureScreenshotThread()
{
    // Made on first use and not deleted, so no destructor waits for it at exit;
    // FinishAllCaptureScreenshot does the waiting.
    static Thread* thread = new Thread();
    return *thread;
}

void FreePending()
{
    KORVA_FREE(kMemDefault, gPending.path);
    gPending.path = nullptr;
    gPending.superSize = 0;
}

// One pass's image lands in the result so that its pixel (x, y) is (x·N + i, y·N + t) there.
void Interleave(const Image& frame, Image& result, int factor, int i, int t)
{
    // Pixels are copied as 32-bit words, so both images must be RGBA32 with unpadded rows, and the
    // result must be factor times the frame in each direction.
    const uint32_t* source = reinterpret_cast<const uint32_t*>(frame.GetImageData());
    uint32_t* target = reinterpret_cast<uint32_t*>(result.GetImageData());
    const size_t width = static_cast<size_t>(frame.GetWidth());
    const size_t resultWidth = static_cast<size_t>(result.GetWidth());
    for (size_t y = 0; y < static_cast<size_t>(frame.GetHeight()); ++y)
    {
        // With factor 2, i 1 and t 0, frame pixel (3, 5) goes to column 3·2 + 1 = 7 of row 5·2 + 0
        // = 10. The four passes together fill each 2×2 block once.
        uint32_t* row = target + (y * factor + t) * resultWidth;
        for (size_t x = 0; x < width; ++x)
            row[x * factor + i] = source[y * width + x];
    }
}

void ShiftProjection(Camera& camera, const Matrix4x4f& saved, int factor, int i, int t)
{
    const Rectf rect = camera.GetCameraRect(false);
    Matrix4x4f projection = saved;
    const float n = static_cast<float>(factor);
    // Clip space is 2 units wide, so 2 / width is one pixel and dx is (i / n - 0.5) pixels. For
    // factor 2 and a rect 800 wide, i 0 gives -0.5 / 400 = -0.00125 and i 1 gives 0.
    const float dx = (static_cast<float>(i) / n - 0.5f) / (rect.width / 2.0f);
    const float dy = (static_cast<float>(t) / n - 0.5f) / (rect.height / 2.0f);
    // An orthographic projection leaves w at 1, so the shift goes into the translation column. In
    // perspective x is divided by w = -z, so the shift goes into the column multiplied by z, with
    // the opposite sign to move the picture the same way.
    if (camera.GetOrthographic())
    {
        projection.Get(0, 3) -= dx;
        projection.Get(1, 3) -= dy;
    }
    else
    {
        projection.Get(0, 2) += dx;
        projection.Get(1, 2) += dy;
    }
    camera.SetProjectionMatrix(projection);
}

Image* CaptureSuperSized(int left, int bottom, int width, int height, int factor)
{
    // Sizes in 64 bits: N·width·N·height·4 passes 32 bits long before the limit is reached.
    const unsigned long long resultBytes = static_cast<unsigned long long>(width) * factor *
                                           static_cast<unsigned long long>(height) * factor * 4ull;
    // A 1920×1080 window at factor 5 needs 9600·5400·4 = 207360000 bytes and passes; at factor 6
    // it needs 298598400, above the limit of 268435456.
    if (resultBytes > kMaxScreenshotImageBytes)
        return nullptr;
    Image* result = KORVA_NEW(Image, kMemTexture)(width * factor, height * factor, kTexFormatRGBA32);
    Image frame(width, height, kTexFormatRGBA32);
    if (!result->IsValid() || !frame.IsValid())
    {
        KORVA_DELETE(result, kMemTexture);
        return nullptr;
    }

    RenderManager& renderManager = GetRenderManager();
    std::vector<SavedCameraData> cameras;
    for (const PPtr<Camera>& entry : renderManager.GetOnscreenCameras())
        if (Camera* camera = LiveCamera(entry))
            cameras.push_back(SavedCameraData{ entry, camera->GetNormalizedViewportRect(),
                                               camera->GetProjectionMatrix(), camera->IsImplicitProjectionMatrix() });

    std::vector<SavedTextureData> textures;
    std::vector<Object*> objects;
    Object::FindObjectsOfType(ClassID(Texture), &objects, false);
    // Negative bias picks sharper mips, to suit the larger output: factor 4 gives -1 - 2 = -3,
    // added to the texture's own bias.
    const float biasChange = -1.0f - std::log2(static_cast<float>(factor));
    for (Object* object : objects)
    {
        Texture* texture = static_cast<Texture*>(object);
        textures.push_back(SavedTextureData{ PPtr<Texture>(texture), texture->GetMipMapBias() });
        if (texture->HasMipMap() && texture->GetDimension() == 2)
            texture->SetMipMapBias(texture->GetMipMapBias() + biasChange);
        texture->ApplySettings();
    }
    int minAniso = 0, maxAniso = 0;
    TextureSettings::GetAnisoLimits(minAniso, maxAniso);
    TextureSettings::SetAnisoLimits(16, 16);

    // The first failed pass ends both loops, but control still runs through the restoring code
    // below before the result is dropped.
    bool captured = true;
    for (int t = 0; t < factor && captured; ++t)
    {
        for (int i = 0; i < factor && captured; ++i)
        {
            for (SavedCameraData& saved : cameras)
                if (Camera* camera = LiveCamera(saved.camera))
                    ShiftProjection(*camera, saved.projection, factor, i, t);
            renderManager.RenderCameras();
            if (GUIManager* gui = GetGUIManagerPtr())
                gui->Repaint();
            if (gPlayerLoopCallbacks.CanvasManagerRenderOverlays != nullptr)
                gPlayerLoopCallbacks.CanvasManagerRenderOverlays();
            // Read back after cameras, GUI and canvas overlays are drawn, so that all three are in
            // the pass.
            captured = GetGfxDevice().CaptureScreenshot(left, bottom, width, height, frame.GetImageData());
            if (captured)
                Interleave(frame, *result, factor, i, t);
        }
    }

    TextureSettings::SetAnisoLimits(minAniso, maxAniso);
    for (SavedTextureData& saved : textures)
    {
        Texture* texture = saved.texture;
        if (texture == nullptr)
            continue;
        texture->SetMipMapBias(saved.mipBias);
        texture->ApplySettings();
    }
    for (SavedCameraData& saved : cameras)
    {
        Camera* camera = LiveCamera(saved.camera);
        if (camera == nullptr)
            continue;
        camera->SetNormalizedViewportRect(saved.normalizedViewport);
        if (saved.implicitProjection)
            camera->ResetProjectionMatrix();
        else
            camera->SetProjectionMatrix(saved.projection);
    }

    if (!captured)
    {
        KORVA_DELETE(result, kMemTexture);
        return nullptr;
    }
    return result;
}
}

void QueueScreenshot(const KorvaStr& path, int superSize)
{
    // The older request goes first; if the allocation below fails, nothing is queued.
    FreePending();
    char* copy = static_cast<char*>(KORVA_MALLOC(kMemDefault, path.size() + 1));
    if (copy == nullptr)
        return;
    std::memcpy(copy, path.c_str(), path.size() + 1);
    gPending.path = copy;
    gPending.superSize = superSize;
}

bool IsScreenshotQueued()
{
    return gPending.path != nullptr;
}

void UpdateCaptureScreenshot()
{
    if (gPending.path == nullptr)
        return;

    const Rectf& window = GetRenderManager().GetWindowRect();
    const int left = static_cast<int>(window.x);
    const int bottom = static_cast<int>(window.y);
    const int width = static_cast<int>(window.width);
    const int height = static_cast<int>(window.height);

    Image* image = nullptr;
    if (width > 0 && height > 0)
    {
        // An image left null here, or by an empty window, ends in the same error as a failed
        // capture, and the request is dropped rather than retried.
        if (gPending.superSize > kMaxScreenshotSuperSize)
        {
            // Factor² passes of the whole frame would stall the main thread for seconds.
            image = nullptr;
        }
        else if (gPending.superSize < 2)
        {
            // Factors below 2, zero and negative ones included, take the window once at its own
            // size.
            image = KORVA_NEW(Image, kMemTexture)(width, height, kTexFormatRGBA32);
            if (!image->IsValid() ||
                !GetGfxDevice().CaptureScreenshot(left, bottom, width, height, image->GetImageData()))
            {
                KORVA_DELETE(image, kMemTexture);
                image = nullptr;
            }
        }
        else
        {
            image = CaptureSuperSized(left, bottom, width, height, gPending.superSize);
        }
    }

    if (image != nullptr)
    {
        WriteJob* job = KORVA_NEW(WriteJob, kMemDefault)();
        job->path = gPending.path;
        job->image = image;
        Thread& thread = CaptureScreenshotThread();
        // The one Thread object is reused, so an earlier write must end first; a second capture in
        // quick succession blocks here.
        thread.WaitForExit();
        // The platform keeps 15 characters of a thread's name.
        thread.SetName("ScreenshotWrite");
        // When the thread cannot start, the file is written on the calling thread, which also
        // frees the job.
        if (!thread.Run(WriteImageAsyncThread, job))
            WriteImageAsyncThread(job);
    }
    else
    {
        ErrorString("Failed to capture screen shot");
    }
    FreePending();
}

void FinishAllCaptureScreenshot()
{
    CaptureScreenshotThread().WaitForExit();
}

void* WriteImageAsyncThread(void* data)
{
    WriteJob* job = static_cast<WriteJob*>(data);
    Image* image = job->image;
    // Drops the alpha channel, so the PNG is opaque whatever the frame left in alpha.
    const bool converted = image->ReformatImage(image->GetWidth(), image->GetHeight(), kTexFormatRGB24);
    if (!converted || !ConvertImageToPNGFile(*image, job->path))
        ErrorString("Failed to store screen shot");
    KORVA_DELETE(image, kMemTexture);
    KORVA_DELETE(job, kMemDefault);
    return nullptr;
}
