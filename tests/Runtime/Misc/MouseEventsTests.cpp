#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "LogCapture.h"
#include "PlayerTestSupport.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/ScriptRuntime/brannoc.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "fakes/RecordingGfxDevice.h"
#include "Runtime/IMGUI/GUIManager.h"
#include "Runtime/Misc/BuildSettings.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"

namespace
{
std::vector<std::pair<int, int> > gMouseCalls;
bool gRaiseInMouseEvents = false;

BrannocObject* DoSendMouseEvents(BrannocObject*, void** args)
{
    gMouseCalls.push_back({*static_cast<int32_t*>(args[0]), *static_cast<int32_t*>(args[1])});
    if (gRaiseInMouseEvents)
        brannoc::RaiseNew("System", "InvalidOperationException", "mouse handler failed");
    return nullptr;
}

void RegisterEngineAssembly(BrannocImage* image)
{
    BrannocType* int32 = brannoc_class_get_type(brannoc::Core().Int32);
    BrannocClass* sendMouseEvents = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "SendMouseEvents"});
    brannoc::AddMethod(sendMouseEvents, {.name = "DoSendMouseEvents", .thunk = &DoSendMouseEvents,
                                         .parameters = {int32, int32}, .flags = brannoc::kMethodStatic});
}

class MouseEventsTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        brannoc::RegisterAssembly("KorvaEngine.dll", &RegisterEngineAssembly);
        brannoc_init("Brannoc Root Domain");
        StartPlayerOrFail();
        // The script manager made from code knows no assemblies: give it the engine's.
        BrannocManager* manager =
            static_cast<BrannocManager*>(GetManagerFromContext(ManagerContext::kBrannocManager));
        ASSERT_NE(nullptr, manager);
        manager->GetAssemblyNames().push_back("KorvaEngine.dll");
        manager->AwakeFromLoad(kDefaultAwakeFromLoad);
        gMouseCalls.clear();
    }

    // The script runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys:
    // this process ends with the runtime still up.
    void TearDown() override
    {
        PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }
};

// The GUI's mouse use comes from its dispatch: with no GUI script it is 0 (a script that uses the mouse gives 1,
// see the GUI manager's tests).
TEST_F(MouseEventsTest, ScriptMouseEventsGetTheGUIsMouseUseAndOne)
{
    GetBuildSettingsPtr()->usesOnMouseEvents = true;
    PlayerLoop(false, true, nullptr);
    PlayerLoop(false, true, nullptr);
    const std::vector<std::pair<int, int> > expected = {{0, 1}, {0, 1}};
    EXPECT_EQ(expected, gMouseCalls);
    EXPECT_FALSE(GetGUIManager().GetMouseUsed());

    GetBuildSettingsPtr()->usesOnMouseEvents = false;
    PlayerLoop(false, true, nullptr);
    EXPECT_EQ(2u, gMouseCalls.size()) << "content without mouse events";
}

TEST_F(MouseEventsTest, AnExceptionInTheScriptIsLoggedAndTheFrameGoesOn)
{
    GetBuildSettingsPtr()->usesOnMouseEvents = true;
    gRaiseInMouseEvents = true;
    const int presentsBefore = recordinggfx::Current().GetPresentCount();
    LogCapture log;
    PlayerLoop(false, true, nullptr);
    gRaiseInMouseEvents = false;
    EXPECT_EQ(1u, gMouseCalls.size());
    // Without the engine's stack-trace helpers the text is the backend's to make: one line is logged;
    // the exception mode reaches the console as a plain entry.
    int errors = 0;
    for (const LogCapture::Line& line : log.Lines())
        errors += line.kind == LogType_Log ? 1 : 0;
    EXPECT_EQ(1, errors);
    EXPECT_EQ(presentsBefore + 1, recordinggfx::Current().GetPresentCount());
    EXPECT_FALSE(s_InsidePlayerLoop);
}
}
