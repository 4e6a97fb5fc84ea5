// The backend over a running script runtime: a small engine assembly, started once for the process.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include "Classes/Native/InternalCallNames.h"
#include "Platform/ScriptRuntime/ScriptRuntime.h"
#include "Runtime/Allocator/MemoryManager.h"
#include "Runtime/Utilities/RegisterRuntimeInitializeAndCleanup.h"
#include "Runtime/BaseClasses/ClassIDs.h"
#include "Runtime/BaseClasses/ManagerContext.h"
#include "Runtime/Scripting/Backend/Brannoc/BrannocManager.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Utilities/LogAssert.h"

// Declared by hand here; SetUp must call it before Object::InitializeAllClasses so that the
// classes are known by then.
void RegisterAllClasses();

namespace
{
// Handles filled in by RegisterEngineAssembly and used as expected values in the tests. They are
// null until the environment has started the runtime, so tables that use them have to be built
// inside test bodies, not as globals.
struct Probes
{
    BrannocClass* object = nullptr;
    BrannocClass* probe = nullptr;
    BrannocMethod* baseFindNoArgs = nullptr;
    BrannocMethod* baseInherited = nullptr;
    BrannocMethod* findStatic1 = nullptr;
    BrannocMethod* findInstance2 = nullptr;
};
Probes gProbes;
BrannocClass* gComponentClass = nullptr;

// Behaviour of the stack-trace utility methods.
std::string gCurrentTrace;
// While set, the trace method raises instead of returning gCurrentTrace. A test that sets it must
// clear it again, since the flag is shared by the whole process.
bool gExtractRaises = false;
// Counts over the whole process and is not reset, so the check for 1 also covers traces taken by
// earlier tests.
int gProjectFolderCalls = 0;
std::string gProjectFolder;
bool gStrippedArgument = false;

// Body for the methods that the tests look up but do not invoke.
BrannocObject* ReturnNull(BrannocObject*, void**) { return nullptr; }

BrannocObject* ExtractStackTraceThunk(BrannocObject*, void**)
{
    if (gExtractRaises)
        brannoc::RaiseNew("System", "InvalidOperationException", "no trace");
    return brannoc::NewString(gCurrentTrace.c_str());
}

// Results go out through the arguments: args[0] is the exception object itself, while args[1] and
// args[2] point to string slots that are written here. The trace is a fixed text, independent of
// gCurrentTrace.
BrannocObject* ExtractStringThunk(BrannocObject*, void** args)
{
    BrannocException* exception = static_cast<BrannocException*>(static_cast<BrannocObject*>(args[0]));
    *static_cast<BrannocString**>(args[1]) = exception->message;
    *static_cast<BrannocString**>(args[2]) = brannoc::NewString("Game.Probe:Run()\n");
    return nullptr;
}

BrannocObject* PostprocessThunk(BrannocObject*, void** args)
{
    // A value argument arrives as a pointer to the value, while the string in args[0] arrives as
    // the object reference itself, hence the different casts.
    gStrippedArgument = *static_cast<bool*>(args[1]);
    std::string text = brannoc::ToUTF8(static_cast<BrannocString*>(static_cast<BrannocObject*>(args[0])));
    // The prefix lets a test tell text that went through this method from text that was merely
    // copied.
    return brannoc::NewString(("post:" + text).c_str());
}

BrannocObject* SetProjectFolderThunk(BrannocObject*, void** args)
{
    ++gProjectFolderCalls;
    gProjectFolder = brannoc::ToUTF8(static_cast<BrannocString*>(static_cast<BrannocObject*>(args[0])));
    return nullptr;
}

// The raise cases, chosen by an int argument.
BrannocObject* RaiseThunk(BrannocObject*, void** args)
{
    // Cases without a break rely on the raise call not returning; otherwise they would run on into
    // the next case. Cases 5 and 7 have one because nothing in those calls tells the compiler that
    // they do not come back.
    switch (*static_cast<int32_t*>(args[0]))
    {
        case 0: Scripting::RaiseNullException("null %d", 1);
        case 1: Scripting::RaiseArgumentException("bad %s", "argument");
        case 2: Scripting::RaiseOutOfRangeException("index %d", 7);
        case 3: Scripting::RaiseSecurityException("denied");
        case 4: Scripting::RaiseBrannocException("engine %s", "fault");
        case 5: Scripting::RaiseIfNull(static_cast<ScriptingObject*>(nullptr)); break;
        case 6: Scripting::RaiseArgumentException("%s", std::string(10000, 'x').c_str());
        case 7: reinterpret_cast<void (*)()>(brannoc_lookup_internal_call(kInternalCallNames[0]))(); break;
        case 8: Scripting::RaiseNullExceptionObject(nullptr);
    }
    return nullptr;
}

// Builds the engine image and records its handles in gProbes. Names, parameter counts and static
// flags matter here, because the backend finds these classes and methods by them and the lookup
// table depends on which overload sits in which class.
void RegisterEngineAssembly(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* string = brannoc_class_get_type(core.String);
    BrannocType* boolean = brannoc_class_get_type(core.Boolean);
    BrannocType* int32 = brannoc_class_get_type(core.Int32);
    BrannocType* object = brannoc_class_get_type(core.Object);
    // The size must reach past the cached native pointer, the last field the wrapper accessors
    // write. With that pointer at offset 24 and 8 bytes wide, a wrapper takes 32 bytes.
    gProbes.object = brannoc::DefineClass(
        image, {.nameSpace = "KorvaEngine", .name = "Object", .size = kScriptWrapperCachedPtrOffset + sizeof(void*)});
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "KorvaException", .parent = core.Exception});
    // Gives the wrapper test a second mapped class below Object, so that Transform can resolve to
    // its nearest ancestor, Component, and not go straight to Object.
    gComponentClass = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "Component",
                                                   .parent = gProbes.object,
                                                   .size = kScriptWrapperCachedPtrOffset + sizeof(void*)});

    BrannocClass* utility = brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "StackTraceUtility"});
    brannoc::AddMethod(utility, {.name = "ExtractStackTrace", .thunk = ExtractStackTraceThunk, .returnType = string,
                                 .flags = brannoc::kMethodStatic});
    // The return type is left out because the message and trace come back through the two string
    // parameters.
    brannoc::AddMethod(utility, {.name = "ExtractStringFromExceptionInternal", .thunk = ExtractStringThunk,
                                 .parameters = {object, string, string}, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(utility, {.name = "PostprocessStacktrace", .thunk = PostprocessThunk, .returnType = string,
                                 .parameters = {string, boolean}, .flags = brannoc::kMethodStatic});
    brannoc::AddMethod(utility, {.name = "SetProjectFolder", .thunk = SetProjectFolderThunk, .parameters = {string},
                                 .flags = brannoc::kMethodStatic});

    // Three overloads of Find are spread over two classes: no arguments on the base as an instance
    // method, one argument on Probe as a static, two on Probe as an instance method. A lookup from
    // Probe therefore has to walk up to the base for the first.
    BrannocClass* base = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "ProbeBase"});
    gProbes.baseFindNoArgs = brannoc::AddMethod(base, {.name = "Find", .thunk = ReturnNull});
    gProbes.baseInherited =
        brannoc::AddMethod(base, {.name = "Inherited", .thunk = ReturnNull, .flags = brannoc::kMethodStatic});
    gProbes.probe = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Probe", .parent = base});
    // The first Find added to Probe, and the one the lookup table expects when neither an argument
    // count nor a filter is given.
    gProbes.findStatic1 = brannoc::AddMethod(
        gProbes.probe, {.name = "Find", .thunk = ReturnNull, .parameters = {int32}, .flags = brannoc::kMethodStatic});
    gProbes.findInstance2 =
        brannoc::AddMethod(gProbes.probe, {.name = "Find", .thunk = ReturnNull, .parameters = {int32, int32}});
    brannoc::AddMethod(gProbes.probe,
                       {.name = "Raise", .thunk = RaiseThunk, .parameters = {int32}, .flags = brannoc::kMethodStatic});
}

// A player assembly whose names clash with the core library's and the engine assembly's.
BrannocClass* gGameOnly = nullptr;
BrannocClass* gGameString = nullptr;
BrannocClass* gGameList = nullptr;
void RegisterGameAssembly(BrannocImage* image)
{
    gGameString = brannoc::DefineClass(image, {.nameSpace = "System", .name = "String"});
    // Named like the core library's list, but not it.
    gGameList = brannoc::DefineClass(image, {.nameSpace = "System.Collections.Generic", .name = "List`1"});
    // Two fields are defined so that the class does have a second one. A list check that went by
    // name alone would then return _second as the backing array instead of null.
    brannoc::AddField(gGameList, {.name = "_first", .type = brannoc_class_get_type(brannoc::Core().Int32)});
    brannoc::AddField(gGameList, {.name = "_second", .type = brannoc_class_get_type(brannoc::Core().Int32)});
    // The same full name exists in the engine assembly at index 0. This assembly sits at index 2,
    // so a search in index order must not return this class.
    brannoc::DefineClass(image, {.nameSpace = "Game", .name = "Probe"});
    // It has the engine's namespace but lives in the player assembly, so a built-in lookup, which
    // is for the engine assembly, must report it as missing.
    brannoc::DefineClass(image, {.nameSpace = "KorvaEngine", .name = "OnlyInGame"});
    gGameOnly = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "OnlyInGame"});
}

// Start-up before the first test, clean-up after the last.
class BackendEnvironment : public testing::Environment
{
public:
    // Order matters: memory first, then class registration and initialisation, then both
    // assemblies registered by name, and after that the runtime. The manager comes last, since
    // producing it needs the classes and loading its images needs the runtime.
    void SetUp() override
    {
        // The memory manager may already be running when the environment starts, and it must not
        // be initialised twice.
        if (!GetMemoryManager().IsActive())
            MemoryManager::StaticInitialize();
        RegisterRuntimeInitializeAndCleanup::ExecuteInitializations();
        RegisterAllClasses();
        Object::InitializeAllClasses();
        ManagerContextInitializeClasses();
        brannoc::RegisterAssembly("KorvaEngine.dll", &RegisterEngineAssembly);
        brannoc::RegisterAssembly("Game.dll", &RegisterGameAssembly);
        InitializeScriptingBackend();
        ASSERT_TRUE(InitializeBrannocFromMain("/tmp", "/tmp"));
        ASSERT_NE(nullptr, scripting_domain_get());
        m_Manager = static_cast<BrannocManager*>(
            Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
        ASSERT_NE(nullptr, m_Manager);
        // The manager is put in the context before AwakeFromLoad, so code that asks the context
        // for it during loading finds this instance.
        SetManagerPtrInContext(ManagerContext::kBrannocManager, m_Manager);
        // One name of each kind: the engine assembly, an empty name, a player assembly and one
        // that was not registered. The image list must keep four entries, with null at 1 and 3, so
        // that indices still match the names.
        m_Manager->GetAssemblyNames() = {"KorvaEngine.dll", "", "Game.dll", "Missing.dll"};
        m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    }

    void TearDown() override
    {
        // The manager goes while the runtime is still up, because the images it holds belong to
        // the runtime that CleanupBrannoc shuts down.
        DestroySingleObject(m_Manager);
        CleanupBrannoc();
        EXPECT_EQ(nullptr, scripting_domain_get());
        EXPECT_EQ(nullptr, scripting_get_corlib());
        // Once cleaned up, a log message no longer calls into the runtime.
        DebugStringToFile("after clean-up", 0, __FILE__, __LINE__, kLog);
        RegisterRuntimeInitializeAndCleanup::ExecuteCleanup();
    }

private:
    BrannocManager* m_Manager = nullptr;
};
// Runs during static initialisation, before the tests start. GoogleTest takes ownership of the
// environment and deletes it, so it must not be deleted here.
testing::Environment* const gEnvironment = testing::AddGlobalTestEnvironment(new BackendEnvironment);

// The backend's class pointers are the runtime's own under another type, so a cast is enough and
// null stays null. BM relies on the same for methods, which lets a failed lookup compare equal to
// a nullptr in a table.
ScriptingClass* SC(BrannocClass* klass) { return reinterpret_cast<ScriptingClass*>(klass); }
BrannocMethod* BM(ScriptingMethod method) { return reinterpret_cast<BrannocMethod*>(method.method); }

TEST(ScriptingBackend, StartUpOpensTheEngineAssemblyAndFillsTheCommonClasses)
{
    EXPECT_NE(nullptr, scripting_thread_current());
    EXPECT_NE(nullptr, scripting_get_corlib());
    BrannocManager& manager = GetBrannocManager();
    // Index 0 is KorvaEngine.dll, the first name given in SetUp; without its image the class
    // checks below would mean little.
    ASSERT_NE(nullptr, manager.GetImageFromAssemblyIndex(0));
    EXPECT_EQ(SC(gProbes.object), GetBuiltinScriptingClass("Object", false));
    EXPECT_EQ(SC(gProbes.probe), scripting_class_from_fullname("KorvaEngine.dll", "Game", "Probe"));
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    EXPECT_EQ(SC(gProbes.object), common.korvaEngineObject);
    EXPECT_FALSE(common.extractStringFromExceptionInternal.IsNull());
    EXPECT_FALSE(common.postprocessStacktrace.IsNull());
    EXPECT_FALSE(common.setProjectFolder.IsNull());
    // The stripped internal calls are registered at start-up.
    EXPECT_NE(nullptr, brannoc_lookup_internal_call(kInternalCallNames[0]));
}

TEST(ScriptingBackend, WrapperAccessorsUseTheLayoutOffsets)
{
    ScriptingObject* wrapper = scripting_object_new(SC(gProbes.object));
    ASSERT_NE(nullptr, wrapper);
    int marker = 0;
    Scripting::SetInstanceIDOnScriptingWrapper(wrapper, -42);
    Scripting::SetCachedPtrOnScriptingWrapper(wrapper, &marker);
    EXPECT_EQ(-42, Scripting::GetInstanceIDFromScriptingWrapper(wrapper));
    EXPECT_EQ(&marker, Scripting::GetCachedPtrFromScriptingWrapper(wrapper));
    // The offsets 16 and 24 are written out as numbers on purpose of comparison with the
    // accessors: if a layout constant moved, the accessors would still agree with each other and
    // only these raw reads would fail. memcpy reads the bytes without aliasing trouble.
    int32_t rawID;
    void* rawPointer;
    std::memcpy(&rawID, reinterpret_cast<char*>(wrapper) + 16, sizeof(rawID));
    std::memcpy(&rawPointer, reinterpret_cast<char*>(wrapper) + 24, sizeof(rawPointer));
    EXPECT_EQ(-42, rawID);
    EXPECT_EQ(&marker, rawPointer);
    // The header stays intact.
    EXPECT_EQ(SC(gProbes.object), scripting_object_get_class(wrapper));

    // Null wrappers read as nothing and ignore writes.
    Scripting::SetInstanceIDOnScriptingWrapper(nullptr, 5);
    Scripting::SetCachedPtrOnScriptingWrapper(nullptr, &marker);
    EXPECT_EQ(0, Scripting::GetInstanceIDFromScriptingWrapper(nullptr));
    EXPECT_EQ(nullptr, Scripting::GetCachedPtrFromScriptingWrapper(nullptr));

    // An engine object's wrapper is made once, of the nearest mapped class, and points back at it.
    BrannocManager& manager = GetBrannocManager();
    // No script class is defined for BrannocManager itself, so the wrapper falls back to
    // KorvaEngine.Object. The second request must return the same object, not a new one with the
    // same contents.
    ScriptingObject* made = Scripting::ScriptingWrapperFor(&manager);
    ASSERT_NE(nullptr, made);
    EXPECT_EQ(made, Scripting::ScriptingWrapperFor(&manager));
    EXPECT_EQ(SC(gProbes.object), scripting_object_get_class(made));
    EXPECT_EQ(manager.GetInstanceID(), Scripting::GetInstanceIDFromScriptingWrapper(made));
    EXPECT_EQ(static_cast<void*>(&manager), Scripting::GetCachedPtrFromScriptingWrapper(made));
    EXPECT_EQ(nullptr, Scripting::ScriptingWrapperFor(nullptr));
}

TEST(ScriptingBackend, RaisedExceptionsAreCaughtAtTheInvokeBoundary)
{
    struct Case
    {
        int32_t which;
        const char* nameSpace;
        const char* name;
        std::string message;
    };
    // Case 5 passes no text and expects "(null)". Case 6 formats 10000 characters, more than the
    // raise buffer holds, so the message is cut to the buffer size less one for the terminator.
    // Case 8 raises from a null object and expects an empty message.
    const std::vector<Case> cases = {
        {0, "System", "NullReferenceException", "null 1"},
        {1, "System", "ArgumentException", "bad argument"},
        {2, "System", "IndexOutOfRangeException", "index 7"},
        {3, "System.Security", "SecurityException", "denied"},
        {4, "KorvaEngine", "KorvaException", "engine fault"},
        {5, "System", "NullReferenceException", "(null)"},
        {6, "System", "ArgumentException", std::string(Scripting::kRaiseMessageBufferSize - 1, 'x')},
        {7, "KorvaEngine", "KorvaException",
         std::string("The internal call ") + kInternalCallNames[0] + " is not available in this player."},
        {8, "System", "NullReferenceException", ""},
    };
    ScriptingMethod raise =
        scripting_class_get_method_from_name_filter(SC(gProbes.probe), "Raise", 1, kMethodStaticOnly);
    ASSERT_FALSE(raise.IsNull());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.which);
        ScriptingArguments arguments;
        arguments.AddInt(c.which);
        ASSERT_EQ(1, arguments.GetCount());
        // Reset for each case, so that an exception left from the previous one cannot satisfy the
        // check after the call.
        ScriptingException* exception = nullptr;
        // The native raise inside RaiseThunk must stop at this call: it returns null and hands the
        // exception over through the last argument.
        EXPECT_EQ(nullptr, scripting_method_invoke(raise, nullptr, arguments, &exception));
        ASSERT_NE(nullptr, exception);
        ScriptingClass* klass = scripting_object_get_class(ToScriptingObject(exception));
        EXPECT_STREQ(c.nameSpace, scripting_class_get_namespace(klass));
        EXPECT_STREQ(c.name, scripting_class_get_name(klass));
        EXPECT_EQ(c.message, scripting_cpp_string_for(ToScriptingString(exception->message)));
    }

    // Without an exception slot the call still returns.
    ScriptingArguments arguments;
    arguments.AddInt(1);
    EXPECT_EQ(nullptr, scripting_method_invoke(raise, nullptr, arguments, nullptr));

    // The argument list holds at most its capacity.
    ScriptingArguments full;
    // Fills the list to MAXARGS. The extra AddInt after the loop must be dropped, leaving the
    // count unchanged instead of writing past the end.
    for (int i = 0; i < ScriptingArguments::MAXARGS; ++i)
        full.AddInt(i);
    full.AddInt(99);
    EXPECT_EQ(ScriptingArguments::MAXARGS, full.GetCount());
}

TEST(ScriptingBackend, MethodLookupHonoursTheSearchFilter)
{
    struct Case
    {
        const char* name;
        // -1 accepts any number of arguments; 0 and above must match exactly.
        int argumentCount;
        int filter;
        BrannocMethod* expected;
    };
    // Filters combine as bits. No-arguments alone reaches ProbeBase.Find, but adding
    // this-class-only gives null, because Probe's own overloads take one and two. Find with 0
    // arguments and static-only is null as well, since the base method is an instance method.
    const std::vector<Case> cases = {
        {"Find", -1, kMethodSearchAny, gProbes.findStatic1},
        {"Find", -1, kMethodInstanceOnly, gProbes.findInstance2},
        {"Find", -1, kMethodStaticOnly, gProbes.findStatic1},
        {"Find", -1, kMethodNoArguments, gProbes.baseFindNoArgs},
        {"Find", -1, kMethodNoArguments | kMethodThisClassOnly, nullptr},
        {"Find", -1, kMethodInstanceOnly | kMethodNoArguments, gProbes.baseFindNoArgs},
        {"Find", 2, kMethodSearchAny, gProbes.findInstance2},
        {"Find", 0, kMethodSearchAny, gProbes.baseFindNoArgs},
        {"Find", 0, kMethodStaticOnly, nullptr},
        {"Find", 3, kMethodSearchAny, nullptr},
        {"Inherited", -1, kMethodStaticOnly, gProbes.baseInherited},
        {"Inherited", -1, kMethodThisClassOnly, nullptr},
        {"Inherited", -1, kMethodInstanceOnly, nullptr},
        {"Missing", -1, kMethodSearchAny, nullptr},
        {nullptr, -1, kMethodSearchAny, nullptr},
    };
    for (const Case& c : cases)
    {
        // The last row has a null name, which std::string cannot be built from, so a label stands
        // in for it.
        SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + " " + std::to_string(c.argumentCount) +
                     " filter " + std::to_string(c.filter));
        EXPECT_EQ(c.expected,
                  BM(scripting_class_get_method_from_name_filter(SC(gProbes.probe), c.name, c.argumentCount, c.filter)));
    }
    EXPECT_EQ(gProbes.findStatic1, BM(scripting_class_get_method_from_name(SC(gProbes.probe), "Find", 1)));
    EXPECT_EQ(gProbes.findInstance2,
              BM(Scripting::GetMethodWithSearchOptions(SC(gProbes.probe), "Find", kMethodInstanceOnly)));
    EXPECT_TRUE(scripting_class_get_method_from_name_filter(nullptr, "Find", -1, kMethodSearchAny).IsNull());
}

TEST(ScriptingBackend, StackTracesAreExtractedAndPostprocessed)
{
    struct Case
    {
        const char* trace;
        int mode;
        bool raises;
        const char* expectedTrace;
        const char* expectedStripped;
    };
    // In mode 0 the file and line are appended after a blank line; with 0x4000 they are not. An
    // empty trace is written out but not post-processed, so the stripped text keeps its old value.
    // When extraction is turned off or raises, both outputs stay as they were.
    const std::vector<Case> cases = {
        {"Game.Probe:Run()\n", 0, false, "Game.Probe:Run()\n\n[Probe.cs line 12]",
         "post:Game.Probe:Run()\n\n[Probe.cs line 12]"},
        {"Game.Probe:Run()\n", 0x4000, false, "Game.Probe:Run()\n", "post:Game.Probe:Run()\n"},
        {"", 0, false, "", "untouched"},
        {"Game.Probe:Run()\n", kDontExtractStacktrace, false, "untouched", "untouched"},
        {"Game.Probe:Run()\n", 0, true, "untouched", "untouched"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.trace) + " mode " + std::to_string(c.mode));
        gCurrentTrace = c.trace;
        gExtractRaises = c.raises;
        // The marker text tells an output that was not written from one that was set to an empty
        // string.
        KorvaStr stripped = "untouched";
        KorvaStr trace = "untouched";
        KorvaStr file = "Probe.cs";
        int line = 12;
        ExtractStacktrace("message", stripped, trace, 0, file, line, c.mode, 0);
        EXPECT_STREQ(c.expectedTrace, trace.c_str());
        EXPECT_STREQ(c.expectedStripped, stripped.c_str());
    }
    // Cleared so that traces taken by later tests, or by logging, do not raise.
    gExtractRaises = false;
    EXPECT_TRUE(gStrippedArgument);
    // The project folder is handed over once.
    EXPECT_EQ(1, gProjectFolderCalls);
    EXPECT_EQ("DEVARADUVORURODADARUDI", gProjectFolder);

    // An exception's message and trace.
    BrannocException* exception = brannoc::NewException(brannoc::Core().ArgumentException, "bad value");
    ASSERT_NE(nullptr, exception);
    StackTraceInfo info;
    // The message and trace come from ExtractStringThunk, which is why the trace is the fixed text
    // and not the last gCurrentTrace. The file and line are placeholders, as an exception gives
    // neither here.
    scripting_stack_trace_info_for(static_cast<ScriptingException*>(exception), info);
    EXPECT_STREQ("bad value", info.condition.c_str());
    EXPECT_STREQ("Game.Probe:Run()\n", info.stacktrace.c_str());
    EXPECT_STREQ("post:Game.Probe:Run()\n", info.strippedStacktrace.c_str());
    EXPECT_STREQ("currently not available on brannoc", info.file.c_str());
    EXPECT_EQ(-1, info.line);
    EXPECT_EQ(1, gProjectFolderCalls);

    // Off the main thread nothing is extracted.
    KorvaStr stripped = "untouched", trace = "untouched", file = "Probe.cs";
    int line = 1;
    // Passes the same kind of input that yields a trace on the main thread. Joining before the
    // check makes it valid to read the strings the worker was given by reference.
    std::thread worker([&] { ExtractStacktrace("message", stripped, trace, 0, file, line, 0, 0); });
    worker.join();
    EXPECT_STREQ("untouched", trace.c_str());
}

TEST(ScriptingBackend, ManagerKeepsImagesIndexAlignedAndResolvesTheCoreLibraryFirst)
{
    BrannocManager& manager = GetBrannocManager();
    const std::vector<ScriptingImage*>& images = manager.GetImages();
    // One entry per configured name, including those without an image; the asserts on single
    // entries below depend on this size.
    ASSERT_EQ(4u, images.size());
    EXPECT_NE(nullptr, images[0]);
    EXPECT_EQ(nullptr, images[1]); // empty name
    EXPECT_NE(nullptr, images[2]);
    EXPECT_EQ(nullptr, images[3]); // not openable
    EXPECT_EQ(2, manager.GetAssemblyIndexFromImage(images[2]));
    EXPECT_EQ(-1, manager.GetAssemblyIndexFromImage(nullptr));
    EXPECT_EQ(images[2], manager.GetImageFromAssemblyIndex(2));
    // With four entries, index 4 is the first one out of range and must give null.
    EXPECT_EQ(nullptr, manager.GetImageFromAssemblyIndex(4));

    struct Case
    {
        const char* nameSpace;
        const char* name;
        ScriptingClass* expected;
    };
    // System.String exists in the core library and in Game.dll, and Game.Probe in both registered
    // assemblies, so these rows check precedence. Game.OnlyInGame has a single definition and
    // shows that the player assembly is searched too.
    const std::vector<Case> cases = {
        {"System", "String", SC(brannoc::Core().String)}, // the core library wins
        {"Game", "Probe", SC(gProbes.probe)},            // the lower assembly index wins
        {"Game", "OnlyInGame", SC(gGameOnly)},
        {"Game", "Nowhere", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.nameSpace) + "." + c.name);
        // The assembly name does not narrow the search.
        EXPECT_EQ(c.expected, BrannocManager::GetScriptingClass("Game.dll", c.nameSpace, c.name));
    }
    EXPECT_NE(SC(gGameString), BrannocManager::GetScriptingClass("Game.dll", "System", "String"));
}

// Text and mode of each entry seen while RecordLog is installed.
std::vector<std::pair<std::string, int>> gLogged;
void RecordLog(const char* text, int, const char*, int, int mode, int, int, DebugStringToFileEntryCallback)
{
    gLogged.emplace_back(text, mode);
}

TEST(ScriptingBackend, MissingBuiltinClassesAreLoggedUnlessOptional)
{
    BrannocManager& manager = GetBrannocManager();
    const std::string missingMessage =
        "Brannoc Class OnlyInGame couldn't be found! This might lead to random crashes later on!";
    struct Case
    {
        const char* name;
        bool optional;
        ScriptingClass* expected;
        size_t logged;
    };
    // Extraction then returns an empty trace, so the logged text is the message plus a newline and
    // can be compared exactly.
    gCurrentTrace = ""; // no script frames to attach
    const std::vector<Case> cases = {
        {"Object", false, SC(gProbes.object), 0},
        {"OnlyInGame", true, nullptr, 0},  // only in a player assembly
        {"OnlyInGame", false, nullptr, 1}, // logged on every call
        {"OnlyInGame", false, nullptr, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.name) + (c.optional ? " optional" : " required"));
        gLogged.clear();
        // The hook is in place just for the lookup, so log lines from the rest of the test are not
        // counted.
        SetLogFullEntryHook(&RecordLog);
        ScriptingClass* found = manager.GetBuiltinBrannocClass(c.name, c.optional);
        SetLogFullEntryHook(nullptr);
        EXPECT_EQ(c.expected, found);
        // This has to be an ASSERT: the code below reads gLogged[0], which does not exist if
        // nothing was logged.
        ASSERT_EQ(c.logged, gLogged.size());
        if (c.logged != 0)
        {
            // The logged text is the message followed by the (empty) script trace.
            EXPECT_EQ(missingMessage + "\n", gLogged[0].first);
            EXPECT_EQ(kError, gLogged[0].second);
        }
    }

    // With no assembly loaded every class counts as missing.
    BrannocManager* empty = static_cast<BrannocManager*>(
        Object::Produce(ClassID(BrannocManager), 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(nullptr, empty);
    gLogged.clear();
    SetLogFullEntryHook(&RecordLog);
    // This manager was given no assembly names and has not been through AwakeFromLoad, so even
    // Object, which the other manager finds, is missing and is logged once.
    EXPECT_EQ(nullptr, empty->GetBuiltinBrannocClass("Object", false));
    SetLogFullEntryHook(nullptr);
    EXPECT_EQ(1u, gLogged.size());
    DestroySingleObject(empty);
    // Destroying a manager removes the preprocessor; the manager of slot 5 puts it back.
    RegisterLogPreprocessor(ExtractStacktrace);
}
}

// The helpers that strings, internal calls, field serialization and wrappers are built on.
TEST(ScriptingBackend, StringFieldListAndWrapperHelpers)
{
    // Strings: null is empty; UTF-8 text survives the runtime's UTF-16 both ways, at its own length.
    const struct
    {
        const char* text;
        // Length in UTF-8 bytes. The accented letter takes two, so that word has 6. The last text
        // is 3 + 1 + 4 = 8 bytes but four UTF-16 units, as its final character needs a surrogate
        // pair; a length taken from the wrong encoding would show.
        size_t bytes;
    } strings[] = {{"", 0}, {"plain", 5}, {"h\xC3\xA9llo", 6}, {"\xE2\x9C\x93 \xF0\x9F\x8E\xB2", 8}};
    EXPECT_EQ("", scripting_cpp_string_for(nullptr));
    for (const auto& c : strings)
    {
        SCOPED_TRACE(c.text);
        ScriptingString* string = scripting_string_new(c.text);
        const std::string back = scripting_cpp_string_for(string);
        EXPECT_EQ(c.bytes, back.size());
        EXPECT_EQ(c.text, back);
        ICallString argument{string};
        EXPECT_FALSE(argument.IsNull());
        EXPECT_EQ(c.text, argument.AsUTF8());
        EXPECT_EQ(c.text, static_cast<std::string>(argument));
    }
    // The explicit length wins over the terminator, so just the first two characters are taken.
    EXPECT_EQ("ab", scripting_cpp_string_for(scripting_string_new("abc", 2)));
    ICallString none{nullptr};
    EXPECT_TRUE(none.IsNull());
    EXPECT_EQ("", none.AsUTF8());

    // Public is the access level 6 in the low four bits, whatever the other bits say.
    const struct
    {
        uint32_t flags;
        bool isPublic;
    } access[] = {{0x6, true},  {0x16, true},  {0x96, true}, {0x1, false}, {0x3, false},
                  {0x4, false}, {0x7, false}, {0x0, false},  {0x26, true}, {0xE, false}};
    // The low four bits must equal 6. 0x96 and 0x26 pass because their upper bits are ignored. 0x7
    // contains both bits of 6 and would pass a plain bit test, and 0xE would pass a three-bit
    // mask; both must be false.
    for (const auto& c : access)
        EXPECT_EQ(c.isPublic, Scripting::IsFieldFlagsPublic(c.flags)) << std::hex << c.flags;

    // Only the core library's generic list is a list; its backing array is its second field.
    ScriptingClass* list = SC(brannoc::GenericListClass(brannoc::Core().Int32));
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(Scripting::IsSystemCollectionsGenericList(list));
    ScriptingField* items = Scripting::BackingArrayFieldForListOfT(list);
    ASSERT_NE(nullptr, items);
    EXPECT_STREQ("_items", scripting_field_get_name(items));
    // The first entry has the core list's namespace and name, so it can be told apart only by
    // where it is defined. The array list comes from the core library but is not generic.
    const struct
    {
        const char* what;
        ScriptingClass* klass;
    } notLists[] = {{"a game class named List`1", SC(gGameList)},
                    {"an array list", SC(brannoc::Core().ArrayList)},
                    {"an engine class", SC(gProbes.object)}};
    for (const auto& c : notLists)
    {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(Scripting::IsSystemCollectionsGenericList(c.klass));
        EXPECT_EQ(nullptr, Scripting::BackingArrayFieldForListOfT(c.klass));
    }

    // A wrapper is of the class's own script class, else of its nearest ancestor's; no mapped class, no wrapper.
    const struct
    {
        int classID;
        // The expected script class, or null when no wrapper may be made. Transform has no script
        // class here and resolves to Component, GameObject to Object; the last two rows lie below
        // and above the valid class IDs.
        BrannocClass* klass;
    } wrappers[] = {{ClassID(Object), gProbes.object},
                    {ClassID(Component), gComponentClass},
                    {ClassID(Transform), gComponentClass},
                    {ClassID(GameObject), gProbes.object},
                    {-1, nullptr},
                    {kClassIDCount + 5, nullptr}};
    for (const auto& c : wrappers)
    {
        SCOPED_TRACE(c.classID);
        ScriptingObject* wrapper = Scripting::InstantiateScriptingWrapperForClassID(c.classID);
        if (c.klass == nullptr)
        {
            EXPECT_EQ(nullptr, wrapper);
            continue;
        }
        ASSERT_NE(nullptr, wrapper);
        EXPECT_EQ(SC(c.klass), scripting_object_get_class(wrapper));
        // A wrapper made from a class ID alone is not tied to an engine object, so its instance ID
        // is still 0.
        EXPECT_EQ(0, Scripting::GetInstanceIDFromScriptingWrapper(wrapper)) << "the constructor is not run";
    }
}
