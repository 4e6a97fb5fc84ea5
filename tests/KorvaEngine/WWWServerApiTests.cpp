// Web requests from a script coroutine against a local HTTP server, over the shell's real connections: a PNG
// download, a POST with headers, a refused status and an unsafe header value.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <png.h>

#include "KorvaEngine/Behaviour.h"
#include "KorvaEngine/Sprite.h"
#include "KorvaEngine/WWW.h"
#include "ObjectModelTestSupport.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/ScriptRuntime/ScriptCoroutine.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Graphics/Texture2D.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/HttpTestServer.h"
#include "fakes/RecordingGfxDevice.h"

namespace
{
namespace KE = KorvaEngine;
}

namespace Game
{
// A script component that runs the test's coroutines.
struct WWWFetcher : KE::DizeVevozidez
{
    // Null until RegisterWWWServerTestClasses fills it in; the suite setup reads it to build the
    // component's script.
    static BrannocClass* s_Class;
};
BrannocClass* WWWFetcher::s_Class = nullptr;
}

namespace
{
void RegisterWWWServerTestClasses(BrannocImage* image)
{
    Game::WWWFetcher::s_Class = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "WWWFetcher", .parent = KE::DizeVevozidez::s_Class});
}

// The hook is set during static initialization, so it is in place before any suite setup runs. It
// is a plain assignment and replaces whatever hook was set before.
const bool gWWWServerRegistered = [] {
    gRegisterMoreGameClasses = &RegisterWWWServerTestClasses;
    return true;
}();

// What the coroutine saw once its request was done.
struct WWWServerOutcome
{
    // Set as the coroutine's last step, after Dispose, so a true value also means the request is
    // no longer in use.
    bool done = false;
    // The same text stands for a null error() and for a coroutine that has not resumed yet, so it
    // means success only together with done.
    std::string error = "(null)";
    int width = 0;
    int height = 0;
};

// The outcome is written through a raw pointer after a suspension, so it must stay alive until
// done is set.
brannoc::ScriptIterator WWWServerFetch(Game::WWWFetcher*, KE::WWW* www, WWWServerOutcome* outcome, bool texture)
{
    co_yield www;
    // The error and the texture have to be read before Dispose, since error() raises on a disposed
    // request, as the end of the test checks.
    BrannocString* error = www->error();
    outcome->error = error != nullptr ? brannoc::ToUTF8(error) : "(null)";
    if (texture)
    {
        KE::Ref<KE::Texture2D> result = www->texture();
        // Goes from the script wrapper to the engine texture behind it. When that is null, width
        // and height stay 0 and the test's size checks fail.
        if (Texture2D* engine = static_cast<Texture2D*>(
                static_cast<Object*>(Scripting::GetCachedPtrFromScriptingWrapper(reinterpret_cast<ScriptingObject*>(result.Get())))))
        {
            outcome->width = engine->GetDataWidth();
            outcome->height = engine->GetDataHeight();
            // The sizes are copied out first, because the engine object is gone after this call.
            DestroySingleObject(engine);
        }
    }
    www->Dispose();
    outcome->done = true;
}

std::string WWWServerPNG(int width, int height)
{
    png_image image;
    // libpng's simplified API needs the struct zeroed, with version set, before its first use.
    std::memset(&image, 0, sizeof(image));
    image.version = PNG_IMAGE_VERSION;
    image.width = (png_uint_32)width;
    image.height = (png_uint_32)height;
    image.format = PNG_FORMAT_RGBA;
    // One uniform colour, four bytes per pixel: 16 by 9 needs 576 bytes.
    std::vector<uint8_t> pixels((size_t)width * height * 4, 0x40);
    png_alloc_size_t size = 0;
    // With a null buffer libpng only reports the size needed; the second call writes into a string
    // of that size. A row stride of 0 makes libpng work it out from width and format.
    png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr);
    std::string bytes(size, '\0');
    png_image_write_to_memory(&image, bytes.data(), &size, 0, pixels.data(), 0, nullptr);
    bytes.resize(size);
    return bytes;
}

class WWWServerApiTest : public ObjectScriptTest
{
protected:
    static void SetUpTestSuite()
    {
        // The base setup has to come first, since the next statement reads s_Class and needs it
        // registered.
        ObjectScriptTest::SetUpTestSuite();
        s_FetcherScript =
            CreateBrannocScriptFromScriptingType(reinterpret_cast<ScriptingClass*>(Game::WWWFetcher::s_Class));
    }
    static void TearDownTestSuite()
    {
        DestroySingleObject(s_FetcherScript);
        s_FetcherScript = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(gWWWServerRegistered);
        ObjectScriptTest::SetUp();
        // An HTTP client that honours these variables would send requests for the local server
        // through a proxy. They stay unset for the rest of the process.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        std::string error;
        ASSERT_TRUE(m_Server.Start(&error)) << error;
        m_Device = std::make_unique<RecordingGfxDevice>();
        // The global device is a borrowed pointer; m_Device keeps ownership, so TearDown clears
        // the global before freeing the object.
        SetGfxDevice(m_Device.get());
    }
    void TearDown() override
    {
        // Coroutines and requests the test left to the collector.
        brannoc_gc_collect(brannoc_gc_max_generation());
        // Finalizers run while the base fixture and the graphics device are still in place, in
        // case they reach into either.
        brannoc_gc_invoke_finalizers();
        ObjectScriptTest::TearDown();
        SetGfxDevice(nullptr);
        m_Device.reset();
    }

    // Turns the main run loop (where the connections report) and runs frames until every outcome is done or 10 s
    // passed.
    bool PumpUntilDone(const std::vector<WWWServerOutcome*>& outcomes)
    {
        // The steady clock keeps the limit independent of changes to the system time.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;)
        {
            bool all = true;
            // An empty list leaves this true, so the function returns at once without running a
            // frame.
            for (const WWWServerOutcome* outcome : outcomes)
                all = all && outcome->done;
            if (all)
                return true;
            // Tested after the outcomes, so requests that finish in the last pass still count as
            // success.
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // Connection results are delivered before the frame runs, so a coroutine waiting on
            // them can resume in the same pass.
            NSRunLoop::mainRunLoop()->runOneTurn();
            // Game time advances by a fixed step per pass, whatever the real time: 60 passes make
            // one game second.
            m_Clock += 1.0 / 60.0;
            RunFrameAt(m_Clock);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    static inline BrannocScript* s_FetcherScript = nullptr;
    httptest::Server m_Server;
    std::unique_ptr<RecordingGfxDevice> m_Device;
    double m_Clock = 0.0;
};
}

TEST_F(WWWServerApiTest, CoroutineYieldsRequestsToTheLocalServer)
{
    const std::string png = WWWServerPNG(16, 9);
    m_Server.Route("/ball.png", httptest::Response::Text(200, png, "image/png"));
    // No route is added for /missing, which is what makes the third request fail with a 404.
    m_Server.Route("/post", httptest::Response::Text(200, "ok"));

    KE::Ref<KE::GameObject> go = KE::GameObject::New("Fetcher");
    KE::Ref<Game::WWWFetcher> fetcher = go->AddComponent<Game::WWWFetcher>();

    WWWServerOutcome image, post, missing;
    KE::WWW* imageRequest = KE::WWW::New(brannoc::NewString(m_Server.Url("/ball.png").c_str()));
    const std::string body = "abc";
    // X-Two holds a line break that would start a second header if sent as it stands, and
    // X-Korva-Version tries to replace a value the engine sets itself. X-One and X-Three are
    // ordinary headers that must still arrive.
    const KE::WWWHeaderDictionary headers = {{brannoc::NewString("X-One"), brannoc::NewString("1")},
                                             {brannoc::NewString("X-Two"), brannoc::NewString("a\r\nX-Evil: 1")},
                                             {brannoc::NewString("X-Korva-Version"), brannoc::NewString("9")},
                                             {brannoc::NewString("X-Three"), brannoc::NewString("3")}};
    KE::WWW* postRequest = KE::WWW::New(brannoc::NewString(m_Server.Url("/post").c_str()),
                                        KE::NewByteArray(brannoc::Bytes(body.begin(), body.end())), &headers);
    KE::WWW* missingRequest = KE::WWW::New(brannoc::NewString(m_Server.Url("/missing").c_str()));
    // All three coroutines start before the first pump, so their requests overlap instead of
    // running one after another.
    fetcher->StartCoroutine(WWWServerFetch(fetcher.Get(), imageRequest, &image, true).GetEnumerator());
    fetcher->StartCoroutine(WWWServerFetch(fetcher.Get(), postRequest, &post, false).GetEnumerator());
    fetcher->StartCoroutine(WWWServerFetch(fetcher.Get(), missingRequest, &missing, false).GetEnumerator());
    ASSERT_TRUE(PumpUntilDone({&image, &post, &missing}));

    EXPECT_EQ("(null)", image.error);
    EXPECT_EQ(16, image.width);
    EXPECT_EQ(9, image.height);
    EXPECT_EQ("(null)", post.error);
    // Searching back from position 0 can match only at the start, so this is a prefix test: "404:
    // x" gives 0, while "error 404: x" gives npos.
    EXPECT_EQ(0u, missing.error.rfind("404: ", 0)) << missing.error;

    bool sawPost = false;
    for (const httptest::Request& request : m_Server.Requests())
    {
        // Checked on every request, including the POST whose script headers asked for "9".
        EXPECT_EQ("1.0.3", request.Header("X-Korva-Version")) << request.target;
        // The count rules out a second copy sent beside the right one.
        EXPECT_EQ(1u, request.HeaderCount("X-Korva-Version"));
        if (request.target != "/post")
        {
            EXPECT_EQ("GET", request.method);
            continue;
        }
        sawPost = true;
        EXPECT_EQ("POST", request.method);
        EXPECT_EQ(body, request.body);
        EXPECT_EQ("1", request.Header("X-One"));
        EXPECT_EQ("3", request.Header("X-Three"));
        EXPECT_EQ(0u, request.HeaderCount("X-Two")) << "dropped, and the request still went out";
        EXPECT_EQ(0u, request.HeaderCount("X-Evil"));
    }
    // Without this the loop would pass even if the POST had never reached the server.
    EXPECT_TRUE(sawPost);
    // The coroutine disposed this request before setting done, so the wait above guarantees the
    // state this call needs.
    ExpectRaises([&]() { imageRequest->error(); }, "System.NullReferenceException", "WWW class has already been disposed.");
    fetcher->StopAllCoroutines();
    KE::Object::DestroyImmediate(go.Get());
}
