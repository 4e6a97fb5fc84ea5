/*
 * Runs video textures against a recording graphics device and a scripted camera shell, then
 * compares the uploads, device calls and capture calls they log. VideoTestTexture drives the path
 * that fills a CPU buffer and uploads it, while WebCamTexture covers the path where the shell
 * hands over a native texture and the next update takes it. The fixture installs the doubles
 * before each test, and its objects have to be destroyed before the device is uninstalled.
 * Graphics capabilities, the selected API and the list of video textures are global, so tests
 * restore them or measure relative to their starting state.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <vector>

#include "Classes/Korva/KorvaInterface.h"
#include "Platform/Metal/Metal.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ObjectDefines.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/metal/RenderSurfaceMetal.h"
#include "Runtime/GfxDevice/metal/TexturesMetal.h"
#include "Runtime/Graphics/Image.h"
#include "Runtime/Shaders/GraphicsCaps.h"
#include "Runtime/Video/BaseVideoTexture.h"
#include "Runtime/Video/WebCamTexture.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "fakes/RecordingGfxDevice.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/ShellGraphicsDouble.h"

namespace
{
// Must differ from the class IDs the tests look up, 237 and 158, since the test class shares one
// class table with them.
const int kVideoTestTextureClassID = 289;
}

// The CPU-buffer path has no user among the engine's classes: a video source of its own reaches it.
class VideoTestTexture : public BaseVideoTexture
{
    REGISTER_DERIVED_CLASS_WITH_ID(VideoTestTexture, BaseVideoTexture, kVideoTestTextureClassID)
public:
    VideoTestTexture(MemLabelId label, ObjectCreationMode mode) : BaseVideoTexture(label, mode) {}
    // The count shows which textures UpdateVideoTextures reached, and the upload makes the call
    // behave like the arrival of a frame.
    void Update() override
    {
        ++updates;
        UploadTextureData();
    }
    // Lets a test upload a frame without playing the texture, so the update count stays untouched.
    void Upload() { UploadTextureData(); }
    void CreateAndUpload(bool upload) { CreateGfxTextureAndUploadData(upload); }
    // Null when InitVideoMemory has refused the size, so tests check it before indexing. Rows are
    // GetPaddedWidth() pixels apart, not GetDataWidth().
    uint32_t* Buffer() { return m_ImageBuffer; }
    int updates = 0;
};

IMPLEMENT_CLASS_FULL(VideoTestTexture, VideoTestTexture, false, nullptr, nullptr, nullptr)

class VideoTextureTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The suite can be set up more than once in a process, for example with --gtest_repeat,
        // but the class may enter the table only once. Registration has to come before
        // InitializeTestClasses, which then finds the test class along with the others.
        static bool registered = false;
        if (!registered)
        {
            registered = true;
            RegisterClass_VideoTestTexture();
        }
        InitializeTestClasses();
    }
    void SetUp() override
    {
        // Install comes first and the capabilities are saved after it; TearDown undoes the two in
        // the opposite order, so the saved copy is put back while the recording device is still in
        // place.
        m_Device = &recordinggfx::Install();
        m_SavedCaps = gGraphicsCaps;
        // In these tests 2 lets a texture keep its exact size and 0 makes it round up to powers of
        // two. Tests that need padding set 0 themselves.
        gGraphicsCaps.npotTextures = 2;
        shelldouble::Reset();
        // Any value but the 4 of the Metal test would not do here: with 3 the webcam test expects
        // a binding for each frame taken and no placeholder texture.
        shellgfx::State().selectedAPI = 3;
        MTLClearLog();
    }
    void TearDown() override
    {
        // Cleaning up a video texture issues DeleteTexture, so the objects go while the recording
        // device is still installed, newest first.
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
            DestroySingleObject(*it);
        m_Objects.clear();
        gGraphicsCaps = m_SavedCaps;
        shelldouble::Reset();
        shellgfx::State().selectedAPI = 0;
        recordinggfx::Uninstall();
    }
    // Creates an object with an instance ID and leaves its destruction to TearDown. A test that
    // destroys the object itself must also take it out of m_Objects, or it would be destroyed
    // twice.
    template<class T> T* Make()
    {
        T* texture = KORVA_NEW(T, kMemTexture)(kMemTexture, kCreateObjectDefault);
        Object::AllocateAndAssignInstanceID(texture);
        m_Objects.push_back(texture);
        return texture;
    }
    std::vector<std::string> CallsNamed(const std::string& name) const
    {
        // The opening parenthesis is part of the prefix, so "SetTexture" does not also collect
        // "SetTextureParams(...)". Searching backwards from position 0 matches only at the start
        // of the entry.
        std::vector<std::string> calls;
        for (const std::string& call : m_Device->Calls())
            if (call.rfind(name + "(", 0) == 0)
                calls.push_back(call);
        return calls;
    }
    // Decimal text, the form in which the recorded calls carry the texture ID.
    static std::string Id(const Texture* texture) { return std::to_string(texture->GetTextureID()); }

    // Not owned; usable only between Install in SetUp and Uninstall in TearDown.
    RecordingGfxDevice* m_Device = nullptr;
    GraphicsCaps m_SavedCaps;
    // Kept in creation order, which TearDown walks backwards.
    std::vector<Object*> m_Objects;
};

// Pins the class table entries, the values a texture has before any video memory exists, and the
// order of the fields in memory.
TEST_F(VideoTextureTest, ClassesFieldsAndStartValues)
{
    EXPECT_STREQ(Object::ClassIDToString(237), "BaseVideoTexture");
    EXPECT_EQ(Object::ClassIDToRTTI(237)->base->classID, 27);
    EXPECT_TRUE(Object::ClassIDToRTTI(237)->isAbstract);
    // Producing the abstract class has to give null instead of an object.
    EXPECT_EQ(Object::Produce(237, 0, kMemTexture, kCreateObjectDefault), nullptr);
    EXPECT_STREQ(Object::ClassIDToString(158), "WebCamTexture");
    EXPECT_EQ(Object::ClassIDToRTTI(158)->base->classID, 27) << "the class table's parent";
    EXPECT_FALSE(Object::ClassIDToRTTI(158)->isAbstract);

    VideoTestTexture* video = Make<VideoTestTexture>();
    EXPECT_EQ(video->GetDataWidth(), 16);
    EXPECT_EQ(video->GetDataHeight(), 16);
    EXPECT_EQ(video->GetTextureWidth(), 16);
    // Padded sizes stay 0 until InitVideoMemory runs, although data and texture sizes already
    // start at 16.
    EXPECT_EQ(video->GetPaddedWidth(), 0);
    EXPECT_FALSE(video->IsPlaying());
    EXPECT_TRUE(video->UsesCPUBuffer());
    EXPECT_EQ(video->GetBufferTextureFormat(), kTexFormatARGB32);
    // Four bytes per ARGB32 pixel: 16 * 16 * 4 = 1024, reported even before a buffer is allocated.
    EXPECT_EQ(video->GetRuntimeMemorySize(), 16 * 16 * 4);
    EXPECT_EQ(video->CountMipmaps(), 1);
    EXPECT_FALSE(video->HasMipMap());
    EXPECT_EQ(video->GetVideoRotationAngle(), 0);
    EXPECT_FALSE(video->IsVideoVerticallyMirrored());

    WebCamTexture* webcam = Make<WebCamTexture>();
    EXPECT_FALSE(webcam->UsesCPUBuffer());
    EXPECT_EQ(webcam->GetBufferTextureFormat(), kTexFormatBGRA32);
    EXPECT_EQ(webcam->GetRequestedWidth(), 0);
    EXPECT_EQ(webcam->GetRequestedFPS(), 0.0f);
    EXPECT_TRUE(webcam->GetDevice().empty());
    EXPECT_FALSE(webcam->IsRunning());
    EXPECT_EQ(webcam->GetCaptureRecord(), nullptr);

    // The base's fields in order, then the camera texture's.
    struct Layout : BaseVideoTexture
    {
        // Taken inside a derived struct so that fields open only to subclasses can be named in
        // offsetof.
        static std::vector<size_t> Offsets()
        {
            return { offsetof(Layout, m_ImageBuffer), offsetof(Layout, m_VideoWidth), offsetof(Layout, m_VideoHeight),
                     offsetof(Layout, m_TextureWidth), offsetof(Layout, m_TextureHeight),
                     offsetof(Layout, m_PaddedWidth), offsetof(Layout, m_PaddedHeight), offsetof(Layout, m_IsPlaying),
                     offsetof(Layout, m_DidUpdateThisFrame), offsetof(Layout, m_UsesCPUBuffer) };
        }
    };
    const std::vector<size_t> offsets = Layout::Offsets();
    // Only the order of neighbours is compared, so the check holds whatever the pointer size or
    // the gaps between fields.
    for (size_t i = 1; i < offsets.size(); ++i)
        EXPECT_LT(offsets[i - 1], offsets[i]) << i;
    const size_t record[] = { offsetof(CameraCaptureRecord, captureHandle), offsetof(CameraCaptureRecord, nativeTexture),
                              offsetof(CameraCaptureRecord, textureID), offsetof(CameraCaptureRecord, newFrame),
                              offsetof(CameraCaptureRecord, frameRead) };
    // The bound has to match the number of entries in record, because each step reads record[i].
    for (size_t i = 1; i < 5; ++i)
        EXPECT_LT(record[i - 1], record[i]) << i;
}

// Follows InitVideoMemory from the requested size to the texture size, the padded size, the filled
// buffer and the first upload.
TEST_F(VideoTextureTest, VideoMemorySizesPaddingAndUploads)
{
    struct Case
    {
        int width, height;
        bool npot;
        int textureWidth, textureHeight, paddedWidth, paddedHeight;
        bool wholeUpload;
    };
    // Each padded side is the data side plus one, capped at the texture side. 100 x 50 rounds up
    // to 128 x 64 and pads to 101 x 51; 128 x 64 has no room left and stays; 3 x 2 becomes 4 x 2,
    // with one extra column and no extra row.
    const Case cases[] = {
        { 100, 50, false, 128, 64, 101, 51, false },
        { 128, 64, false, 128, 64, 128, 64, true },
        { 100, 50, true, 100, 50, 100, 50, true },
        { 3, 2, false, 4, 2, 4, 2, true },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.npot ? " npot" : ""));
        // Set before InitVideoMemory, which chooses the texture size from it.
        gGraphicsCaps.npotTextures = c.npot ? 2 : 0;
        // Textures from earlier cases live until TearDown and the logs are shared, so both are
        // emptied to make the counts below belong to this case alone.
        m_Device->ClearCalls();
        m_Device->ClearTextureUploads();
        VideoTestTexture* video = Make<VideoTestTexture>();
        video->InitVideoMemory(c.width, c.height);
        EXPECT_EQ(video->GetDataWidth(), c.width);
        EXPECT_EQ(video->GetTextureWidth(), c.textureWidth);
        EXPECT_EQ(video->GetTextureHeight(), c.textureHeight);
        EXPECT_EQ(video->GetPaddedWidth(), c.paddedWidth);
        EXPECT_EQ(video->GetPaddedHeight(), c.paddedHeight);
        // The share of the texture that holds the picture: 100 / 128 = 0.78125. It uses the data
        // size, so the padding stays outside the visible range.
        EXPECT_FLOAT_EQ(video->GetUVScaleX(), (float)c.width / c.textureWidth);
        EXPECT_FLOAT_EQ(video->GetUVScaleY(), (float)c.height / c.textureHeight);
        EXPECT_TRUE(video->DidUpdateThisFrame());
        ASSERT_NE(video->Buffer(), nullptr);
        // A pixel value of 255 puts 255 in the first byte and 0 in the other three on a
        // little-endian machine, which the uploaded bytes confirm below.
        for (int i = 0; i < c.paddedWidth * c.paddedHeight; ++i)
            ASSERT_EQ(video->Buffer()[i], 255u) << i;
        // The aligned address lies one padded row before the pointer the texture exposes. At 101
        // pixels a row is 404 bytes, and 404 % 16 = 4, so there the exposed pointer itself is not
        // 16-byte aligned. Code that needs aligned access must not assume it is.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(video->Buffer() - c.paddedWidth) % 16, 0u) << "aligned allocation";

        // One whole-texture upload, of the image buffer itself or of a filled stand-in, and no frame yet.
        ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
        const RecordingGfxDevice::TextureUpload& upload = m_Device->TextureUploads()[0];
        EXPECT_EQ(upload.kind, "2D");
        EXPECT_EQ(upload.width, c.textureWidth);
        EXPECT_EQ(upload.height, c.textureHeight);
        EXPECT_EQ(upload.format, kTexFormatARGB32);
        EXPECT_EQ(upload.mipCount, 1);
        EXPECT_EQ(upload.flags, 3u);
        EXPECT_EQ(upload.usageMode, 0);
        // The upload covers the whole texture, not just the padded area: 128 * 64 * 4 = 32768
        // bytes in the first case, against 101 * 51 * 4 = 20604 in the image buffer.
        ASSERT_EQ(upload.bytes.size(), (size_t)c.textureWidth * c.textureHeight * 4);
        EXPECT_EQ(upload.bytes[0], 255);
        EXPECT_EQ(upload.bytes[1], 0);
        // Even a first initialisation issues one delete for its ID, so a repeated one needs no
        // separate path.
        EXPECT_EQ(CallsNamed("DeleteTexture"), std::vector<std::string>{ "DeleteTexture(" + Id(video) + ")" });
        EXPECT_EQ(CallsNamed("SetTextureParams"),
                  std::vector<std::string>{ "SetTextureParams(" + Id(video) + ", " + std::to_string(kTexDim2D) +
                                            ", 1, 1, 1, false, 0)" });
        EXPECT_EQ(Texture::s_TextureIDMap.count(video->GetTextureID()), 1u);
        (void)c.wholeUpload;
    }
}

// Texture filtering at the edge of the picture also samples the neighbouring texel, so the padding
// has to hold a copy of the edge and not old content.
TEST_F(VideoTextureTest, FrameUploadRepeatsTheLastRowAndColumnIntoThePadding)
{
    gGraphicsCaps.npotTextures = 0;
    VideoTestTexture* video = Make<VideoTestTexture>();
    video->InitVideoMemory(3, 2); // texture 4 x 2: one padding column, no padding row
    uint32_t* buffer = video->Buffer();
    // The stride is the padded width 4, not the data width 3. The last pixel of row 1 lands at
    // index 1 * 4 + 2 = 6 with the value 10 + 2 + 1 = 13, and indices 3 and 7 are left for the
    // padding.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            buffer[y * 4 + x] = (uint32_t)(10 * y + x + 1);
    m_Device->ClearTextureUploads();
    video->Upload();
    // Index 3 ends row 0 and repeats its last pixel, 3; index 7 does the same for row 1 with 13.
    EXPECT_EQ(buffer[3], 3u);
    EXPECT_EQ(buffer[7], 13u);
    ASSERT_EQ(m_Device->TextureUploads().size(), 1u);
    EXPECT_EQ(m_Device->TextureUploads()[0].kind, "Sub2D");
    EXPECT_EQ(m_Device->TextureUploads()[0].width, 4);
    EXPECT_EQ(m_Device->TextureUploads()[0].height, 2);

    VideoTestTexture* tall = Make<VideoTestTexture>();
    tall->InitVideoMemory(2, 3); // texture 2 x 4: one padding row
    uint32_t* rows = tall->Buffer();
    // With a stride of 2 the rows are 1 2, 3 4 and 5 6. The upload has to repeat the last one at
    // indices 6 and 7.
    for (int i = 0; i < 6; ++i)
        rows[i] = (uint32_t)(i + 1);
    tall->Upload();
    EXPECT_EQ(rows[6], 5u);
    EXPECT_EQ(rows[7], 6u);

    // A 100 x 50 frame in a 128 x 64 texture: the stand-in upload, then the frame itself when asked for.
    VideoTestTexture* wide = Make<VideoTestTexture>();
    wide->InitVideoMemory(100, 50);
    m_Device->ClearTextureUploads();
    wide->CreateAndUpload(true);
    // The 101 x 51 buffer cannot fill a 128 x 64 texture, so the storage is created at full size
    // first and the padded frame is then written into part of it.
    ASSERT_EQ(m_Device->TextureUploads().size(), 2u);
    EXPECT_EQ(m_Device->TextureUploads()[0].kind, "2D");
    EXPECT_EQ(m_Device->TextureUploads()[1].kind, "Sub2D");
    EXPECT_EQ(m_Device->TextureUploads()[1].width, 101);
    EXPECT_EQ(m_Device->TextureUploads()[1].height, 51);

    // The image as it stands: data width × height rows of padded stride.
    Image image(3, 2, kTexFormatARGB32);
    // Copies row by row and leaves the padding out: the buffer reads 1 2 3 3 and 11 12 13 13, the
    // image only 1 2 3 and 11 12 13. The image is created with the data size to match.
    EXPECT_TRUE(video->ExtractImage(&image));
    const uint32_t* extracted = reinterpret_cast<const uint32_t*>(image.GetImageData());
    EXPECT_EQ(std::vector<uint32_t>(extracted, extracted + 6), (std::vector<uint32_t>{ 1, 2, 3, 11, 12, 13 }));
    EXPECT_FALSE(Make<VideoTestTexture>()->ExtractImage(&image)) << "no buffer yet";
}

// A size whose arithmetic leaves the int range has to be refused with an error before anything is
// allocated or uploaded.
TEST_F(VideoTextureTest, OverflowingSizesMakeNoBufferAndNoTexture)
{
    struct Case
    {
        int width, height;
        const char* message;
    };
    // One more row than INT_MAX cannot be counted. 100000 * 100000 is 10,000,000,000 pixels, above
    // the limit of 2,147,483,647. 40000 * 40000 is 1,600,000,000 and fits, but four bytes each
    // make 6,400,000,000.
    const Case cases[] = {
        { 1, INT_MAX, "integer overflow in addition" },
        { 100000, 100000, "integer overflow in multiplication" },
        { 40000, 40000, "integer overflow in multiplication" }, // the count fits, its bytes do not
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        m_Device->ClearTextureUploads();
        // Created anew for each case and before the call, so a message from an earlier case cannot
        // satisfy this one.
        LogRecorder log;
        VideoTestTexture* video = Make<VideoTestTexture>();
        video->InitVideoMemory(c.width, c.height);
        EXPECT_TRUE(log.Contains(c.message, kError));
        EXPECT_EQ(video->Buffer(), nullptr);
        EXPECT_TRUE(m_Device->TextureUploads().empty());
    }
}

TEST_F(VideoTextureTest, ListOperationsReachEveryTextureAndCleanupRemovesIt)
{
    // The list is global and may already hold textures, so positions and sizes are measured from
    // here.
    const size_t before = gVideoList.size();
    VideoTestTexture* a = Make<VideoTestTexture>();
    VideoTestTexture* b = Make<VideoTestTexture>();
    ASSERT_EQ(gVideoList.size(), before + 2);
    EXPECT_EQ(gVideoList[before], a);
    EXPECT_EQ(gVideoList[before + 1], b);

    a->InitVideoMemory(4, 4);
    b->InitVideoMemory(4, 4);
    EXPECT_TRUE(b->DidUpdateThisFrame());
    // Only a plays. Both flags were set by InitVideoMemory, so after the update b shows the
    // clearing, while a has its flag set again by the frame that its Update uploads.
    a->Play();
    BaseVideoTexture::UpdateVideoTextures();
    EXPECT_EQ(a->updates, 1);
    EXPECT_EQ(b->updates, 0) << "only playing textures update";
    EXPECT_FALSE(b->DidUpdateThisFrame()) << "cleared each frame";
    EXPECT_TRUE(a->DidUpdateThisFrame());

    BaseVideoTexture::PauseVideoTextures();
    EXPECT_FALSE(a->IsPlaying());
    // Played again so that StopVideoTextures has a playing texture to stop.
    a->Play();
    BaseVideoTexture::StopVideoTextures();
    EXPECT_FALSE(a->IsPlaying());

    m_Device->ClearCalls();
    // Taken before the cleanup, so the expected text does not depend on what the texture's ID is
    // afterwards.
    const std::string id = Id(a);
    a->MainThreadCleanup();
    EXPECT_EQ(CallsNamed("DeleteTexture").front(), "DeleteTexture(" + id + ")");
    EXPECT_EQ(gVideoList.size(), before + 1);
    // b moves into the slot that a left, so the list keeps no gap or null entry for later updates
    // to trip over.
    EXPECT_EQ(gVideoList[before], b);
}

TEST_F(VideoTextureTest, DeviceNamesAreMadeUniqueAndLookedUp)
{
    shelldouble::Config().cameras = { { "Cam", 0 }, { "Cam", 1 }, { "Cam", 0 }, { "Back", 0 } };
    WebCamDeviceList devices;
    WebCamTexture::GetDeviceNames(devices);
    ASSERT_EQ(devices.size(), 4u);
    // Suffixes pile up until the name is free: for the third camera "Cam" is taken and so is "Cam
    // 1", which gives "Cam 1 2".
    const char* expected[] = { "Cam", "Cam 1", "Cam 1 2", "Back" };
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(scripting_cpp_string_for(devices[i].name), expected[i]);
    EXPECT_TRUE(devices[1].isFrontFacing);
    EXPECT_FALSE(devices[2].isFrontFacing);

    struct Case
    {
        const char* name;
        int index;
        const char* message;
    };
    // The lookup works on the names made unique, so "Cam 1" finds index 1 although the shell
    // reports that camera as "Cam". A null message means that the log is not checked for that
    // case.
    for (const Case& c : { Case{ "", 0, nullptr }, Case{ "Back", 3, nullptr }, Case{ "Cam 1", 1, nullptr },
                           Case{ "X", -1, "Cannot find webcam device X." } })
    {
        LogRecorder log;
        EXPECT_EQ(WebCamTexture::GetDeviceIdFromDeviceList(c.name), c.index) << c.name;
        if (c.message != nullptr)
            EXPECT_TRUE(log.Contains(c.message, kError));
    }

    shelldouble::Config().cameras.clear();
    LogRecorder log;
    EXPECT_EQ(WebCamTexture::GetDeviceIdFromDeviceList(""), -1);
    EXPECT_TRUE(log.Contains("No available webcams are found. Either there is no webcam connected, or they are all in "
                             "use by other applications (like Skype).",
                             kError));
}

// Takes one webcam texture through opening, a frame, read-back, pause, resume, stop and
// destruction, counting the shell calls at each step.
TEST_F(VideoTextureTest, WebcamLifeCycleOnTheShellCapture)
{
    shelldouble::Config().cameras = { { "Front", 1 }, { "Back", 0 } };
    shelldouble::Config().captureWidth = 4;
    shelldouble::Config().captureHeight = 2;
    shelldouble::Config().captureRotation = 90;
    shelldouble::Config().captureMirrored = 1;
    WebCamTexture* webcam = Make<WebCamTexture>();
    // The requests are only stored here. Play hands them to the shell, with "Back" turned into its
    // index 1 and 29.9 cut to 29.
    webcam->SetDevice("Back");
    webcam->SetRequestedWidth(640);
    webcam->SetRequestedHeight(480);
    webcam->SetRequestedFPS(29.9f);
    // Rotation and mirroring come from the open capture, so the configured 90 must not show before
    // Play.
    EXPECT_EQ(webcam->GetVideoRotationAngle(), 0);
    EXPECT_FALSE(webcam->IsVideoVerticallyMirrored());

    webcam->Play();
    EXPECT_TRUE(webcam->IsRunning());
    EXPECT_TRUE(webcam->IsPlaying());
    EXPECT_EQ(shelldouble::CountOf("KorvaInitCameraCapture(1,640,480,29)"), 1u) << "the rate is cut";
    EXPECT_EQ(shelldouble::CountOf("KorvaStartCameraCapture"), 1u);
    const CameraCaptureRecord* record = webcam->GetCaptureRecord();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(shelldouble::LastCaptureRecord(), record);
    // The record carries the texture ID so that the frame callback, which gets only the record,
    // can tell which texture the frame belongs to.
    EXPECT_EQ(record->textureID, webcam->GetTextureID());
    EXPECT_EQ(webcam->GetVideoRotationAngle(), 90);
    EXPECT_TRUE(webcam->IsVideoVerticallyMirrored());
    EXPECT_TRUE(MTLLogLinesWith("newTextureWithDescriptor:").empty());

    // A frame: the device maps the texture's ID onto the platform texture; the next update takes it.
    KorvaDidCaptureVideoFrame(77, shelldouble::LastCaptureRecord());
    EXPECT_TRUE(record->newFrame);
    EXPECT_EQ(record->nativeTexture, 77);
    EXPECT_EQ(m_Device->GetNativeTextureID(webcam->GetTextureID()), 77);
    m_Device->ClearCalls();
    BaseVideoTexture::UpdateVideoTextures();
    // The callback only marks the frame; the update takes it and clears the mark, so one frame is
    // not taken twice.
    EXPECT_FALSE(record->newFrame);
    EXPECT_TRUE(webcam->DidUpdateThisFrame());
    EXPECT_EQ(webcam->GetDataWidth(), 4);
    EXPECT_EQ(webcam->GetTextureWidth(), 4);
    EXPECT_EQ(webcam->GetPaddedHeight(), 2);
    EXPECT_EQ(CallsNamed("SetTexture"), std::vector<std::string>{ "SetTexture(2, 0, 0, " + Id(webcam) + ", " +
                                                                  std::to_string(kTexDim2D) + ", inf)" });
    EXPECT_EQ(CallsNamed("SetTextureParams"), std::vector<std::string>{ "SetTextureParams(" + Id(webcam) + ", " +
                                                                        std::to_string(kTexDim2D) + ", 1, 1, 1, false, 0)" });

    // Read-back: the camera once per frame.
    shelldouble::Config().capturePixels = std::vector<unsigned char>(4 * 2 * 4, 9);
    uint32_t* pixels = webcam->GetImageBuffer();
    ASSERT_NE(pixels, nullptr);
    // The capture gives 4 * 2 * 4 = 32 bytes, so byte 31 is the last and shows that the whole
    // image was copied.
    EXPECT_EQ(reinterpret_cast<unsigned char*>(pixels)[31], 9);
    // A second request within the same frame returns the same buffer without another read from the
    // camera, as the count of one confirms.
    EXPECT_EQ(webcam->GetImageBuffer(), pixels);
    EXPECT_EQ(shelldouble::CountOf("KorvaCameraCaptureReadToMemory(4,2)"), 1u);

    // Paused: frames wait for Play.
    webcam->Pause();
    EXPECT_EQ(shelldouble::CountOf("KorvaPauseCameraCapture"), 1u);
    KorvaDidCaptureVideoFrame(78, shelldouble::LastCaptureRecord());
    BaseVideoTexture::UpdateVideoTextures();
    EXPECT_TRUE(record->newFrame) << "not taken while paused";
    EXPECT_FALSE(webcam->DidUpdateThisFrame());
    webcam->Play();
    EXPECT_EQ(shelldouble::CountOf("KorvaInitCameraCapture(1,640,480,29)"), 1u) << "still running: not opened again";
    // The frame that arrived during the pause was kept in the record and is taken now.
    BaseVideoTexture::UpdateVideoTextures();
    EXPECT_FALSE(record->newFrame);

    // From here on the record pointer must not be read: the texture has given the record up.
    webcam->Stop();
    EXPECT_FALSE(webcam->IsRunning());
    EXPECT_FALSE(webcam->IsPlaying());
    EXPECT_EQ(webcam->GetCaptureRecord(), nullptr);
    EXPECT_EQ(shelldouble::OpenCaptures(), 0);
    EXPECT_EQ(webcam->GetImageBuffer(), nullptr);
    EXPECT_EQ(webcam->GetVideoRotationAngle(), 0);

    // Destroyed while running: the capture is stopped and its record freed.
    webcam->Play();
    EXPECT_EQ(shelldouble::OpenCaptures(), 1);
    DestroySingleObject(webcam);
    // TearDown destroys whatever is still in m_Objects, so the destroyed texture has to leave the
    // list.
    m_Objects.erase(std::find(m_Objects.begin(), m_Objects.end(), webcam));
    EXPECT_EQ(shelldouble::OpenCaptures(), 0);
}

TEST_F(VideoTextureTest, WebcamThatCannotOpenStopsQuietlyAndMetalRegistersADummy)
{
    shelldouble::Config().cameras = { { "Cam", 0 } };
    shelldouble::Config().captureOpens = false;
    WebCamTexture* webcam = Make<WebCamTexture>();
    {
        // The recorder spans Play alone: a camera that does not open must leave the log empty.
        LogRecorder log;
        webcam->Play();
        EXPECT_TRUE(log.Entries().empty());
    }
    EXPECT_FALSE(webcam->IsRunning());
    EXPECT_TRUE(webcam->IsPlaying()) << "playing is reported although nothing runs";
    EXPECT_EQ(webcam->GetCaptureRecord(), nullptr);
    // The texture counts as playing but has no capture record, so the update has to cope with a
    // null record and take no frame.
    BaseVideoTexture::UpdateVideoTextures();
    EXPECT_FALSE(webcam->DidUpdateThisFrame());

    // No camera by that name: the error, and not running.
    shelldouble::Config().captureOpens = true;
    // Opening works again at this point, so the unknown name is the only thing that can keep this
    // texture from running.
    WebCamTexture* unknown = Make<WebCamTexture>();
    unknown->SetDevice("Side");
    {
        LogRecorder log;
        unknown->Play();
        EXPECT_TRUE(log.Contains("Cannot find webcam device Side.", kError));
    }
    EXPECT_FALSE(unknown->IsRunning());

    // Under Metal: no binding per frame, the 4 x 4 placeholder registered under the texture's id.
    shellgfx::State().selectedAPI = 4;
    MTLSetSystemDeviceAvailable(true);
    MTLDevice* metalDevice = MTLCreateSystemDefaultDevice();
    // Has to be set before Play, which creates the placeholder on this device.
    metal::g_Device = metalDevice;
    WebCamTexture* metal = Make<WebCamTexture>();
    metal->Play();
    ASSERT_TRUE(metal->IsRunning());
    // The log was cleared in SetUp, so one line in total and one matching line below mean that the
    // placeholder was the only texture created.
    EXPECT_EQ(MTLLogLinesWith("newTextureWithDescriptor:").size(), 1u);
    EXPECT_EQ(MTLLogLinesWith("newTextureWithDescriptor: type 2 format 80 4x4 mips 1").size(), 1u);
    ASSERT_NE(TexturesMetal::DummyTexture2D(), nullptr);
    EXPECT_EQ(TexturesMetal::GetNativeTexture(metal->GetTextureID()), TexturesMetal::DummyTexture2D());
    // The ID is unregistered before the placeholder it points to is released, and the device goes
    // last because the placeholder was made on it.
    TexturesMetal::RemoveCreatedTexture(metal->GetTextureID());
    TexturesMetal::ReleaseDummyTexture2D();
    metal::g_Device = nullptr;
    MTLReleaseDevice(metalDevice);
    MTLSetSystemDeviceAvailable(false);
    KorvaDidCaptureVideoFrame(5, shelldouble::LastCaptureRecord());
    m_Device->ClearCalls();
    BaseVideoTexture::UpdateVideoTextures();
    // The frame is taken as usual under Metal; only the binding and parameter calls are left out.
    EXPECT_TRUE(metal->DidUpdateThisFrame());
    EXPECT_TRUE(CallsNamed("SetTexture").empty());
    EXPECT_TRUE(CallsNamed("SetTextureParams").empty());
}
