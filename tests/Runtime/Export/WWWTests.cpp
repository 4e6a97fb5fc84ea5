// Web requests over recording shell connections (the shell device double): creation, the shell's reports, feeding
// the web stream, completion callbacks, the estimate, reference counting and opening links.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "LogCapture.h"
#include "PlatformDependent/CommonWebPlugin/KorvaWebStream.h"
#include "PlatformDependent/CommonWebPlugin/WebStreamFixture.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "Platform/Foundation/MachTime.h"
#include "Classes/Korva/KorvaInterface.h"
#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/File/FileUtilities.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Scripting/TextAsset.h"
#include "WWWTestSupport.h"
#include "fakes/ShellDeviceDouble.h"
#include "fakes/TestWWW.h"

namespace
{
using webstreamfixture::Bytes;

// Searches from the newest call back, so other shell calls recorded after a connection started do
// not hide it. Gives an empty string when no connection call was recorded.
std::string LastWWWCall()
{
    for (auto it = shelldouble::Calls().rbegin(); it != shelldouble::Calls().rend(); ++it)
        if (it->find("WWWConnection") != std::string::npos)
            return *it;
    return "";
}

// Owns the one creation reference of each request made through Get and drops it in TearDown. A
// test must not release such a request itself, or the count would fall one too far.
class WWWTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeWWWTests(); }
    void SetUp() override
    {
        shelldouble::Reset();
        shelldouble::Config().wwwData.clear();
    }
    void TearDown() override
    {
        for (WWW* request : m_Requests)
            request->Release();
        m_Requests.clear();
        shelldouble::Config().wwwData.clear();
    }

    // The pointer handed back is borrowed from m_Requests. The downcast is unchecked and relies on
    // WWW::Create making the iPhone request in this build.
    iPhoneWWW* Get(const char* url, bool cached = false, uint32_t crc = 0)
    {
        WWW* request = WWW::Create(url, nullptr, 0, WWW::Headers(), true, cached, Hash128(), crc);
        m_Requests.push_back(request);
        return static_cast<iPhoneWWW*>(request);
    }

    // The shell's data report with the double's data as it stands.
    static void Arrive(iPhoneWWW* request, const std::string& data, unsigned expected = 0)
    {
        // The double holds one block of data, which this replaces. A test therefore passes the
        // whole transfer so far each time, as a growing prefix, and the size reported is the
        // total. An expected length of 0 leaves a length reported earlier in place.
        shelldouble::Config().wwwData = data;
        KorvaReportWWWReceivedData(request, (unsigned)data.size(), expected);
    }

    std::vector<WWW*> m_Requests;
};

std::string Text(const Bytes& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

// Each case creates one request and compares the recorded shell call and the complete set of
// headers, so an unexpected extra header fails as well as a missing one.
TEST_F(WWWTest, CreateSetsTheVersionHeaderAndPicksTheMethod)
{
    const char body[] = "abc";
    struct Case
    {
        const char* url;
        const void* data;
        int length;
        WWW::Headers headers;
        const char* call;
        std::map<std::string, std::string> sent;
        // Part of an error the log must hold; null means that nothing at all may be logged.
        const char* error;
    };
    const Case cases[] = {
        {"http://127.0.0.1/a", nullptr, 0, {{"X-Korva-Version", "0.9"}, {"Accept", "text/plain"}},
         "KorvaStartWWWConnectionGet(http://127.0.0.1/a)", {{"Accept", "text/plain"}, {"X-Korva-Version", "1.0.3"}},
         nullptr},
        {"https://127.0.0.1/a", body, 3, {}, "KorvaStartWWWConnectionPost(https://127.0.0.1/a,3)",
         {{"X-Korva-Version", "1.0.3"}}, nullptr},
        {"HTTP://127.0.0.1/a", body, 0, {}, "KorvaStartWWWConnectionGet(HTTP://127.0.0.1/a)", {}, nullptr},
        {"ftp://127.0.0.1/a", body, -1, {}, "KorvaStartWWWConnectionGet(ftp://127.0.0.1/a)", {}, nullptr},
        {"htt", nullptr, 5, {}, "KorvaStartWWWConnectionGet(htt)", {}, nullptr},
        {"http", nullptr, 0, {}, "KorvaStartWWWConnectionGet(http)", {{"X-Korva-Version", "1.0.3"}}, nullptr},
        {"http://127.0.0.1/a", nullptr, 0, {{"X-Note", "a\r\nX-Evil: 1"}, {"Accept", "*/*"}},
         "KorvaStartWWWConnectionGet(http://127.0.0.1/a)", {{"Accept", "*/*"}, {"X-Korva-Version", "1.0.3"}},
         "The web request header 'X-Note' holds a line break or a zero byte; it is not sent."},
        {"http://127.0.0.1/a", nullptr, 0, {{"X-Split\n", "1"}}, "KorvaStartWWWConnectionGet(http://127.0.0.1/a)",
         {{"X-Korva-Version", "1.0.3"}}, "The web request header 'X-Split?' holds"},
        {"http://127.0.0.1/a", nullptr, 0, {{"X-Zero", KorvaStr("a\0b", 3)}},
         "KorvaStartWWWConnectionGet(http://127.0.0.1/a)", {{"X-Korva-Version", "1.0.3"}},
         "The web request header 'X-Zero' holds"},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        WWW* request = WWW::Create(c.url, c.data, c.length, c.headers, true, false, Hash128(), 0);
        m_Requests.push_back(request);
        EXPECT_EQ(c.call, LastWWWCall()) << c.url;
        EXPECT_EQ(c.sent, shelldouble::Config().wwwHeaders) << c.url;
        EXPECT_EQ(1, request->GetRefCount());
        EXPECT_EQ(1, request->GetSecurityPolicy());
        EXPECT_EQ(1, request->GetType());
        EXPECT_EQ(kNormalPriority, request->GetThreadPriority());
        if (c.error != nullptr)
        {
            EXPECT_TRUE(log.HasError(c.error)) << c.url;
            EXPECT_FALSE(log.HasError("X-Evil")) << "the value is not logged";
        }
        else
            EXPECT_TRUE(log.Lines().empty()) << c.url;
    }
}

TEST_F(WWWTest, ReportsOfTheShell)
{
    // A refused status: done, the code and text, nothing fed even when the data would start a stream.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/missing");
        // A complete, valid stream is in place on purpose: if no stream appears, that is due to
        // the refused status and not to unusable data.
        shelldouble::Config().wwwData = Text(webstreamfixture::WriteRawStream({{"CAB-a", "a"}}, {}));
        KorvaReportWWWStatusError(request, 404, "Not Found");
        // The response report that follows the status error must not replace the stored error or
        // reopen the request.
        KorvaReportWWWReceivedResponse(request, 404, 0, "Status: HTTP/1.1 404 Not Found\n");
        EXPECT_TRUE(request->IsDownloadingDone());
        EXPECT_STREQ("404: Not Found", request->GetError());
        EXPECT_EQ(nullptr, request->GetKorvaWebStream());
        EXPECT_EQ(1.0f, request->GetProgress());
    }
    // Status codes of any size format whole.
    for (int status : {INT_MAX, INT_MIN, 1234567})
    {
        // INT_MIN prints as eleven characters, sign included, the longest text an int can give, so
        // a buffer sized for ordinary three-digit codes would cut it.
        iPhoneWWW* request = Get("http://127.0.0.1/odd");
        KorvaReportWWWStatusError(request, status, "Odd");
        EXPECT_EQ(std::to_string(status) + ": Odd", request->GetError());
    }
    // Progress, upload progress, headers and the estimate over one transfer.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/file");
        EXPECT_EQ(0.0f, request->GetUploadProgress());
        // 50 of 200 bytes is 0.25.
        KorvaReportWWWSentData(request, 50, 200);
        EXPECT_EQ(0.25f, request->GetUploadProgress());
        // A total of 0 cannot be divided by, so the earlier 0.25 has to stand.
        KorvaReportWWWSentData(request, 1, 0);
        EXPECT_EQ(0.25f, request->GetUploadProgress()) << "nothing to send changes nothing";
        // A response means the upload is over, so its progress jumps from 0.25 to 1 whatever was
        // last reported.
        KorvaReportWWWReceivedResponse(request, 200, 0, "Status: HTTP/1.1 200 OK\nA: 1\n");
        EXPECT_EQ(1.0f, request->GetUploadProgress());
        EXPECT_STREQ("Status: HTTP/1.1 200 OK\nA: 1\n", request->GetResponseHeaders().c_str());
        // Null headers keep the stored ones, which lets the later reports here change the expected
        // length alone.
        KorvaReportWWWReceivedResponse(request, 200, 0, nullptr);
        EXPECT_STREQ("Status: HTTP/1.1 200 OK\nA: 1\n", request->GetResponseHeaders().c_str());
        Arrive(request, std::string(250, 'x'));
        EXPECT_EQ(0.0f, request->GetProgress()) << "no expected length";
        // The 250 bytes already received are measured against the new length at once: 250 / 1000
        // is 0.25.
        KorvaReportWWWReceivedResponse(request, 200, 1000, nullptr);
        EXPECT_EQ(0.25f, request->GetProgress());
        KorvaReportWWWReceivedResponse(request, 200, 3, nullptr);
        // The received size is replaced and not added to: it drops from 250 to 1, and the expected
        // length of 3 from the response still holds.
        Arrive(request, "x");
        // Dividing the same two floats gives the same bits, so an exact comparison works even for
        // a third.
        EXPECT_EQ(float(1) / float(3), request->GetProgress());
        EXPECT_EQ(3u, request->GetEstimatedDownloadSize());
        EXPECT_FALSE(request->IsDownloadingDone());
        KorvaReportWWWFinishedLoadingData(request);
        EXPECT_TRUE(request->IsDownloadingDone());
        EXPECT_TRUE(request->HasDownloadedOrMayBlock());
        EXPECT_EQ(1.0f, request->GetProgress());
        EXPECT_EQ(0.0, request->GetETA());
        EXPECT_EQ(nullptr, request->GetError());
        const size_t cancels = shelldouble::CountOf("KorvaShouldCancelWWW()");
        request->Cancel();
        EXPECT_EQ(cancels, shelldouble::CountOf("KorvaShouldCancelWWW()")) << "nothing to cancel once done";
    }
    // Cancelling a running request asks the shell; a failure stores its text and then feeds with done.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/slow");
        request->Cancel();
        // Exactly one for the whole test so far, since cancelling the finished request above added
        // none.
        EXPECT_EQ(1u, shelldouble::CountOf("KorvaShouldCancelWWW()"));
        const Bytes stream = webstreamfixture::WriteRawStream({{"CAB-a", std::string(3000, 'a')}}, {});
        // Ten bytes short: the header is whole, so the stream gets created, but its contents can
        // never be complete.
        Arrive(request, Text(stream).substr(0, stream.size() - 10));
        ASSERT_NE(nullptr, request->GetKorvaWebStream());
        // The failure also tells the stream that no more data will come. The stream then ends with
        // an error of its own about the length, while the request keeps the shell's text, so the
        // two errors stay apart.
        KorvaReportWWWFailedWithError(request, "The connection was lost.");
        EXPECT_TRUE(request->IsDownloadingDone());
        EXPECT_STREQ("The connection was lost.", request->GetError());
        // The stream's state is settled only once its decoding thread has ended, so the checks
        // below have to wait for it.
        request->GetKorvaWebStream()->WaitForThreadDecompression();
        EXPECT_TRUE(request->GetKorvaWebStream()->IsFinished());
        EXPECT_STREQ("Bad file length.", request->GetKorvaWebStream()->GetError().c_str());
    }
}

// Ticks the virtual clock returns. One tick counts as a nanosecond in this test: adding
// 10000000000 moves the time on by 10 s. It is a global because the clock source is a plain
// function without user data.
uint64_t gWWWTestTicks = 0;
uint64_t WWWTestClock()
{
    return gWWWTestTicks;
}

TEST_F(WWWTest, EtaOnAVirtualClock)
{
    SetMachClockSource(&WWWTestClock);
    gWWWTestTicks = 1000000000000ull;
    const double start = GetTimeSinceStartup();
    gWWWTestTicks += 10000000000ull;
    // 500 bytes in 10 s is 50 bytes a second, so the other 500 need 10 s more.
    EXPECT_DOUBLE_EQ(10.0, CalculateEta(500, 1000, start));
    // With nothing received the speed is 0, and 1000 / 0 gives infinity; with nothing expected
    // either, 0 / 0 gives NaN. Code that shows the estimate has to cope with both.
    EXPECT_TRUE(std::isinf(CalculateEta(0, 1000, start)));
    EXPECT_TRUE(std::isnan(CalculateEta(0, 0, start)));
    EXPECT_DOUBLE_EQ(0.0, CalculateEta(1200, 1000, start)) << "nothing remains";
    const double late = GetTimeSinceStartup();
    gWWWTestTicks += 10000000ull; // 0.01 s counts as 0.1 s
    // 100 bytes over the minimum of 0.1 s is 1000 a second, so the remaining 100 take 0.1 s.
    // Without the minimum the answer would be 0.01.
    EXPECT_DOUBLE_EQ(0.1, CalculateEta(100, 200, late));
    // The clock source is shared by the whole process, so the test's clock must not outlive the
    // test. The checks above are EXPECTs, which carry on after a failure, so this line is still
    // reached.
    SetMachClockSource(nullptr);
}

TEST_F(WWWTest, FeedingDecidesOnceAndFeedsFromTheStart)
{
    // Plain data: no stream ever, and the base's estimate is 0 without an expected length.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/plain");
        Arrive(request, "hello, not a stream");
        KorvaReportWWWFinishedLoadingData(request);
        EXPECT_EQ(nullptr, request->GetKorvaWebStream());
        EXPECT_EQ(0u, request->GetEstimatedDownloadSize());
        EXPECT_FALSE(request->IsCached());
    }
    // A header split over two reports: the stream comes with the second and is fed from offset 0.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/bundle", false, 0);
        // No stream exists yet, so the request has to remember the priority and pass it on at
        // creation.
        request->SetThreadPriority(kLowPriority);
        const std::string stream = Text(webstreamfixture::WriteRawStream({{"CAB-f", std::string(5000, 'f')}}, {}));
        // Ten bytes do not hold the whole header, so the request can neither create a stream nor
        // rule one out yet.
        Arrive(request, stream.substr(0, 10));
        EXPECT_EQ(nullptr, request->GetKorvaWebStream());
        // The first ten bytes are part of this report again. A stream fed only with what is new
        // would miss them, and the size and error checks below would fail.
        Arrive(request, stream.substr(0, 3000));
        KorvaWebStream* created = request->GetKorvaWebStream();
        ASSERT_NE(nullptr, created);
        EXPECT_EQ(kLowPriority, created->GetThreadPriority()) << "the priority set before reaches the stream";
        EXPECT_FALSE(request->IsCached()) << "an uncached request's stream has no URL";
        Arrive(request, stream);
        KorvaReportWWWFinishedLoadingData(request);
        created->WaitForThreadDecompression();
        EXPECT_FALSE(created->HasError()) << created->GetError().c_str();
        EXPECT_TRUE(created->IsFinished());
        EXPECT_EQ(stream.size(), created->GetCompleteFileSize());
        EXPECT_EQ(stream.size(), request->GetEstimatedDownloadSize());
        // Later reports go on feeding the first stream and do not create another.
        EXPECT_EQ(created, request->GetKorvaWebStream());
    }
    // A cached request counts as cached before its stream exists.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/cached", true);
        EXPECT_TRUE(request->IsCached());
    }
    // A stream error reads as its text with the URL, also when the first query came before it.
    {
        iPhoneWWW* request = Get("http://127.0.0.1/broken");
        const webstreamfixture::Bytes good = webstreamfixture::WriteLzmaStream({{"CAB-b", std::string(900, 'b')}}, {});
        KorvaWebStreamHeader header;
        // Parsed only for headerSize, the offset where the compressed data begins.
        ASSERT_EQ(0, ParseStreamHeader(header, good.data(), good.data() + good.size()));
        std::string broken = Text(good);
        // The first byte of LZMA data packs three settings into a value of at most 9 * 5 * 5 - 1 =
        // 224. 0xe1 is 225, the first invalid value, so decoding fails at once while the header
        // stays intact.
        broken[header.headerSize] = char(0xe1);
        // Asked before there is an error, so that a null answer which was wrongly kept would show
        // up further down.
        EXPECT_EQ(nullptr, request->GetCachedErrorString());
        Arrive(request, broken);
        EXPECT_EQ(nullptr, request->GetCachedErrorString()) << "not decoded yet: the thread waits for the end";
        KorvaReportWWWFinishedLoadingData(request);
        ASSERT_NE(nullptr, request->GetKorvaWebStream());
        // Returns once the decoder is through; before that the error text might not be there yet.
        request->BlockUntilDone();
        ASSERT_NE(nullptr, request->GetCachedErrorString());
        EXPECT_EQ(std::string(request->GetKorvaWebStream()->GetError().c_str()) + " URL: http://127.0.0.1/broken",
                  request->GetCachedErrorString());
        EXPECT_NE(std::string::npos, std::string(request->GetCachedErrorString()).find("props: e1"));
        EXPECT_EQ(nullptr, request->GetError()) << "the platform request reports transfer errors only";
    }
}

// Counters handed to the callbacks as user data. They live on the test's stack, so each has to
// outlast the pending call that points to it.
struct WWWCallRecord
{
    int calls = 0;
    int cleanups = 0;
};
void CountWWWCall(Object*, void* userData)
{
    ++static_cast<WWWCallRecord*>(userData)->calls;
}
void CountWWWCleanup(void* userData)
{
    ++static_cast<WWWCallRecord*>(userData)->cleanups;
}

TEST_F(WWWTest, CallWhenDoneCallsOnceWhenComplete)
{
    // The calls wait on an object, as a coroutine's do on its behaviour.
    Object* owner = Object::Produce(ClassID(TextAsset), 0, kMemBaseObject, kCreateObjectDefault);

    // Already complete: the first run calls back, then cleans up once and lets the request go.
    TestWWW* done = new TestWWW();
    done->SetDownloadingDone(true);
    WWWCallRecord first;
    done->CallWhenDone(&CountWWWCall, owner, &first, &CountWWWCleanup);
    // The pending call holds a reference of its own beside the test's, so the request cannot be
    // destroyed before the call has been made.
    EXPECT_EQ(2, done->GetRefCount());
    RunWWWDelayedCalls();
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(1, first.cleanups);
    EXPECT_EQ(1, done->GetRefCount());
    // A second run must find nothing left to call.
    RunWWWDelayedCalls();
    EXPECT_EQ(1, first.calls);
    done->Release();

    // Incomplete: polled on every run until done; no clean-up function is fine.
    TestWWW* pending = new TestWWW();
    WWWCallRecord second;
    pending->CallWhenDone(&CountWWWCall, owner, &second, nullptr);
    for (int i = 0; i < 5; ++i)
        RunWWWDelayedCalls();
    EXPECT_EQ(0, second.calls);
    pending->SetDownloadingDone(true);
    // The first run makes the call; the second shows that it is not repeated.
    RunWWWDelayedCalls();
    RunWWWDelayedCalls();
    EXPECT_EQ(1, second.calls);
    EXPECT_EQ(0, second.cleanups);
    EXPECT_EQ(1, pending->GetRefCount());
    pending->Release();

    // A request with a stream completes when the stream has finished, not when the download ended.
    iPhoneWWW* bundle = Get("http://127.0.0.1/bundle");
    WWWCallRecord third;
    bundle->CallWhenDone(&CountWWWCall, owner, &third, &CountWWWCleanup);
    const std::string stream = Text(webstreamfixture::WriteRawStream({{"CAB-w", std::string(200000, 'w')}}, {}));
    Arrive(bundle, stream);
    // Every byte has arrived, but the end of the download has not been reported, so the request
    // does not count as complete.
    RunWWWDelayedCalls();
    EXPECT_EQ(0, third.calls);
    KorvaReportWWWFinishedLoadingData(bundle);
    EXPECT_TRUE(bundle->IsDownloadingDone());
    // Waiting for the decoding thread counts the stream's levels once.
    bundle->BlockUntilDone();
    RunWWWDelayedCalls();
    EXPECT_EQ(1, third.calls);
    EXPECT_EQ(1, third.cleanups);
    // Destroyed last, because all three requests register their calls on this object.
    DestroySingleObject(owner);
}

TEST_F(WWWTest, ReferencesFromTwoThreadsAndTheLastRelease)
{
    // Created without Get so that the fixture does not hold it: the test itself makes the last
    // release, and TearDown would otherwise release a destroyed request.
    iPhoneWWW* request = static_cast<iPhoneWWW*>(
        WWW::Create("http://127.0.0.1/life", nullptr, 0, WWW::Headers(), true, false, Hash128(), 0));
    // Each Retain is paired with a Release and the creation reference stays throughout, so the
    // count cannot reach 0 here. An update lost between the two threads would leave it at
    // something other than 1.
    auto churn = [request]() {
        for (int i = 0; i < 20000; ++i)
        {
            request->Retain();
            request->Release();
        }
    };
    std::thread other(churn);
    churn();
    other.join();
    EXPECT_EQ(1, request->GetRefCount());

    Arrive(request, Text(webstreamfixture::WriteRawStream({{"CAB-l", "life"}}, {})));
    KorvaReportWWWFinishedLoadingData(request);
    ASSERT_NE(nullptr, request->GetKorvaWebStream());
    request->BlockUntilDone();
    EXPECT_TRUE(IsFileCreated("mem:/CAB-l/CAB-l")) << "the stream's file lives with the stream";
    // Compared as a difference, so connections destroyed earlier do not matter.
    const size_t destroyed = shelldouble::CountOf("KorvaDestroyWWWConnection()");
    request->Release();
    EXPECT_EQ(destroyed + 1, shelldouble::CountOf("KorvaDestroyWWWConnection()"));
    EXPECT_FALSE(IsFileCreated("mem:/CAB-l/CAB-l")) << "the last release released the stream";
}

TEST_F(WWWTest, OpenURLHandsOnlyWebAddressesToTheOpener)
{
    std::vector<std::string> opened;
    SetURLOpenerForTests([&opened](const KorvaStr& url) { opened.push_back(url.c_str()); });
    RecordRequestedURLs(true);
    struct Case
    {
        const char* url;
        bool opens;
    };
    // An address needs a web scheme and must be free of control characters: "\x01" and "\n" refuse
    // even an http address. A leading dash, an empty text and other schemes are refused too.
    const Case cases[] = {
        {"http://127.0.0.1/x", true},
        {"https://127.0.0.1/y?a=1&b=2", true},
        {"-x", false},
        {"http://127.0.0.1/\x01", false},
        {"http://127.0.0.1/a b\n", false},
        {"javascript:alert(1)", false},
        {"", false},
        {"store-review://app/id1", false},
    };
    for (const Case& c : cases)
    {
        opened.clear();
        LogCapture log;
        OpenURL(c.url);
        // Exactly one unchanged entry or none, so an address opened twice or altered fails as
        // well.
        EXPECT_EQ(c.opens ? std::vector<std::string>{c.url} : std::vector<std::string>(), opened) << c.url;
        // Requests are recorded whether or not they are opened, so the newest entry is this case's
        // even after a refusal.
        EXPECT_EQ(std::string(c.url), GetRequestedURLs().back().c_str());
    }
    // The opener refers to the local vector and has to be removed before that goes out of scope.
    SetURLOpenerForTests(nullptr);
    RecordRequestedURLs(false);
}
}
