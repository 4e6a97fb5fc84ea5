// Time, random numbers and preferences through the script API.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "KorvaEngine/Application.h"
#include "KorvaEngine/Debug.h"
#include "PlatformDependent/iPhonePlayer/iPhoneWWW.h"
#include "KorvaEngine/PlayerPrefs.h"
#include "KorvaEngine/Time.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/Foundation/NSUserDefaults.h"
#include "Platform/SystemConfiguration/SCNetworkReachability.h"
#include "Runtime/Input/TimeManager.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Math/Random.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Utilities/PlayerPrefs.h"

namespace KE = KorvaEngine;
using KE::Ref;

namespace
{
// The generator written from its definition: xorshift128 and the 23-bit unit float.
struct Reference
{
    // The four words of state. x is the oldest and w the newest, which is also the last output.
    uint32_t x, y, z, w;

    // Moves the words down by one and mixes the oldest into a new w. From (1, 2, 3, 4), t is 1 ^
    // 2048 = 2049 and the new w is 4 ^ 0 ^ 2049 ^ 8 = 2061. With x = 0, t is 0 and only w ^ (w >>
    // 19) remains, which the edge test relies on.
    uint32_t Step()
    {
        const uint32_t t = x ^ (x << 11);
        x = y;
        y = z;
        z = w;
        w = w ^ (w >> 19) ^ t ^ (t >> 8);
        return w;
    }
    // The factor is one float step above 2^-23. The low bits 0 give 0, and 0x7FFFFF gives (1 -
    // 2^-23)(1 + 2^-23) = 1 - 2^-46, which rounds to 1. Both ends can therefore occur.
    float Unit() { return float(Step() & 0x7FFFFFu) * std::bit_cast<float>(0x34000001u); }
    // The unit float weighs min, not max, so the direction is reversed: 0 gives max and 1 gives
    // min. The form of the expression matters, since the results are compared for exact equality.
    float Range(float min, float max)
    {
        const float f = Unit();
        return min * f + max * (1.0f - f);
    }
    // The second bound is left out in both directions: from 5 to 2 the modulus is 3, which gives
    // 5, 4 or 3. Widths are computed unsigned, so INT32_MIN to INT32_MAX gives 4294967295 with no
    // signed overflow. Equal bounds return without a step.
    int32_t Range(int32_t min, int32_t max)
    {
        if (min < max)
            return int32_t(uint32_t(min) + Step() % (uint32_t(max) - uint32_t(min)));
        if (min > max)
            return int32_t(uint32_t(min) - Step() % (uint32_t(min) - uint32_t(max)));
        return min;
    }
    // The first draw gives the height z, from 1 down to -1, and the second the angle around the
    // axis. s is the radius of the circle at that height, so the squares of the three components
    // add up to 1.
    KE::Vector3 OnSphere()
    {
        // Separate declarators are evaluated from left to right, which fixes the order of the
        // draws. As operands of one expression they would have no fixed order.
        const float u1 = Unit(), u2 = Unit();
        const float angle = 6.2831855f * (1.0f - u2);
        const float z = 1.0f - 2.0f * u1;
        const float s = std::sqrt(1.0f - z * z);
        return {s * std::cos(angle), s * std::sin(angle), z};
    }
    KE::Vector3 InSphere()
    {
        const float u1 = Unit(), u2 = Unit(), u3 = Unit();
        const float z = 1.0f - 2.0f * u1;
        const float s = std::sqrt(1.0f - z * z);
        const float angle = 6.2831855f * (1.0f - u2);
        // The cube root spreads the points evenly over the volume instead of crowding them at the
        // centre: a draw of 0.125 gives a radius of 0.5.
        const float r = std::pow(u3, 0.33333334f);
        return {r * s * std::cos(angle), r * s * std::sin(angle), r * z};
    }
};

// Writes the script generator's words directly, so that script calls and a Reference can start
// from the same point.
void SetState(const Reference& state)
{
    Rand& rand = *GetScriptingRand();
    rand.x = state.x;
    rand.y = state.y;
    rand.z = state.z;
    rand.w = state.w;
}

// Comparing all four words also catches a call that returns the right value but draws too many or
// too few numbers.
bool SameState(const Reference& state)
{
    const Rand& rand = *GetScriptingRand();
    return rand.x == state.x && rand.y == state.y && rand.z == state.z && rand.w == state.w;
}

// Exact equality with no tolerance, so the reference must do its float arithmetic just as the
// engine does.
bool Same(const KE::Vector3& a, const KE::Vector3& b)
{
    return a.x == b.x && a.y == b.y && a.z == b.z;
}

// TrySetInt in place of the engine's: refuses while gRefuse is set, else forwards to the engine's binding.
bool gRefuse = false;
// Must be filled before the replacement can forward. SetUpTestSuite looks it up before installing
// the replacement.
uint8_t (*gRealTrySetInt)(ScriptingString*, int32_t) = nullptr;
uint8_t RefusingTrySetInt(ScriptingString* key, int32_t value)
{
    // 0 means that the value was not stored, which the script side turns into a
    // PlayerPrefsException.
    return gRefuse ? 0 : gRealTrySetInt(key, value);
}

// Log handlers of the test assembly: each records "<name>|<type>|<condition>|<stack trace>".
std::vector<std::string> gHandled;
struct LogHandlers
{
    static BrannocClass* s_Class;
    static BrannocMethod *s_First, *s_Second, *s_Throwing;
};
BrannocClass* LogHandlers::s_Class = nullptr;
BrannocMethod* LogHandlers::s_First = nullptr;
BrannocMethod* LogHandlers::s_Second = nullptr;
BrannocMethod* LogHandlers::s_Throwing = nullptr;

// args holds the condition, the stack trace and the log type, in this order. The two strings are
// object pointers, while the type is passed by address and so is read through an integer pointer.
void Handled(const char* name, void** args)
{
    gHandled.push_back(std::string(name) + "|" + std::to_string(*static_cast<int32_t*>(args[2])) + "|" +
                       Utf8(static_cast<BrannocString*>(args[0])) + "|" + Utf8(static_cast<BrannocString*>(args[1])));
}

BrannocObject* FirstHandler(BrannocObject*, void** args)
{
    Handled("first", args);
    return nullptr;
}

BrannocObject* SecondHandler(BrannocObject*, void** args)
{
    Handled("second", args);
    return nullptr;
}

// Records before it raises, so that the record proves the handler ran. RaiseNew does not come
// back, hence no return statement.
BrannocObject* ThrowingHandler(BrannocObject*, void** args)
{
    Handled("throwing", args);
    brannoc::RaiseNew("System", "InvalidOperationException", "handler failed");
}

void RegisterLogHandlers(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* stringType = brannoc_class_get_type(core.String);
    // LogType is found by name in the image that holds Application, as there is no class pointer
    // for it at hand here.
    BrannocType* logType =
        brannoc_class_get_type(brannoc_class_from_name(brannoc_class_get_image(KE::Application::s_Class), "KorvaEngine", "LogType"));
    LogHandlers::s_Class = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "LogHandlers"});
    auto handler = [&](const char* name, brannoc::MethodThunk thunk) {
        // The methods are static, so the delegates built from them need no target object. The
        // parameters follow the order in which Handled reads them.
        return brannoc::AddMethod(LogHandlers::s_Class, {.name = name,
                                                         .thunk = thunk,
                                                         .parameters = {stringType, stringType, logType},
                                                         .flags = brannoc::kMethodStatic});
    };
    LogHandlers::s_First = handler("First", &FirstHandler);
    LogHandlers::s_Second = handler("Second", &SecondHandler);
    LogHandlers::s_Throwing = handler("Throwing", &ThrowingHandler);
}

// SetLogCallbackDefined in place of the engine's: records its arguments, then forwards.
std::vector<std::string> gCallbackDefinitions;
void (*gRealSetLogCallbackDefined)(uint8_t, uint8_t) = nullptr;
void RecordingSetLogCallbackDefined(uint8_t defined, uint8_t threaded)
{
    // Recorded as defined, then threaded: "1,0" is a callback installed for the main thread only.
    gCallbackDefinitions.push_back(std::to_string(defined) + "," + std::to_string(threaded));
    gRealSetLogCallbackDefined(defined, threaded);
}

// LoadLevelAsync in place of the engine's: records its arguments and loads nothing.
std::vector<std::string> gLevelRequests;
// Kept untyped, because this file only registers it again and does not call it.
const void* gRealLoadLevelAsync = nullptr;
// A null name is recorded as null without quotes, which keeps it apart from an empty name,
// recorded as a pair of quotes.
ScriptingObject* RecordingLoadLevelAsync(ScriptingString* name, int32_t index, uint8_t additive, uint8_t mustComplete)
{
    gLevelRequests.push_back((name != nullptr ? "\"" + Utf8(reinterpret_cast<BrannocString*>(name)) + "\"" : "null") +
                             "," + std::to_string(index) + "," + std::to_string(additive) + "," +
                             std::to_string(mustComplete));
    return nullptr;
}

class AppApiTest : public ObjectScriptTest
{
protected:
    // The extra class registration must be in place before the base sets up the suite. Each engine
    // call is looked up before its replacement is registered, and the null checks let that happen
    // only once in a process. A second lookup would find the replacement itself, and its
    // forwarding would then call itself without end.
    static void SetUpTestSuite()
    {
        gRegisterMoreGameClasses = &RegisterLogHandlers;
        ObjectScriptTest::SetUpTestSuite();
        if (gRealSetLogCallbackDefined == nullptr)
        {
            gRealSetLogCallbackDefined = reinterpret_cast<void (*)(uint8_t, uint8_t)>(
                brannoc_lookup_internal_call("KorvaEngine.Application::SetLogCallbackDefined"));
            scripting_add_internal_call("KorvaEngine.Application::SetLogCallbackDefined",
                                        (const void*)&RecordingSetLogCallbackDefined);
            gRealLoadLevelAsync = brannoc_lookup_internal_call("KorvaEngine.Application::LoadLevelAsync");
            scripting_add_internal_call("KorvaEngine.Application::LoadLevelAsync",
                                        (const void*)&RecordingLoadLevelAsync);
        }
        if (gRealTrySetInt == nullptr)
        {
            gRealTrySetInt = reinterpret_cast<uint8_t (*)(ScriptingString*, int32_t)>(
                brannoc_lookup_internal_call("KorvaEngine.PlayerPrefs::TrySetInt"));
            scripting_add_internal_call("KorvaEngine.PlayerPrefs::TrySetInt", (const void*)&RefusingTrySetInt);
        }
    }
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char folder[] = "/tmp/korva_app_api_XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        m_Folder = folder;
        // The store is moved into the test's folder before anything is deleted, so DeleteAll works
        // on this test's own preferences.
        NSUserDefaults::setStandardStorePath(m_Folder + "/UserDefaults.json");
        ::PlayerPrefs::DeleteAll();
    }
    void TearDown() override
    {
        ::PlayerPrefs::DeleteAll();
        // The store is taken off the folder before the folder is removed.
        NSUserDefaults::setStandardStorePath("");
        const std::string command = "rm -rf '" + m_Folder + "'";
        EXPECT_EQ(0, std::system(command.c_str()));
        ObjectScriptTest::TearDown();
    }
    // Null stays a null string reference, so tests can pass null the way a script would.
    static BrannocString* S(const char* text) { return text != nullptr ? brannoc::NewString(text) : nullptr; }
    std::string m_Folder;
};

TEST_F(AppApiTest, RandomMembersFollowTheReferenceGenerator)
{
    const Reference start{123456789u, 362436069u, 521288629u, 88675123u};
    struct Case
    {
        const char* name;
        std::function<bool(Reference&)> same; // one call on both; whether the results agree
        // How many generator steps one call takes, for instance 3 for a point inside the sphere:
        // height, angle and radius.
        int steps;
    };
    const Case cases[] = {
        {"value", [](Reference& r) { return KE::Random::value() == r.Unit(); }, 1},
        {"Range(float)", [](Reference& r) { return KE::Random::Range(-3.5f, 7.25f) == r.Range(-3.5f, 7.25f); }, 1},
        {"RandomRangeInt", [](Reference& r) { return KE::Random::RandomRangeInt(-20, 45) == r.Range(-20, 45); }, 1},
        {"onUnitSphere", [](Reference& r) { return Same(KE::Random::onUnitSphere(), r.OnSphere()); }, 2},
        {"insideUnitSphere", [](Reference& r) { return Same(KE::Random::insideUnitSphere(), r.InSphere()); }, 3},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The engine and the reference start equal and move in step, since each call of same
        // advances both.
        SetState(start);
        Reference reference = start;
        int mismatches = 0;
        for (int i = 0; i < 1000; ++i)
            mismatches += c.same(reference) ? 0 : 1;
        EXPECT_EQ(0, mismatches);
        EXPECT_TRUE(SameState(reference));
        // A second count that does not depend on the reference's own formulas: 1000 calls of
        // insideUnitSphere must leave the state where 3000 bare steps leave it.
        Reference counted = start;
        for (int i = 0; i < 1000 * c.steps; ++i)
            counted.Step();
        EXPECT_TRUE(SameState(counted)) << "steps per call";
    }
}

TEST_F(AppApiTest, RandomRangeEdges)
{
    SetState({1u, 2u, 3u, 4u});
    EXPECT_EQ(5, KE::Random::Range(5, 5));
    EXPECT_TRUE(SameState({1u, 2u, 3u, 4u})) << "equal bounds do not step";
    for (int i = 0; i < 1000; ++i)
    {
        const int32_t down = KE::Random::Range(5, 2);
        EXPECT_TRUE(down >= 3 && down <= 5) << down;
        const int32_t up = KE::Random::Range(0, 100);
        EXPECT_TRUE(up >= 0 && up < 100) << up;
        // The widest ranges in both directions. Their results are not compared; the calls only
        // have to get through the extreme widths.
        KE::Random::Range(INT32_MIN, INT32_MAX);
        KE::Random::Range(INT32_MAX, INT32_MIN);
    }
    // A state whose next w has low 23 bits 0, then all ones: the unit float's ends.
    Reference zero{0u, 7u, 9u, 0u};
    // With x and w both 0 the new w is 0, so the unit float is 0 and Range gives its max, 2. Step
    // has changed this copy, so the starting words are written out again for the engine.
    zero.Step();
    ASSERT_EQ(0u, zero.w & 0x7FFFFFu);
    SetState({0u, 7u, 9u, 0u});
    EXPECT_EQ(2.0f, KE::Random::Range(1.0f, 2.0f));
    // w' = w ^ (w >> 19) with x = 0: 0x007FFFF0 gives 0x007FFFFF.
    SetState({0u, 7u, 9u, 0x007FFFF0u});
    // 0x007FFFF0 >> 19 is 15, which fills the low four bits. The low 23 bits are then all ones and
    // the unit float rounds to 1.
    EXPECT_EQ(1.0f, KE::Random::value());
    // The call above stepped the generator, so the state has to be set again. A unit float of 1
    // then gives the min.
    SetState({0u, 7u, 9u, 0x007FFFF0u});
    EXPECT_EQ(1.0f, KE::Random::Range(1.0f, 2.0f));
}

TEST_F(AppApiTest, TimeReadsTheActiveRecord)
{
    TimeManager& time = GetTimeManager();
    // The two clocks get different times, so that time() shows which record it reads: 1 inside a
    // fixed step, 1.25 outside. deltaTime switches in the same way, giving the fixed step's length
    // inside and the 0.25 set below outside.
    time.SetFixedStepClockTime(1.0);
    time.SetFrameClockTime(1.25);
    time.SetFrameCount(41);
    time.SetInFixedStep(true);
    EXPECT_FLOAT_EQ(1.0f, KE::Time::time());
    EXPECT_FLOAT_EQ(KE::Time::fixedDeltaTime(), KE::Time::deltaTime());
    time.SetInFixedStep(false);
    time.SetDeltaTime(0.25f);
    EXPECT_FLOAT_EQ(1.25f, KE::Time::time());
    EXPECT_FLOAT_EQ(0.25f, KE::Time::deltaTime());
    EXPECT_EQ(41, KE::Time::frameCount());
    EXPECT_FLOAT_EQ(float(time.GetUnscaledTime()), KE::Time::unscaledTime());
    EXPECT_FLOAT_EQ(float(time.GetUnscaledDeltaTime()), KE::Time::unscaledDeltaTime());
    EXPECT_FLOAT_EQ(time.GetMaximumDeltaTime(), KE::Time::maximumDeltaTime());
    EXPECT_GE(KE::Time::realtimeSinceStartup(), 0.0f);

    // A legal value that differs from the usual 1, so that a refused call which still wrote
    // something, or reset the scale, would be noticed.
    KE::Time::set_timeScale(1.5f);
    for (float refused : {101.0f, -1.0f})
    {
        LogCapture log;
        KE::Time::set_timeScale(refused);
        EXPECT_TRUE(log.HasError("Time.timeScale is out of range. Needs to be between 0 and 100."));
        EXPECT_FLOAT_EQ(1.5f, KE::Time::timeScale());
    }
    // 0 is the lower end of the range and is accepted.
    KE::Time::set_timeScale(0.0f);
    EXPECT_FLOAT_EQ(0.0f, KE::Time::timeScale());
    // Puts the scale back to 1 for whatever runs later in the process.
    KE::Time::set_timeScale(1.0f);
}

TEST_F(AppApiTest, Preferences)
{
    using KE::PlayerPrefs;
    EXPECT_EQ("", Utf8(PlayerPrefs::GetString(S("missing"), nullptr))) << "null default: empty, not null";
    EXPECT_EQ("", Utf8(PlayerPrefs::GetString(S("missing"))));
    PlayerPrefs::SetString(S("text"), S("hello"));
    PlayerPrefs::SetInt(S("count"), 7);
    PlayerPrefs::SetFloat(S("ratio"), 0.5f);
    struct Case
    {
        const char* name;
        bool same;
    };
    // Reading a value as another type gives the caller's default and no conversion: the integer 7
    // read as a float gives -1. The reads take place while this array is being built, before the
    // loop reports them.
    const Case cases[] = {
        {"string read as int", PlayerPrefs::GetInt(S("text"), -1) == -1},
        {"int read as float", PlayerPrefs::GetFloat(S("count"), -1.0f) == -1.0f},
        {"float read as int", PlayerPrefs::GetInt(S("ratio"), -1) == -1},
        {"int", PlayerPrefs::GetInt(S("count")) == 7},
        {"float", PlayerPrefs::GetFloat(S("ratio")) == 0.5f},
        {"string", Utf8(PlayerPrefs::GetString(S("text"), S("d"))) == "hello"},
    };
    for (const Case& c : cases)
        EXPECT_TRUE(c.same) << c.name;

    // An @ in a key counts as an underscore, so both spellings name one entry. Deleting through
    // one below also removes the other.
    PlayerPrefs::SetInt(S("a@b"), 3);
    EXPECT_EQ(3, PlayerPrefs::GetInt(S("a_b")));
    EXPECT_TRUE(PlayerPrefs::HasKey(S("a_b")));
    PlayerPrefs::SetInt(nullptr, 9);
    EXPECT_EQ(9, PlayerPrefs::GetInt(S(""))) << "a null key is the empty one";
    // A null value is stored as an empty string. The key then exists, so the default "d" is not
    // used.
    PlayerPrefs::SetString(S("n"), nullptr);
    EXPECT_EQ("", Utf8(PlayerPrefs::GetString(S("n"), S("d"))));
    PlayerPrefs::DeleteKey(S("a@b"));
    EXPECT_FALSE(PlayerPrefs::HasKey(S("a_b")));
    PlayerPrefs::Save();
    PlayerPrefs::DeleteAll();
    EXPECT_FALSE(PlayerPrefs::HasKey(S("count")));

    // Only the integer call is replaced, so the refusal is tried through SetInt. The flag outlives
    // the test and must be cleared again for later ones.
    gRefuse = true;
    ExpectRaises([] { PlayerPrefs::SetInt(S("k"), 1); }, "KorvaEngine.PlayerPrefsException",
                 "Could not store preference value");
    gRefuse = false;
    EXPECT_FALSE(PlayerPrefs::HasKey(S("k")));
    EXPECT_EQ(brannoc::Core().Exception, brannoc_class_get_parent(KE::PlayerPrefsException::s_Class));
}

// One call of the log hook. The members must stay in the order used by the brace initialiser in
// Record.
struct Entry
{
    std::string text;
    std::string file;
    int line;
    int mode;
    int instanceID;
    int errorNumber;
    int identifier;
};
std::vector<Entry> gEntries;
void Record(const char* text, int errorNumber, const char* file, int line, int mode, int instanceID, int identifier,
            DebugStringToFileEntryCallback)
{
    // The text is copied into a string, so an entry does not depend on the caller's pointer once
    // the hook has returned.
    std::string message = text;
    // The hook sees the text with its (empty) stack trace after a line break.
    if (!message.empty() && message.back() == '\n')
        message.pop_back();
    gEntries.push_back({message, file != nullptr ? file : "", line, mode, instanceID, errorNumber, identifier});
}

// Keeps Record installed for its own lifetime. The entries are cleared when it is made and not
// when it ends, so each hook starts from an empty list.
struct EntryHook
{
    EntryHook()
    {
        gEntries.clear();
        SetLogFullEntryHook(&Record);
    }
    ~EntryHook() { SetLogFullEntryHook(nullptr); }
};

TEST_F(AppApiTest, DebugLines)
{
    Ref<KE::GameObject> context = KE::GameObject::New("Context");
    Ref<KE::GameObject> dead = KE::GameObject::New("Dead");
    // Destroys the engine object while the script reference stays, which gives the cases a context
    // that is no longer alive. Such a context is logged as instance ID 0.
    KE::Object::DestroyImmediate(dead.Get());
    struct Case
    {
        const char* name;
        std::function<void()> call;
        std::string text;
        int mode;
        LogType kind;
        bool withContext;
    };
    // The mode goes with the kind: 0x4400 for a log, 0x4200 for a warning, 0x4100 for an error.
    // Level 5 is reported as an error. A null message becomes "Null" in Log and in LogError
    // without a context, while the calls in the next block raise for it.
    const Case cases[] = {
        {"Log(null)", [] { KE::Debug::Log(nullptr); }, "Null", 0x4400, LogType_Log, false},
        {"print", [] { KE::DizeVevozidez::print(brannoc::BoxInt32(12)); }, "12", 0x4400, LogType_Log, false},
        {"LogWarning", [] { KE::Debug::LogWarning(S("w")); }, "w", 0x4200, LogType_Warning, false},
        {"LogError", [] { KE::Debug::LogError(S("x")); }, "x", 0x4100, LogType_Error, false},
        {"LogError(null)", [] { KE::Debug::LogError(nullptr); }, "Null", 0x4100, LogType_Error, false},
        {"LogError with context", [&] { KE::Debug::LogError(S("c"), context.Get()); }, "c", 0x4100, LogType_Error,
         true},
        {"destroyed context", [&] { KE::Debug::LogWarning(S("d"), dead.Get()); }, "d", 0x4200, LogType_Warning,
         false},
        {"Internal_Log level 5", [] { KE::Debug::Internal_Log(5, S("five"), nullptr); }, "five", 0x4100,
         LogType_Error, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The capture sees the finished line with its kind, the hook the entry with its mode and
        // context, so each case is checked at both places.
        LogCapture log;
        EntryHook hook;
        c.call();
        ASSERT_EQ(1u, gEntries.size());
        const Entry& entry = gEntries[0];
        EXPECT_EQ(c.text, entry.text);
        EXPECT_EQ(c.mode, entry.mode);
        EXPECT_EQ(c.withContext ? context->GetInstanceID() : 0, entry.instanceID);
        // File and line are those of the generated binding that logs, not of the caller. A change
        // that moves the logging line in that file must be followed here.
        EXPECT_EQ(56, entry.line);
        EXPECT_NE(std::string::npos, entry.file.find("DebugBindings.gen.cpp"));
        EXPECT_EQ(0, entry.errorNumber);
        EXPECT_EQ(0, entry.identifier);
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_EQ(c.kind, log.Lines()[0].kind);
    }
    {
        // The raising calls must fail before they log anything, and Break and DrawLine must leave
        // no line either, so one check at the end covers all four.
        LogCapture log;
        EntryHook hook;
        ExpectRaises([] { KE::Debug::LogWarning(nullptr); }, "System.NullReferenceException",
                     "Object reference not set to an instance of an object.");
        ExpectRaises([&] { KE::Debug::LogError(nullptr, context.Get()); }, "System.NullReferenceException",
                     "Object reference not set to an instance of an object.");
        KE::Debug::Break();
        KE::Debug::DrawLine(KE::Vector3{0, 0, 0}, KE::Vector3{1, 1, 1}, KE::Color{1, 0, 0, 1});
        EXPECT_TRUE(gEntries.empty());
        EXPECT_TRUE(log.Lines().empty());
    }
    {
        LogCapture log;
        BrannocException* exception =
            brannoc::NewException(brannoc::Core().InvalidOperationException, "thrown", nullptr);
        KE::Debug::LogException(exception, context.Get());
        EXPECT_EQ(1u, log.Lines().size()) << "one exception entry";
    }
    EXPECT_FALSE(KE::Debug::isDebugBuild()) << "no build settings: not a debug build";
}

TEST_F(AppApiTest, ApplicationFacts)
{
    using KE::Application;
    EXPECT_FALSE(Application::isEditor());
    EXPECT_EQ(KE::RuntimePlatform::IPhonePlayer, Application::platform());
    // The number itself is checked too, since a comparison by name would still pass if the enum
    // were renumbered.
    EXPECT_EQ(8, int(Application::platform()));
    EXPECT_EQ("1.0.3", Utf8(Application::korvaVersion()));

    // While recording is on, requests are kept in a list that can be read back. A null address
    // still counts as a request, with empty text, and the blank in the second one is not escaped.
    RecordRequestedURLs(true);
    Application::OpenURL(nullptr);
    Application::OpenURL(S("https://example.org/a b"));
    ASSERT_EQ(2u, GetRequestedURLs().size());
    EXPECT_EQ("", std::string(GetRequestedURLs()[0].c_str()));
    EXPECT_EQ("https://example.org/a b", std::string(GetRequestedURLs()[1].c_str()));
    RecordRequestedURLs(false);

    const int language = int(Application::systemLanguage());
    // The language depends on the machine running the test, so only the range is checked.
    EXPECT_TRUE(language >= 0 && language <= 42);
}

BrannocDelegate* LogHandler(BrannocMethod* method)
{
    BrannocDelegate* handler = brannoc::NewDelegate(KE::Application::s_LogCallbackClass, method);
    // Non-fatal, since a function that returns a value cannot use GoogleTest's fatal assertions.
    EXPECT_NE(nullptr, handler);
    return handler;
}

// Takes every handler off and the engine's callback out, as before the first add.
void ResetLogCallback()
{
    KE::Application::s_LogCallbackHandler = nullptr;
    RegisterLogCallback(nullptr, false);
    // The records are cleared last, so they start empty whatever the reset itself may have added.
    gHandled.clear();
    gCallbackDefinitions.clear();
}

TEST_F(AppApiTest, LogCallbackChain)
{
    using KE::Application;
    ResetLogCallback();
    LogCapture log;
    KE::Debug::Log(S("before any handler"));
    EXPECT_TRUE(gHandled.empty());

    BrannocDelegate* first = LogHandler(LogHandlers::s_First);
    BrannocDelegate* second = LogHandler(LogHandlers::s_Second);
    Application::add_logMessageReceived(first);
    Application::add_logMessageReceived(second);
    // Each add defines the callback again, not just the first one, hence two equal records.
    EXPECT_EQ((std::vector<std::string>{"1,0", "1,0"}), gCallbackDefinitions);

    // Lines of each kind reach both handlers, in add order, with the stack-trace text.
    KE::Debug::Log(S("a"));
    KE::Debug::LogWarning(S("b"));
    KE::Debug::LogError(S("c"));
    // The lines from Debug arrive with an empty trace, so this one supplies a text. The handlers
    // must get the second argument and not "full trace".
    DebugStringToFilePostprocessedStacktrace("engine line", "Game.Caller:Run()\n", "full trace", 0, "file.cpp", 7, kError);
    // The middle number is the log type: 3 for a log, 2 for a warning, 0 for an error.
    EXPECT_EQ((std::vector<std::string>{"first|3|a|", "second|3|a|", "first|2|b|", "second|2|b|", "first|0|c|",
                                        "second|0|c|", "first|0|engine line|Game.Caller:Run()\n",
                                        "second|0|engine line|Game.Caller:Run()\n"}),
              gHandled);

    // A removed handler gets nothing further; removing installs and uninstalls nothing.
    gHandled.clear();
    gCallbackDefinitions.clear();
    Application::remove_logMessageReceived(first);
    KE::Debug::Log(S("d"));
    EXPECT_EQ((std::vector<std::string>{"second|3|d|"}), gHandled);
    Application::remove_logMessageReceived(second);
    EXPECT_EQ(nullptr, Application::s_LogCallbackHandler);
    EXPECT_TRUE(gCallbackDefinitions.empty());
    gHandled.clear();
    KE::Debug::Log(S("e"));
    EXPECT_TRUE(gHandled.empty());

    // Lines from another thread, and lines while there is no script manager, reach no handler.
    Application::add_logMessageReceived(first);
    std::thread worker([] { DebugStringToFile("from a worker", 0, "file.cpp", 1, kLog); });
    // Joined before the check, so the worker's line has been dealt with by then.
    worker.join();
    // The manager is only taken out of the context and put back three lines later. It is not
    // destroyed, so the pointer stays good.
    Object* manager = GetManagerPtrFromContext(ManagerContext::kBrannocManager);
    SetManagerPtrInContext(ManagerContext::kBrannocManager, nullptr);
    KE::Debug::Log(S("without a script manager"));
    SetManagerPtrInContext(ManagerContext::kBrannocManager, manager);
    EXPECT_TRUE(gHandled.empty());
    // Shows that the handler was still in place, so the silence before came from the thread and
    // from the absent manager.
    KE::Debug::Log(S("f"));
    EXPECT_EQ((std::vector<std::string>{"first|3|f|"}), gHandled);
    ResetLogCallback();
}

TEST_F(AppApiTest, AThrowingLogHandlerStopsTheLaterOnes)
{
    using KE::Application;
    ResetLogCallback();
    // The throwing handler is added first, because add order decides which handlers come after it
    // and are skipped.
    Application::add_logMessageReceived(LogHandler(LogHandlers::s_Throwing));
    Application::add_logMessageReceived(LogHandler(LogHandlers::s_Second));
    {
        LogCapture log;
        KE::Debug::Log(S("boom"));
        // The handler ran once (its exception, logged from inside the log, is dropped there: no re-entry), the
        // next handler not at all, and the line itself still reached the console once.
        EXPECT_EQ((std::vector<std::string>{"throwing|3|boom|"}), gHandled);
        ASSERT_EQ(1u, log.Lines().size());
        EXPECT_NE(std::string::npos, log.Lines()[0].text.find("boom"));
    }
    // The chain keeps working for later lines.
    gHandled.clear();
    LogCapture log;
    KE::Debug::Log(S("again"));
    EXPECT_EQ((std::vector<std::string>{"throwing|3|again|"}), gHandled);
    ResetLogCallback();
}

TEST_F(AppApiTest, CallLogCallbackOnAndOffTheMainThread)
{
    using KE::Application;
    ResetLogCallback();
    // The field is set directly and not through add, so the engine's callback stays out and
    // handlers run only from the calls made here.
    Application::s_LogCallbackHandler = LogHandler(LogHandlers::s_First);
    // The last argument tells whether the line comes from the main thread. Exception is recorded
    // as type 4.
    Application::CallLogCallback(S("x"), S("trace"), KE::LogType::Exception, true);
    // Main-thread handlers are left out for a line from another thread.
    Application::CallLogCallback(S("y"), S("trace"), KE::LogType::Assert, false);
    EXPECT_EQ((std::vector<std::string>{"first|4|x|trace"}), gHandled);
    // Handlers for any thread run in both cases, after the main-thread ones.
    Application::s_LogCallbackHandlerThreaded = LogHandler(LogHandlers::s_Second);
    gHandled.clear();
    Application::CallLogCallback(S("z"), S(""), KE::LogType::Log, true);
    Application::CallLogCallback(S("w"), S(""), KE::LogType::Log, false);
    EXPECT_EQ((std::vector<std::string>{"first|3|z|", "second|3|z|", "second|3|w|"}), gHandled);
    // ResetLogCallback clears only the main-thread field, so this one has to be taken off here.
    Application::s_LogCallbackHandlerThreaded = nullptr;
    ResetLogCallback();
}

TEST_F(AppApiTest, LoadLevelArgumentSets)
{
    gLevelRequests.clear();
    KE::Application::LoadLevel(2);
    KE::Application::LoadLevel(S("Second"));
    // A load by index passes a null name, and a load by name passes index -1. Both go on with
    // additive 0 and mustComplete 1.
    EXPECT_EQ((std::vector<std::string>{"null,2,0,1", "\"Second\",-1,0,1"}), gLevelRequests);
}

TEST_F(AppApiTest, UserAuthorizationDialogIsAQuietScriptComponent)
{
    BrannocClass* klass = KE::UserAuthorizationDialog::s_Class;
    ASSERT_NE(nullptr, klass);
    EXPECT_EQ(KE::DizeVevozidez::s_Class, brannoc_class_get_parent(klass));
    EXPECT_NE(nullptr, brannoc_class_get_field_from_name(klass, "windowRect"));
    EXPECT_NE(nullptr, brannoc_class_get_field_from_name(klass, "warningIcon"));
    LogCapture log;
    int32_t windowID = 3;
    void* args[] = {&windowID};
    for (const char* name : {"Start", "OnGUI", "DoUserAuthorizationDialog"})
    {
        BrannocMethod* method = brannoc_class_get_method_from_name(klass, name, -1);
        ASSERT_NE(nullptr, method) << name;
        BrannocObject* exception = nullptr;
        // Each method runs on an object of its own. A script exception comes back through the last
        // argument, so it can be checked by method name.
        brannoc_runtime_invoke(method, brannoc::NewObject(klass), args, &exception);
        EXPECT_EQ(nullptr, exception) << name;
    }
    EXPECT_TRUE(log.Lines().empty());
}

TEST_F(AppApiTest, InternetReachabilityFollowsTheDeviceFlags)
{
    struct Case
    {
        // Whether the flags can be read at all. If not, the answer must be NotReachable even with
        // the reachable flag given.
        bool readable;
        SCNetworkReachabilityFlags flags;
        KE::NetworkReachability expected;
    };
    // The reachable flag alone gives the local network, and adding the WWAN flag turns that into
    // the carrier network. A connection that is still required cancels reachability.
    const Case cases[] = {
        {false, kSCNetworkReachabilityFlagsReachable, KE::NetworkReachability::NotReachable},
        {true, 0, KE::NetworkReachability::NotReachable},
        {true, kSCNetworkReachabilityFlagsReachable, KE::NetworkReachability::ReachableViaLocalAreaNetwork},
        {true, kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsIsWWAN,
         KE::NetworkReachability::ReachableViaCarrierDataNetwork},
        {true, kSCNetworkReachabilityFlagsReachable | kSCNetworkReachabilityFlagsConnectionRequired,
         KE::NetworkReachability::NotReachable},
    };
    for (const Case& c : cases)
    {
        SCNetworkReachabilityOverride(c.readable, c.flags);
        EXPECT_EQ(c.expected, KE::Application::internetReachability()) << c.readable << " " << c.flags;
    }
    // Without this, later reads would still be answered by the last case.
    SCNetworkReachabilityClearOverride();
}

// This program links neither level loading nor the player loop: their calls report themselves missing, as the
// placeholder of an unbuilt call does, instead of failing the link.
TEST_F(AppApiTest, LevelAndFrameRateCallsWithoutThePlayer)
{
    // The engine's own call is put back for this test, since the recording one would return
    // quietly and raise nothing.
    scripting_add_internal_call("KorvaEngine.Application::LoadLevelAsync", gRealLoadLevelAsync);
    struct Case
    {
        const char* call;
        std::function<void()> run;
    };
    // The message names the internal call and not the script method, so LoadLevel(1) is expected
    // to report LoadLevelAsync.
    const Case cases[] = {
        {"get_loadedLevel", [] { KE::Application::loadedLevel(); }},
        {"get_loadedLevelName", [] { KE::Application::loadedLevelName(); }},
        {"LoadLevelAsync", [] { KE::Application::LoadLevel(1); }},
        {"set_targetFrameRate", [] { KE::Application::set_targetFrameRate(30); }},
    };
    for (const Case& c : cases)
        ExpectRaises(c.run, "KorvaEngine.KorvaException",
                     std::string("The internal call KorvaEngine.Application::") + c.call +
                         " is not available in this player.");
    // SetUpTestSuite installs the recorder only once in a process, so this test must put it back
    // itself for later ones.
    scripting_add_internal_call("KorvaEngine.Application::LoadLevelAsync", (const void*)&RecordingLoadLevelAsync);
}
}
