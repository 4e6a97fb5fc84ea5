/*
 * Tests calls from native code into script methods: what comes back, how exceptions are reported
 * and how arguments are stored and counted. The tests look up static methods of the Invoker
 * fixture class, call them through the invocation objects and read the effect from the shared
 * event list, the result or a LogRecorder. The fixture initializes the runtime and clears the
 * events before each test, so a comparison sees just that test's calls.
 */
#include <gtest/gtest.h>

#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingInvocation.h"
#include "ScriptBehaviourTestSupport.h"

namespace
{
typedef std::vector<std::string> Events;

class ScriptingInvocationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        InitializeScriptBehaviourTests();
        ScriptEvents().clear();
    }
    void TearDown() override { ScriptEvents().clear(); }
    // Invoker's methods are static, so these calls need no script instance.
    ScriptingMethod Invoker(const char* name) { return MethodOf(GameClass("Invoker"), name); }
};

// Counts the entries that match both the exception log mode and the context object's ID, so
// unrelated log output does not disturb the result.
size_t ExceptionEntries(const LogRecorder& log, int instanceID)
{
    size_t count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        count += entry.mode == Scripting::kScriptingExceptionLogMode && entry.instanceID == instanceID;
    return count;
}

TEST_F(ScriptingInvocationTest, ExceptionsAreKeptAndLoggedOrNot)
{
    struct Case
    {
        bool withArguments;
        bool logException;
    };
    // Covers both invocation types, each with logging on and off. The exception must reach the
    // caller in the four cases; just the log entry depends on the flag.
    const Case cases[] = {{false, true}, {false, false}, {true, true}, {true, false}};
    for (const Case& c : cases)
    {
        LogRecorder log;
        ScriptingException* exception = nullptr;
        ScriptingObject* result;
        ScriptingException* kept;
        if (c.withArguments)
        {
            ScriptingInvocation invocation(Invoker("Thrower"));
            // An arbitrary ID that ExceptionEntries searches for to recognize this call's entry.
            invocation.objectInstanceIDContextForException = 77;
            invocation.logException = c.logException;
            result = invocation.Invoke(&exception);
            kept = invocation.exception;
        }
        else
        {
            ScriptingInvocationNoArgs invocation(Invoker("Thrower"));
            invocation.objectInstanceIDContextForException = 77;
            invocation.logException = c.logException;
            result = invocation.Invoke(&exception);
            kept = invocation.exception;
        }
        EXPECT_EQ(result, nullptr);
        ASSERT_NE(exception, nullptr);
        EXPECT_EQ(kept, exception);
        EXPECT_EQ(ExceptionEntries(log, 77), c.logException ? 1u : 0u);
    }
}

TEST_F(ScriptingInvocationTest, BoolResultsAndArgumentCounts)
{
    {
        LogRecorder log;
        ScriptingInvocation thrower(Invoker("ThrowingBool"));
        // The exception leaves no boxed boolean to read, and the call yields false.
        EXPECT_FALSE(thrower.Invoke<bool>());
        ScriptingInvocation returnsTrue(Invoker("ReturnTrue"));
        EXPECT_TRUE(returnsTrue.Invoke<bool>());
        // No result at all reads as false.
        ScriptingInvocation noResult(Invoker("TakeInt"));
        noResult.arguments.AddInt(1);
        EXPECT_FALSE(noResult.Invoke<bool>());
    }
    // The block above recorded "Thrower", "ReturnTrue" and "TakeInt 1", which would spoil the
    // exact comparison below.
    ScriptEvents().clear();

    // Extra arguments are dropped from the end.
    ScriptingInvocation three(Invoker("TakeInt"));
    three.arguments.AddInt(4);
    three.arguments.AddInt(5);
    three.arguments.AddInt(6);
    // TakeInt has one parameter, so of 4, 5 and 6 the first stays and the event reads "TakeInt 4".
    three.AdjustArgumentsToMatchMethod();
    EXPECT_EQ(three.arguments.GetCount(), 1);
    EXPECT_TRUE(three.Check());
    three.Invoke();
    EXPECT_EQ(ScriptEvents(), (Events{"TakeInt 4"}));

    // A checked call with the wrong count calls nothing.
    ScriptEvents().clear();
    ScriptingInvocation wrong(Invoker("TakeInt"));
    wrong.arguments.AddInt(1);
    wrong.arguments.AddInt(2);
    EXPECT_FALSE(wrong.Check());
    EXPECT_EQ(wrong.InvokeChecked(), nullptr);
    // Too few arguments are refused like too many. This matters because TakeInt reads args[0]
    // without a check.
    ScriptingInvocation none(Invoker("TakeInt"));
    EXPECT_EQ(none.InvokeChecked(), nullptr);
    EXPECT_TRUE(ScriptEvents().empty());
    ScriptingInvocationNoArgs plain(Invoker("ReturnTrue"));
    EXPECT_TRUE(plain.Check());
    EXPECT_NE(plain.InvokeChecked(), nullptr);

    // Converting arguments: the runtime takes boxed values.
    ScriptEvents().clear();
    ScriptingInvocation converted(Invoker("TakeInt"));
    converted.arguments.AddInt(9);
    ScriptingException* exception = nullptr;
    converted.Invoke(&exception, true);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(ScriptEvents(), (Events{"TakeInt 9"}));
}

TEST_F(ScriptingInvocationTest, ArgumentListHoldsTenTaggedArguments)
{
    ScriptingArguments arguments;
    arguments.AddBoolean(true);
    arguments.AddInt(-3);
    arguments.AddFloat(1.5f);
    arguments.AddString("text");
    arguments.AddObject(nullptr);
    int value = 1;
    arguments.AddStruct(&value);
    arguments.AddArray(nullptr);
    // This value needs more than 32 bits; cut down to an int it would read as 0.
    arguments.AddInt64(1ll << 40);
    // Tags follow the order of the Add calls. They are not plain indexes: the 64-bit integer at
    // index 7 has tag 8.
    const int tags[] = {0, 1, 2, 3, 4, 5, 6, 8};
    ASSERT_EQ(arguments.GetCount(), 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(arguments.GetTypeAt(i), tags[i]) << i;
    EXPECT_EQ(*static_cast<int32_t*>(arguments.GetArgumentAt(1)), -3);
    EXPECT_EQ(*static_cast<int64_t*>(arguments.GetArgumentAt(7)), 1ll << 40);
    // A struct is held as the caller's pointer, not as a copy, so value has to outlive the
    // arguments.
    EXPECT_EQ(arguments.GetArgumentAt(5), &value);
    EXPECT_EQ(scripting_cpp_string_for(static_cast<ScriptingString*>(arguments.GetArgumentAt(3))), "text");

    // A copy points at its own cells.
    ScriptingArguments copy = arguments;
    // If the copy kept the old pointers, it would read the cells of the original and dangle once
    // that is gone.
    EXPECT_NE(copy.GetArgumentAt(1), arguments.GetArgumentAt(1));
    EXPECT_EQ(*static_cast<int32_t*>(copy.GetArgumentAt(1)), -3);

    arguments.AddInt(9);
    arguments.AddInt(10);
    // The eight arguments above and these two fill the list. The recorder starts just before the
    // eleventh, which is dropped with an error while index 9 keeps 10.
    LogRecorder log;
    arguments.AddInt(11);
    EXPECT_EQ(arguments.GetCount(), ScriptingArguments::MAXARGS);
    EXPECT_EQ(*static_cast<int32_t*>(arguments.GetArgumentAt(9)), 10);
    EXPECT_TRUE(log.Contains("Too many arguments for a script call", kError));
}

TEST_F(ScriptingInvocationTest, LookupsAndTheEngineObjectCall)
{
    ScriptingInvocation byName("Game.dll", "Game", "Invoker", "ReturnTrue");
    EXPECT_EQ(byName.method, Invoker("ReturnTrue"));
    // Derived does not declare LateUpdate, so the lookup has to go on to its parent, Base.
    ScriptingInvocation byClass(GameClass("Derived"), "LateUpdate");
    EXPECT_FALSE(byClass.method.IsNull());
    ScriptingInvocation missing("Game.dll", "Game", "Invoker", "Missing");
    EXPECT_TRUE(missing.method.IsNull());

    ScriptWorld world;
    Korva::GameObject* target = world.NewGameObject("Target");
    // The native object arrives in the script as its wrapper, and the thunk maps that back to the
    // instance ID compared below.
    Scripting::CallVoidInstanceMethod(Invoker("TakeObject"), target);
    EXPECT_EQ(ScriptEvents(), (Events{"TakeEngineObject " + std::to_string(target->GetInstanceID())}));
}
}
