// The shell's web connections against a local HTTP server, over a headless host and the recording engine double:
// what the engine is told, in which order, on which thread, and what the server sees.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "Classes/Korva/KorvaShellInterface.h"
#include "Classes/Korva/WWWConnection.h"
#include "Platform/Foundation/NSBundle.h"
#include "ShellTestSupport.h"
#include "fakes/HttpTestServer.h"

namespace
{
typedef std::vector<std::string> Lines;

class WWWConnectionTest : public ShellTest
{
protected:
    void SetUp() override
    {
        // The connections talk to the local server directly, whatever proxy the machine names.
        for (const char* name : { "http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY" })
            unsetenv(name);
        ShellTest::SetUp();
        StartEngine();
        std::string error;
        ASSERT_TRUE(m_Server.Start(&error)) << error;
        m_MainThread = std::this_thread::get_id();
    }

    void TearDown() override
    {
        for (void* connection : m_Connections)
            KorvaDestroyWWWConnection(connection);
        m_Connections.clear();
        WWWDelegateClassName = "KorvaWWWConnectionDelegate";
        WWWRequestProviderClassName = "KorvaWWWRequestDefaultProvider";
        SaveReports();
        ShellTest::TearDown();
    }

    void* Get(const std::string& url, const NSDictionary* headers = nullptr)
    {
        void* connection = KorvaStartWWWConnectionGet(Udata(), headers, url.c_str());
        if (connection != nullptr)
            m_Connections.push_back(connection);
        return connection;
    }

    void* Post(const std::string& url, const NSDictionary* headers, const void* body, int length)
    {
        void* connection = KorvaStartWWWConnectionPost(Udata(), headers, url.c_str(), body, length);
        if (connection != nullptr)
            m_Connections.push_back(connection);
        return connection;
    }

    void* Udata() { return &m_Udata[m_Connections.size() % 4]; }

    Lines Reports() const
    {
        Lines lines;
        for (const enginedouble::WWWReport& report : enginedouble::WWWReports())
            lines.push_back(report.text);
        return lines;
    }

    // The reports with each run of data or upload reports shortened to its last one.
    Lines Summary() const
    {
        Lines lines;
        for (const std::string& line : Reports())
        {
            const std::string kind = line.substr(0, line.find('('));
            const bool progress = kind == "ReceivedData" || kind == "SentData";
            if (progress && !lines.empty() && lines.back().rfind(kind + "(", 0) == 0)
                lines.back() = line;
            else
                lines.push_back(line);
        }
        return lines;
    }

    static bool Ended(const Lines& lines)
    {
        return !lines.empty() &&
               (lines.back() == "FinishedLoadingData" || lines.back().rfind("FailedWithError(", 0) == 0);
    }

    // Turns the run loop until the condition holds or the time is up.
    bool PumpUntil(const std::function<bool()>& condition, double seconds = 10.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!condition())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            Turn();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    bool PumpUntilEnded() { return PumpUntil([&]() { return Ended(Reports()); }); }
    bool PumpUntilReport(const std::string& prefix)
    {
        return PumpUntil([&]() {
            for (const std::string& line : Reports())
                if (line.rfind(prefix, 0) == 0)
                    return true;
            return false;
        });
    }
    // Turns for a while to let anything late arrive.
    void PumpFor(int milliseconds) { PumpUntil([]() { return false; }, milliseconds / 1000.0); }

    size_t CountOf(const std::string& prefix) const
    {
        size_t count = 0;
        for (const std::string& line : Reports())
            count += line.rfind(prefix, 0) == 0 ? 1 : 0;
        return count;
    }

    void ExpectOnMainThreadBetweenFrames() const
    {
        for (const enginedouble::WWWReport& report : enginedouble::WWWReports())
        {
            EXPECT_EQ(report.thread, m_MainThread) << report.text;
            EXPECT_FALSE(report.insideFrame) << report.text;
            EXPECT_GT(report.framesBefore, 0u) << report.text;
        }
    }

    // Keeps the reports so far for the test's file and starts a new record (tables of cases).
    void NextCase(const std::string& name)
    {
        for (const std::string& line : Reports())
            m_Saved.push_back(line);
        m_Saved.push_back("-- " + name);
        enginedouble::Reset();
    }

    // The reports stay in the test's output folder, one file per test.
    void SaveReports() const
    {
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        std::replace(name.begin(), name.end(), '/', '_');
        std::filesystem::create_directories(KORVA_TEST_OUTPUT_DIR);
        std::ofstream file(std::string(KORVA_TEST_OUTPUT_DIR) + "/" + name + ".txt");
        for (const std::string& line : m_Saved)
            file << line << "\n";
        for (const std::string& line : Reports())
            file << line << "\n";
    }

    static std::shared_ptr<NSDictionary> Headers(const std::vector<std::pair<std::string, std::string>>& fields)
    {
        auto headers = std::make_shared<NSDictionary>();
        for (const auto& field : fields)
            headers->setObject(field.first, std::make_shared<NSString>(field.second));
        return headers;
    }

    httptest::Server m_Server;
    std::vector<void*> m_Connections;
    Lines m_Saved;
    std::thread::id m_MainThread;
    int m_Udata[4] = {};
};

TEST_F(WWWConnectionTest, GetReportsResponseGrowingDataAndFinishBetweenFrames)
{
    httptest::Response response;
    response.headers = { { "X-First", "one" }, { "Content-Type", "text/plain" }, { "X-Last", "three" } };
    response.body = { "hello ", "world" };
    response.pieceDelayMs = 60;
    m_Server.Route("/file", response);

    const std::string url = m_Server.Url("/file?x=1");
    void* connection = Get(url);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(KorvaGetWWWData(connection), nullptr);
    EXPECT_EQ(KorvaGetWWWDataLength(connection), 0u);
    std::vector<std::pair<const void*, unsigned>> atResponse;
    enginedouble::SetWWWReportHook([&](const enginedouble::WWWReport& report) {
        if (report.text.rfind("ReceivedResponse(", 0) == 0)
            atResponse.emplace_back(KorvaGetWWWData(connection), KorvaGetWWWDataLength(connection));
    });
    ASSERT_TRUE(PumpUntilEnded());

    const Lines lines = Reports();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "ReceivedResponse(200,11,Status: HTTP/1.1 200 OK\nX-First: one\n"
                             "Content-Type: text/plain\nX-Last: three\nContent-Length: 11\n)");
    unsigned previous = 0;
    for (size_t i = 1; i + 1 < lines.size(); ++i)
    {
        unsigned total = 0, expected = 0;
        ASSERT_EQ(std::sscanf(lines[i].c_str(), "ReceivedData(%u,%u)", &total, &expected), 2) << lines[i];
        EXPECT_GT(total, previous);
        EXPECT_EQ(expected, 11u);
        previous = total;
    }
    EXPECT_EQ(previous, 11u);
    EXPECT_EQ(lines.back(), "FinishedLoadingData");
    ASSERT_EQ(atResponse.size(), 1u);
    EXPECT_EQ(atResponse[0].first, nullptr);
    EXPECT_EQ(atResponse[0].second, 0u);

    ASSERT_EQ(KorvaGetWWWDataLength(connection), 11u);
    EXPECT_EQ(std::string(static_cast<const char*>(KorvaGetWWWData(connection)), 11), "hello world");
    EXPECT_EQ(std::string(KorvaGetWWWURL(connection)), url);
    for (const enginedouble::WWWReport& report : enginedouble::WWWReports())
        EXPECT_EQ(report.udata, &m_Udata[0]);
    ExpectOnMainThreadBetweenFrames();
    ASSERT_EQ(m_Server.RequestCount(), 1u);
    EXPECT_EQ(m_Server.Requests()[0].method, "GET");
    EXPECT_EQ(m_Server.Requests()[0].target, "/file?x=1");
}

struct StatusCase
{
    const char* name;
    std::function<void(httptest::Server&)> routes;
    Lines expected; // Summary(): each run of progress reports shortened to its last
};

void PrintTo(const StatusCase& c, std::ostream* os)
{
    *os << c.name;
}

class WWWStatusTest : public WWWConnectionTest, public ::testing::WithParamInterface<StatusCase>
{
};

TEST_P(WWWStatusTest, ReportsOnlyTheFinalResponse)
{
    GetParam().routes(m_Server);
    ASSERT_NE(Get(m_Server.Url("/r")), nullptr);
    ASSERT_TRUE(PumpUntil([&]() { return Summary().size() >= GetParam().expected.size(); }));
    PumpFor(300);
    EXPECT_EQ(Summary(), GetParam().expected);
    ExpectOnMainThreadBetweenFrames();
}

httptest::Response WithBody(int status, std::vector<std::string> body,
                            std::vector<std::pair<std::string, std::string>> headers = {})
{
    httptest::Response response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    return response;
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, WWWStatusTest,
    ::testing::Values(
        StatusCase{ "NotFoundIsAStatusErrorThenTheResponseThenNothing",
                    [](httptest::Server& s) { s.Route("/r", WithBody(404, { "missing" })); },
                    { "StatusError(404,Not Found)",
                      "ReceivedResponse(404,7,Status: HTTP/1.1 404 Not Found\nContent-Length: 7\n)" } },
        StatusCase{ "ServerErrorAlike",
                    [](httptest::Server& s) { s.Route("/r", WithBody(500, { "boom" }, { { "X-Why", "x" } })); },
                    { "StatusError(500,Internal Server Error)",
                      "ReceivedResponse(500,4,Status: HTTP/1.1 500 Internal Server Error\nX-Why: x\n"
                      "Content-Length: 4\n)" } },
        StatusCase{ "UnauthorizedWithoutASchemeIsAnOrdinaryStatus",
                    [](httptest::Server& s) { s.Route("/r", WithBody(401, { "no" })); },
                    { "StatusError(401,Unauthorized)",
                      "ReceivedResponse(401,2,Status: HTTP/1.1 401 Unauthorized\nContent-Length: 2\n)" } },
        StatusCase{ "NoContentGivesTheResponseThenTheFinish",
                    [](httptest::Server& s) {
                        httptest::Response response = WithBody(204, {});
                        response.contentLength = false;
                        s.Route("/r", response);
                    },
                    { "ReceivedResponse(204,0,Status: HTTP/1.1 204 No Content\n)", "FinishedLoadingData" } },
        StatusCase{ "ChunkedBodyHasNoEstimatedLength",
                    [](httptest::Server& s) {
                        httptest::Response response = WithBody(200, { "abc", "defg" });
                        response.chunked = true;
                        response.pieceDelayMs = 30;
                        s.Route("/r", response);
                    },
                    { "ReceivedResponse(200,0,Status: HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n)",
                      "ReceivedData(7,0)", "FinishedLoadingData" } },
        StatusCase{ "InterimContinueIsNotReported",
                    [](httptest::Server& s) {
                        httptest::Response response = WithBody(200, { "ok" });
                        response.interimContinue = true;
                        s.Route("/r", response);
                    },
                    { "ReceivedResponse(200,2,Status: HTTP/1.1 200 OK\nContent-Length: 2\n)", "ReceivedData(2,2)",
                      "FinishedLoadingData" } },
        StatusCase{ "FollowedRedirectReportsOnlyTheTarget",
                    [](httptest::Server& s) {
                        s.Route("/r", WithBody(302, { "elsewhere" }, { { "Location", "/target" } }));
                        s.Route("/target", WithBody(200, { "here" }, { { "X-Target", "1" } }));
                    },
                    { "ReceivedResponse(200,4,Status: HTTP/1.1 200 OK\nX-Target: 1\nContent-Length: 4\n)",
                      "ReceivedData(4,4)", "FinishedLoadingData" } },
        StatusCase{ "RepeatedFieldsBecomeOneLineInTheServersOrder",
                    [](httptest::Server& s) {
                        s.Route("/r", WithBody(200, { "x" }, { { "Set-Cookie", "a=1" }, { "X-Mid", "m" },
                                                               { "set-cookie", "b=2" } }));
                    },
                    { "ReceivedResponse(200,1,Status: HTTP/1.1 200 OK\nSet-Cookie: a=1, b=2\nX-Mid: m\n"
                      "Content-Length: 1\n)",
                      "ReceivedData(1,1)", "FinishedLoadingData" } }),
    [](const ::testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

TEST_F(WWWConnectionTest, CancelStopsAfterTheNextChunkButNeverCutsAResponseWithoutBody)
{
    httptest::Response held = WithBody(200, { "first", "second" });
    held.holdBody = true;
    held.pieceDelayMs = 500; // the two pieces arrive as two chunks
    m_Server.Route("/held", held);
    httptest::Response empty = WithBody(204, {});
    empty.contentLength = false;
    m_Server.Route("/empty", empty);

    void* connection = Get(m_Server.Url("/held"));
    ASSERT_TRUE(PumpUntilReport("ReceivedResponse("));
    KorvaShouldCancelWWW(connection);
    m_Server.Release();
    ASSERT_TRUE(PumpUntilReport("ReceivedData("));
    PumpFor(800);
    EXPECT_EQ(Summary(), (Lines{ "ReceivedResponse(200,11,Status: HTTP/1.1 200 OK\nContent-Length: 11\n)",
                                 "ReceivedData(5,11)" }));
    EXPECT_EQ(KorvaGetWWWDataLength(connection), 5u);
    EXPECT_EQ(NSURLConnection::activeConnectionCount(), 0u);

    NextCase("a response without a body, cancelled before it");
    void* quiet = Get(m_Server.Url("/empty"));
    KorvaShouldCancelWWW(quiet);
    ASSERT_TRUE(PumpUntilEnded());
    EXPECT_EQ(Summary(), (Lines{ "ReceivedResponse(204,0,Status: HTTP/1.1 204 No Content\n)", "FinishedLoadingData" }));
}

TEST_F(WWWConnectionTest, DestroyingARunningConnectionEndsItWithoutReports)
{
    httptest::Response held = WithBody(200, { "never" });
    held.holdBody = true;
    m_Server.Route("/held", held);
    void* connection = KorvaStartWWWConnectionGet(Udata(), nullptr, m_Server.Url("/held").c_str());
    ASSERT_TRUE(PumpUntilReport("ReceivedResponse("));
    KorvaDestroyWWWConnection(connection);
    EXPECT_EQ(NSURLConnection::activeConnectionCount(), 0u);
    m_Server.Release();
    PumpFor(300);
    EXPECT_EQ(Reports().size(), 1u);
}

TEST_F(WWWConnectionTest, PostSendsACopyOfTheBodyWithItsOwnLength)
{
    m_Server.Route("/post", [](const httptest::Request& request) {
        return WithBody(201, { std::to_string(request.body.size()) });
    });
    const int length = 300000;
    std::vector<char>* body = new std::vector<char>(length);
    for (int i = 0; i < length; ++i)
        (*body)[i] = static_cast<char>(i * 7);
    const std::string sent(body->begin(), body->end());
    std::shared_ptr<NSDictionary> headers = Headers({ { "Content-Length", "999" }, { "X-Custom", "v" } });
    void* connection = Post(m_Server.Url("/post"), headers.get(), body->data(), length);
    // The engine may let its copy go at once.
    std::fill(body->begin(), body->end(), '\xEE');
    delete body;
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(PumpUntilEnded());

    ASSERT_EQ(m_Server.RequestCount(), 1u);
    const httptest::Request request = m_Server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_TRUE(request.body == sent);
    EXPECT_EQ(request.HeaderCount("Content-Length"), 1u);
    EXPECT_EQ(request.Header("Content-Length"), std::to_string(length));
    EXPECT_EQ(request.Header("X-Custom"), "v");
    EXPECT_EQ(request.HeaderCount("Expect"), 0u);

    const Lines lines = Summary();
    ASSERT_EQ(lines.size(), 4u) << ::testing::PrintToString(Reports());
    EXPECT_EQ(lines[0], "SentData(300000,300000)");
    EXPECT_EQ(lines[1], "ReceivedResponse(201,6,Status: HTTP/1.1 201 Created\nContent-Length: 6\n)");
    EXPECT_EQ(lines[3], "FinishedLoadingData");
    int previous = 0;
    for (const std::string& line : Reports())
    {
        int written = 0, expected = 0;
        if (std::sscanf(line.c_str(), "SentData(%d,%d)", &written, &expected) == 2)
        {
            EXPECT_GT(written, previous);
            EXPECT_EQ(expected, length);
            previous = written;
        }
    }
    ExpectOnMainThreadBetweenFrames();
}

enum class AuthServer
{
    AcceptsTheCredentials, // 401 with a Basic challenge until "u:p" comes
    AlwaysChallenges,
    RedirectsToAnotherHost // the first server sends the request on to 127.0.0.2, which challenges
};

struct CredentialCase
{
    const char* name;
    const char* userInfo;
    AuthServer server;
    std::vector<bool> authorizationSent; // per request reaching the server that challenges
    bool succeeds;
};

void PrintTo(const CredentialCase& c, std::ostream* os)
{
    *os << c.name;
}

class WWWCredentialTest : public WWWConnectionTest, public ::testing::WithParamInterface<CredentialCase>
{
};

httptest::Response Challenge()
{
    return WithBody(401, { "who?" }, { { "WWW-Authenticate", "Basic realm=\"r\"" } });
}

TEST_P(WWWCredentialTest, OffersTheURLsCredentialsOnceAndOnlyToItsOwnServer)
{
    const CredentialCase& c = GetParam();
    httptest::Server other("127.0.0.2");
    httptest::Server* challenger = &m_Server;
    if (c.server == AuthServer::RedirectsToAnotherHost)
    {
        std::string error;
        ASSERT_TRUE(other.Start(&error)) << error;
        challenger = &other;
        m_Server.Route("/a", WithBody(302, {}, { { "Location", other.Url("/b") } }));
    }
    const bool accepts = c.server == AuthServer::AcceptsTheCredentials;
    challenger->Route(c.server == AuthServer::RedirectsToAnotherHost ? "/b" : "/a",
                      [accepts](const httptest::Request& request) {
                          if (accepts && request.Header("Authorization") == "Basic dTpw")
                              return WithBody(200, { "secret" });
                          return Challenge();
                      });

    const std::string port = std::to_string(m_Server.Port());
    void* connection = Get("http://" + std::string(c.userInfo) + "@127.0.0.1:" + port + "/a?q=1#f");
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(std::string(KorvaGetWWWURL(connection)), "http://127.0.0.1:" + port + "/a?q=1#f");
    ASSERT_TRUE(PumpUntilEnded());
    PumpFor(200);

    const std::vector<httptest::Request> requests = challenger->Requests();
    ASSERT_EQ(requests.size(), c.authorizationSent.size());
    for (size_t i = 0; i < requests.size(); ++i)
    {
        EXPECT_EQ(!requests[i].Header("Authorization").empty(), c.authorizationSent[i]) << i;
        if (challenger == &m_Server)
        {
            EXPECT_EQ(requests[i].target, "/a?q=1");
        }
    }
    for (const httptest::Request& request : m_Server.Requests())
    {
        EXPECT_TRUE(challenger == &m_Server || request.Header("Authorization").empty());
    }
    if (c.succeeds)
        EXPECT_EQ(Summary(), (Lines{ "ReceivedResponse(200,6,Status: HTTP/1.1 200 OK\nContent-Length: 6\n)",
                                     "ReceivedData(6,6)", "FinishedLoadingData" }));
    else
    {
        ASSERT_EQ(Reports().size(), 1u) << ::testing::PrintToString(Reports());
        EXPECT_EQ(CountOf("FailedWithError("), 1u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Credentials, WWWCredentialTest,
    ::testing::Values(
        CredentialCase{ "AnsweredAfterTheFirstChallenge", "u:p", AuthServer::AcceptsTheCredentials, { false, true },
                        true },
        CredentialCase{ "SecondChallengeIsCancelled", "u:p", AuthServer::AlwaysChallenges, { false, true }, false },
        CredentialCase{ "EmptyPasswordIsNeverSent", "u:", AuthServer::AcceptsTheCredentials, { false }, false },
        CredentialCase{ "NoneSentToTheHostARedirectLedTo", "u:p", AuthServer::RedirectsToAnotherHost, { false },
                        false }),
    [](const ::testing::TestParamInfo<CredentialCase>& info) { return std::string(info.param.name); });

uint16_t ClosedPort()
{
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    close(listener);
    return ntohs(address.sin_port);
}

TEST_F(WWWConnectionTest, FailuresAreReportedOnceWithADescription)
{
    struct Case
    {
        const char* name;
        std::string url;
    };
    const Case cases[] = {
        { "closed port", "http://127.0.0.1:" + std::to_string(ClosedPort()) + "/" },
        { "https to a plain server", "https://127.0.0.1:" + std::to_string(m_Server.Port()) + "/" },
        { "no scheme", "127.0.0.1/" },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        NextCase(c.name);
        Get(c.url);
        ASSERT_TRUE(PumpUntilEnded());
        PumpFor(100);
        const Lines lines = Reports();
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_EQ(lines[0].rfind("FailedWithError(", 0), 0u);
        EXPECT_GT(lines[0].size(), std::strlen("FailedWithError()"));
    }
}

TEST_F(WWWConnectionTest, AnAnnouncedHugeLengthReservesNoHugeBuffer)
{
    httptest::Response huge;
    huge.raw = "HTTP/1.1 200 OK\r\nContent-Length: 3000000000\r\n\r\n0123456789";
    m_Server.Route("/huge", huge);
    void* connection = Get(m_Server.Url("/huge"));
    ASSERT_TRUE(PumpUntilEnded());
    const Lines lines = Summary();
    ASSERT_EQ(lines.size(), 3u) << ::testing::PrintToString(lines);
    EXPECT_EQ(lines[0], "ReceivedResponse(200,3000000000,Status: HTTP/1.1 200 OK\nContent-Length: 3000000000\n)");
    EXPECT_EQ(lines[1], "ReceivedData(10,3000000000)");
    EXPECT_EQ(lines[2].rfind("FailedWithError(", 0), 0u);
    NSMutableData* data = static_cast<KorvaWWWConnectionDelegate*>(connection)->data();
    ASSERT_NE(data, nullptr);
    EXPECT_LE(data->capacity(), size_t(KorvaWWWConnectionDelegate::kMaxInitialCapacity));
    EXPECT_EQ(data->length(), 10u);
}

TEST_F(WWWConnectionTest, ClassNameSettingsAreChecked)
{
    m_Server.Route("/s", WithBody(200, { "same" }));
    struct Case
    {
        const char* delegate;
        const char* provider;
        const char* assertion; // null: the request runs
    };
    const Case cases[] = {
        { "KorvaWWWRequestDefaultProvider", "KorvaWWWRequestDefaultProvider",
          "You MUST subclass KorvaWWWConnectionDelegate" },
        { "NoSuchClass", "KorvaWWWRequestDefaultProvider", "You MUST subclass KorvaWWWConnectionDelegate" },
        { "KorvaWWWConnectionDelegate", "KorvaWWWConnectionDelegate",
          "You MUST implement KorvaWWWRequestProvider protocol" },
        { "KorvaWWWConnectionDelegate", "KorvaWWWRequestDefaultProvider", nullptr },
        { "KorvaWWWConnectionSelfSignedCertDelegate", "KorvaWWWRequestDefaultProvider", nullptr },
    };
    Lines baseReports;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.delegate) + " / " + c.provider);
        NextCase(std::string(c.delegate) + " / " + c.provider);
        WWWDelegateClassName = c.delegate;
        WWWRequestProviderClassName = c.provider;
        ErrorLog errors;
        void* connection = Get(m_Server.Url("/s"));
        if (c.assertion != nullptr)
        {
            EXPECT_EQ(connection, nullptr);
            EXPECT_TRUE(errors.Contains(c.assertion));
            continue;
        }
        ASSERT_NE(connection, nullptr);
        ASSERT_TRUE(PumpUntilEnded());
        if (baseReports.empty())
            baseReports = Summary();
        else
            EXPECT_EQ(Summary(), baseReports);
    }
    EXPECT_EQ(baseReports, (Lines{ "ReceivedResponse(200,4,Status: HTTP/1.1 200 OK\nContent-Length: 4\n)",
                                   "ReceivedData(4,4)", "FinishedLoadingData" }));
    EXPECT_EQ(m_Server.RequestCount(), 2u);
}

TEST_F(WWWConnectionTest, TheBundleMayNameTheClassesUnlessCodeDid)
{
    const std::string bundle = std::string(KORVA_TEST_OUTPUT_DIR) + "/bundle";
    std::filesystem::create_directories(bundle);
    std::ofstream(bundle + "/Info.json") << "{ \"WWWRequestProviderClassName\": \"NoSuchProvider\" }";
    NSBundle::setMainBundlePath(bundle);
    m_Server.Route("/s", WithBody(200, { "x" }));
    {
        ErrorLog errors;
        EXPECT_EQ(Get(m_Server.Url("/s")), nullptr);
        EXPECT_TRUE(errors.Contains("You MUST implement KorvaWWWRequestProvider protocol"));
    }
    {
        static const char kOwnProvider[] = "OwnProvider";
        KorvaWWWRegisterClass(kOwnProvider, []() { return std::make_shared<KorvaWWWRequestDefaultProvider>(); });
        WWWRequestProviderClassName = kOwnProvider;
        EXPECT_NE(Get(m_Server.Url("/s")), nullptr);
        ASSERT_TRUE(PumpUntilEnded());
        EXPECT_EQ(Reports().back(), "FinishedLoadingData");
        KorvaWWWRegisterClass(kOwnProvider, nullptr);
    }
    NSBundle::setMainBundlePath("");
}

TEST(WWWConnectionURLTest, CredentialsAreTakenOutOfTheURL)
{
    struct Case
    {
        const char* url;
        const char* stored;
        const char* user;
        const char* password;
    };
    const Case cases[] = {
        { "http://u:p@127.0.0.1:8080/a/b?q=1&r=2#frag", "http://127.0.0.1:8080/a/b?q=1&r=2#frag", "u", "p" },
        { "https://us%40er:p%3Aw@example.test/p", "https://example.test/p", "us@er", "p:w" },
        { "http://u@h/", "http://h/", "u", "" },
        { "http://u:p@[::1]:9/x?", "http://[::1]:9/x?", "u", "p" },
        { "http://plain.test/path#top", "http://plain.test/path#top", nullptr, nullptr },
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        auto delegate = std::make_shared<KorvaWWWConnectionDelegate>();
        delegate->initWithURL(std::make_shared<NSURL>(c.url), nullptr);
        EXPECT_EQ(delegate->url()->absoluteString(), c.stored);
        if (c.user == nullptr)
        {
            EXPECT_EQ(delegate->user(), nullptr);
            EXPECT_EQ(delegate->password(), nullptr);
            continue;
        }
        ASSERT_NE(delegate->user(), nullptr);
        EXPECT_EQ(delegate->user()->string(), c.user);
        EXPECT_EQ(delegate->password()->string(), c.password);
    }
}
}
