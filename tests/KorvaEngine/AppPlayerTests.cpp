// Time, random numbers, preferences, logging and level loading through the script API in a whole player; and the
// device facts the application reports. Runs that need a fresh process (device language, the second run over the
// saved preferences) are child processes of one test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "KorvaEngine/Application.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/KorvaEngineAssembly.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Time.h"
#include "LogCapture.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/Brannoc/BrannocScript.h"
#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/Misc/AsyncOperation.h"
#include "Runtime/Misc/BuiltinResourceManager.h"
#include "Runtime/Misc/LevelLoading.h"
#include "Runtime/Misc/Player.h"
#include "Runtime/Misc/PlayerLoop.h"
#include "Runtime/Misc/PreloadManager.h"
#include "Runtime/Misc/UserAuthorizationManager.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/PlayerPrefs.h"
#include "Runtime/Misc/ChildProcessSupport.h"
#include "Runtime/Misc/PlayerTestSupport.h"
#include "Tools/DataBuilder/DataBuilder.h"
#include "Tools/DataBuilder/GameData.h"
#include "Tools/DataBuilder/ScriptDataSupport.h"

namespace KE = KorvaEngine;

namespace
{
// The name joins two halves of the probe: SetUp registers the assembly under it, and
// BuildTwoScenes writes it into the script row with the class name "AppProbe". Both names have to
// match what RegisterProbeAssembly defines, or the object in level 0 has no class to run.
const char kProbeAssembly[] = "Assembly-AppProbe.dll";
// The parent test passes the store's path in this environment variable. The child that writes the
// preferences and the one that reads them both take it from there, so they share one file.
const char kStoreVariable[] = "KORVA_APP_TEST_STORE";

// What the probe script saw, in order.
std::vector<std::string> gSeen;
// The first frame's actions run once.
bool gActed = false;

// A null string becomes visible text, so a missing value fails as a readable mismatch in the
// expected lines instead of reaching ToUTF8.
std::string Text(BrannocString* string)
{
    return string != nullptr ? brannoc::ToUTF8(string) : std::string("(null)");
}

// Whether the script's reading equals the time manager's value narrowed to float.
const char* Same(float script, double engine)
{
    // The cast is needed: 0.02 as a float and 0.02 as a double are not equal, so comparing the
    // script's float with the raw double would report a difference even for a correct reading.
    return script == float(engine) ? "same" : "different";
}

BrannocString* S(const char* text)
{
    return brannoc::NewString(text);
}

// Both arguments, the instance and the parameter array, go unused. Each fixed step adds one line,
// and the number of steps per frame is not fixed, so the test separates these lines by their
// prefix.
BrannocObject* ProbeFixedUpdate(BrannocObject*, void**)
{
    const TimeManager& time = GetTimeManager();
    gSeen.push_back(std::string("FixedUpdate time ") + Same(KE::Time::time(), time.GetCurTime()) + " delta " +
                    Same(KE::Time::deltaTime(), time.GetFixedDeltaTime()));
    return nullptr;
}

// Arguments arrive in two forms: a string's slot is the object pointer itself, while the enum's
// slot points at its 32-bit value and is dereferenced. The second string, args[1], is ignored.
BrannocObject* ProbeOnLog(BrannocObject*, void** args)
{
    gSeen.push_back("log " + std::to_string(*static_cast<int32_t*>(args[2])) + " " +
                    Text(static_cast<BrannocString*>(args[0])));
    return nullptr;
}

// Filled by RegisterProbeAssembly and read by ProbeUpdate, which wraps it in a delegate; it has to
// be set before the first Update.
BrannocMethod* gOnLog = nullptr;

BrannocObject* ProbeUpdate(BrannocObject*, void**)
{
    const TimeManager& time = GetTimeManager();
    // The level is read before LoadLevel is called further down, so the first frame reports level
    // 0.
    gSeen.push_back("Update level " + std::to_string(KE::Application::loadedLevel()) + " time " +
                    Same(KE::Time::time(), time.GetCurTime()) + " delta " +
                    Same(KE::Time::deltaTime(), time.GetDeltaTime()) + " frame " +
                    (KE::Time::frameCount() == time.GetFrameCount() ? "same" : "different"));
    // Without this guard another Update would write the preferences, add the log handler and ask
    // for the level again. The flag is never reset, so the actions happen once per process.
    if (gActed)
        return nullptr;
    gActed = true;
    const float value = KE::Random::value();
    const int32_t roll = KE::Random::Range(1, 7);
    // The integer range excludes its upper end: Range(1, 7) may give 1 to 6. The float check
    // accepts both 0 and 1. Only the verdict is recorded, since the numbers themselves vary.
    gSeen.push_back(std::string("random ") + (value >= 0.0f && value <= 1.0f && roll >= 1 && roll < 7 ? "in range"
                                                                                                      : "out of range"));
    KE::PlayerPrefs::SetInt(S("score"), 42);
    // 0.25 is exact in binary, so the reading process can compare it with plain equality.
    KE::PlayerPrefs::SetFloat(S("ratio"), 0.25f);
    KE::PlayerPrefs::SetString(S("name"), S("Korva"));
    KE::PlayerPrefs::Save();
    // The handler goes in before the two log calls; added later, it would miss them and the
    // expected "log" lines would be absent.
    KE::Application::add_logMessageReceived(brannoc::NewDelegate(KE::Application::s_LogCallbackClass, gOnLog));
    KE::Debug::Log(S("probe"));
    KE::Debug::LogWarning(S("careful"));
    KE::Application::LoadLevel(1);
    return nullptr;
}

// Uses s_Class of several engine classes as parent and for look-ups, so those must be defined by
// the time this runs; SetUp registers the engine assembly first.
void RegisterProbeAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocClass* probe = brannoc::DefineClass(
        image, {.nameSpace = "Game", .name = "AppProbe", .parent = KE::DizeVevozidez::s_Class});
    brannoc::AddMethod(probe, {.name = "Update", .thunk = &ProbeUpdate});
    brannoc::AddMethod(probe, {.name = "FixedUpdate", .thunk = &ProbeFixedUpdate});
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* logType = brannoc_class_get_type(
        brannoc_class_from_name(brannoc_class_get_image(KE::Application::s_Class), "KorvaEngine", "LogType"));
    // The parameter list follows the callback's shape: two strings and a LogType. The method is
    // static because the delegate is made from a class and a method alone, with no target object.
    gOnLog = brannoc::AddMethod(probe, {.name = "OnLog",
                                        .thunk = &ProbeOnLog,
                                        .parameters = {stringType, stringType, logType},
                                        .flags = brannoc::kMethodStatic});
}

// Runs this program again with one test (disabled ones included) and extra environment; its exit status.
int RunChild(const std::string& test, const std::vector<std::string>& environment)
{
    // The filter has to be the exact suite and test name, DISABLED_ prefix included. Google Test
    // skips such tests in a normal run, hence the second flag. Zero means that no test in the
    // child failed.
    return childprocess::RunSelf({"--gtest_filter=" + test, "--gtest_also_run_disabled_tests"}, environment);
}

class AppPlayerTest : public PlayerFixture
{
protected:
    void SetUp() override
    {
        PlayerFixture::SetUp();
        // Set before the backend starts and before any script can touch the preferences. Tests run
        // without the variable leave the store path as it is.
        if (const char* store = std::getenv(kStoreVariable))
            NSUserDefaults::setStandardStorePath(store);
        RegisterKorvaEngineAssembly();
        brannoc::RegisterAssembly(kProbeAssembly, &RegisterProbeAssembly);
        InitializeScriptingBackend();
    }

    // The runtime keeps tables in static storage that outlive the allocators RuntimeCleanup destroys: the process
    // ends with it still up.
    void TearDown() override
    {
        // A test that stops at an early failed assertion can get here without a runtime, and then
        // there is no player to clean up.
        if (IsRuntimeInitialized())
            PlayerCleanup(true);
        m_CleanedUp = true;
        PlayerFixture::TearDown();
    }

    // Level 0 holds a game object with the probe script; level 1 a tracing behaviour.
    void BuildTwoScenes()
    {
        // The main data file is level 0. Each test writes level 1 itself, into the file named
        // "level0": the file's number is one less than the level's.
        PrepareBuiltRuntimeWithFiles([](DataBuilder&, BuiltFile& mainData) {
            BrannocScript* script = builttest::BuildListedScript(mainData, "AppProbe", kProbeAssembly);
            builttest::BuildScriptedObject(mainData, "Probe", script);
        });
    }
};

// Runs as a child process because gActed works once per process and the preferences must go to the
// parent's temporary store.
TEST_F(AppPlayerTest, DISABLED_ScriptsRunTwoScenes)
{
    BuildTwoScenes();
    {
        DataBuilder builder;
        BuiltFile& second = builder.AddFile("level0");
        Korva::GameObject& holder = BuildGameObject(second, "Second", nullptr);
        holder.AddComponentInternal(second.Produce<TracingBehaviour>());
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    SetTestFrameSeconds(0.02);
    ASSERT_TRUE(StartPlayer());
    // Cleared after the start, so only what the four frames below produce is compared.
    gSeen.clear();
    testprobe::TraceLog().clear();
    testprobe::TraceEnabled() = true;
    {
        LogCapture log;
        for (int frame = 0; frame < 4; ++frame)
            PlayerLoop(false, true, nullptr);
    }
    testprobe::TraceEnabled() = false;

    ASSERT_TRUE(gActed) << "the probe's Update ran";
    // The probe's frame: its readings, then the log lines its handler heard; then only level 1 runs.
    std::vector<std::string> probe;
    // rfind with position 0 can match only at the start of the line, so it serves as a starts-with
    // test.
    for (const std::string& line : gSeen)
        if (line.rfind("FixedUpdate", 0) != 0)
            probe.push_back(line);
    // Four frames but a single Update line: the probe must be gone once level 1 is loaded. The
    // numbers are the log kinds handed to the callback, 3 for Log and 2 for LogWarning.
    EXPECT_EQ((std::vector<std::string>{"Update level 0 time same delta same frame same", "random in range",
                                        "log 3 probe", "log 2 careful"}),
              probe);
    int fixedSteps = 0;
    for (const std::string& line : gSeen)
        if (line.rfind("FixedUpdate", 0) == 0)
        {
            ++fixedSteps;
            EXPECT_EQ("FixedUpdate time same delta same", line);
        }
    EXPECT_GE(fixedSteps, 1);
    EXPECT_EQ(1, KE::Application::loadedLevel());
    EXPECT_EQ(std::string(PlayerGetLoadedLevelName().c_str()), Text(KE::Application::loadedLevelName()));
    const std::vector<std::string>& trace = testprobe::TraceLog();
    EXPECT_NE(trace.end(), std::find(trace.begin(), trace.end(), ":Update")) << "level 1's behaviour runs";
    // Read through the engine's own class, not the script API, to show that both sides use the
    // same values.
    EXPECT_EQ(42, ::PlayerPrefs::GetInt("score"));
    // Drops the probe's delegate before TearDown shuts the player down.
    KE::Application::s_LogCallbackHandler = nullptr;
}

// The collector scans the stack conservatively: clear what dead frames left there first.
__attribute__((noinline)) void ScrubStack()
{
    // Volatile keeps the stores from being optimised away, and noinline gives the 64 KB array a
    // frame of its own over the stack that earlier calls have left.
    volatile char area[64 * 1024];
    for (size_t i = 0; i < sizeof(area); ++i)
        area[i] = 0;
}

// A collection finds the unreachable objects and the next call runs their finalizers. Several
// rounds cover objects that become collectable only after an earlier finalizer has run.
void DrainCollector()
{
    ScrubStack();
    for (int i = 0; i < 3; ++i)
    {
        brannoc_gc_collect(brannoc_gc_max_generation());
        brannoc_gc_invoke_finalizers();
    }
}

// Loads level 1 through the script API and drops the script's operation; the engine operation, with one
// reference of the test's own added.
__attribute__((noinline)) AsyncOperation* LoadAndDrop()
{
    // Kept out of line so that the script object's pointer lives only in this frame, which is
    // dead, and can be scrubbed, once the function returns.
    KE::AsyncOperation* operation = KE::Application::LoadLevelAsync(nullptr, 1, false, false);
    if (operation == nullptr)
        return nullptr;
    AsyncOperation* native = reinterpret_cast<AsyncOperation*>(operation->m_Ptr);
    // Taken while the script object still holds its reference. Without it the finalizer could free
    // the operation, and the test would then read its count from freed memory.
    native->Retain();
    return native;
}

TEST_F(AppPlayerTest, LevelLoadingAndFrameRateThroughTheScriptAPI)
{
    BuildTwoScenes();
    {
        DataBuilder builder;
        BuildGameObject(builder.AddFile("level0"), "Second", nullptr);
        ASSERT_TRUE(builder.WriteFiles(m_DataFolder));
    }
    ASSERT_TRUE(StartPlayer());
    EXPECT_EQ(0, KE::Application::loadedLevel());

    {
        LogCapture log;
        // A name that is not in the build together with index -1 gives no operation at all, only
        // the logged error.
        EXPECT_EQ(nullptr, KE::Application::LoadLevelAsync(S("Nowhere"), -1, false, true));
        EXPECT_TRUE(log.HasError("Level 'Nowhere' (-1) couldn't be loaded because it has not been added to the build "
                                 "settings."));
    }

    // The operation's reference is the script object's: its finalizer releases it once.
    AsyncOperation* native = LoadAndDrop();
    ASSERT_NE(nullptr, native);
    GetPreloadManager().WaitForAllAsyncOperationsToComplete();
    EXPECT_TRUE(native->IsDone());
    EXPECT_EQ(1, KE::Application::loadedLevel());
    // Measured after loading has finished, so the finalizer's release is the only change expected.
    // If the script object and the test hold the last two references, the count goes from 2 to 1.
    const int references = native->GetRefCount();
    DrainCollector();
    EXPECT_EQ(references - 1, native->GetRefCount());
    // A second drain must change nothing, which shows that the finalizer does not release twice.
    DrainCollector();
    EXPECT_EQ(references - 1, native->GetRefCount());
    // Gives back the reference LoadAndDrop added; native must not be used after this.
    native->Release();

    // Emptied first, so the comparison below proves that the setter causes exactly one change.
    FramerateChanges().clear();
    KE::Application::set_targetFrameRate(30);
    EXPECT_EQ(std::vector<int>{30}, FramerateChanges());
    EXPECT_EQ(30, GetTargetFrameRate());
    // Keeps the 30 from staying set for whatever runs next in this process.
    KE::Application::set_targetFrameRate(-1);
}

// The permission dialog's component comes from the built-in script row: the builder writes the row's class names,
// the player registers the row with the scripting manager, and the dialog query adds the component by class name.
TEST_F(AppPlayerTest, AuthorizationDialogGetsTheBuiltinScriptComponent)
{
    PrepareBuiltRuntimeWithFiles([](DataBuilder& builder, BuiltFile&) {
        BuildGameObject(builder.AddFile("level0"), "Second", nullptr);
        BuildBuiltinResources(builder.AddFile(kBuiltinResourcesFileName));
    });
    ASSERT_TRUE(StartPlayer());
    // An ID of 0 means the row was not found. The ID is kept to check later that the dialog's
    // script is this very row and not another script of the same name.
    const int rowID =
        GetBuiltinResourceManager().GetResourceInstanceID(ClassID(BrannocScript), "UserAuthorizationDialog");
    ASSERT_NE(0, rowID);

    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    // Stands in for a script's request: the dialog is created only while a request is pending.
    manager.m_PendingRequest = 1;
    DizeVevozidez* dialog = nullptr;
    {
        LogCapture log;
        dialog = manager.GetAuthorizationDialog();
        for (const LogCapture::Line& line : log.Lines())
            EXPECT_NE(LogType_Error, line.kind) << line.text;
    }
    ASSERT_NE(nullptr, dialog);
    EXPECT_EQ(reinterpret_cast<ScriptingClass*>(KE::UserAuthorizationDialog::s_Class), dialog->GetClass());
    EXPECT_NE(nullptr, dialog->GetInstance());
    BrannocScript* script = dialog->GetScript();
    ASSERT_NE(nullptr, script);
    EXPECT_EQ(rowID, script->GetInstanceID());
    EXPECT_EQ("UserAuthorizationDialog", std::string(script->GetScriptClassName().c_str()));
    EXPECT_EQ("KorvaEngine", std::string(script->GetNamespace().c_str()));
    EXPECT_EQ("KorvaEngine.dll", std::string(script->GetAssemblyName().c_str()));

    Korva::GameObject* holder = manager.m_Dialog;
    ASSERT_NE(nullptr, holder);
    EXPECT_EQ(1, int(holder->GetHideFlags()));
    EXPECT_EQ(holder, &dialog->GetGameObject());
    EXPECT_EQ(dialog, manager.GetAuthorizationDialog()) << "the same object on the next event";

    // The ID is taken while the holder is alive; after the next query the pointer may no longer be
    // dereferenced, but the ID can still be looked up.
    const int holderID = holder->GetInstanceID();
    manager.m_PendingRequest = 0;
    // With no request pending, the query returns null and also destroys the holder, so its ID
    // resolves to nothing.
    EXPECT_EQ(nullptr, manager.GetAuthorizationDialog());
    EXPECT_EQ(nullptr, Object::IDToPointer(holderID));
}

// Needs only the scripting backend, not a player. The expected number comes from the parent as
// text, so one test body serves every case.
TEST(AppPlayerChild, DISABLED_ReportsTheDeviceLanguage)
{
    const char* expected = std::getenv("KORVA_APP_TEST_LANGUAGE");
    ASSERT_NE(nullptr, expected);
    RegisterKorvaEngineAssembly();
    InitializeScriptingBackend();
    EXPECT_EQ(std::atoi(expected), int(KE::Application::systemLanguage()));
}

TEST(AppPlayer, DeviceLanguage)
{
    struct Case
    {
        const char* lang;
        int language;
    };
    // The cases cover a locale with an encoding suffix, one without, an unknown language code and
    // the plain "C" locale; the last two share the value 42. For "hu_HU.UTF-8" the child gets "18"
    // and compares it with systemLanguage().
    const Case cases[] = {{"pt_BR.UTF-8", 28}, {"hu_HU.UTF-8", 18}, {"en_GB", 10}, {"xx_YY.UTF-8", 42}, {"C", 42}};
    for (const Case& c : cases)
        EXPECT_EQ(0, RunChild("AppPlayerChild.DISABLED_ReportsTheDeviceLanguage",
                              {std::string("LANG=") + c.lang,
                               "KORVA_APP_TEST_LANGUAGE=" + std::to_string(c.language)}))
            << c.lang;
}

TEST(AppPlayerChild, DISABLED_ReadsThePreferencesBack)
{
    const char* store = std::getenv(kStoreVariable);
    ASSERT_NE(nullptr, store);
    NSUserDefaults::setStandardStorePath(store);
    // Nothing in this process sets these values, so they can come only from the store the first
    // child left behind.
    EXPECT_EQ(42, ::PlayerPrefs::GetInt("score"));
    EXPECT_EQ(0.25f, ::PlayerPrefs::GetFloat("ratio"));
    EXPECT_EQ("Korva", std::string(::PlayerPrefs::GetString("name").c_str()));
    NSUserDefaults::setStandardStorePath("");
}

TEST(AppPlayer, TwoScenesThenASecondProcessReadsThePreferences)
{
    // mkdtemp replaces the X characters in place, so this has to be a writable array, and the
    // folder name is copied only after the call.
    char pattern[] = "/tmp/korva_app_store_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    const std::string folder = pattern;
    const std::string store = std::string(kStoreVariable) + "=" + folder + "/UserDefaults.json";
    // The order matters: this child writes the store that the second one reads. The checks are
    // EXPECT rather than ASSERT, so a failure still reaches the removal of the folder.
    EXPECT_EQ(0, RunChild("AppPlayerTest.DISABLED_ScriptsRunTwoScenes", {store}));
    EXPECT_TRUE(std::filesystem::exists(folder + "/UserDefaults.json"));
    EXPECT_EQ(0, RunChild("AppPlayerChild.DISABLED_ReadsThePreferencesBack", {store}));
    std::error_code error;
    // The overload with an error code does not report a failed removal by throwing, so leftover
    // files cannot fail the test.
    std::filesystem::remove_all(folder, error);
}
} // namespace
