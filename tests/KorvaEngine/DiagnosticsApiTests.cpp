// The script classes the engine calls by name for diagnostics and component rules: stack traces and exception
// texts, and the attribute queries over component classes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/Camera.h"
#include "KorvaEngine/Debug.h"
#include "KorvaEngine/GameObject.h"
#include "KorvaEngine/KorvaException.h"
#include "KorvaEngine/StackTraceUtility.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

using namespace KorvaEngine;

namespace
{
// Component classes carrying attributes, in the game assembly.
BrannocClass* gOneRequire;      // RequireComponent(Transform) on a direct DizeVevozidez child
BrannocClass* gScriptBase;      // no attributes
BrannocClass* gDerivedRequire;  // RequireComponent(Camera) below gScriptBase
BrannocClass* gTwoRequires;     // RequireComponent(Transform, null, Camera) and RequireComponent(Component)
BrannocClass* gRequireBelowOne; // RequireComponent(Behaviour) below gOneRequire
BrannocClass* gSingleBase;      // DisallowMultipleComponent, ExecuteInEditMode
BrannocClass* gSingleDerived;   // DisallowMultipleComponent below gSingleBase
BrannocClass* gPlainDerived;    // nothing, below gSingleBase
BrannocClass* gSingleOnly;      // DisallowMultipleComponent below gScriptBase

// A static script method that asks for the current stack from inside a script call.
BrannocObject* AskForStackThunk(BrannocObject*, void**)
{
    // The extraction goes through the runtime's invoke, so ExtractStackTrace itself runs as a
    // script method on top of AskForStack. That extra frame is what the current-stack test expects
    // to be absent from the text.
    BrannocMethod* extract = brannoc_class_get_method_from_name(StackTraceUtility::s_Class, "ExtractStackTrace", 0);
    BrannocObject* exception = nullptr;
    return brannoc_runtime_invoke(extract, nullptr, nullptr, &exception);
}

// Game.Player: Update catches an ArgumentException("bad") and throws KorvaException("outer", e); Hit(Int32) logs.
BrannocClass* gDiagnosticsPlayer;

// The first exception is really raised and caught before it is wrapped, so it has been through a
// throw of its own when it becomes the inner exception. The frame test relies on this to see both
// levels in one log entry.
BrannocObject* DiagnosticsPlayerUpdate(BrannocObject*, void**)
{
    try
    {
        brannoc::RaiseNew("System", "ArgumentException", "bad");
    }
    catch (const brannoc::ScriptException& caught)
    {
        // The caught exception goes in as the inner one. The log is then headed
        // "ArgumentException: bad", taken from the innermost level, while "outer" shows up in the
        // trace as a rethrow line.
        brannoc::Raise(KorvaException::New(brannoc::NewString("outer"), caught.GetException()));
    }
    return nullptr;
}

// The argument is not read. The method has an Int32 parameter so that its frames print with a
// parameter list, as "Game.Player:Hit(Int32)".
BrannocObject* DiagnosticsPlayerHit(BrannocObject*, void**)
{
    Debug::Log(brannoc::NewString("hit"));
    return nullptr;
}

// Within this namespace the plain name Component means this function and hides the engine class of
// the same name, which is why the engine class is written KorvaEngine::Component wherever it is
// needed below.
BrannocClass* Component(BrannocImage* image, const char* name, BrannocClass* parent)
{
    return brannoc::DefineClass(image, {.nameSpace = "Game", .name = name, .parent = parent});
}

// A base class has to be defined before the classes below it: the globals are null until assigned,
// and the parent pointer is read at the moment the child is defined. Moving gSingleDerived above
// gSingleBase would pass a null parent.
void RegisterAttributeClasses(BrannocImage* image)
{
    gOneRequire = Component(image, "OneRequire", DizeVevozidez::s_Class);
    // One type given out of three possible ones; the query is expected to hand back the unused
    // slots too, as "Transform,null,null".
    RequireComponent::AddTo(gOneRequire, Transform::s_Class);
    gScriptBase = Component(image, "ScriptBase", DizeVevozidez::s_Class);
    gDerivedRequire = Component(image, "DerivedRequire", gScriptBase);
    RequireComponent::AddTo(gDerivedRequire, Camera::s_Class);
    gTwoRequires = Component(image, "TwoRequires", DizeVevozidez::s_Class);
    // The gap in the middle slot shows that nulls are dropped, not just cut off at the end, once
    // several attributes are merged: with the second attribute the answer is
    // "Transform,Camera,Component".
    RequireComponent::AddTo(gTwoRequires, Transform::s_Class, nullptr, Camera::s_Class);
    RequireComponent::AddTo(gTwoRequires, KorvaEngine::Component::s_Class);
    gRequireBelowOne = Component(image, "RequireBelowOne", gOneRequire);
    RequireComponent::AddTo(gRequireBelowOne, Behaviour::s_Class);
    gSingleBase = Component(image, "SingleBase", DizeVevozidez::s_Class);
    brannoc::AddAttribute(gSingleBase, DisallowMultipleComponent::s_Class);
    // Set on the base alone. The derived classes below carry no edit mode attribute of their own,
    // so a true answer for them can come only from the walk up to this class.
    brannoc::AddAttribute(gSingleBase, ExecuteInEditMode::s_Class);
    gSingleDerived = Component(image, "SingleDerived", gSingleBase);
    // Repeats what the base already carries, so that the query has two candidates to choose from;
    // the expected answer is SingleBase, not this class.
    brannoc::AddAttribute(gSingleDerived, DisallowMultipleComponent::s_Class);
    gPlainDerived = Component(image, "PlainDerived", gSingleBase);
    gSingleOnly = Component(image, "SingleOnly", gScriptBase);
    brannoc::AddAttribute(gSingleOnly, DisallowMultipleComponent::s_Class);

    gDiagnosticsPlayer = Component(image, "Player", DizeVevozidez::s_Class);
    brannoc::AddMethod(gDiagnosticsPlayer, {.name = "Update", .thunk = &DiagnosticsPlayerUpdate});
    brannoc::AddMethod(gDiagnosticsPlayer, {.name = "Hit",
                                            .thunk = &DiagnosticsPlayerHit,
                                            .parameters = {brannoc_class_get_type(brannoc::Core().Int32)}});

    BrannocClass* asker = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "StackAsker"});
    // Marked static so the test can invoke it with a null object. The String return type matches
    // what the thunk passes on from ExtractStackTrace.
    brannoc::AddMethod(asker, {.name = "AskForStack",
                               .thunk = &AskForStackThunk,
                               .returnType = brannoc_class_get_type(brannoc::Core().String),
                               .flags = brannoc::kMethodStatic});
}

// The initializer runs during static initialization, before main starts the tests, so the hook is
// already set when the game assembly's classes get registered. The bool exists just to give the
// lambda a place to run.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterAttributeClasses;
    return true;
}();

// Turns a runtime class into the type object that the attribute queries take as their argument. A
// null class gives a null type object instead of reaching the runtime calls.
BrannocObject* TypeOf(BrannocClass* klass)
{
    return klass != nullptr ? brannoc_type_get_object(brannoc_class_get_type(klass)) : nullptr;
}

// Gives the short class name without namespace, and the word "null" when there is no type, so the
// case tables can write a missing answer as an ordinary string.
std::string NameOfType(BrannocObject* type)
{
    BrannocClass* klass = type != nullptr ? brannoc_class_from_systemtypeinstance(type) : nullptr;
    return klass != nullptr ? brannoc_class_get_name(klass) : "null";
}

// "null" for no array, else the element class names.
std::string Names(BrannocArray* array)
{
    // No array and an empty array stay distinguishable: the first gives "null", the second an
    // empty string. A query that returned an empty array where none is expected would therefore
    // fail its case.
    if (array == nullptr)
        return "null";
    std::string names;
    for (uintptr_t i = 0; i < brannoc_array_length(array); ++i)
    {
        // The elements are object references, so the element size is that of a pointer, and the
        // call yields the address of the slot, which still has to be read to get the type object.
        BrannocObject* type = *reinterpret_cast<BrannocObject**>(brannoc_array_addr_with_size(array, sizeof(void*), i));
        // The comma goes in front of every element but the first. A null slot still prints, so an
        // array of Transform and two nulls becomes "Transform,null,null" and its length stays
        // visible.
        names += (i > 0 ? "," : "") + NameOfType(type);
    }
    return names;
}

// What the script-facing log event received.
struct DiagnosticsLogEntry
{
    std::string message;
    std::string strippedTrace;
    LogType kind;
};
// The log callback is a plain function pointer and can capture nothing, so its entries go to this
// static list. It outlives a single test, hence the clear before each part that reads it.
std::vector<DiagnosticsLogEntry>& DiagnosticsLogEntries()
{
    static std::vector<DiagnosticsLogEntry> entries;
    return entries;
}
// Null texts are stored as empty strings, because building a std::string from a null pointer is
// undefined behaviour.
void DiagnosticsRecordLog(const char* message, const char* strippedTrace, LogType kind)
{
    DiagnosticsLogEntries().push_back({message != nullptr ? message : "", strippedTrace != nullptr ? strippedTrace : "", kind});
}

// The project folder is static state of StackTraceUtility, and several tests here replace it. The
// fixture saves it before each test and puts it back afterwards, so that one test's folder does
// not shorten paths in the next.
class DiagnosticsApiTest : public ObjectScriptTest
{
protected:
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        // Read after the base set-up and written back before the base tear-down, so both accesses
        // fall within the time the base fixture is set up.
        m_ProjectFolder = StackTraceUtility::s_ProjectFolder;
    }
    void TearDown() override
    {
        StackTraceUtility::s_ProjectFolder = m_ProjectFolder;
        ObjectScriptTest::TearDown();
    }

    // A trace of frames built with files and lines (null method: a frame without one).
    struct FrameSpec
    {
        BrannocMethod* method;
        const char* file;
        int line;
    };
    // Keeps the order of the specs: the first one becomes frame 0 and the first line of the
    // formatted text.
    static brannoc::StackTraceObject* Trace(const std::vector<FrameSpec>& specs)
    {
        std::vector<brannoc::StackFrameObject*> frames;
        for (const FrameSpec& spec : specs)
            frames.push_back(brannoc::NewStackFrame(spec.method, spec.file, spec.line));
        return brannoc::NewStackTrace(frames);
    }

    // Builds an exception that was never thrown. The class is looked up by name in the core
    // library, so only exception types defined there can be asked for.
    static BrannocException* Exception(const char* nameSpace, const char* name, const char* message,
                                       const char* trace, BrannocException* inner = nullptr)
    {
        BrannocClass* klass = brannoc_class_from_name(brannoc_get_corlib(), nameSpace, name);
        BrannocException* exception = brannoc::NewException(klass, message, inner);
        // The trace is written straight into the object, which gives the tests a fixed text to
        // compare. A null trace leaves the field null, a case the extraction has to cope with.
        exception->stackTrace = trace != nullptr ? brannoc::NewString(trace) : nullptr;
        return exception;
    }

    BrannocString* m_ProjectFolder = nullptr;
};

TEST_F(DiagnosticsApiTest, PostprocessingCleansTraceLines)
{
    // Given with backslashes while the expected lines have forward slashes, so both the folder and
    // the path must be compared in one form. "C:\proj\Assets\Player.cs:42" loses the folder and
    // ends as "Assets/Player.cs:42".
    const std::string folder = "C:\\proj\\";
    struct Case
    {
        const char* name;
        std::string input;
        bool strip;
        std::string expected;
    };
    // Each kept line ends with a newline in the result, even if the input had none after its last
    // line. With strip set, a run of system lines before game code shrinks to its last one,
    // without location: System.A, System.C, Game.E give System.C and Game.E.
    const std::vector<Case> cases = {
        {"runtime line: offset, file below the project folder", 
         "at Game.Player:Move (Single, Int32) [0x0001a] in C:\\proj\\Assets\\Player.cs:42", false,
         "Game.Player:Move (Single, Int32) (at Assets/Player.cs:42)\n"},
        {"file outside the folder kept whole", "Game.A:B () [0x00001] in D:\\other\\B.cs:7", false,
         "Game.A:B () (at D:/other/B.cs:7)\n"},
        {"unknown file dropped", "Game.A:B () [0x00000] in <filename unknown>:0", false, "Game.A:B ()\n"},
        {"empty, unmanaged and wrapper lines skipped",
         "\n  \nin (unmanaged) x\n(wrapper managed-to-native) Game.A:B ()\n(wrapper delegate-invoke) d\n"
         "at <0x00000> <unknown method>\nGame.A:C ()",
         false, "Game.A:C ()\n"},
        {"system line before a system line dropped, before game code cut at its location",
         "System.A:B () (at a.cs:1)\nSystem.C:D () (at c.cs:2)\nGame.E:F ()", true, "System.C:D ()\nGame.E:F ()\n"},
        {"system lines kept without strip", "System.A:B () (at a.cs:1)\nSystem.C:D ()", false,
         "System.A:B () (at a.cs:1)\nSystem.C:D ()\n"},
        {"the last system line keeps its location", "Game.E:F ()\nKorvaEngine.Debug:Log () (at d.cs:3)", true,
         "Game.E:F ()\nKorvaEngine.Debug:Log () (at d.cs:3)\n"},
        {"bracketed line dropped with strip", "[Game.cs line 3]\nGame.A:B ()", true, "Game.A:B ()\n"},
        {"bracketed line kept without strip", "[Game.cs line 3]\nGame.A:B ()", false,
         "[Game.cs line 3]\nGame.A:B ()\n"},
        {"editor camera line ends the trace with strip",
         "Game.A:B ()\nKorvaEditor.EditorGUIUtility:RenderGameViewCameras ()\nGame.C:D ()", true, "Game.A:B ()\n"},
        {"an offset without its closing bracket stays", "Game.A:B [0x12", false, "Game.A:B [0x12\n"},
    };
    // The function under test takes the folder as an argument, so this test neither reads nor
    // changes the folder stored in StackTraceUtility.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, PostprocessStacktraceText(c.input, c.strip, folder)) << c.name;

    // Without a project folder the lines are only cleaned.
    EXPECT_EQ("Game.A:B () (at C:/proj/B.cs:1)\n",
              PostprocessStacktraceText("Game.A:B () [0x0] in C:\\proj\\B.cs:1", false, ""));
}

TEST_F(DiagnosticsApiTest, SystemStacktraceTypesArePrefixMatches)
{
    for (const char* line : {"KorvaEditor.X:Y", "KorvaEngine.Debug:Log", "System.String:Concat", "KorvaScript.Lang.A",
                             "Boo.Lang.B", "KorvaEngine.SetupCoroutine:InvokeMember"})
        EXPECT_TRUE(StackTraceUtility::IsSystemStacktraceType(brannoc::NewString(line))) << line;
    // The near misses: a different case, a leading space, and a name that merely begins like a
    // system namespace. "KorvaEngineX" is not enough, since the namespace name has to end there.
    for (const char* line : {"Game.Player:Move", "system.String", " System.String", "KorvaEngineX"})
        EXPECT_FALSE(StackTraceUtility::IsSystemStacktraceType(brannoc::NewString(line))) << line;
    // A null line counts as not being a system line; nothing is raised.
    EXPECT_FALSE(StackTraceUtility::IsSystemStacktraceType(nullptr));
}

TEST_F(DiagnosticsApiTest, ThePostprocessMethodUsesTheProjectFolder)
{
    // Changes the static folder for the rest of this test; TearDown restores it. The path
    // "/work/Assets/B.cs:2" then prints as "Assets/B.cs:2".
    StackTraceUtility::SetProjectFolder(brannoc::NewString("/work/"));
    EXPECT_EQ("Game.A:B () (at Assets/B.cs:2)\n",
              Utf8(StackTraceUtility::PostprocessStacktrace(brannoc::NewString("at Game.A:B () [0x00002] in /work/Assets/B.cs:2"),
                                                            true)));
    // A null trace is accepted and reads back as empty text.
    EXPECT_EQ("", Utf8(StackTraceUtility::PostprocessStacktrace(nullptr, true)));
}

TEST_F(DiagnosticsApiTest, ExceptionTextsNameTheInnermostAndListEveryLevel)
{
    BrannocString* message = nullptr;
    BrannocString* trace = nullptr;
    // The inner exception is built first because the outer one takes it as a constructor argument.
    BrannocException* inner = Exception("System", "InvalidOperationException", "inner failed", "Game.In:Throw()");
    BrannocException* outer = Exception("System", "ArgumentException", "outer failed", "Game.Out:Catch()", inner);
    // The two results go to different levels: the message comes from the innermost exception
    // alone, while the trace starts with the innermost and adds, for each enclosing level, a
    // "Rethrow as" line followed by that level's own trace.
    StackTraceUtility::ExtractStringFromExceptionInternal(outer, &message, &trace);
    EXPECT_EQ("InvalidOperationException: inner failed", Utf8(message));
    EXPECT_EQ("Game.In:Throw()\nRethrow as ArgumentException: outer failed\nGame.Out:Catch()\n", Utf8(trace));

    // A blank message leaves the class name alone; a missing trace counts as empty.
    StackTraceUtility::ExtractStringFromExceptionInternal(Exception("System", "Exception", "  ", "Game.A:B()"),
                                                          &message, &trace);
    EXPECT_EQ("Exception", Utf8(message));
    EXPECT_EQ("Game.A:B()\n", Utf8(trace));
    // The outer level has no trace here. Its rethrow line is still written, and the empty trace
    // still adds its newline, which is why the expected text ends with two of them.
    StackTraceUtility::ExtractStringFromExceptionInternal(
        Exception("System", "Exception", "outer", nullptr, Exception("System", "Exception", "in", "Game.C:D()")),
        &message, &trace);
    EXPECT_EQ("Game.C:D()\nRethrow as Exception: outer\n\n", Utf8(trace));

    // The one-string form is the message, a newline and then the same trace text as above.
    EXPECT_EQ("InvalidOperationException: inner failed\nGame.In:Throw()\nRethrow as ArgumentException: outer "
              "failed\nGame.Out:Catch()\n",
              Utf8(StackTraceUtility::ExtractStringFromException(outer)));

    ExpectRaises([&] { StackTraceUtility::ExtractStringFromExceptionInternal(nullptr, &message, &trace); },
                 "System.ArgumentException", "ExtractStringFromExceptionInternal called with null exception");
    // The first parameter accepts any script object, so the type is checked at run time. A string
    // gets past the null check and must be refused by this second one.
    ExpectRaises(
        [&] {
            StackTraceUtility::ExtractStringFromExceptionInternal(brannoc::NewString("text"), &message, &trace);
        },
        "System.ArgumentException",
        "ExtractStringFromExceptionInternal called with an exceptoin that was not of type System.Exception");
}

TEST_F(DiagnosticsApiTest, TheCurrentStackNamesTheCallerNotItself)
{
    // Registration keeps no global for this class, so it is found by name in the image that
    // gOneRequire belongs to.
    BrannocClass* asker = brannoc_class_from_name(brannoc_class_get_image(gOneRequire), "Game", "StackAsker");
    BrannocMethod* method = brannoc_class_get_method_from_name(asker, "AskForStack", 0);
    BrannocObject* exception = nullptr;
    BrannocObject* result = brannoc_runtime_invoke(method, nullptr, nullptr, &exception);
    ASSERT_EQ(nullptr, exception);
    // The comparison is exact, so it also shows what is absent: no line for ExtractStackTrace,
    // which was running at the time, and none for the native test code that made the call.
    EXPECT_EQ("Game.StackAsker:AskForStack()\n", Utf8(reinterpret_cast<BrannocString*>(result)));
}

TEST_F(DiagnosticsApiTest, ALoggedScriptExceptionCarriesItsClassAndMessage)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    // These are the engine's own handles to the script methods. If one were null, the lookup by
    // name would have failed, and the logging below could not be relied on to go through it.
    for (const ScriptingMethod* method : {&common.extractStackTrace, &common.extractStringFromExceptionInternal,
                                          &common.postprocessStacktrace, &common.setProjectFolder})
        EXPECT_FALSE(method->IsNull());
    // Has to exist before the call, or the line it is meant to catch would already be gone.
    LogCapture log;
    // The exception was never thrown; its trace is the text set by the helper. The cast only
    // changes the pointer to the type that the engine side uses for the same object.
    Scripting::LogException(
        reinterpret_cast<ScriptingException*>(Exception("System", "InvalidOperationException", "boom", "Game.A:B()")),
        0, "");
    bool logged = false;
    // Looks for the text inside each line instead of comparing whole lines, so whatever else the
    // log puts around the class and message does not matter.
    for (const LogCapture::Line& line : log.Lines())
        logged = logged || line.text.find("InvalidOperationException: boom") != std::string::npos;
    EXPECT_TRUE(logged);
}

TEST_F(DiagnosticsApiTest, FormattedTracesNameEachFrameAndItsLocation)
{
    StackTraceUtility::SetProjectFolder(brannoc::NewString("/proj/"));
    BrannocClass* asker = brannoc_class_from_name(brannoc_class_get_image(gOneRequire), "Game", "StackAsker");
    // Despite the variable's name, this method belongs to Game.StackAsker and prints with its
    // namespace. The class without one is defined separately below.
    BrannocMethod* noNamespace = brannoc_class_get_method_from_name(asker, "AskForStack", 0);
    BrannocMethod* hit = brannoc_class_get_method_from_name(gDiagnosticsPlayer, "Hit", 1);
    BrannocMethod* postprocess = brannoc_class_get_method_from_name(StackTraceUtility::s_Class, "PostprocessStacktrace", 2);
    BrannocMethod* debugLog = nullptr;
    // Takes the one-parameter Log if there is one, else the two-parameter Log. The expected text
    // further down asks for the parameter count again, to print "Object" or "Object, Object".
    for (int parameters : {1, 2})
        if (debugLog == nullptr)
            debugLog = brannoc_class_get_method_from_name(Debug::s_Class, "Log", parameters);
    ASSERT_NE(nullptr, debugLog);
    // A class without namespace for the first case.
    BrannocClass* plain = brannoc::DefineClass(brannoc_class_get_image(gOneRequire), {.name = "C"});
    // The thunk is never run; the trace needs just the method's name and class.
    BrannocMethod* plainMethod = brannoc::AddMethod(plain, {.name = "M", .thunk = &AskForStackThunk});

    struct Case
    {
        const char* name;
        std::vector<FrameSpec> frames;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"no namespace, no parameters", {{plainMethod, nullptr, 0}}, "C:M()\n"},
        {"namespace and two parameters", {{postprocess, nullptr, 0}},
         "KorvaEngine.StackTraceUtility:PostprocessStacktrace(String, Boolean)\n"},
        {"a frame without method is skipped", {{nullptr, "/proj/X.cs", 1}, {hit, nullptr, 0}},
         "Game.Player:Hit(Int32)\n"},
        {"a file below the project folder", {{hit, "/proj/Assets/F.cs", 12}},
         "Game.Player:Hit(Int32) (at Assets/F.cs:12)\n"},
        {"a file outside it in full", {{hit, "/other/F.cs", 3}}, "Game.Player:Hit(Int32) (at /other/F.cs:3)\n"},
        {"the logging class shows no location", {{debugLog, "/proj/Debug.cs", 5}, {noNamespace, "/proj/A.cs", 7}},
         std::string("KorvaEngine.Debug:Log(") + (brannoc_method_get_param_count(debugLog) == 1 ? "Object" : "Object, Object") +
             ")\nGame.StackAsker:AskForStack() (at A.cs:7)\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Utf8(StackTraceUtility::ExtractFormattedStackTrace(Trace(c.frames)))) << c.name;

    // A frame whose method has no declaring class is skipped too.
    brannoc::StackTraceObject* classless = Trace({{hit, nullptr, 0}, {noNamespace, nullptr, 0}});
    // Cleared after the trace is built, since a FrameSpec has no way to express a method without a
    // class. The last check still prints hit as "Game.Player:Hit(Int32)", so it depends on this
    // change staying within this trace.
    brannoc::StackTraceGetFrame(classless, 0)->method->declaringClass = nullptr;
    EXPECT_EQ("Game.StackAsker:AskForStack()\n", Utf8(StackTraceUtility::ExtractFormattedStackTrace(classless)));

    // The script class's constructors: captured frames carry no file; frames given keep theirs.
    BrannocClass* traceClass = brannoc::StackTraceClass();
    // The object is allocated first and its constructor is then called by hand, which lets the
    // test pick the overload.
    brannoc::StackTraceObject* captured = brannoc::New<brannoc::StackTraceObject>(traceClass);
    int32_t skip = 0;
    uint8_t fileInfo = 1;
    // Value arguments are handed over as addresses of the values. Reference arguments, as in
    // frameArgs below, are handed over as the object pointer itself.
    void* skipArgs[] = {&skip, &fileInfo};
    // File information is asked for explicitly, and the captured frames are still expected to have
    // none.
    brannoc::CallMethod(brannoc_class_get_method_from_name(traceClass, ".ctor", 2), captured, skipArgs);
    for (int32_t i = 0; i < brannoc::StackTraceFrameCount(captured); ++i)
        EXPECT_EQ(nullptr, brannoc::StackTraceGetFrame(captured, i)->fileName);
    BrannocObject* frameArray = reinterpret_cast<BrannocObject*>(Trace({{hit, "/proj/G.cs", 9}})->frames);
    brannoc::StackTraceObject* given = brannoc::New<brannoc::StackTraceObject>(traceClass);
    void* frameArgs[] = {frameArray};
    BrannocMethod* fromFrames = nullptr;
    // The iterator starts at null, is advanced by the call and ends the loop with a null method.
    // Name and parameter count alone do not settle the choice, so a constructor taking a Boolean
    // is excluded.
    for (void* iterator = nullptr; BrannocMethod* method = brannoc_class_get_methods(traceClass, &iterator);)
        if (std::string(brannoc_method_get_name(method)) == ".ctor" && brannoc_method_get_param_count(method) == 1 &&
            brannoc_type_get_class(brannoc_method_get_param(method, 0)) != brannoc::Core().Boolean)
            fromFrames = method;
    ASSERT_NE(nullptr, fromFrames);
    brannoc::CallMethod(fromFrames, given, frameArgs);
    // The file given with the frame survives the constructor: "/proj/G.cs" and 9 print as
    // "G.cs:9", using the folder set at the top of the test.
    EXPECT_EQ("Game.Player:Hit(Int32) (at G.cs:9)\n", Utf8(StackTraceUtility::ExtractFormattedStackTrace(given)));
}

TEST_F(DiagnosticsApiTest, EngineExceptionsTakeTheirTextsAndResultCode)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocException* inner = Exception("System", "ArgumentException", "x", "Game.A:B()");
    struct Case
    {
        const char* name;
        BrannocClass* klass;
        std::vector<BrannocObject*> arguments;
        const char* message;
        BrannocException* innerException;
    };
    const std::vector<Case> cases = {
        {"KorvaException()", KorvaException::s_Class, {}, "A Korva Runtime error occurred!", nullptr},
        {"KorvaException(message)", KorvaException::s_Class, {brannoc::NewString("m")}, "m", nullptr},
        {"KorvaException(message, inner)", KorvaException::s_Class, {brannoc::NewString("m"), inner}, "m", inner},
        {"MissingReferenceException()", MissingReferenceException::s_Class, {}, "A Korva Runtime error occurred!",
         nullptr},
        {"MissingReferenceException(message)", MissingReferenceException::s_Class, {brannoc::NewString("gone")}, "gone",
         nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BrannocObject* made = brannoc_object_new(brannoc_domain_get(), c.klass);
        BrannocMethod* constructor = nullptr;
        // Two constructors can have two parameters, one starting with a message and one with
        // serialization data. Requiring a String first keeps the second kind out; with no
        // arguments, the count of zero is enough.
        for (void* iterator = nullptr; BrannocMethod* method = brannoc_class_get_methods(c.klass, &iterator);)
            if (std::string(brannoc_method_get_name(method)) == ".ctor" &&
                brannoc_method_get_param_count(method) == (int)c.arguments.size() &&
                (c.arguments.empty() || brannoc_type_get_class(brannoc_method_get_param(method, 0)) == core.String))
                constructor = method;
        ASSERT_NE(nullptr, constructor);
        std::vector<void*> args(c.arguments.begin(), c.arguments.end());
        brannoc::CallMethod(constructor, made, args.data());
        BrannocException* exception = static_cast<BrannocException*>(made);
        EXPECT_EQ(c.message, Utf8(exception->message));
        // Compares pointers: the very object that was passed in must be kept.
        EXPECT_EQ(c.innerException, exception->innerException);
        // The constant is larger than the biggest int32, so the cast turns it into the negative
        // value -2147467261, which is how the signed field holds it. Every constructor in the
        // table must set it.
        EXPECT_EQ(int32_t(0x80004003u), exception->hResult);
    }
    EXPECT_EQ(nullptr, KorvaException::New()->korvaStackTrace);
    ASSERT_NE(nullptr, brannoc_class_get_field_from_name(KorvaException::s_Class, "korvaStackTrace"));

    // The serialization constructor takes message, inner exception and result code from the stored data.
    for (BrannocClass* klass : {KorvaException::s_Class, MissingReferenceException::s_Class})
    {
        SCOPED_TRACE(brannoc_class_get_name(klass));
        // The source is deliberately of another class than the object being built, so the values
        // can reach it only through the stored data.
        BrannocException* source = Exception("System", "InvalidOperationException", "stored", "Game.S:T()", inner);
        // A value that differs from what the other constructors set, so finding 7 later proves it
        // was read back.
        source->hResult = 7;
        BrannocObject* info = brannoc::NewObject(brannoc::SerializationInfoClass());
        void* typeArgs[] = {brannoc_type_get_object(brannoc_class_get_type(klass))};
        brannoc::CallMethod(brannoc_class_get_method_from_name(brannoc::SerializationInfoClass(), ".ctor", 1), info,
                            typeArgs);
        int32_t context = 0;
        void* dataArgs[] = {info, &context};
        // GetObjectData fills info, and the same argument array then goes to the constructor under
        // test. Swapping these two calls would leave the constructor without data.
        brannoc::CallMethod(brannoc_class_get_method_from_name(core.Exception, "GetObjectData", 2), source, dataArgs);
        BrannocObject* made = brannoc_object_new(brannoc_domain_get(), klass);
        BrannocMethod* constructor = nullptr;
        for (void* iterator = nullptr; BrannocMethod* method = brannoc_class_get_methods(klass, &iterator);)
            if (std::string(brannoc_method_get_name(method)) == ".ctor" && brannoc_method_get_param_count(method) == 2 &&
                brannoc_type_get_class(brannoc_method_get_param(method, 0)) == brannoc::SerializationInfoClass())
                constructor = method;
        ASSERT_NE(nullptr, constructor);
        brannoc::CallMethod(constructor, made, dataArgs);
        BrannocException* exception = static_cast<BrannocException*>(made);
        EXPECT_EQ("stored", Utf8(exception->message));
        EXPECT_EQ(inner, exception->innerException);
        EXPECT_EQ(7, exception->hResult);
        // Data without the exception's values raises.
        BrannocObject* empty = brannoc::NewObject(brannoc::SerializationInfoClass());
        // Constructed like info but never filled. The constructor then fails on the value named
        // 'Message' and raises, instead of leaving fields at their defaults.
        brannoc::CallMethod(brannoc_class_get_method_from_name(brannoc::SerializationInfoClass(), ".ctor", 1), empty,
                            typeArgs);
        void* emptyArgs[] = {empty, &context};
        ExpectRaises([&] { brannoc::CallMethod(constructor, brannoc_object_new(brannoc_domain_get(), klass), emptyArgs); },
                     "System.Runtime.Serialization.SerializationException", "Member 'Message' was not found.");
    }
}

TEST_F(DiagnosticsApiTest, AnExceptionRethrownInUpdateIsLoggedWithEveryLevel)
{
    DiagnosticsLogEntries().clear();
    // One registration serves all three parts of the test and is taken back after the last. The
    // callback is global state and would otherwise keep recording in later tests.
    RegisterLogCallback(&DiagnosticsRecordLog, false);
    Ref<GameObject> holder = GameObject::New("Holder");
    Ref<KorvaEngine::Component> player = holder->AddComponent(brannoc_type_get_object(brannoc_class_get_type(gDiagnosticsPlayer)));
    ASSERT_TRUE(player.Get() != nullptr);
    {
        LogCapture quiet;
        // Running a frame makes the engine call Update on the component, so the exception leaves a
        // script method the way it would in a game.
        RunFrameAt(1.0);
    }
    std::vector<DiagnosticsLogEntry> exceptions;
    for (const DiagnosticsLogEntry& entry : DiagnosticsLogEntries())
        if (entry.kind == LogType_Exception)
            exceptions.push_back(entry);
    // Two levels of exception make one log entry, not two. It is an assertion because the checks
    // below index the first element.
    ASSERT_EQ(1u, exceptions.size());
    EXPECT_EQ("ArgumentException: bad", exceptions[0].message);
    EXPECT_NE(std::string::npos, exceptions[0].strippedTrace.find("Rethrow as KorvaException: outer"))
        << exceptions[0].strippedTrace;
    EXPECT_NE(std::string::npos, exceptions[0].strippedTrace.find("Game.Player:Update()")) << exceptions[0].strippedTrace;

    // A log line from a script method carries that method in its stripped trace.
    DiagnosticsLogEntries().clear();
    BrannocObject* raised = nullptr;
    int32_t value = 3;
    void* args[] = {&value};
    {
        LogCapture quiet;
        // Called through the runtime, not as a C++ function, so that Hit has a script frame on the
        // stack while it logs. The newline in the searched text right after "Hit(Int32)" also
        // shows that no location follows.
        brannoc_runtime_invoke(brannoc_class_get_method_from_name(gDiagnosticsPlayer, "Hit", 1), player.Get(), args,
                               &raised);
    }
    ASSERT_EQ(nullptr, raised);
    bool found = false;
    for (const DiagnosticsLogEntry& entry : DiagnosticsLogEntries())
        found = found || (entry.message == "hit" && entry.strippedTrace.find("Game.Player:Hit(Int32)\n") != std::string::npos);
    EXPECT_TRUE(found);

    // Logging an exception that was never thrown: its inner one's text and the rethrow line.
    DiagnosticsLogEntries().clear();
    {
        LogCapture quiet;
        // Neither exception has been thrown, so there is no stack text to extract. The entry must
        // still be headed by the inner exception and contain the rethrow line for the outer one.
        Debug::LogException(KorvaException::New(brannoc::NewString("wrapped"),
                                                brannoc::NewException(brannoc::Core().ArgumentException, "root")));
    }
    RegisterLogCallback(nullptr, false);
    bool logged = false;
    for (const DiagnosticsLogEntry& entry : DiagnosticsLogEntries())
        logged = logged || (entry.message == "ArgumentException: root" &&
                            entry.strippedTrace.find("Rethrow as KorvaException: wrapped") != std::string::npos);
    EXPECT_TRUE(logged);
}

// Callers of this query must be ready for null slots: a single attribute on a direct child of
// DizeVevozidez comes back with its slots as they are, while results gathered in other ways have
// the nulls removed.
TEST_F(DiagnosticsApiTest, RequiredComponentsFollowTheAttributesUpToDizeVevozidez)
{
    struct Case
    {
        BrannocClass** klass;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {&gOneRequire, "Transform,null,null"},    // one attribute on a direct child: all three slots
        {&gDerivedRequire, "Camera"},              // below another script class: the named type only
        {&gTwoRequires, "Transform,Camera,Component"}, // two attributes: nulls left out
        {&gRequireBelowOne, "Behaviour,Transform"}, // own first, then the base's
        {&gScriptBase, "null"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, Names(AttributeHelperEngine::GetRequiredComponents(TypeOf(*c.klass))))
            << brannoc_class_get_name(*c.klass);
    EXPECT_EQ("null", Names(AttributeHelperEngine::GetRequiredComponents(nullptr)));
    // The walk stops at DizeVevozidez, so asking for that class itself finds nothing and gives no
    // array.
    EXPECT_EQ("null", Names(AttributeHelperEngine::GetRequiredComponents(TypeOf(DizeVevozidez::s_Class))));

    // The engine reaches the query through the common table.
    EXPECT_EQ("Transform,null,null", Names(reinterpret_cast<BrannocArray*>(
                                          RequiredComponentsOf(reinterpret_cast<ScriptingClass*>(gOneRequire)))));
}

TEST_F(DiagnosticsApiTest, MultipleInclusionAndEditModeLookAtTheClassAndItsBases)
{
    struct Case
    {
        BrannocClass** klass;
        const char* disallowing;
        bool editor;
    };
    // The walk does not stop at the first carrier. For gSingleDerived it passes the class's own
    // attribute and reports SingleBase; gSingleOnly reports itself, because gScriptBase above it
    // carries nothing.
    const std::vector<Case> cases = {
        {&gSingleDerived, "SingleBase", true}, // both carry it: the one nearest DizeVevozidez
        {&gPlainDerived, "SingleBase", true},
        {&gSingleBase, "SingleBase", true},
        {&gSingleOnly, "SingleOnly", false},
        {&gScriptBase, "null", false},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.disallowing,
                  NameOfType(AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(TypeOf(*c.klass))))
            << brannoc_class_get_name(*c.klass);
        // ExecuteInEditMode sits on gSingleBase alone, so the three classes at or below it answer
        // true and the other two false.
        EXPECT_EQ(c.editor, AttributeHelperEngine::CheckIsEditorScript(TypeOf(*c.klass)))
            << brannoc_class_get_name(*c.klass);
    }
    EXPECT_EQ(nullptr, AttributeHelperEngine::GetParentTypeDisallowingMultipleInclusion(nullptr));
    EXPECT_FALSE(AttributeHelperEngine::CheckIsEditorScript(nullptr));
    EXPECT_FALSE(AttributeHelperEngine::CheckIsEditorScript(TypeOf(DizeVevozidez::s_Class)));
}
}
