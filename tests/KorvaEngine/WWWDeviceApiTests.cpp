// Web requests, URL escaping, the on-screen keyboard, the device generation, local notifications and camera
// descriptions through the script API, over the engine's bindings and the shell device double (recording web
// connections, keyboard state, generation and cameras).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <png.h>

#include "Classes/Korva/KorvaInterface.h"
#include "KorvaEngine/DeviceServices.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/WWW.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/Foundation/NSCollections.h"
#include "Platform/ScriptRuntime/ClassLibrary.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Platform/UIKit/UIApplication.h"
#include "PlatformDependent/iPhonePlayer/iPhoneNotifications.h"
#include "Runtime/Export/WWW.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Video/WebCamTexture.h"
#include "fakes/RecordingGfxDevice.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/TestWWW.h"

// Takes the notification as an untyped pointer. The callers here pass the address of a
// UILocalNotification they own, and the compiler cannot check that type.
extern "C" void KorvaSendLocalNotification(void* notification);

namespace
{
BrannocString* WWWApiString(const char* utf8)
{
    return brannoc::NewString(utf8);
}

// The engine request behind a script WWW (null once disposed).
::WWW* WWWApiRequest(KorvaEngine::WWW* www)
{
    // The cast back expects the stored pointer to be exactly a ::WWW pointer, so tests that fill
    // m_Ptr by hand convert to that type first.
    return static_cast<::WWW*>(www->m_Ptr);
}

BrannocArray* WWWApiBytes(const std::string& bytes)
{
    // The length comes from the string object and not from a terminator, so zero bytes and bytes
    // above 0x7f are carried over as they are.
    return KorvaEngine::NewByteArray(brannoc::Bytes(bytes.begin(), bytes.end()));
}

// A null item becomes a null element and not an empty string, which the header tests need in order
// to pass a key without a value.
BrannocArray* WWWApiStrings(const std::vector<const char*>& items)
{
    BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().String, items.size());
    for (size_t i = 0; i < items.size(); ++i)
        *reinterpret_cast<BrannocString**>(ScriptArrayElementAddress(array, kScriptReferenceSize, i)) =
            items[i] != nullptr ? WWWApiString(items[i]) : nullptr;
    return array;
}

// A w x h RGBA PNG file.
std::string WWWApiPNG(int width, int height)
{
    png_image image;
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGBA;
    // Four bytes per pixel, so a 12 x 7 image takes 336 bytes. The tests look only at the size of
    // the decoded image, so one fill value is enough.
    std::vector<uint8_t> pixels((size_t)width * height * 4, 0x80);
    png_alloc_size_t size = 0;
    // With no buffer, libpng only reports the size it needs. The second call then writes into a
    // string of that size. The row stride of 0 means tightly packed rows.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    EXPECT_TRUE(png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr));
    // The second call stores the number of bytes it really wrote in size, so the string is cut to
    // that length.
    bytes.resize(size);
    return bytes;
}

// A finished request of a chosen type whose bytes are a PNG file.
class WWWApiPolicyRequest : public TestWWW
{
public:
    // Marked as downloaded in the constructor, so the texture can be asked for at once, without a
    // connection or any shell callbacks.
    WWWApiPolicyRequest(int type, std::string bytes) : m_Type(type), m_Bytes(std::move(bytes)) { SetDownloadingDone(true); }
    int GetType() override { return m_Type; }
    // Points into the member string, so the data lives as long as the request, and nothing changes
    // the string after construction.
    const uint8_t* GetData() override { return reinterpret_cast<const uint8_t*>(m_Bytes.data()); }
    size_t GetSize() override { return m_Bytes.size(); }

private:
    int m_Type;
    std::string m_Bytes;
};

// Fixture that puts a recording graphics device and a fresh shell double under the script API, and
// collects the engine textures the tests receive.
class WWWDeviceApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        shelldouble::Reset();
        m_Device = std::make_unique<RecordingGfxDevice>();
        // The engine gets a plain pointer while m_Device keeps ownership, so TearDown has to
        // withdraw the pointer before it frees the device.
        SetGfxDevice(m_Device.get());
        // The list is global to the process, and an entry left from another test would shift the
        // indexes and counts checked here.
        iphone::gLocalNotifications.clear();
    }
    void TearDown() override
    {
        // Requests and keyboards the test left to the collector.
        brannoc_gc_collect(brannoc_gc_max_generation());
        // Collecting only finds the dead objects. The finalizers are run explicitly, so their
        // releases happen now and not during a later test.
        brannoc_gc_invoke_finalizers();
        for (int id : m_Textures)
            if (Object* object = Object::IDToPointer(id))
                DestroySingleObject(object);
        iphone::gLocalNotifications.clear();
        ObjectScriptTest::TearDown();
        // Comes after the textures and the base fixture are torn down and before the device is
        // freed, so the engine never holds a pointer to a freed device.
        SetGfxDevice(nullptr);
        m_Device.reset();
        shelldouble::Reset();
    }

    // The engine texture of a script texture, destroyed after the test.
    Texture2D* Engine(const KorvaEngine::Ref<KorvaEngine::Texture2D>& texture)
    {
        Texture2D* engine = static_cast<Texture2D*>(
            static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObject*>(texture.Get()))));
        // Only the id is stored, not the pointer, because the texture may be destroyed before
        // TearDown runs.
        if (engine != nullptr)
            m_Textures.push_back(engine->GetInstanceID());
        return engine;
    }

    std::unique_ptr<RecordingGfxDevice> m_Device;
    // Instance ids of the textures returned by Engine, destroyed in TearDown.
    std::vector<int> m_Textures;
};

std::string EscapedOrNull(BrannocString* escaped)
{
    // Maps null to a visible text, so a null result and an empty string give different failures
    // and null is never converted.
    return escaped == nullptr ? "(null)" : brannoc::ToUTF8(escaped);
}

std::string EscapeBytes(const std::u16string& text)
{
    return EscapedOrNull(KorvaEngine::WWW::EscapeURL(brannoc::NewString(text)));
}
}

TEST_F(WWWDeviceApiTest, EscapeURLTable)
{
    // The accented letter is one UTF-16 unit but two UTF-8 bytes, and each byte is escaped:
    // %c3%a9. The overload without an encoding therefore works in UTF-8. A space becomes a plus
    // sign, and the control characters 0x09 and 0x7f are escaped too.
    const struct
    {
        std::u16string text;
        const char* escaped;
    } rows[] = {
        {u" /\u00e9", "+%2f%c3%a9"},
        {u"~", "~"},
        {u"\x7f", "%7f"},
        {u"\t", "%09"},
        {u"azAZ09-._*()", "azAZ09-._*()"},
        {u"", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.escaped, EscapeBytes(row.text)) << row.escaped;

    // Each forbidden byte in its order, as a percent sign and two lower-case digits.
    const std::string forbidden = "@&;:<>=?\"'/\\!#%+$,{}|^[]`";
    ASSERT_EQ(25u, forbidden.size());
    // The static fields are read directly below, without going through a method, so the transcoder
    // has to be initialised first.
    KorvaEngine::WWWTranscoder::EnsureInitialized();
    EXPECT_EQ(forbidden, std::string(reinterpret_cast<const char*>(
                                         ScriptArrayElementAddress(*KorvaEngine::WWWTranscoder::urlForbidden, 1, 0)),
                                     25));
    for (char c : forbidden)
    {
        char expected[4];
        // The cast through unsigned char keeps the value within two hex digits even where char is
        // signed. For the at sign, 0x40, the text is %40, which with its terminator fills the four
        // bytes.
        std::snprintf(expected, sizeof(expected), "%%%02x", (unsigned)(unsigned char)c);
        EXPECT_EQ(expected, EscapeBytes(std::u16string(1, char16_t(c))));
    }

    // The transcoder's static fields in their order, and their values.
    std::vector<std::string> fieldNames;
    void* iterator = nullptr;
    // The iterator starts as null, is advanced by each call, and the loop ends when no field is
    // left. The list is therefore in the order the runtime reports.
    while (BrannocClassField* field = brannoc_class_get_fields(KorvaEngine::WWWTranscoder::s_Class, &iterator))
        fieldNames.push_back(brannoc_field_get_name(field));
    EXPECT_EQ((std::vector<std::string>{"ucHexChars", "lcHexChars", "urlEscapeChar", "urlSpace", "urlForbidden",
                                        "qpEscapeChar", "qpSpace", "qpForbidden"}),
              fieldNames);
    EXPECT_EQ(0x25, KorvaEngine::WWWTranscoder::urlEscapeChar);
    EXPECT_EQ(0x2B, KorvaEngine::WWWTranscoder::urlSpace);
    EXPECT_EQ(0x3D, KorvaEngine::WWWTranscoder::qpEscapeChar);
    EXPECT_EQ(0x5F, KorvaEngine::WWWTranscoder::qpSpace);
    EXPECT_EQ("&;=?\"'%+_", std::string(reinterpret_cast<const char*>(ScriptArrayElementAddress(
                                             *KorvaEngine::WWWTranscoder::qpForbidden, 1, 0)),
                                         9));

    EXPECT_EQ("(null)", EscapedOrNull(KorvaEngine::WWW::EscapeURL(nullptr)));
    // A null encoding gives null for text that has to be encoded, while the empty text on the next
    // line returns before the encoding is needed.
    EXPECT_EQ("(null)", EscapedOrNull(KorvaEngine::WWW::EscapeURL(WWWApiString("a"), nullptr)));
    EXPECT_EQ("", EscapedOrNull(KorvaEngine::WWW::EscapeURL(WWWApiString(""), nullptr))) << "empty before encoding";
    // ASCII turns the accent into '?', which is escaped.
    EXPECT_EQ("%3f", EscapedOrNull(KorvaEngine::WWW::EscapeURL(brannoc::NewString(u"\u00e9"),
                                                               KorvaEngine::WWW::DefaultEncoding())));
    // Upper-case digits for quoted-printable callers.
    BrannocArray* encoded = KorvaEngine::WWWTranscoder::Encode(WWWApiBytes("a=\xff "),
                                                               KorvaEngine::WWWTranscoder::qpEscapeChar,
                                                               KorvaEngine::WWWTranscoder::qpSpace,
                                                               *KorvaEngine::WWWTranscoder::qpForbidden, true);
    const brannoc::Bytes bytes = KorvaEngine::ByteArrayBytes(encoded);
    // The letter passes through, the equals sign is in the forbidden list and becomes =3D, the
    // byte 0xff becomes =FF, and the space becomes an underscore.
    EXPECT_EQ("a=3D=FF_", std::string(bytes.begin(), bytes.end()));
}

// Each row starts one request and compares the headers, the body and the connection call as the
// shell double recorded them.
TEST_F(WWWDeviceApiTest, HeadersAndMethodAsTheShellReceivesThem)
{
    const struct
    {
        const char* name;
        // Separates a missing array from an empty one, which the header list alone could not
        // express.
        bool nullHeaders;
        std::vector<const char*> headers;
        bool nullBody;
        std::string body;
        std::map<std::string, std::string> expected; // besides the version header
        // The last part of the shell function's name. An empty body that is not null still gives
        // Get, so the length decides and not the presence of an array.
        const char* call;
    } rows[] = {
        {"later key wins", false, {"A", "1", "A", "2"}, true, "", {{"A", "2"}}, "Get"},
        {"odd element ignored", false, {"A", "1", "B"}, true, "", {{"A", "1"}}, "Get"},
        {"null element", false, {"A", nullptr}, true, "", {{"A", ""}}, "Get"},
        {"null array", true, {}, true, "", {}, "Get"},
        {"caller's version replaced", false, {"X-Korva-Version", "9"}, true, "", {}, "Get"},
        {"empty body", false, {}, false, "", {}, "Get"},
        {"three bytes", false, {}, false, "abc", {}, "Post"},
        {"CR LF dropped", false, {"X-Note", "a\r\nX-Evil: 1", "B", "2"}, true, "", {{"B", "2"}}, "Get"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        shelldouble::Reset();
        LogCapture log;
        KorvaEngine::WWW* www = brannoc::New<KorvaEngine::WWW>(KorvaEngine::WWW::s_Class);
        // Calls InitWWW directly on a new object, because the rows need raw arrays, including null
        // ones and ones with an odd length.
        www->InitWWW(WWWApiString("http://127.0.0.1/x"), row.nullBody ? nullptr : WWWApiBytes(row.body),
                     row.nullHeaders ? nullptr : WWWApiStrings(row.headers));
        ASSERT_NE(nullptr, WWWApiRequest(www));
        // The recorded Post call also carries the body length, so the text for the three-byte row
        // ends in 3. A Get call records only the address.
        EXPECT_EQ(1u, shelldouble::CountOf(std::string("KorvaStartWWWConnection") + row.call + "(http://127.0.0.1/x" +
                                           (std::string(row.call) == "Post" ? ",3)" : ")")));
        std::map<std::string, std::string> expected = row.expected;
        // Added to what each row expects, so the header must be present in every request and must
        // replace a value given by the caller.
        expected["X-Korva-Version"] = "1.0.3";
        EXPECT_EQ(expected, shelldouble::Config().wwwHeaders);
        if (std::string(row.call) == "Post")
            EXPECT_EQ(row.body, shelldouble::Config().wwwBody);
        www->Dispose();
    }
}

TEST_F(WWWDeviceApiTest, PostWithHeaderDictionaryAndDownloadedTexture)
{
    // B is listed before A, so the flattened array shows that the dictionary's own order is kept
    // and the keys are not sorted.
    const KorvaEngine::WWWHeaderDictionary headers = {{WWWApiString("B"), WWWApiString("2")},
                                                      {WWWApiString("A"), WWWApiString("1")}};
    BrannocArray* flattened = KorvaEngine::WWW::FlattenedHeadersFrom(&headers);
    ASSERT_EQ(4u, brannoc_array_length(flattened));
    const char* order[] = {"B", "2", "A", "1"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(order[i], brannoc::ToUTF8(*reinterpret_cast<BrannocString**>(
                                ScriptArrayElementAddress(flattened, kScriptReferenceSize, i))));
    EXPECT_EQ(nullptr, KorvaEngine::WWW::FlattenedHeadersFrom(nullptr));

    KorvaEngine::WWW* post = KorvaEngine::WWW::New(WWWApiString("http://127.0.0.1/post"), WWWApiBytes("name=ann"),
                                                   &headers);
    // The recorded length 8 is the byte count of name=ann.
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaStartWWWConnectionPost(http://127.0.0.1/post,8)"));
    EXPECT_EQ("name=ann", shelldouble::Config().wwwBody);
    EXPECT_EQ((std::map<std::string, std::string>{{"A", "1"}, {"B", "2"}, {"X-Korva-Version", "1.0.3"}}),
              shelldouble::Config().wwwHeaders);

    // Before the download ends the texture is the loader's placeholder, not null.
    KorvaEngine::WWW* get = KorvaEngine::WWW::New(WWWApiString("http://127.0.0.1/ball.png"));
    // The request has received nothing yet, and the texture must already be usable, with a width
    // above zero.
    Texture2D* early = Engine(get->texture());
    ASSERT_NE(nullptr, early);
    EXPECT_GT(early->GetDataWidth(), 0);

    const std::string png = WWWApiPNG(12, 7);
    // The double holds the bytes that the request takes in. They have to be set before the
    // callbacks below announce them.
    shelldouble::Config().wwwData = png;
    // The callbacks follow the order of a real transfer: response with status and length, then
    // data, then the end. The texture is decoded from the result afterwards.
    KorvaReportWWWReceivedResponse(WWWApiRequest(get), 200, (unsigned)png.size(), nullptr);
    KorvaReportWWWReceivedData(WWWApiRequest(get), (unsigned)png.size(), (unsigned)png.size());
    KorvaReportWWWFinishedLoadingData(WWWApiRequest(get));
    EXPECT_EQ(nullptr, get->error());
    Texture2D* texture = Engine(get->texture());
    ASSERT_NE(nullptr, texture);
    // Width and height differ, so swapped dimensions would be noticed.
    EXPECT_EQ(12, texture->GetDataWidth());
    EXPECT_EQ(7, texture->GetDataHeight());
    EXPECT_NE(early, texture) << "a new texture each time";
    get->Dispose();
    post->Dispose();
}

TEST_F(WWWDeviceApiTest, StatusErrorAndDisposedRequests)
{
    KorvaEngine::WWW* missing = KorvaEngine::WWW::New(WWWApiString("http://127.0.0.1/missing"));
    // The status is reported first and the end of loading second, so the later callback must not
    // clear the error.
    KorvaReportWWWStatusError(WWWApiRequest(missing), 404, "Not Found");
    KorvaReportWWWFinishedLoadingData(WWWApiRequest(missing));
    BrannocString* error = missing->error();
    ASSERT_NE(nullptr, error);
    // Only the start is compared, the status code followed by a colon and a space.
    EXPECT_EQ(0u, brannoc::ToUTF8(error).rfind("404: ", 0)) << brannoc::ToUTF8(error);

    missing->Dispose();
    // The null pointer marks the object as disposed. The accessors below raise on it instead of
    // returning a stale result.
    EXPECT_EQ(nullptr, missing->m_Ptr);
    ExpectRaises([&]() { missing->error(); }, "System.NullReferenceException", "WWW class has already been disposed.");
    ExpectRaises([&]() { missing->texture(); }, "System.NullReferenceException", "WWW class has already been disposed.");
}

TEST_F(WWWDeviceApiTest, DisposeCancelsOnceAndTheFinalizerReleasesWithoutCancel)
{
    // Dispose of a running transfer: cancelled, released (the script held the only reference).
    KorvaEngine::WWW* running = KorvaEngine::WWW::New(WWWApiString("http://127.0.0.1/slow"));
    ::WWW* request = WWWApiRequest(running);
    // Without the extra reference, Dispose would drop the last one, and the count could not be
    // read from a request that no longer exists.
    request->Retain(); // the test's own look at the count
    ASSERT_EQ(2, request->GetRefCount());
    running->Dispose();
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaShouldCancelWWW()"));
    EXPECT_EQ(1, request->GetRefCount());
    // The finalizer after Dispose releases nothing more.
    KorvaEngine::WWW::Finalize(running);
    EXPECT_EQ(1, request->GetRefCount());
    // Drops the last reference, and with it the connection goes. The single recorded destroy call
    // shows that neither Dispose nor the finalizer had closed it a second time.
    request->Release();
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaDestroyWWWConnection()"));

    // A dropped request: the finalizer releases it without cancelling.
    shelldouble::Reset();
    KorvaEngine::WWW* dropped = KorvaEngine::WWW::New(WWWApiString("http://127.0.0.1/dropped"));
    ::WWW* droppedRequest = WWWApiRequest(dropped);
    // Held for the same reason as above: the request must outlive the finalizer so that its count
    // can be read.
    droppedRequest->Retain();
    // The finalizer is called by hand, so the check does not depend on when the collector runs.
    // The pointer is null afterwards, and a later collector pass finds nothing to release.
    KorvaEngine::WWW::Finalize(dropped);
    EXPECT_EQ(nullptr, dropped->m_Ptr);
    EXPECT_EQ(0u, shelldouble::CountOf("KorvaShouldCancelWWW()"));
    EXPECT_EQ(1, droppedRequest->GetRefCount());
    droppedRequest->Release();
}

// Drives one keyboard through opening, typing, cancelling and destruction. The state comes from
// the shell double's settings, which the test changes between the reads.
TEST_F(WWWDeviceApiTest, KeyboardThroughTheKeyboardLayer)
{
    using KorvaEngine::TouchScreenKeyboard;
    using KorvaEngine::TouchScreenKeyboardType;
    EXPECT_TRUE(TouchScreenKeyboard::isSupported());

    // The Open overloads fill the missing flags with false and the placeholder with "".
    const struct
    {
        // How many arguments are passed to Open, which decides the overload called below.
        int arguments;
        // The recorded order is text, type, autocorrection, multiline, secure, alert and
        // placeholder. With four arguments, secure and alert are 0 and the last field is empty.
        const char* call;
    } rows[] = {
        {4, "KorvaKeyboard_Show(hi,4,1,1,0,0,)"},
        {5, "KorvaKeyboard_Show(hi,4,1,1,1,0,)"},
        {6, "KorvaKeyboard_Show(hi,4,1,1,1,1,)"},
        {7, "KorvaKeyboard_Show(hi,4,1,1,1,1,name)"},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.arguments);
        // Clears the recorded calls, so the count of one belongs to this row's overload.
        shelldouble::Reset();
        BrannocString* text = WWWApiString("hi");
        const TouchScreenKeyboardType type = TouchScreenKeyboardType::NumberPad;
        TouchScreenKeyboard* keyboard =
            row.arguments == 4   ? TouchScreenKeyboard::Open(text, type, true, true)
            : row.arguments == 5 ? TouchScreenKeyboard::Open(text, type, true, true, true)
            : row.arguments == 6 ? TouchScreenKeyboard::Open(text, type, true, true, true, true)
                                 : TouchScreenKeyboard::Open(text, type, true, true, true, true, WWWApiString("name"));
        EXPECT_EQ(1u, shelldouble::CountOf(row.call));
        keyboard->Destroy();
    }

    shelldouble::Reset();
    TouchScreenKeyboard* keyboard = TouchScreenKeyboard::Open(WWWApiString(""), TouchScreenKeyboardType::Default,
                                                              false, false);
    TouchScreenKeyboard::set_hideInput(true);
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaKeyboard_SetInputHidden(1)"));
    // Typed text ended with Enter.
    shelldouble::Config().keyboardActive = 1;
    // Set after the keyboard was opened, so the text read below must come from the shell and not
    // from a copy made at opening.
    shelldouble::Config().keyboardText = "typed words";
    EXPECT_TRUE(keyboard->active());
    EXPECT_FALSE(keyboard->done());
    shelldouble::Config().keyboardActive = 0;
    shelldouble::Config().keyboardDone = 1;
    EXPECT_TRUE(keyboard->done());
    EXPECT_FALSE(keyboard->wasCanceled());
    EXPECT_EQ("typed words", brannoc::ToUTF8(keyboard->text()));
    // Escape.
    shelldouble::Config().keyboardDone = 0;
    shelldouble::Config().keyboardCanceled = 1;
    // Nothing is called on the keyboard between the two states, so the flags must be read from the
    // shell again each time.
    EXPECT_TRUE(keyboard->wasCanceled());
    keyboard->set_text(WWWApiString("set"));
    EXPECT_EQ(1u, shelldouble::CountOf("KorvaKeyboard_SetText(set)"));

    // After Destroy: defaults, setters do nothing, a second Destroy frees nothing.
    keyboard->Destroy();
    EXPECT_EQ(nullptr, keyboard->m_Ptr);
    keyboard->Destroy();
    // The shell now reports an active and finished keyboard, so the false results below come from
    // the destroyed object and not from the shell's state.
    shelldouble::Config().keyboardActive = 1;
    shelldouble::Config().keyboardDone = 1;
    EXPECT_EQ("", brannoc::ToUTF8(keyboard->text()));
    EXPECT_FALSE(keyboard->active());
    EXPECT_FALSE(keyboard->done());
    EXPECT_FALSE(keyboard->wasCanceled());
    // Compares the number of recorded calls around the two setters, so a call of any kind to the
    // shell would be noticed.
    const size_t before = shelldouble::Calls().size();
    keyboard->set_text(WWWApiString("x"));
    keyboard->set_active(true);
    EXPECT_EQ(before, shelldouble::Calls().size());
    // The finalizer follows an explicit Destroy and must find nothing left to free.
    TouchScreenKeyboard::Finalize(keyboard);
}

// Pins the order and place of the five fields. Each takes 4 bytes after the object header, so
// alert, the fifth, lies 16 bytes behind it. Code that reads the record as raw memory depends on
// this layout.
TEST_F(WWWDeviceApiTest, ArgumentRecordLayout)
{
    using Arguments = KorvaEngine::TouchScreenKeyboard_InternalConstructorHelperArguments;
    const char* names[] = {"keyboardType", "autocorrection", "multiline", "secure", "alert"};
    void* iterator = nullptr;
    int index = 0;
    while (BrannocClassField* field = brannoc_class_get_fields(Arguments::s_Class, &iterator))
    {
        // Stops before the names array is read past its end if the class has more than five
        // fields. The count after the loop catches fewer.
        ASSERT_LT(index, 5);
        EXPECT_STREQ(names[index], brannoc_field_get_name(field));
        EXPECT_EQ(kScriptObjectHeaderSize + 4u * (unsigned)index, brannoc_field_get_offset(field));
        ++index;
    }
    EXPECT_EQ(5, index);
}

TEST_F(WWWDeviceApiTest, DeviceGenerationIsTheDeviceLayers)
{
    shelldouble::Config().generation = 21;
    // The number given to the shell double must arrive as the matching enum value, so the script
    // enum and the device layer have to use the same numbering.
    EXPECT_EQ(KorvaEngine::iOS::DeviceGeneration::iPhone6, KorvaEngine::iOS::Device::generation());
    EXPECT_EQ(631139040000000000, KorvaEngine::iOS::LocalNotification::m_NSReferenceDateTicks);
}

TEST_F(WWWDeviceApiTest, LocalNotificationsFromTheShell)
{
    using KorvaEngine::iOS::LocalNotification;
    using KorvaEngine::iOS::NotificationServices;
    // With nothing received the result is an array of length 0, not null, so callers can loop over
    // it directly.
    EXPECT_EQ(0u, brannoc_array_length(NotificationServices::localNotifications()));

    auto userInfo = std::make_shared<NSDictionary>();
    userInfo->setObject("level", NSNumber::numberWithInt(5));
    auto first = std::make_shared<UILocalNotification>("Come back!");
    first->setUserInfo(userInfo);
    KorvaSendLocalNotification(first.get());
    BrannocArray* all = NotificationServices::localNotifications();
    ASSERT_EQ(1u, brannoc_array_length(all));
    LocalNotification* entry =
        *reinterpret_cast<LocalNotification**>(ScriptArrayElementAddress(all, kScriptReferenceSize, 0));
    EXPECT_EQ("Come back!", brannoc::ToUTF8(entry->alertBody()));
    BrannocObject* table = entry->userInfo();
    ASSERT_NE(nullptr, table);
    // The number passes from the notification's dictionary into the script table as a boxed 32-bit
    // integer.
    EXPECT_EQ(5, brannoc::Unbox<int32_t>(brannoc::HashtableFindString(table, "level")));

    // Independent copies.
    LocalNotification* other = NotificationServices::GetLocalNotification(0);
    entry->Destroy();
    EXPECT_EQ(nullptr, entry->alertBody());
    EXPECT_EQ(nullptr, entry->userInfo());
    // A second Destroy must have no effect, and the text read from the other copy afterwards shows
    // that its data is intact.
    entry->Destroy();
    EXPECT_EQ("Come back!", brannoc::ToUTF8(other->alertBody()));
    LocalNotification::Finalize(other);
    EXPECT_EQ(nullptr, other->m_Ptr);

    // Without text.
    auto silent = std::make_shared<UILocalNotification>();
    KorvaSendLocalNotification(silent.get());
    // Destroying the script copies did not take the first notification out of the engine's list,
    // so the silent one is the second, at index 1.
    EXPECT_EQ(2, NotificationServices::localNotificationCount());
    LocalNotification* quiet = NotificationServices::GetLocalNotification(1);
    EXPECT_EQ(nullptr, quiet->alertBody());
    quiet->Destroy();

    // Two notifications are stored, so 2 is the first index past the end and -1 lies just below
    // the start.
    for (int index : {2, -1})
        ExpectRaises([&]() { NotificationServices::GetLocalNotification(index); }, "KorvaEngine.KorvaException",
                     "Index out of bounds.");
}

TEST_F(WWWDeviceApiTest, WebCamDeviceValues)
{
    // Only the lowest bit of the flags means front facing: 3 has it and 2 does not. A test for a
    // non-zero value would get the second camera wrong.
    KorvaEngine::WebCamDevice front{WWWApiString("Front"), 3};
    KorvaEngine::WebCamDevice back{WWWApiString("Back"), 2};
    EXPECT_TRUE(front.isFrontFacing());
    EXPECT_FALSE(back.isFrontFacing());

    // Values made from the camera texture's device list read back its names and facing.
    shelldouble::Config().cameras = {{"Front Camera", 1}, {"Back Camera", 0}};
    WebCamDeviceList devices;
    WebCamTexture::GetDeviceNames(devices);
    // The list must have been filled with both cameras before the loop rebuilds a script value
    // from each.
    ASSERT_EQ(2u, devices.size());
    std::vector<std::string> names;
    for (const BrannocWebCamDevice& device : devices)
    {
        // The engine's entry has a boolean, while the script value has flags, so the facing is
        // turned into bit 0.
        KorvaEngine::WebCamDevice value{reinterpret_cast<BrannocString*>(device.name),
                                        device.isFrontFacing ? 1 : 0};
        names.push_back(brannoc::ToUTF8(value.name()) + (value.isFrontFacing() ? " (front)" : " (back)"));
    }
    EXPECT_EQ((std::vector<std::string>{"Front Camera (front)", "Back Camera (back)"}), names);
}

TEST_F(WWWDeviceApiTest, CachedRequestsAndDeniedReadAccess)
{
    // A cached-bundle request has no texture: logged, null.
    {
        LogCapture log;
        KorvaEngine::WWW* cached = brannoc::New<KorvaEngine::WWW>(KorvaEngine::WWW::s_Class);
        // Converted to ::WWW before it is stored, because m_Ptr is later cast back to exactly that
        // type. The script object takes over the reference from new, and Dispose releases it.
        cached->m_Ptr = static_cast<::WWW*>(new WWWApiPolicyRequest(::WWW::kTypeCachedBundleRequest, WWWApiPNG(4, 4)));
        EXPECT_EQ(nullptr, cached->texture().Get());
        EXPECT_TRUE(log.HasError("WWWCached data can only be accessed using the assetBundle property!"));
        cached->Dispose();
    }

    // A policy that denies access: the texture and the screen are no longer readable.
    KorvaEngine::WWW* denied = brannoc::New<KorvaEngine::WWW>(KorvaEngine::WWW::s_Class);
    auto* request = new WWWApiPolicyRequest(::WWW::kTypePlatformRequest, WWWApiPNG(5, 3));
    request->SetSecurityPolicy(0);
    denied->m_Ptr = static_cast<::WWW*>(request);
    Texture2D* texture = Engine(denied->texture());
    ASSERT_NE(nullptr, texture);
    // The image is still decoded to its real width. The policy affects only whether the pixels may
    // be read back.
    EXPECT_EQ(5, texture->GetDataWidth());
    EXPECT_FALSE(texture->GetReadAllowed());
    EXPECT_FALSE(Texture2D::s_ScreenReadAllowed);
    // The flag is static and not tied to this texture, so it is set back for the tests that run
    // later in the same process.
    Texture2D::s_ScreenReadAllowed = true;
    denied->Dispose();
}
