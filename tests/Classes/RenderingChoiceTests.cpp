/*
 * Checks which rendering interface the app controller picks at start-up and what it leaves behind:
 * the number it reports, the EAGL data context, the Metal device and the Metal bundle. Candidates
 * are tried in the order 4, 3, 2, and 0 means that none was allowed. The parameterised test sets
 * the system version, the engine's limit and the presence of a Metal device before it calls
 * selectRenderingAPI, then compares the result and the support queries recorded by the engine
 * double. The last two tests cover a repeated selection and the bundle after a probe.
 */
#include "Platform/Foundation/NSBundle.h"
#include "Platform/QuartzCore/EAGLContext.h"
#include "ShellTestSupport.h"

using enginedouble::Calls;
typedef std::vector<std::string> CallList;

namespace
{
// Keeps the recorded engine calls that start with the support query's name, in call order; rfind
// with position 0 matches at the start of the string alone. A candidate ruled out by the system
// version leaves no entry, so system 6.1 shows just the query for 2.
std::vector<std::string> SupportQueries()
{
    std::vector<std::string> queries;
    for (const std::string& call : Calls())
        if (call.rfind("KorvaIsRenderingAPISupported", 0) == 0)
            queries.push_back(call);
    return queries;
}
}

struct ChoiceCase
{
    const char* systemVersion;
    int targetIOSGraphics;
    bool metalDevice;
    int expected;
    CallList supportQueries; // which candidates got past their system condition, in order
};

void PrintTo(const ChoiceCase& c, std::ostream* os)
{
    *os << "system " << c.systemVersion << ", targetIOSGraphics " << c.targetIOSGraphics
        << (c.metalDevice ? ", Metal device" : "");
}

class RenderingChoiceTest : public ShellTest, public ::testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(RenderingChoiceTest, FirstCandidateThatTheSystemTheEngineAndTheProbeAllow)
{
    const ChoiceCase& param = GetParam();
    KorvaAppController* controller = StartHost(param.systemVersion);
    enginedouble::Config().targetIOSGraphics = param.targetIOSGraphics;
    MTLSetSystemDeviceAvailable(param.metalDevice);

    controller->selectRenderingAPI();
    EXPECT_EQ(KorvaSelectedRenderingAPI(), param.expected);
    EXPECT_EQ(SupportQueries(), param.supportQueries);

    EAGLContext* dataContext = static_cast<EAGLContext*>(KorvaGetDataContextEAGL());
    if (param.expected == 2 || param.expected == 3)
    {
        // The data context is of the chosen interface: the probe that won made it last.
        ASSERT_NE(dataContext, nullptr);
        EXPECT_EQ(static_cast<int>(dataContext->API()), param.expected);
    }
    else
        EXPECT_EQ(dataContext, nullptr) << "no OpenGL ES probe ran";
    // A device being present is not enough: in the row 8.2, 3, true the engine refuses 4, the
    // choice falls to 3 and the Metal device must stay null.
    EXPECT_EQ(KorvaGetMetalDevice() != nullptr, param.expected == 4);
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, RenderingChoiceTest,
    ::testing::Values(
        // This machine by default: no Metal device, OpenGL ES 3.0.
        ChoiceCase{ "8.2", -1, false, 3,
                    { "KorvaIsRenderingAPISupported(4)", "KorvaIsRenderingAPISupported(3)" } },
        // System 7, engine limited to 2: no Metal candidate, 3 refused before any probe.
        ChoiceCase{ "7.1", 2, false, 2,
                    { "KorvaIsRenderingAPISupported(3)", "KorvaIsRenderingAPISupported(2)" } },
        ChoiceCase{ "8.0", -1, true, 4, { "KorvaIsRenderingAPISupported(4)" } },
        ChoiceCase{ "8.2", 3, true, 3, { "KorvaIsRenderingAPISupported(4)", "KorvaIsRenderingAPISupported(3)" } },
        ChoiceCase{ "6.1", -1, true, 2, { "KorvaIsRenderingAPISupported(2)" } },
        // Nothing allowed.
        ChoiceCase{ "8.2", 1, false, 0,
                    { "KorvaIsRenderingAPISupported(4)", "KorvaIsRenderingAPISupported(3)",
                      "KorvaIsRenderingAPISupported(2)" } }),
    [](const ::testing::TestParamInfo<ChoiceCase>& info) {
        // GoogleTest wants letters, digits and underscores in a parameter name, and no two names
        // alike in the suite. System 8.2 with target -1 and no device becomes System8_2Target_1.
        std::string name = std::string("System") + info.param.systemVersion + "Target" +
                           std::to_string(info.param.targetIOSGraphics) + (info.param.metalDevice ? "Metal" : "");
        for (char& c : name)
            if (c == '.' || c == '-')
                c = '_';
        return name;
    });

TEST_F(ShellTest, RenderingChoiceIsMadeOnce)
{
    KorvaAppController* controller = StartHost();
    {
        ErrorLog errors;
        EXPECT_EQ(controller->renderingAPI(), 0);
        EXPECT_EQ(ErrorLog::Messages(),
                  CallList({ "[KorvaAppController renderingAPI] called before [KorvaAppController selectRenderingApi]" }));
    }
    controller->selectRenderingAPI();
    void* dataContext = KorvaGetDataContextEAGL();
    ErrorLog errors;
    // A device that appears after the first choice would make 4 the answer if the selection ran
    // again; the result must still be 3.
    MTLSetSystemDeviceAvailable(true);
    controller->selectRenderingAPI();
    EXPECT_EQ(ErrorLog::Messages(), CallList({ "[KorvaAppController selectRenderingApi] called twice" }));
    EXPECT_EQ(controller->renderingAPI(), 3);
    EXPECT_EQ(KorvaGetDataContextEAGL(), dataContext) << "the engine's data context stays";
}

TEST_F(ShellTest, FailedMetalProbeLeavesItsBundleUnloaded)
{
    KorvaAppController* controller = StartHost();
    controller->selectRenderingAPI();
    EXPECT_EQ(KorvaGetMetalBundle(), nullptr) << "no framework on this machine";

    // The choice is made once per shell state, so a second selection needs this reset before the
    // host starts again with a device present.
    ResetShellState();
    controller = StartHost();
    MTLSetSystemDeviceAvailable(true);
    controller->selectRenderingAPI();
    NSBundle* bundle = static_cast<NSBundle*>(KorvaGetMetalBundle());
    ASSERT_NE(bundle, nullptr);
    EXPECT_TRUE(bundle->isLoaded());
    EXPECT_EQ(bundle->bundlePath(), "/System/Library/Frameworks/Metal.framework");
}
