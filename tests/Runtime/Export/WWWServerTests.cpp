// Web requests over the shell's real connections against a local HTTP server: plain files, posts, refused statuses,
// failed connections and a bundle served in pieces, opened once its web stream has finished.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Platform/Foundation/NSRunLoop.h"
#include "Runtime/Misc/AssetBundle.h"
#include "Runtime/Misc/AssetBundleUtility.h"
#include "Runtime/Scripting/TextAsset.h"
#include "Runtime/Serialize/PersistentManager.h"
#include "Tools/DataWriter/SerializedFileWriter.h"
#include "WWWTestSupport.h"
#include "fakes/HttpTestServer.h"

namespace
{
// Each test gets its own server and starts its requests through Start, which records them.
// TearDown releases them before the members are destroyed, so the server is still there while the
// requests go away.
class WWWServerTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeWWWTests(); }
    void SetUp() override
    {
        // The requests talk to the local server directly, whatever proxy the machine names.
        for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
            unsetenv(name);
        std::string error;
        ASSERT_TRUE(m_Server.Start(&error)) << error;
    }
    void TearDown() override
    {
        for (WWW* request : m_Requests)
            request->Release();
        m_Requests.clear();
    }

    WWW* Start(const std::string& url, const std::string& body = std::string(),
               const WWW::Headers& headers = WWW::Headers())
    {
        // An empty body is passed as null with size 0 and goes out as a GET; any other body makes
        // it a POST, as the echo route confirms.
        WWW* request = WWW::Create(url.c_str(), body.empty() ? nullptr : body.data(), (int)body.size(), headers, true,
                                   false, Hash128(), 0);
        m_Requests.push_back(request);
        return request;
    }

    // Turns the main run loop (where the connections report) and runs the frame's stream update and delayed calls
    // until the condition holds or 10 s passed.
    static bool PumpUntil(const std::function<bool()>& condition)
    {
        // Uses the steady clock, so a change of the system time cannot shorten or stretch the
        // wait. The condition is tested before the deadline, and one that already holds returns
        // without turning the loop.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            // The order follows the data: the run loop delivers what has arrived, the streams take
            // it in, and the delayed calls then see the new state in the same pass. The short
            // sleep keeps the wait from using a full core.
            NSRunLoop::mainRunLoop()->runOneTurn();
            KorvaWebStream::UpdateAllKorvaWebStreams();
            RunWWWDelayedCalls();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    httptest::Server m_Server;
    std::vector<WWW*> m_Requests;
};

TEST_F(WWWServerTest, GetPostRefusedAndFailed)
{
    std::string file(300 * 1024, '\0');
    // The first term alone repeats every 256 bytes. The shifted one changes the pattern every 512,
    // so a block that is lost, doubled or out of place shows up in the comparison.
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = char(i * 7 + (i >> 9));
    httptest::Response served;
    // Served as pieces of 100,000 and 207,200 bytes, so the request has to join them in order.
    served.body = {file.substr(0, 100000), file.substr(100000)};
    m_Server.Route("/file", served);
    m_Server.Route("/echo", [](const httptest::Request& request) {
        return httptest::Response::Text(200, request.method + " " + request.Header("Content-Length") + " " +
                                                 request.body);
    });

    // The first header's value contains a line break. The checks on the server's side expect the
    // whole header to be dropped, so neither X-Note nor X-Evil arrives, while Accept beside it is
    // still sent.
    WWW* get = Start(m_Server.Url("/file"), std::string(), {{"X-Note", "a\r\nX-Evil: 1"}, {"Accept", "*/*"}});
    WWW* post = Start(m_Server.Url("/echo"), "name=value&x=1");
    WWW* missing = Start(m_Server.Url("/missing"));
    // A port nothing listens on: bound, then closed.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays 0, which lets the system pick a free one; getsockname then reads which one it
    // was. Once the socket is closed, a connection to that port is refused.
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
    socklen_t length = sizeof(address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    WWW* refused = Start("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x");

    ASSERT_TRUE(PumpUntil([&]() {
        return get->IsDownloadingDone() && post->IsDownloadingDone() && missing->IsDownloadingDone() &&
               refused->IsDownloadingDone();
    }));

    EXPECT_EQ(nullptr, get->GetError());
    EXPECT_EQ(1.0f, get->GetProgress());
    ASSERT_EQ(file.size(), get->GetSize());
    EXPECT_EQ(file, std::string(reinterpret_cast<const char*>(get->GetData()), get->GetSize()));
    // Finding the text at position 0 means the headers begin with the status line.
    EXPECT_EQ(0u, std::string(get->GetResponseHeaders().c_str()).find("Status: HTTP/1.1 200 "));
    EXPECT_EQ(nullptr, get->GetKorvaWebStream());

    EXPECT_EQ(nullptr, post->GetError());
    // The body name=value&x=1 is 14 bytes long, so the echo shows the method, the length header
    // and the body together.
    EXPECT_EQ("POST 14 name=value&x=1",
              std::string(reinterpret_cast<const char*>(post->GetData()), post->GetSize()));

    ASSERT_NE(nullptr, missing->GetError());
    // The prefix is 5 characters long, so the size check below requires some text after it.
    EXPECT_EQ(0u, std::string(missing->GetError()).find("404: "));
    EXPECT_GT(std::string(missing->GetError()).size(), 5u) << "with the status text";
    EXPECT_EQ(nullptr, missing->GetKorvaWebStream());

    ASSERT_NE(nullptr, refused->GetError());
    EXPECT_FALSE(std::string(refused->GetError()).empty());

    // Without this flag the checks inside the branch would pass unnoticed if the server had never
    // recorded the /file request.
    bool sawFile = false;
    for (const httptest::Request& request : m_Server.Requests())
    {
        EXPECT_EQ("1.0.3", request.Header("X-Korva-Version")) << request.target;
        EXPECT_EQ(0u, request.HeaderCount("X-Evil")) << request.target;
        if (request.target == "/file")
        {
            sawFile = true;
            EXPECT_EQ(0u, request.HeaderCount("X-Note"));
            EXPECT_EQ("*/*", request.Header("Accept"));
        }
    }
    EXPECT_TRUE(sawFile);
}

// The bytes of a serialized file with a bundle (local 1) of one text asset "hero" (local 2), written as the file at
// the path the opened bundle will give it.
std::string WriteHeroBundleFile()
{
    PersistentManager& manager = GetPersistentManager();
    const char* path = "archive:/CAB-served/CAB-served";
    AssetBundle* bundle =
        static_cast<AssetBundle*>(Object::Produce(ClassID(AssetBundle), 0, kMemBaseObject, kCreateObjectDefault));
    TextAsset* hero =
        static_cast<TextAsset*>(Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault));
    hero->SetName("hero");
    hero->SetScriptDontDirty("served hero");
    AssetBundle::AssetInfo info;
    // The container entry refers to a range of the preload table: one item from index 0, which is
    // the hero.
    info.preloadIndex = 0;
    info.preloadSize = 1;
    info.asset = PPtr<Object>(hero);
    bundle->m_PreloadTable = {PPtr<Object>(hero)};
    bundle->m_Container.insert({"assets/hero.txt", info});
    SerializedFileContents contents;
    contents.objects = {WrittenObject{1, bundle}, WrittenObject{2, hero}};
    // The ids 1 and 2 repeat those in contents.objects and have to agree with them, so that the
    // bundle's references to the hero lead to the object written under id 2.
    manager.MakeObjectPersistent(bundle->GetInstanceID(), path, 1);
    manager.MakeObjectPersistent(hero->GetInstanceID(), path, 2);
    manager.SetActiveNameSpaceForWriting(manager.InsertPathName(path));
    std::vector<uint8_t> bytes;
    // An EXPECT and not an ASSERT, because gtest's ASSERT macros return without a value and this
    // function returns a string.
    EXPECT_TRUE(WriteSerializedFile(contents, SerializedFileWriteOptions(), bytes));
    manager.ClearActiveNameSpaceForWriting();
    for (Object* object : {(Object*)bundle, (Object*)hero})
    {
        // Both objects are detached from the path before they are destroyed, so the bundle opened
        // later under the same path loads its own objects and not these.
        manager.MakeObjectUnpersistent(object->GetInstanceID(), kDontDestroyFromFile);
        DestroySingleObject(object);
    }
    return std::string(bytes.begin(), bytes.end());
}

int gWWWServedCalls = 0;
bool gWWWServedStreamFinished = false;
// Records the stream's state at the moment of the call, since a check after the wait could not
// tell whether the stream had finished by then. A request without a stream counts as not finished.
void NoteServedBundleDone(Object*, void* userData)
{
    ++gWWWServedCalls;
    KorvaWebStream* stream = static_cast<WWW*>(userData)->GetKorvaWebStream();
    gWWWServedStreamFinished = stream != nullptr && stream->IsFinished();
}

TEST_F(WWWServerTest, ABundleServedInPiecesOpensOnceItsStreamFinished)
{
    const webstreamfixture::Bytes stream = webstreamfixture::WriteLzmaStream(
        {{"CAB-served", WriteHeroBundleFile()}, {"CAB-served.resS", std::string(200000, 's')}}, {});
    const std::string bytes(stream.begin(), stream.end());
    httptest::Response served;
    // Cuts the stream into pieces of 7000 bytes, the last one shorter. With the delay between them
    // the bundle arrives over many turns of the loop.
    for (size_t at = 0; at < bytes.size(); at += 7000)
        served.body.push_back(bytes.substr(at, 7000));
    served.pieceDelayMs = 2;
    m_Server.Route("/bundle.unity3d", served);

    WWW* request = Start(m_Server.Url("/bundle.unity3d"));
    Object* owner = Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault);
    request->CallWhenDone(&NoteServedBundleDone, owner, request, nullptr);
    ASSERT_TRUE(PumpUntil([&]() { return gWWWServedCalls > 0; }));
    // More rounds of delayed calls after the first completion show that the callback is not run a
    // second time.
    for (int i = 0; i < 5; ++i)
        RunWWWDelayedCalls();
    EXPECT_EQ(1, gWWWServedCalls);
    EXPECT_TRUE(gWWWServedStreamFinished);
    EXPECT_TRUE(request->IsDownloadingDone());
    EXPECT_EQ(nullptr, request->GetError());
    EXPECT_EQ(bytes.size(), request->GetEstimatedDownloadSize());

    KorvaWebStream* webStream = request->GetKorvaWebStream();
    ASSERT_NE(nullptr, webStream);
    // Opened right away, as a completion callback would.
    AssetBundle* bundle = OpenAssetBundleFromWebStream(*webStream);
    ASSERT_NE(nullptr, bundle);
    const AssetBundle::Range range = bundle->GetPathRange("hero");
    // The range is half open, so equal ends mean that the name was not found and range.first must
    // not be read.
    ASSERT_NE(range.first, range.second);
    TextAsset* hero = ObjectCast<TextAsset>(range.first->second.asset.Resolve());
    ASSERT_NE(nullptr, hero);
    EXPECT_STREQ("served hero", hero->GetScript().c_str());
    // The bundle goes before the request that holds its web stream, which TearDown releases only
    // after the test body has ended.
    DestroySingleObject(hero);
    DestroySingleObject(bundle);
    DestroySingleObject(owner);
}
}
