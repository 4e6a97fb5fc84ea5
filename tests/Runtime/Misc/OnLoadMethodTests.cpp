/*
 * Checks how the on-load manager turns its index tables into calls of static script methods, and
 * how those tables are stored. Stub script methods append their names to a shared call list, so a
 * test fills the tables, runs ExecuteInitializeOnLoad and compares that list and the recorded log
 * with what it expects. An execution list entry picks a method record, which picks a class record,
 * which picks an assembly and a namespace, so a bad index can sit at each of these levels. The
 * script runtime is started once for the process, while the manager and the call list are renewed
 * for each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/BaseClasses/ObjectTestSupport.h"
#include "Runtime/BaseClasses/TestScriptRuntime.h"
#include "Runtime/Misc/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Serialize/StreamTestHelpers.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
typedef RuntimeInitializeOnLoadManager Manager;

// The thunks are plain function pointers with no fixture to write to, so they share this list.
// SetUp clears it, and the index test clears it again for each case.
std::vector<std::string> gCalls;

// A thunk is not told which method it stands for, so the name is a template argument and each
// method gets its own function. The argument has to be an array with static storage, which is why
// the names below are constants: a string literal is not allowed there.
template<const char* kName>
BrannocObject* Record(BrannocObject*, void**)
{
    gCalls.push_back(kName);
    return nullptr;
}

BrannocObject* Throw(BrannocObject*, void**)
{
    // Recorded before the raise, so the call list shows that the method was reached although it
    // ends in an exception.
    gCalls.push_back("Throw");
    brannoc::RaiseNew("System", "InvalidOperationException", "on-load failure");
}

constexpr char kEngineA[] = "EngineA";
constexpr char kEngineB[] = "EngineB";
constexpr char kGameA[] = "GameA";
constexpr char kGameB[] = "GameB";
constexpr char kInstance[] = "Instance";

// KorvaEngine.Startup: EngineA, EngineB; Game.Boot: GameA, GameB, Throw, and an instance method.
void RegisterOnLoadClasses(BrannocImage* image, BrannocClass*)
{
    BrannocClass* engine = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Startup"});
    brannoc::AddMethod(engine, {.name = "EngineA", .thunk = &Record<kEngineA>, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(engine, {.name = "EngineB", .thunk = &Record<kEngineB>, .flags = brannoc::kMethodStatic});
    BrannocClass* game = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Boot"});
    brannoc::AddMethod(game, {.name = "GameA", .thunk = &Record<kGameA>, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(game, {.name = "GameB", .thunk = &Record<kGameB>, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(game, {.name = "Throw", .thunk = &Throw, .flags = brannoc::kMethodStatic});
    // Registered without the static flag: the class has a method of this name, but not one that
    // the manager may call.
    brannoc::AddMethod(game, {.name = "Instance", .thunk = &Record<kInstance>});
}

// Runs its steps once per process, however often the suite is set up, for example when googletest
// repeats the tests. The engine classes are registered and initialised before the script runtime
// starts.
void InitializeOnLoadTestClasses()
{
    static bool initialized = false;
    if (initialized)
        return;
    initialized = true;
    RegisterAllClasses();
    Object::InitializeAllClasses();
    ManagerContextInitializeClasses();
    StartTestScriptRuntime(&RegisterOnLoadClasses);
}

// The mode is a set of bits, so an entry counts as an error when kError is among them, whatever
// else is set.
int CountErrors(const LogRecorder& log)
{
    int count = 0;
    for (const LogRecorder::Entry& entry : log.Entries())
        count += (entry.mode & kError) != 0;
    return count;
}

class OnLoadMethodTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeOnLoadTestClasses(); }
    void SetUp() override
    {
        gCalls.clear();
        m_Manager = static_cast<Manager*>(
            Object::Produce(ClassID(RuntimeInitializeOnLoadManager), 0, kMemBaseObject, kCreateObjectDefault));
        // A fatal failure in SetUp makes googletest skip the test body, so the tests use m_Manager
        // without checking it.
        ASSERT_NE(m_Manager, nullptr);
    }
    void TearDown() override { DestroySingleObject(m_Manager); }

    // Assemblies: 0 engine, 1 game. Namespaces: 0 "KorvaEngine", 1 "Game", 2 "Gone".
    // Classes: 0 KorvaEngine.Startup, 1 Game.Boot, 2 Gone.Missing.
    void FillTables()
    {
        m_Manager->m_AssemblyNames = {"KorvaEngine.dll", "Game.dll"};
        m_Manager->m_NamespaceNames = {"KorvaEngine", "Game", "Gone"};
        // Gone.Missing has valid indices but names a class that RegisterOnLoadClasses does not
        // define. The assignments replace the old contents, so filling the tables again also drops
        // a class that an earlier case appended.
        m_Manager->m_ClassInfos = {ClassEntry(0, 0, "Startup", true), ClassEntry(1, 1, "Boot", false),
                                   ClassEntry(1, 2, "Missing", false)};
    }

    static Manager::ClassInfo ClassEntry(int assembly, int nameSpace, const char* name, bool engine)
    {
        Manager::ClassInfo info;
        info.m_AssemblyNameIndex = assembly;
        info.m_NamespaceIndex = nameSpace;
        info.m_ClassName = name;
        info.m_IsKorvaClass = engine;
        return info;
    }

    // Adds a method record and returns its index, which is the value the execution lists hold. The
    // record runs only if the caller puts that index in one of the two lists.
    int AddMethod(int classIndex, const char* name, int orderNumber = 0)
    {
        Manager::ClassMethodInfo info;
        info.m_ClassIndex = classIndex;
        info.m_MethodName = name;
        info.m_OrderNumber = orderNumber;
        m_Manager->m_ClassMethodInfos.push_back(info);
        return (int)m_Manager->m_ClassMethodInfos.size() - 1;
    }

    Manager* m_Manager = nullptr;
};

TEST_F(OnLoadMethodTest, EmptyManagerRunsNothing)
{
    LogRecorder log;
    m_Manager->ExecuteInitializeOnLoad();
    EXPECT_TRUE(gCalls.empty());
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(OnLoadMethodTest, EngineListRunsBeforeGameListInListOrder)
{
    FillTables();
    // The game methods have lower order numbers (-200 and -100) than the engine ones (10 and 50),
    // and GameA is recorded first, yet the engine list runs first. Only the lists decide: gameB
    // stands twice in its list and so runs twice.
    int gameA = AddMethod(1, "GameA", -100);
    int engineA = AddMethod(0, "EngineA", 50);
    int gameB = AddMethod(1, "GameB", -200);
    int engineB = AddMethod(0, "EngineB", 10);
    m_Manager->m_MethodExecutionOrders = {gameB, gameA, gameB};
    m_Manager->m_KorvaMethodExecutionOrders = {engineB, engineA};

    LogRecorder log;
    m_Manager->ExecuteInitializeOnLoad();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"EngineB", "EngineA", "GameB", "GameA", "GameB"}));
    EXPECT_EQ(CountErrors(log), 0);
}

TEST_F(OnLoadMethodTest, MissingClassIsSkippedSilently)
{
    FillTables();
    // The missing class comes first in both lists, so the calls after it show that each list goes
    // on. Nothing at all is logged, unlike for a missing method, which is an error.
    int gone = AddMethod(2, "GameA");
    int engineA = AddMethod(0, "EngineA");
    int gameA = AddMethod(1, "GameA");
    m_Manager->m_KorvaMethodExecutionOrders = {gone, engineA};
    m_Manager->m_MethodExecutionOrders = {gone, gameA};

    LogRecorder log;
    m_Manager->ExecuteInitializeOnLoad();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"EngineA", "GameA"}));
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(OnLoadMethodTest, ScriptExceptionIsLoggedAndNextMethodRuns)
{
    FillTables();
    m_Manager->m_MethodExecutionOrders = {AddMethod(1, "Throw"), AddMethod(1, "GameA")};

    LogRecorder log;
    m_Manager->ExecuteInitializeOnLoad();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"Throw", "GameA"}));
    // Logged as a script exception (the test runtime has no stack-trace utility, so the text is empty).
    int exceptions = 0;
    // The whole mode is compared, not one bit, so an error logged with another mode would not be
    // counted.
    for (const LogRecorder::Entry& entry : log.Entries())
        exceptions += entry.mode == Scripting::kScriptingExceptionLogMode;
    EXPECT_EQ(exceptions, 1);
}

TEST_F(OnLoadMethodTest, MethodThatIsNotStaticOrAbsentIsSkippedWithError)
{
    FillTables();
    // Instance exists but is not static and NoSuchMethod does not exist. Each logs one error,
    // which makes two, and GameB behind them still runs.
    m_Manager->m_MethodExecutionOrders = {AddMethod(1, "Instance"), AddMethod(1, "NoSuchMethod"), AddMethod(1, "GameB")};

    LogRecorder log;
    m_Manager->ExecuteInitializeOnLoad();
    EXPECT_EQ(gCalls, (std::vector<std::string>{"GameB"}));
    EXPECT_EQ(CountErrors(log), 2);
    EXPECT_TRUE(log.Contains("Game.Boot has no static method Instance", kError));
}

// Indices read from a corrupt file: each bad entry is skipped with an error, and the good one after it runs.
TEST_F(OnLoadMethodTest, OutOfRangeIndicesAreSkippedWithError)
{
    struct Case
    {
        const char* name;
        bool engineList;
        int executionIndex;            // -1: the bad method entry added below
        // Read only when executionIndex is -1, as are the two indices below in effect: they reach
        // the manager through class 3.
        int classIndex;
        int assemblyIndex;
        int namespaceIndex;
        const char* expected;
    };
    // Each case breaks one level and keeps the levels before it valid. The tables hold classes 0
    // to 3, assemblies 0 to 1 and namespaces 0 to 2, so 4, 2 and 3 are the first values past the
    // end. The negative method index is -5 because -1 already means "use the added entry".
    const Case cases[] = {
        {"method index past the end", false, 99, 1, 1, 1, "method index 99"},
        {"negative method index", true, -5, 1, 1, 1, "method index -5"},
        {"class index past the end", false, -1, 4, 1, 1, "class index 4"},
        {"negative class index", true, -1, -1, 1, 1, "class index -1"},
        {"assembly index past the end", false, -1, 3, 2, 1, "assembly name index 2"},
        {"negative assembly index", false, -1, 3, -3, 1, "assembly name index -3"},
        {"namespace index past the end", true, -1, 3, 1, 3, "namespace index 3"},
        {"negative namespace index", false, -1, 3, 1, -1, "namespace index -1"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gCalls.clear();
        m_Manager->m_ClassMethodInfos.clear();
        FillTables();
        // Class 3 carries the case's assembly and namespace indices.
        m_Manager->m_ClassInfos.push_back(ClassEntry(c.assemblyIndex, c.namespaceIndex, "Boot", false));
        int good = AddMethod(1, "GameA");
        int bad = c.executionIndex != -1 ? c.executionIndex : AddMethod(c.classIndex, "GameB");
        std::vector<int32_t>& list =
            c.engineList ? m_Manager->m_KorvaMethodExecutionOrders : m_Manager->m_MethodExecutionOrders;
        // Both lists are emptied so that the list the previous case filled does not run again. The
        // reference taken above stays valid, since clearing a vector does not move the vector
        // itself.
        m_Manager->m_KorvaMethodExecutionOrders.clear();
        m_Manager->m_MethodExecutionOrders.clear();
        // The bad entry goes first: GameA in the call list then proves that the run went on after
        // the error.
        list = {bad, good};

        LogRecorder log;
        m_Manager->ExecuteInitializeOnLoad();
        EXPECT_EQ(gCalls, (std::vector<std::string>{"GameA"}));
        EXPECT_EQ(CountErrors(log), 1);
        EXPECT_TRUE(log.Contains(c.expected, kError));
    }
}

std::vector<uint8_t> WriteManager(Manager& manager)
{
    return WriteStreamed([&](StreamedBinaryWrite<false>& transfer) { manager.VirtualRedirectTransfer(transfer); });
}

// Appends the value's bytes in the host's order and adds no padding, so the buffer must already
// end where the value belongs.
template<class T>
void Put(std::vector<uint8_t>& bytes, T value)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

// Writes a string as a 32-bit length, the characters without a terminator, and zeros up to a
// multiple of four counted from the start of the buffer. From an aligned offset "A.dll" takes 4 +
// 5 + 3 = 12 bytes.
void PutString(std::vector<uint8_t>& bytes, const char* text)
{
    std::string s = text;
    Put<int32_t>(bytes, (int32_t)s.size());
    bytes.insert(bytes.end(), s.begin(), s.end());
    while (bytes.size() % 4 != 0)
        bytes.push_back(0);
}

TEST_F(OnLoadMethodTest, StoredLayoutAndRoundTrip)
{
    m_Manager->m_AssemblyNames = {"A.dll"};
    m_Manager->m_NamespaceNames = {"Ns", ""};
    m_Manager->m_ClassInfos = {ClassEntry(0, 1, "Boot", true)};
    // The method count 2 and method index 7 match no real records. They are distinct values, so
    // two swapped fields would show up in the byte comparison.
    m_Manager->m_ClassInfos[0].m_NumOfMethods = 2;
    m_Manager->m_ClassInfos[0].m_MethodIndex = 7;
    AddMethod(0, "Go", -4);
    m_Manager->m_KorvaMethodExecutionOrders = {0, 0};
    m_Manager->m_MethodExecutionOrders = {0};

    // What the base classes write: an empty manager's bytes without its six empty arrays.
    Manager* empty = static_cast<Manager*>(
        Object::Produce(ClassID(RuntimeInitializeOnLoadManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(empty, nullptr);
    std::vector<uint8_t> expected = WriteManager(*empty);
    DestroySingleObject(empty);
    // Six arrays with a four-byte count each make 24 bytes. The check is fatal because the
    // iterators below would otherwise start before the buffer.
    ASSERT_GE(expected.size(), 24u);
    EXPECT_EQ(std::vector<uint8_t>(expected.end() - 24, expected.end()), std::vector<uint8_t>(24, 0));
    expected.resize(expected.size() - 24);
    Put<int32_t>(expected, 1);
    PutString(expected, "A.dll");
    Put<int32_t>(expected, 2);
    PutString(expected, "Ns");
    PutString(expected, "");
    Put<int32_t>(expected, 1);                 // class records
    Put<int32_t>(expected, 0);
    Put<int32_t>(expected, 1);
    PutString(expected, "Boot");
    Put<int32_t>(expected, 2);
    Put<int32_t>(expected, 7);
    // The engine flag takes one byte, followed by three zeros that bring the record back to a
    // four-byte boundary.
    expected.insert(expected.end(), {1, 0, 0, 0});
    Put<int32_t>(expected, 1);                 // method records
    Put<int32_t>(expected, 0);
    PutString(expected, "Go");
    Put<int32_t>(expected, -4);
    // The engine list with its two entries comes before the game list with one, so the different
    // lengths pin down their order in the stream.
    Put<int32_t>(expected, 2);
    Put<int32_t>(expected, 0);
    Put<int32_t>(expected, 0);
    Put<int32_t>(expected, 1);
    Put<int32_t>(expected, 0);

    std::vector<uint8_t> bytes = WriteManager(*m_Manager);
    EXPECT_EQ(bytes, expected);

    Manager* copy = static_cast<Manager*>(
        Object::Produce(ClassID(RuntimeInitializeOnLoadManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(copy, nullptr);
    ReadResult result = ReadStreamed<false>(
        bytes, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    EXPECT_FALSE(result.outOfBounds);
    EXPECT_EQ(result.end, bytes.size());
    // Writing the copy again compares all the stored fields in one step, including those not
    // checked by name below.
    EXPECT_EQ(WriteManager(*copy), bytes);
    ASSERT_EQ(copy->m_ClassInfos.size(), 1u);
    EXPECT_TRUE(copy->m_ClassInfos[0].m_IsKorvaClass);
    EXPECT_EQ(copy->m_ClassInfos[0].m_ClassName, "Boot");

    // A stream cut short is reported, not read past.
    std::vector<uint8_t> cut(bytes.begin(), bytes.end() - 6);
    // Six bytes less removes the game list's only element and two bytes of its count, so the
    // stream ends in the middle of a number.
    result = ReadStreamed<false>(cut, [&](StreamedBinaryRead<false>& transfer) { copy->VirtualRedirectTransfer(transfer); });
    EXPECT_TRUE(result.outOfBounds);
    DestroySingleObject(copy);
}
}
