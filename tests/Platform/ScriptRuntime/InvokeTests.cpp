/*
 * Drives script methods through the native invoke functions and checks what comes back: a boxed
 * result, null for void, or an exception in the caller's slot. Most tests build a player with
 * known values, fetch a method by name and parameter count, invoke it and compare the result's
 * class before unboxing it. The later tests cover stack traces, argument conversion, default
 * constructors and exception objects. Several tables run their cases on one shared player, so the
 * order of the rows matters where a method changes it.
 */
#include "TestAssemblies.h"

#include <cstring>
#include <string>

using namespace testscripts;

namespace
{
// Valid only for exception objects, since the cast is unchecked; callers assert that the object is
// not null first.
std::string Message(BrannocObject* exception)
{
    return brannoc::ToUTF8(brannoc::ExceptionMessage(static_cast<BrannocException*>(exception)));
}

std::string StackTrace(BrannocObject* exception)
{
    return brannoc::ToUTF8(static_cast<BrannocException*>(exception)->stackTrace);
}

// Runs the default constructor first, which sets speed to 1.5, and then overwrites score and
// position. In the other order the constructor could undo the values the tests rely on.
Player* NewPlayer(int32_t score)
{
    Player* player = brannoc::New<Player>(testscripts::StartRuntime().Player);
    brannoc_runtime_object_init(player);
    player->score = score;
    player->position = Vector3{1.0f, 2.0f, 3.0f};
    return player;
}

TEST_F(ScriptRuntimeTest, InvokeBoundaryReturnsResultsAndExceptions)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Player* player = NewPlayer(10);
    Player* negative = NewPlayer(-1);
    BrannocObject* enemy = brannoc::NewObject(classes->Enemy);
    // Value arguments are passed as pointers to the raw values, not as boxes, so these locals must
    // stay alive for as long as the argument arrays are used.
    int32_t five = 5;
    float two = 2.0f;
    void* addArgs[] = {&five};
    void* scaleArgs[] = {&two};

    enum Result
    {
        kNone,
        kInt,
        kFloat,
        kBool,
        kVector,
        kString
    };
    struct Case
    {
        const char* what;
        BrannocMethod* method;
        BrannocObject* object;
        void** args;
        Result result;
        double value; // kInt, kFloat, kBool
        const char* text; // kString: the result; with an exception: its message
        // When set, the case must fail with this class, and result and value are ignored.
        BrannocClass* exceptionClass;
    };
    // The rows depend on their order. Update runs first and raises the score from 10 to 11, so
    // Add(5) gives 16 and Score gives 11. Scale(2) gives 3.0 from the constructor's speed of 1.5.
    // The later Update rows pass a null or foreign object and so must not reach this player.
    const Case cases[] = {
        {"void method", MethodOf(classes->Player, "Update", 0), player, nullptr, kNone, 0, nullptr, nullptr},
        {"int result comes boxed", MethodOf(classes->Player, "Add", 1), player, addArgs, kInt, 16, nullptr, nullptr},
        {"float result comes boxed", MethodOf(classes->Player, "Scale", 1), player, scaleArgs, kFloat, 3.0, nullptr, nullptr},
        {"struct result comes boxed", MethodOf(classes->Player, "GetPosition", 0), player, nullptr, kVector, 0, nullptr, nullptr},
        {"static method ignores the object", MethodOf(classes->Player, "Count", 0), nullptr, nullptr, kInt, 42, nullptr, nullptr},
        {"script exception", MethodOf(classes->Player, "Throw", 0), player, nullptr, kNone, 0, "bad move", classes->KorvaException},
        {"raised inside a binding", MethodOf(classes->Player, "CallBinding", 0), negative, nullptr, kNone, 0, "negative score", core.ArgumentException},
        {"binding result", MethodOf(classes->Player, "CallBinding", 0), player, nullptr, kVector, 0, nullptr, nullptr},
        {"inner boundary keeps the exception", MethodOf(classes->Player, "InvokeNested", 0), player, nullptr, kBool, 1, nullptr, nullptr},
        {"native C++ exception", MethodOf(classes->Player, "ThrowNative", 0), player, nullptr, kNone, 0, "native failure", core.Exception},
        {"null object", MethodOf(classes->Player, "Update", 0), nullptr, nullptr, kNone, 0, "Object reference not set to an instance of an object.", core.NullReferenceException},
        {"object of another class", MethodOf(classes->Player, "Update", 0), brannoc::NewObject(classes->Bag), nullptr, kNone, 0, nullptr, core.ArgumentException},
        {"interface method runs the implementation", classes->IScorer_Score, player, nullptr, kInt, 11, nullptr, nullptr},
        {"a virtual method is called as given", classes->Actor_Describe, enemy, nullptr, kString, 0, "actor", nullptr},
        {"abstract method without implementation", classes->IScorer_Score, brannoc::NewObject(classes->Bag), nullptr, kNone, 0, nullptr, core.ArgumentException},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts as a non-null marker, so the null check after a successful call proves that
        // invoke cleared the slot itself and did not merely leave it alone.
        BrannocObject* exception = reinterpret_cast<BrannocObject*>(1);
        BrannocObject* result = brannoc_runtime_invoke(c.method, c.object, c.args, &exception);
        if (c.exceptionClass != nullptr)
        {
            EXPECT_EQ(result, nullptr);
            ASSERT_NE(exception, nullptr);
            EXPECT_EQ(brannoc_object_get_class(exception), c.exceptionClass);
            // A null text means that only the exception's class is checked, not its wording.
            if (c.text != nullptr)
            {
                EXPECT_EQ(Message(exception), c.text);
            }
            continue;
        }
        EXPECT_EQ(exception, nullptr);
        switch (c.result)
        {
            case kNone:
                EXPECT_EQ(result, nullptr);
                break;
            case kInt:
                ASSERT_NE(result, nullptr);
                // The class is checked before unboxing, because Unbox is told the type by its
                // caller and the comparison of values alone would not show a box of the wrong
                // class.
                EXPECT_EQ(brannoc_object_get_class(result), core.Int32);
                EXPECT_EQ(brannoc::Unbox<int32_t>(result), int32_t(c.value));
                break;
            case kFloat:
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(brannoc_object_get_class(result), core.Single);
                EXPECT_EQ(brannoc::Unbox<float>(result), float(c.value));
                break;
            case kBool:
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(brannoc_object_get_class(result), core.Boolean);
                EXPECT_EQ(brannoc::Unbox<uint8_t>(result), uint8_t(c.value));
                break;
            case kVector:
            {
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(brannoc_object_get_class(result), classes->Vector3);
                const Vector3& v = brannoc::Unbox<Vector3>(result);
                // These are the values NewPlayer stored; first and last field together show that
                // the whole struct was copied into the box.
                EXPECT_EQ(v.x, 1.0f);
                EXPECT_EQ(v.z, 3.0f);
                break;
            }
            case kString:
                ASSERT_NE(result, nullptr);
                EXPECT_EQ(brannoc::ToUTF8(static_cast<BrannocString*>(result)), c.text);
                break;
        }
    }
    EXPECT_EQ(player->score, 11); // the void method ran once
}

TEST_F(ScriptRuntimeTest, InvokeWithoutExceptionSlotDropsTheException)
{
    Player* player = NewPlayer(1);
    // Without a slot, null is all the caller sees, which looks the same as the result of a void
    // method.
    EXPECT_EQ(brannoc_runtime_invoke(MethodOf(classes->Player, "Throw", 0), player, nullptr, nullptr), nullptr);
    EXPECT_EQ(brannoc_runtime_invoke(nullptr, player, nullptr, nullptr), nullptr);
    BrannocObject* exception = nullptr;
    // A null method is not reported as an exception: the result is null and the slot stays null.
    EXPECT_EQ(brannoc_runtime_invoke(nullptr, player, nullptr, &exception), nullptr);
    EXPECT_EQ(exception, nullptr);
    // The runtime carries on after the dropped exception.
    EXPECT_NE(brannoc_runtime_invoke(MethodOf(classes->Player, "Count", 0), nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ScriptRuntimeTest, ExceptionStackTraceListsScriptFramesInnermostFirst)
{
    Player* player = NewPlayer(1);
    BrannocObject* exception = nullptr;
    {
        // Puts Add on the frame stack without running it, to stand for an outer script caller. The
        // scope ends with the block, so the frame is gone before the next invoke, whose trace must
        // list ThrowNative alone.
        brannoc::StackFrameScope outer(MethodOf(classes->Player, "Add", 1));
        brannoc_runtime_invoke(MethodOf(classes->Player, "Throw", 0), player, nullptr, &exception);
    }
    ASSERT_NE(exception, nullptr);
    // The trace is text kept in the exception, so it can still be read after both frames have been
    // left. Throw was entered last and therefore comes first.
    EXPECT_EQ(StackTrace(exception), "Player:Throw()\nPlayer:Add(Int32)\n");

    // A native exception records the frame it escaped from.
    brannoc_runtime_invoke(MethodOf(classes->Player, "ThrowNative", 0), player, nullptr, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(StackTrace(exception), "Player:ThrowNative()\n");

    // Frames are gone again once the calls returned.
    std::vector<BrannocMethod*> frames;
    // An empty list shows that frames are removed on the exception paths too, not only after a
    // normal return.
    brannoc::CaptureStackFrames(frames);
    EXPECT_TRUE(frames.empty());
    // Formatting works on any list of methods, with no call in progress: it keeps the given order,
    // writes one line per method and names parameter types in short form.
    EXPECT_EQ(brannoc::FormatStackFrames({MethodOf(classes->Player, "Walk", 1), classes->IScorer_Score}),
              "Player:Walk(Int32)\nIScorer:Score()\n");
}

// Unlike the plain invoke, this entry point takes each argument as an object, together with a
// count, and fits it to the parameter type before the call. Widening is allowed, while narrowing
// and a change from float to int raise an ArgumentException.
TEST_F(ScriptRuntimeTest, ConvertingInvokeWidensBoxedArguments)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Player* player = NewPlayer(10);
    BrannocMethod* add = MethodOf(classes->Player, "Add", 1);
    BrannocMethod* scale = MethodOf(classes->Player, "Scale", 1);
    BrannocMethod* setName = MethodOf(classes->Player, "SetName", 1);
    // Both widths hold the same small number. The int64 case would fit into an int32, so its
    // refusal shows that the type decides and not the value.
    const int16_t shortValue = 7;
    const int64_t longValue = 7;
    struct Case
    {
        const char* what;
        BrannocMethod* method;
        BrannocObject* argument;
        int count;
        // Void marks a call that must succeed but has no result to unbox.
        BrannocClass* resultClass; // null: an ArgumentException is expected
        double value;
    };
    // Update is never called here, so the score stays 10: Add gives 10 + 5 = 15 and 10 + 7 = 17.
    // Scale multiplies the speed of 1.5, so 2 gives 3.0, and a null argument becomes 0 and gives
    // 0.0.
    const Case cases[] = {
        {"same type", add, brannoc::BoxInt32(5), 1, core.Int32, 15},
        {"int16 widens to int32", add, brannoc::Box(core.Int16, shortValue), 1, core.Int32, 17},
        {"int64 does not narrow", add, brannoc::Box(core.Int64, longValue), 1, nullptr, 0},
        {"float does not become int", add, brannoc::BoxSingle(1.0f), 1, nullptr, 0},
        {"int32 widens to float", scale, brannoc::BoxInt32(2), 1, core.Single, 3.0},
        {"null value gives the default", scale, nullptr, 1, core.Single, 0.0},
        {"string parameter takes a string", setName, reinterpret_cast<BrannocObject*>(brannoc::NewString("Ada")), 1, core.Void, 0},
        {"string parameter refuses an int", setName, brannoc::BoxInt32(3), 1, nullptr, 0},
        {"wrong argument count", add, nullptr, 0, nullptr, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Holds one element even for the case with count 0, so that case tests the count and not a
        // missing array.
        BrannocObject* arguments[] = {c.argument};
        BrannocObject* exception = nullptr;
        BrannocObject* result = brannoc_runtime_invoke_convert_args(c.method, player, arguments, c.count, &exception);
        if (c.resultClass == nullptr)
        {
            EXPECT_EQ(result, nullptr);
            ASSERT_NE(exception, nullptr);
            EXPECT_EQ(brannoc_object_get_class(exception), core.ArgumentException);
            continue;
        }
        ASSERT_EQ(exception, nullptr);
        if (c.resultClass == core.Void)
            continue;
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(brannoc_object_get_class(result), c.resultClass);
        if (c.resultClass == core.Int32)
        {
            EXPECT_EQ(brannoc::Unbox<int32_t>(result), int32_t(c.value));
        }
        else
        {
            EXPECT_EQ(brannoc::Unbox<float>(result), float(c.value));
        }
    }
    // SetName returns nothing, so its effect is checked here. The refused int came after the
    // accepted string, so "Ada" also shows that the refusal left the name untouched.
    EXPECT_EQ(brannoc::ToUTF8(player->playerName), "Ada");
}

// Needs no return statement, because RaiseNew leaves by raising.
BrannocObject* GrumpyCtor(BrannocObject*, void**)
{
    brannoc::RaiseNew("System", "InvalidOperationException", "not today");
}

TEST_F(ScriptRuntimeTest, DefaultConstructorRunsTheNearestOneAndReportsItsException)
{
    Player* player = brannoc::New<Player>(classes->Player);
    EXPECT_EQ(player->speed, 0.0f); // allocation runs no constructor
    brannoc_runtime_object_init(player);
    EXPECT_EQ(player->speed, 1.5f);
    // An Enemy can be viewed as a Player here because it inherits the player's fields. Its speed
    // of 1.5 shows that the search for a constructor went up to the base class.
    Player* enemy = brannoc::New<Player>(classes->Enemy); // no constructor of its own
    brannoc_runtime_object_init(enemy);
    EXPECT_EQ(enemy->speed, 1.5f);

    // A class registered after start-up, whose constructor throws.
    BrannocClass* grumpy = brannoc::DefineClass(classes->game, {.name = "Grumpy"});
    ASSERT_NE(grumpy, nullptr);
    // The constructor is found by the name ".ctor", so a method under another name would not run
    // when the object is initialised.
    ASSERT_NE(brannoc::AddMethod(grumpy, {.name = ".ctor", .thunk = &GrumpyCtor}), nullptr);
    BrannocObject* object = brannoc::NewObject(grumpy);
    BrannocObject* exception = nullptr;
    // This variant hands the constructor's exception to the caller, while the plain one used below
    // has no way to return it.
    brannoc_runtime_object_init_exception(object, &exception);
    ASSERT_NE(exception, nullptr);
    EXPECT_EQ(brannoc_object_get_class(exception), brannoc::Core().InvalidOperationException);
    EXPECT_EQ(Message(exception), "not today");
    brannoc_runtime_object_init(object); // logged, not propagated
    // A null object must be accepted quietly.
    brannoc_runtime_object_init(nullptr);
}

TEST_F(ScriptRuntimeTest, ExceptionsAreMadeByName)
{
    BrannocImage* corlib = brannoc_get_corlib();
    struct Case
    {
        BrannocImage* image;
        const char* nameSpace;
        const char* name;
        BrannocClass* expected; // null: no exception is made
    };
    // A name is looked up in the given image only, and the class found must be an exception class.
    // A missing name, an ordinary class and a null image all give null and raise nothing.
    const Case cases[] = {
        {corlib, "System", "NullReferenceException", brannoc::Core().NullReferenceException},
        {corlib, "System", "IndexOutOfRangeException", brannoc::Core().IndexOutOfRangeException},
        {corlib, "System", "ArgumentException", brannoc::Core().ArgumentException},
        {corlib, "System.Security", "SecurityException", brannoc::Core().SecurityException},
        {classes->engine, "KorvaEngine", "KorvaException", classes->KorvaException},
        {corlib, "System", "NoSuchException", nullptr},
        {classes->game, "", "Player", nullptr}, // not an exception class
        {nullptr, "System", "ArgumentException", nullptr},
    };
    for (const Case& c : cases)
    {
        // Makes the object without raising it, which is why no stack trace exists yet.
        BrannocException* exception = brannoc_exception_from_name_msg(c.image, c.nameSpace, c.name, "message text");
        if (c.expected == nullptr)
        {
            EXPECT_EQ(exception, nullptr) << c.name;
            continue;
        }
        ASSERT_NE(exception, nullptr) << c.name;
        EXPECT_EQ(brannoc_object_get_class(exception), c.expected);
        EXPECT_EQ(Message(exception), "message text");
        EXPECT_EQ(exception->stackTrace, nullptr); // recorded when raised
    }
    BrannocException* empty = brannoc_exception_from_name_msg(corlib, "System", "ArgumentException", "");
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(empty->message, nullptr);
    EXPECT_EQ(brannoc_string_length(empty->message), 0);
}

TEST_F(ScriptRuntimeTest, ExceptionObjectsAnswerThroughTheirScriptMembers)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocException* inner = brannoc::NewException(core.ArgumentException, "inner");
    // NewObject runs no constructor, so message and inner exception stay unset until the
    // two-argument constructor of the base class is invoked on the object below.
    BrannocException* outer = static_cast<BrannocException*>(brannoc::NewObject(classes->KorvaException));
    BrannocString* text = brannoc::NewString("outer");
    // References are passed as the object pointers themselves, whereas value arguments such as the
    // int for Add are passed by the address of the value.
    void* args[] = {text, inner};
    BrannocObject* exception = nullptr;
    brannoc_runtime_invoke(MethodOf(core.Exception, ".ctor", 2), outer, args, &exception);
    ASSERT_EQ(exception, nullptr);
    // Compares identity, not content: the getter must return the very string object given to the
    // constructor.
    EXPECT_EQ(brannoc_runtime_invoke(MethodOf(core.Exception, "get_Message", 0), outer, nullptr, nullptr), text);
    EXPECT_EQ(brannoc_runtime_invoke(MethodOf(core.Exception, "get_InnerException", 0), outer, nullptr, nullptr),
              inner);
    // GetType is declared on Object but must report the class the object was created with, so the
    // type object is mapped back to a class and compared.
    BrannocObject* typeObject = brannoc_runtime_invoke(MethodOf(core.Object, "GetType", 0), outer, nullptr, nullptr);
    EXPECT_EQ(brannoc_class_from_systemtypeinstance(typeObject), classes->KorvaException);
    // Invoke runs exactly the method it is given, so this is Object's own ToString, which yields
    // the class name with its namespace and not the exception's message.
    BrannocObject* name = brannoc_runtime_invoke(MethodOf(core.Object, "ToString", 0), outer, nullptr, nullptr);
    EXPECT_EQ(brannoc::ToUTF8(static_cast<BrannocString*>(name)), "KorvaEngine.KorvaException");
}
} // namespace
