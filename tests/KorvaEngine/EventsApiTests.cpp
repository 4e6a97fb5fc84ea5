// Serializable events: binding stored calls by name, runtime listeners, the bound call objects and their checks,
// value arguments, and invocations interrupted by or nested in a listener.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "KorvaEngine/Color.h"
#include "KorvaEngine/Events.h"
#include "KorvaEngine/Attributes.h"
#include "KorvaEngine/MathTypes.h"
#include "KorvaEngine/Mesh.h"
#include "LogCapture.h"
#include "ObjectModelTestSupport.h"
#include "Platform/ScriptRuntime/ObjectLayout.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/TransferScriptingObject.h"
#include "Runtime/Serialize/StreamTestHelpers.h"

using namespace KorvaEngine;
using namespace KorvaEngine::Events;

namespace
{
BrannocClass* gEventTarget; // Game.EventTarget: a script component whose methods log their calls
BrannocClass* gFloatEvent;  // Game.FloatEvent: KorvaEvent<float>
BrannocClass* gEventNs;     // Ns.E: KorvaEvent<float> for the text form
BrannocClass* gNeedsMeshFilter; // RequireComponent(typeof(MeshFilter))
BrannocClass* gOnlyOne;         // DisallowMultipleComponent
BrannocClass* gOnlyOneA;        // below gOnlyOne
BrannocClass* gOnlyOneB;        // below gOnlyOne

// Listener behaviour switched by the tests.
int gThrowsLeft = 0;
KorvaEvent* gReentered = nullptr; // L1 invokes it once
BrannocObject* gAddedDuringInvoke = nullptr;

// The list belongs to the shared test support. The thunks append to it and the tests compare it as
// a whole, so it has to be cleared between parts that are checked separately.
std::vector<std::string>& Log()
{
    return ObjectModelEvents();
}

// The %g format drops trailing zeros, so 0.5f becomes "0.5". With its six significant digits the
// text fits well within the 32 bytes.
std::string FloatText(float value)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", value);
    return buffer;
}

// For a value type parameter the slot holds the address of the value, so it is read through a
// pointer. Parameters of reference type arrive as the object itself, as in SetStringThunk.
BrannocObject* SetIntThunk(BrannocObject*, void** args)
{
    Log().push_back("SetInt " + std::to_string(*static_cast<int32_t*>(args[0])));
    return nullptr;
}
BrannocObject* PingThunk(BrannocObject*, void**)
{
    Log().push_back("Ping");
    return nullptr;
}
// Used for a call that must not bind: any entry from this method in the log means that a float was
// passed to a string parameter.
BrannocObject* OnlyStringThunk(BrannocObject*, void**)
{
    Log().push_back("OnlyString");
    return nullptr;
}
// The counterpart for a parameter of the root object type, which could hold a boxed float; the
// stored call is expected not to bind to it either.
BrannocObject* TakesObjectThunk(BrannocObject*, void**)
{
    Log().push_back("TakesObject");
    return nullptr;
}
// Logs just whether an argument arrived, since the test stores an object of the wrong type and
// expects null in its place.
BrannocObject* TakesTransformThunk(BrannocObject*, void** args)
{
    Log().push_back(std::string("TakesTransform ") + (args[0] == nullptr ? "null" : "set"));
    return nullptr;
}
BrannocObject* TakesKorvaObjectThunk(BrannocObject*, void** args)
{
    Object* object = static_cast<Object*>(args[0]);
    Log().push_back("TakesKorvaObject " + (object == nullptr ? std::string("null") : object->name()));
    return nullptr;
}
BrannocObject* SetStringThunk(BrannocObject*, void** args)
{
    Log().push_back("SetString " + brannoc::ToUTF8(static_cast<BrannocString*>(args[0])));
    return nullptr;
}
// A script Boolean takes one byte, hence the read through uint8_t.
BrannocObject* SetBoolThunk(BrannocObject*, void** args)
{
    Log().push_back(std::string("SetBool ") + (*static_cast<uint8_t*>(args[0]) ? "true" : "false"));
    return nullptr;
}
BrannocObject* StaticPingThunk(BrannocObject*, void**)
{
    Log().push_back("StaticPing");
    return nullptr;
}
BrannocObject* OnFloatThunk(BrannocObject*, void** args)
{
    Log().push_back("OnFloat " + FloatText(*static_cast<float*>(args[0])));
    return nullptr;
}
// The pointer is cleared before the nested Invoke. Otherwise the nested run would reach this
// listener with the pointer still set and recurse without end.
BrannocObject* L1Thunk(BrannocObject*, void**)
{
    Log().push_back("1");
    if (KorvaEvent* event = gReentered)
    {
        gReentered = nullptr;
        event->Invoke({brannoc::BoxSingle(0.5f)});
    }
    return nullptr;
}
// The entry is logged before the raise, so the log shows that the listener was reached. The
// counter is lowered first as well, because the raise leaves the function.
BrannocObject* L2Thunk(BrannocObject*, void**)
{
    Log().push_back("2");
    if (gThrowsLeft > 0)
    {
        --gThrowsLeft;
        brannoc::RaiseNew("System", "ArgumentException", "listener 2");
    }
    return nullptr;
}
BrannocObject* L3Thunk(BrannocObject*, void**)
{
    Log().push_back("3");
    return nullptr;
}
// Adds gAddedDuringInvoke to gAddTo while that event runs; Remover removes gRemovedDuringInvoke.
KorvaEvent* gAddTo = nullptr;
// Changes the very event that is running it. gAddTo names the event for both this thunk and
// RemoverThunk, so a test must set it together with the matching delegate.
BrannocObject* AdderThunk(BrannocObject*, void**)
{
    Log().push_back("Adder");
    if (gAddTo != nullptr && gAddedDuringInvoke != nullptr)
        gAddTo->AddListener(static_cast<BrannocDelegate*>(gAddedDuringInvoke));
    return nullptr;
}

// The delegate used for removal is a separate object with the same target and method as the
// registered one, so removal cannot depend on object identity.
BrannocObject* gRemovedDuringInvoke = nullptr;
BrannocObject* RemoverThunk(BrannocObject*, void**)
{
    Log().push_back("Remover");
    if (gAddTo != nullptr && gRemovedDuringInvoke != nullptr)
        gAddTo->RemoveListener(static_cast<BrannocDelegate*>(gRemovedDuringInvoke));
    return nullptr;
}

void RegisterEventClasses(BrannocImage* image)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    BrannocType* intType = brannoc_class_get_type(core.Int32);
    BrannocType* floatType = brannoc_class_get_type(core.Single);
    BrannocType* stringType = brannoc_class_get_type(core.String);
    BrannocType* boolType = brannoc_class_get_type(core.Boolean);
    BrannocType* objectType = brannoc_class_get_type(core.Object);
    gEventTarget = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "EventTarget", .parent = DizeVevozidez::s_Class});
    // Flags of 0 leave a method an instance method. L1 to L3, Adder and Remover ignore their float
    // but must declare it, because they are attached through delegates that take one Single.
    struct
    {
        const char* name;
        brannoc::MethodThunk thunk;
        std::vector<BrannocType*> parameters;
        uint32_t flags;
    } methods[] = {
        {"SetInt", &SetIntThunk, {intType}, 0},
        {"Ping", &PingThunk, {}, 0},
        {"OnlyString", &OnlyStringThunk, {stringType}, 0},
        {"TakesObject", &TakesObjectThunk, {objectType}, 0},
        {"TakesTransform", &TakesTransformThunk, {brannoc_class_get_type(Transform::s_Class)}, 0},
        {"TakesKorvaObject", &TakesKorvaObjectThunk, {brannoc_class_get_type(Object::s_Class)}, 0},
        {"SetString", &SetStringThunk, {stringType}, 0},
        {"SetBool", &SetBoolThunk, {boolType}, 0},
        {"StaticPing", &StaticPingThunk, {}, brannoc::kMethodStatic},
        {"OnFloat", &OnFloatThunk, {floatType}, 0},
        {"L1", &L1Thunk, {floatType}, 0},
        {"L2", &L2Thunk, {floatType}, 0},
        {"L3", &L3Thunk, {floatType}, 0},
        {"Adder", &AdderThunk, {floatType}, 0},
        {"Remover", &RemoverThunk, {floatType}, 0},
    };
    for (const auto& method : methods)
        brannoc::AddMethod(gEventTarget, {.name = method.name,
                                          .thunk = method.thunk,
                                          .parameters = method.parameters,
                                          .flags = method.flags});
    // The event classes derive from KorvaEventClass for one Single argument. FloatEvent is marked
    // serializable, and it is the class that the stored-event test writes and reads.
    gFloatEvent = brannoc::DefineClass(image, {.nameSpace = "Game",
                                               .name = "FloatEvent",
                                               .parent = KorvaEventClass({core.Single}),
                                               .flags = brannoc::kClassSerializable});
    gEventNs = brannoc::DefineClass(image, {.nameSpace = "Ns", .name = "E", .parent = KorvaEventClass({core.Single})});

    gNeedsMeshFilter = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "NeedsMeshFilter", .parent = DizeVevozidez::s_Class});
    RequireComponent::AddTo(gNeedsMeshFilter, MeshFilter::s_Class);
    // Only this class carries the attribute. Its two subclasses are siblings, so when one blocks
    // the other, the rule must have been found on their common base.
    gOnlyOne = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "OnlyOne", .parent = DizeVevozidez::s_Class});
    brannoc::AddAttribute(gOnlyOne, DisallowMultipleComponent::s_Class);
    gOnlyOneA = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "OnlyOneA", .parent = gOnlyOne});
    gOnlyOneB = brannoc::DefineClass(image, {.nameSpace = "Game", .name = "OnlyOneB", .parent = gOnlyOne});
}

// Runs before main, so the hook is set by the time the game assembly's classes are registered.
// Until that registration has happened the class globals above are null.
const bool gRegistered = [] {
    gRegisterMoreGameClasses = &RegisterEventClasses;
    return true;
}();

// The -1 leaves the parameter count open. That is unambiguous here because each name occurs once
// in the method table.
BrannocMethod* MethodOf(const char* name)
{
    return brannoc_class_get_method_from_name(gEventTarget, name, -1);
}

class EventsApiTest : public ObjectScriptTest
{
protected:
    // The switches are globals that survive from test to test. Clearing them after the base set-up
    // also drops anything that the set-up itself put into the log.
    void SetUp() override
    {
        ObjectScriptTest::SetUp();
        Log().clear();
        gThrowsLeft = 0;
        gReentered = nullptr;
        gAddTo = nullptr;
        gAddedDuringInvoke = nullptr;
        gRemovedDuringInvoke = nullptr;
    }

    static Object* NewTarget(const char* name = "Target")
    {
        Ref<GameObject> gameObject = GameObject::New(name);
        return gameObject->AddComponent(brannoc_type_get_object(brannoc_class_get_type(gEventTarget))).Get();
    }

    static KorvaEvent* NewFloatEvent() { return KorvaEvent::New(gFloatEvent); }

    // Fills in a stored call the way saved data would, without looking up the method. A bad name
    // or mode therefore shows no effect until the event is invoked and binds its calls. The event
    // is not marked dirty here, so the tests add their calls before the first Invoke.
    static PersistentCall* AddPersistent(KorvaEvent* event, Object* target, const char* method,
                                         PersistentListenerMode mode)
    {
        PersistentCall* call = PersistentCall::New();
        call->m_Target = target;
        // A null name stays null instead of becoming an empty string, because the two are tested
        // as separate cases.
        call->m_MethodName = method != nullptr ? brannoc::NewString(method) : nullptr;
        call->m_Mode = int32_t(mode);
        event->m_PersistentCalls->m_Calls->Add(call);
        return call;
    }

    // Makes a new delegate on every call. Passing a second FloatAction with the same arguments to
    // RemoveListener thus tests matching by target and method.
    static BrannocDelegate* FloatAction(Object* target, const char* method)
    {
        return brannoc::NewDelegate(KorvaActionClass({brannoc::Core().Single}), MethodOf(method), target);
    }

    // The fixed argument explains the "OnFloat 0.5" entries in the expected logs: listeners and
    // calls in EventDefined mode receive this value.
    static void InvokeHalf(KorvaEvent* event) { event->Invoke({brannoc::BoxSingle(0.5f)}); }
};

BrannocObject* TypeObjectOf(BrannocClass* klass)
{
    return brannoc_type_get_object(brannoc_class_get_type(klass));
}

TEST_F(EventsApiTest, ScriptAttributesRuleAddComponent)
{
    Ref<GameObject> holder = GameObject::New("Holder");
    ASSERT_NE(nullptr, holder->AddComponent(TypeObjectOf(gNeedsMeshFilter)).Get());
    // The test never adds a MeshFilter, so finding one shows that adding the script component
    // brought its required component along.
    EXPECT_NE(nullptr, holder->GetComponent(TypeObjectOf(MeshFilter::s_Class)).Get());

    struct Case
    {
        const char* what;
        BrannocClass* first;
        BrannocClass* second;
        std::string message;
    };
    // When the existing and the new class both lie below the class with the attribute, a second
    // line names that class. For OnlyOneA and OnlyOneB that is OnlyOne.
    const std::vector<Case> cases = {
        {"the same class", gOnlyOne, gOnlyOne,
         "Can't add 'OnlyOne' to Single because a 'OnlyOne' is already added to the game object!"},
        {"two classes below the disallowing one", gOnlyOneA, gOnlyOneB,
         "Can't add 'OnlyOneB' to Single because a 'OnlyOneA' is already added to the game object!\n"
         "A GameObject can only contain one 'OnlyOne' component"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case gets its own game object, as the component left by the first case would also
        // block the second. The name "Single" is part of the expected messages.
        Ref<GameObject> single = GameObject::New("Single");
        ASSERT_NE(nullptr, single->AddComponent(TypeObjectOf(c.first)).Get());
        // Created after the first component is in place, so it catches what the refused second one
        // logs.
        LogCapture console;
        // A refused component is reported by a null result and a log line, not by a raised
        // exception.
        EXPECT_EQ(nullptr, single->AddComponent(TypeObjectOf(c.second)).Get());
        bool logged = false;
        for (const LogCapture::Line& line : console.Lines())
            logged = logged || line.text.find(c.message) != std::string::npos;
        EXPECT_TRUE(logged);
    }
}

TEST_F(EventsApiTest, AttributeObjectsAndGenericStack)
{
    // Built from a rule, the attribute's text is the rule's name; built from a string, it is that
    // string unchanged.
    EXPECT_EQ("TypeOfFirstArgument",
              brannoc::ToUTF8(TypeInferenceRuleAttribute::New(TypeInferenceRules::TypeOfFirstArgument)->ToString()));
    EXPECT_EQ("x", brannoc::ToUTF8(TypeInferenceRuleAttribute::New(brannoc::NewString("x"))->ToString()));
    for (BrannocArray* array : {AttributeHelperEngine::_disallowMultipleComponentArray,
                                AttributeHelperEngine::_executeInEditModeArray,
                                AttributeHelperEngine::_requireComponentArray})
    {
        ASSERT_NE(nullptr, array);
        EXPECT_EQ(1u, brannoc_array_length(array));
    }
    // The object is allocated by one call and its default constructor is run by the next. The
    // expected Align of 1 is read after both.
    BrannocObject* alignment = brannoc_object_new(brannoc_domain_get(),
        brannoc_class_from_name(brannoc_class_get_image(Object::s_Class), "KorvaEngine", "BrannocStructAlignmentAttribute"));
    brannoc_runtime_object_init(alignment);
    EXPECT_EQ(1, static_cast<BrannocStructAlignmentAttribute*>(alignment)->Align);

    BrannocObject* stack = brannoc_object_new(brannoc_domain_get(), GenericStack::s_Class);
    brannoc_runtime_object_init(stack);
    brannoc::StackObject* s = static_cast<brannoc::StackObject*>(stack);
    // Pushes 0 to 11, so the size is 12 and the two pops give 11 and then 10, last in, first out.
    for (int i = 0; i < 12; ++i)
        brannoc::StackPush(s, brannoc::BoxInt32(i));
    EXPECT_EQ(12, s->_size);
    EXPECT_EQ(11, brannoc::Unbox<int32_t>(brannoc::StackPop(s)));
    EXPECT_EQ(10, brannoc::Unbox<int32_t>(brannoc::StackPop(s)));

    // The former names let data saved under them still reach m_CallState. Removing one from the
    // attribute, or renaming the field without adding one, would cut that link.
    BrannocClassField* former = brannoc_class_get_field_from_name(PersistentCall::s_Class, "m_CallState");
    EXPECT_EQ((std::vector<std::string>{"m_Enabled", "enabled"}), FormerlySerializedAsAttribute::OldNames(former));
    EXPECT_TRUE(brannoc_field_has_attribute(former, SerializeFieldClass()));
    // The runtime call list is not marked for serialization. That fits the reading test below,
    // where a listener is neither stored in the data nor lost by a read.
    EXPECT_FALSE(brannoc_field_has_attribute(brannoc_class_get_field_from_name(KorvaEventBase::s_Class, "m_Calls"),
                                             SerializeFieldClass()));
}

TEST_F(EventsApiTest, PersistentCallsBindByModeAndSkipSilently)
{
    struct Case
    {
        const char* what;
        const char* method;
        // Kept as a plain number so that a row can use a mode that does not exist, such as 9. As
        // the row names show, 1 is Void, 3 Int, 4 Float, 5 String and 6 Bool; call state 0 is Off.
        int32_t mode;
        int32_t callState;
        // A plain function pointer is enough because none of the lambdas captures anything. Each
        // one writes only the part of the cache that its mode uses.
        void (*arguments)(ArgumentCache* cache, Object* other);
        std::vector<std::string> expected;
    };
    auto none = [](ArgumentCache*, Object*) {};
    const std::vector<Case> cases = {
        {"Int 7 to f(int)", "SetInt", 3, 2, [](ArgumentCache* c, Object*) { c->m_IntArgument = 7; }, {"SetInt 7"}},
        {"Float to a string-only method", "OnlyString", 4, 2, none, {}},
        {"Float to f(object) only", "TakesObject", 4, 2, none, {}},
        {"Object not of the argument type",
         "TakesTransform",
         2,
         2,
         [](ArgumentCache* c, Object* other) {
             // The stored object is a GameObject while the stored type name says Transform. The
             // mismatch does not cancel the call; the method runs and receives null.
             c->m_ObjectArgument = other;
             c->m_ObjectArgumentAssemblyTypeName =
                 brannoc::NewString(brannoc::AssemblyQualifiedName(Transform::s_Class).c_str());
         },
         {"TakesTransform null"}},
        {"unresolvable type name",
         "TakesKorvaObject",
         2,
         2,
         [](ArgumentCache* c, Object* other) {
             // A type name that cannot be resolved does not cancel the call either: the object
             // still reaches the method, whose parameter is Object.
             c->m_ObjectArgument = other;
             c->m_ObjectArgumentAssemblyTypeName = brannoc::NewString("No.Such.Type, Nowhere");
         },
         {"TakesKorvaObject Other"}},
        {"String", "SetString", 5, 2, [](ArgumentCache* c, Object*) { c->m_StringArgument = brannoc::NewString("hi"); },
         {"SetString hi"}},
        {"Bool", "SetBool", 6, 2, [](ArgumentCache* c, Object*) { c->m_BoolArgument = true; }, {"SetBool true"}},
        {"Void, Off", "Ping", 1, 0, none, {}},
        {"Void, EditorAndRuntime", "Ping", 1, 1, none, {"Ping"}},
        {"Void, RuntimeOnly", "Ping", 1, 2, none, {"Ping"}},
        {"EventDefined", "OnFloat", 0, 2, none, {"OnFloat 0.5"}},
        {"mode 9", "Ping", 9, 2, none, {}},
        {"empty method name", "", 1, 2, none, {}},
        {"null method name", nullptr, 1, 2, none, {}},
        {"declared only on the root class", "GetHashCode", 1, 2, none, {}},
        {"static method", "StaticPing", 1, 2, none, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Log().clear();
        Object* target = NewTarget();
        Object* other = GameObject::New("Other").Get();
        KorvaEvent* event = NewFloatEvent();
        PersistentCall* call = AddPersistent(event, target, c.method, PersistentListenerMode(c.mode));
        // Set after the call was added but before the first Invoke, which is when the state is
        // looked at.
        call->m_CallState = c.callState;
        c.arguments(call->m_Arguments, other);
        LogCapture console;
        InvokeHalf(event);
        EXPECT_EQ(c.expected, Log());
        // A call that cannot be bound is passed over without a log line, as are calls that are
        // switched off.
        EXPECT_TRUE(console.Lines().empty());
    }
}

TEST_F(EventsApiTest, ANullArgumentCacheRaisesNullReference)
{
    KorvaEvent* event = NewFloatEvent();
    // The call is in Void mode and needs no argument, yet a missing cache still raises when the
    // event is invoked. Code that builds calls must therefore always provide one.
    AddPersistent(event, NewTarget(), "Ping", PersistentListenerMode::Void)->m_Arguments = nullptr;
    try
    {
        InvokeHalf(event);
        // Reached only if the invocation returned normally, which would otherwise let the test
        // pass without checking anything.
        ADD_FAILURE() << "nothing raised";
    }
    catch (const brannoc::ScriptException& exception)
    {
        EXPECT_EQ("System.NullReferenceException", Describe(exception).className);
    }
}

TEST_F(EventsApiTest, PersistentCallsRunBeforeListenersAndRebindAfterDeserialization)
{
    Object* target = NewTarget();
    KorvaEvent* event = NewFloatEvent();
    AddPersistent(event, target, "SetInt", PersistentListenerMode::Int)->m_Arguments->m_IntArgument = 7;
    PersistentCall* ping = AddPersistent(event, target, "Ping", PersistentListenerMode::Void);
    event->AddListener(FloatAction(target, "OnFloat"));

    const std::vector<std::string> once = {"SetInt 7", "Ping", "OnFloat 0.5"};
    // Three rounds show that the stored calls are not bound again, and so not doubled, by later
    // invocations.
    for (int i = 0; i < 3; ++i)
        InvokeHalf(event);
    EXPECT_EQ((std::vector<std::string>{once[0], once[1], once[2], once[0], once[1], once[2], once[0], once[1], once[2]}),
              Log());

    // Bound once: a changed name takes effect only after the calls are marked dirty again.
    ping->m_MethodName = brannoc::NewString("StaticPing");
    Log().clear();
    // StaticPing is a static method and would not bind. Had the event looked the name up again,
    // the entry for Ping would be missing here; the unchanged log shows that the old binding is in
    // use.
    InvokeHalf(event);
    EXPECT_EQ(once, Log());

    ping->m_MethodName = brannoc::NewString("Ping");
    // Called twice in a row to show that marking the calls dirty does not pile up: the next Invoke
    // rebinds once, and each stored call still runs once. The listener added earlier survives the
    // rebinding.
    event->OnAfterDeserialize();
    event->OnAfterDeserialize();
    Log().clear();
    InvokeHalf(event);
    EXPECT_EQ(once, Log());
    EXPECT_EQ(brannoc::AssemblyQualifiedName(gFloatEvent), brannoc::ToUTF8(event->m_TypeName));
    // The stored name must lead back to the same class, not merely look right.
    EXPECT_EQ(gFloatEvent, brannoc::ClassFromAssemblyQualifiedName(brannoc::ToUTF8(event->m_TypeName)));
}

TEST_F(EventsApiTest, AStoredEventBindsItsCallsWhenReadAndKeepsListenersOnARead)
{
    Object* target = NewTarget();
    KorvaEvent* written = NewFloatEvent();
    AddPersistent(written, target, "SetInt", PersistentListenerMode::Int)->m_Arguments->m_IntArgument = 7;
    AddPersistent(written, target, "Ping", PersistentListenerMode::Void);
    ScriptingClass* klass = reinterpret_cast<ScriptingClass*>(gFloatEvent);
    // The event is written before it was ever invoked, so the bytes come from the stored calls and
    // not from bound ones.
    const std::vector<uint8_t> bytes = WriteStreamed([&](StreamedBinaryWrite<false>& transfer) {
        // The pointer goes up to the common script object type and then down to the type the
        // transfer code takes, since the event class and that type are not directly related.
        TransferScriptingObject(transfer, static_cast<ScriptingObject*>(static_cast<BrannocObject*>(written)), klass,
                                nullptr);
    });
    auto readInto = [&](KorvaEvent* event) {
        ReadResult result = ReadStreamed<false>(bytes, [&](StreamedBinaryRead<false>& transfer) {
            TransferScriptingObject(transfer, static_cast<ScriptingObject*>(static_cast<BrannocObject*>(event)), klass,
                                    nullptr);
        });
        // Ending exactly at the last byte, without running past it, shows that reading walks the
        // same fields as writing did.
        EXPECT_FALSE(result.outOfBounds);
        EXPECT_EQ(bytes.size(), result.end);
    };

    KorvaEvent* read = NewFloatEvent();
    readInto(read);
    ASSERT_EQ(2, read->m_PersistentCalls->m_Calls->Count());
    // Added after the read, so this listener is not part of the bytes and has to survive the
    // second read on its own.
    read->AddListener(FloatAction(target, "OnFloat"));
    InvokeHalf(read);
    const std::vector<std::string> expected = {"SetInt 7", "Ping", "OnFloat 0.5"};
    EXPECT_EQ(expected, Log());

    Log().clear();
    // Reads into an event whose calls are already bound. The read must mark them dirty; otherwise
    // the next Invoke would keep using calls built from the replaced data.
    readInto(read);
    EXPECT_TRUE(read->m_CallsDirty);
    InvokeHalf(read);
    // The same three entries as before: the stored calls are replaced instead of added to, and the
    // listener is still last.
    EXPECT_EQ(expected, Log());
}

TEST_F(EventsApiTest, ATargetDestroyedBeforeBindingIsSkippedAfterBindingStillRuns)
{
    Object* early = NewTarget("Early");
    Object* late = NewTarget("Late");
    KorvaEvent* event = NewFloatEvent();
    AddPersistent(event, early, "SetInt", PersistentListenerMode::Int)->m_Arguments->m_IntArgument = 1;
    AddPersistent(event, late, "SetInt", PersistentListenerMode::Int)->m_Arguments->m_IntArgument = 2;
    // Stored calls are bound in the first Invoke, so this target is already gone when its call is
    // looked at, and "SetInt 1" never appears.
    Object::DestroyImmediate(early);
    InvokeHalf(event);
    // By now the call has been bound and is not checked again, so it still runs on the destroyed
    // target. Hence "SetInt 2" appears twice.
    Object::DestroyImmediate(late);
    InvokeHalf(event);
    EXPECT_EQ((std::vector<std::string>{"SetInt 2", "SetInt 2"}), Log());
}

TEST_F(EventsApiTest, ListenersChangedDuringAnInvokeActFromTheNext)
{
    Object* target = NewTarget();
    KorvaEvent* event = NewFloatEvent();
    event->AddListener(FloatAction(target, "Adder"));
    gAddTo = event;
    gAddedDuringInvoke = FloatAction(target, "OnFloat");
    InvokeHalf(event);
    // The list of calls to run is fixed when the invocation starts, so the listener added in the
    // middle is not part of it.
    EXPECT_EQ((std::vector<std::string>{"Adder"}), Log());
    // Switches the adding off; otherwise the second invocation would add OnFloat once more.
    gAddTo = nullptr;
    Log().clear();
    InvokeHalf(event);
    EXPECT_EQ((std::vector<std::string>{"Adder", "OnFloat 0.5"}), Log());

    KorvaEvent* removing = NewFloatEvent();
    removing->AddListener(FloatAction(target, "Remover"));
    removing->AddListener(FloatAction(target, "L3"));
    gAddTo = removing;
    // Set before the invocation, with a new delegate that equals the registered L3 by target and
    // method.
    gRemovedDuringInvoke = FloatAction(target, "L3");
    Log().clear();
    InvokeHalf(removing);
    gAddTo = nullptr;
    gRemovedDuringInvoke = nullptr;
    InvokeHalf(removing);
    // Covers both invocations: "Remover" and "3" come from the first, in which L3 still runs
    // although it has just been removed, and the last "Remover" comes from the second.
    EXPECT_EQ((std::vector<std::string>{"Remover", "3", "Remover"}), Log());
}

TEST_F(EventsApiTest, RemoveListenerDropsEveryRuntimeCallOfTheTargetAndMethod)
{
    Object* a = NewTarget("A");
    Object* b = NewTarget("B");
    KorvaEvent* event = NewFloatEvent();
    // Has the same target and method as the delegate removed below, and must survive because
    // RemoveListener deals with runtime listeners alone.
    AddPersistent(event, a, "OnFloat", PersistentListenerMode::EventDefined);
    event->AddListener(FloatAction(a, "OnFloat"));
    event->AddListener(FloatAction(a, "L3"));
    event->AddListener(FloatAction(a, "OnFloat"));
    event->AddListener(FloatAction(b, "OnFloat"));
    event->RemoveListener(FloatAction(a, "OnFloat"));
    InvokeHalf(event);
    // The persistent call stays; a's L3 and b's OnFloat stay.
    EXPECT_EQ((std::vector<std::string>{"OnFloat 0.5", "3", "OnFloat 0.5"}), Log());
    // Four listeners were added and one call removed both entries for OnFloat on a, which leaves
    // two. The persistent call is not counted in this list.
    EXPECT_EQ(2, event->m_Calls->m_RuntimeCalls->Count());
}

TEST_F(EventsApiTest, BoundCallsCheckTheirArguments)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Object* target = NewTarget();
    InvokableCall* intCall = InvokableCall::New({core.Int32}, target, MethodOf("SetInt"));
    // Builds the object array that a bound call takes as its arguments, writing each reference
    // straight into its slot. No check of the values happens here, so wrong types and nulls get
    // through to the code under test.
    auto arrayOf = [](std::vector<BrannocObject*> items) {
        BrannocArray* array = brannoc_array_new(brannoc_domain_get(), brannoc::Core().Object, items.size());
        for (size_t i = 0; i < items.size(); ++i)
            *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, i)) = items[i];
        return array;
    };
    struct Case
    {
        const char* what;
        std::function<void()> call;
        const char* className;
        const char* message;
    };
    // The size is checked first, then the type of each value, with no conversion: a Single is
    // refused for an Int32. A null element passes the type check and fails later, when there is no
    // object to take the int from.
    const std::vector<Case> cases = {
        {"two elements", [&] { intCall->Invoke(arrayOf({brannoc::BoxInt32(1), brannoc::BoxInt32(2)})); },
         "System.ArgumentException", "Passed argument 'args' is invalid size. Expected size is 1"},
        {"a string", [&] { intCall->Invoke(arrayOf({brannoc::NewString("x")})); }, "System.ArgumentException",
         "Passed argument 'args[0]' is of the wrong type. Type:System.String Expected:System.Int32"},
        {"a float for an int", [&] { intCall->Invoke(arrayOf({brannoc::BoxSingle(1.0f)})); }, "System.ArgumentException",
         "Passed argument 'args[0]' is of the wrong type. Type:System.Single Expected:System.Int32"},
        {"a null value", [&] { intCall->Invoke(arrayOf({nullptr})); }, "System.NullReferenceException",
         "Object reference not set to an instance of an object."},
        {"null target", [&] { InvokableCall::New({core.Int32}, nullptr, MethodOf("SetInt")); },
         "System.ArgumentNullException", "Value cannot be null.\nParameter name: target"},
        {"null method", [&] { InvokableCall::New({core.Int32}, target, nullptr); }, "System.ArgumentNullException",
         "Value cannot be null.\nParameter name: function"},
        {"AllowInvoke(null)", [] { BaseInvokableCall::AllowInvoke(nullptr); }, "System.NullReferenceException",
         "Object reference not set to an instance of an object."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ExpectRaises(c.call, c.className, c.message);
    }
    // None of the refused calls got as far as the method.
    EXPECT_TRUE(Log().empty());

    intCall->Invoke(arrayOf({brannoc::BoxInt32(5)}));
    BrannocDelegate* staticPing = brannoc::NewDelegate(KorvaActionClass({}), MethodOf("StaticPing"));
    ASSERT_NE(nullptr, staticPing);
    // A delegate on a static method has no target object, and it is still allowed to run.
    EXPECT_TRUE(BaseInvokableCall::AllowInvoke(staticPing));
    // A call without parameters accepts a null array; there is no size to compare.
    InvokableCall::New({}, staticPing)->Invoke(nullptr);
    CachedInvokableCall* cached =
        CachedInvokableCall::New(core.Int32, target, MethodOf("SetInt"), brannoc::BoxInt32(9));
    // The cached call uses the value given at its creation. These arguments are wrong in both
    // number and type, yet no check objects and the log shows "SetInt 9".
    cached->Invoke(arrayOf({brannoc::NewString("ignored"), nullptr}));
    EXPECT_EQ((std::vector<std::string>{"SetInt 5", "StaticPing", "SetInt 9"}), Log());
    // Both target and method have to match; the same method on another target is not found.
    EXPECT_TRUE(intCall->Find(target, MethodOf("SetInt")));
    EXPECT_FALSE(intCall->Find(NewTarget("Other"), MethodOf("SetInt")));
}

TEST_F(EventsApiTest, ValueArgumentsAreBoxedIntoTheReusedArray)
{
    const brannoc::CoreLibrary& core = brannoc::Core();
    Object* target = NewTarget();
    KorvaEvent* event = NewFloatEvent();
    event->AddListener(FloatAction(target, "OnFloat"));
    // Kept to compare afterwards: the event must fill this same array on each Invoke and not
    // replace it. Its contents are therefore overwritten by the next invocation.
    BrannocArray* array = event->m_InvokeArray;
    ASSERT_EQ(1u, brannoc_array_length(array));
    // Through the script method: the value is boxed by the event.
    float half = 0.5f;
    void* args[] = {&half};
    BrannocObject* exception = nullptr;
    // Passes the address of a raw float, unlike InvokeHalf, which boxes it beforehand. The boxed
    // value found in the array afterwards must therefore have been made by the event.
    brannoc_runtime_invoke(brannoc_class_get_method_from_name(gFloatEvent, "Invoke", 1), event, args, &exception);
    ASSERT_EQ(nullptr, exception);
    EXPECT_EQ(array, event->m_InvokeArray);
    BrannocObject* boxed = *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(array, kScriptReferenceSize, 0));
    ASSERT_NE(nullptr, boxed);
    EXPECT_EQ(core.Single, boxed->klass);
    EXPECT_EQ(0.5f, brannoc::Unbox<float>(boxed));
    EXPECT_EQ((std::vector<std::string>{"OnFloat 0.5"}), Log());

    // Color, Vector2 and bool events, and events of two to four reference arguments: one class per argument list,
    // an array of the event's arity, each value boxed as its own class.
    const Color red = {1, 0, 0, 1};
    const Vector2 point = {3, 4};
    const uint8_t yes = 1;
    BrannocString* text = brannoc::NewString("t");
    struct Shape
    {
        std::vector<BrannocClass*> arguments;
        // Entries for value types are addresses of the values, and entries for reference types are
        // the objects themselves, as the runtime's invoke expects.
        std::vector<void*> values;
    };
    const std::vector<Shape> shapes = {{{Color::s_Class}, {const_cast<Color*>(&red)}},
                                       {{Vector2::s_Class}, {const_cast<Vector2*>(&point)}},
                                       {{core.Boolean}, {const_cast<uint8_t*>(&yes)}},
                                       {{core.String, core.Object}, {text, text}},
                                       {{core.String, core.Object, core.String}, {text, text, text}},
                                       {{core.String, core.Object, core.String, core.Object}, {text, text, text, text}}};
    int index = 0;
    for (const Shape& shape : shapes)
    {
        SCOPED_TRACE(index);
        BrannocClass* eventClass = KorvaEventClass(shape.arguments);
        ASSERT_NE(nullptr, eventClass);
        // Asking twice for the same argument list must give the same class. Otherwise two events
        // with equal arguments would have unrelated base classes.
        EXPECT_EQ(eventClass, KorvaEventClass(shape.arguments));
        const std::string name = "Shape" + std::to_string(index++);
        // Each shape needs a class of its own to create an event from; the running index keeps the
        // names apart, from Shape0 to Shape5.
        BrannocClass* concrete = brannoc::DefineClass(brannoc_class_get_image(gFloatEvent),
                                                      {.nameSpace = "Game", .name = name.c_str(), .parent = eventClass});
        ASSERT_NE(nullptr, concrete);
        KorvaEvent* shaped = KorvaEvent::New(concrete);
        ASSERT_EQ(shape.arguments.size(), brannoc_array_length(shaped->m_InvokeArray));
        // The shape is const, and the invoke takes a writable pointer to its arguments, hence the
        // copy.
        std::vector<void*> values = shape.values;
        brannoc_runtime_invoke(brannoc_class_get_method_from_name(concrete, "Invoke", int(values.size())), shaped,
                               values.data(), &exception);
        ASSERT_EQ(nullptr, exception);
        for (size_t i = 0; i < shape.arguments.size(); ++i)
        {
            BrannocObject* stored =
                *reinterpret_cast<BrannocObject**>(ScriptArrayElementAddress(shaped->m_InvokeArray, kScriptReferenceSize, i));
            ASSERT_NE(nullptr, stored);
            // A value type has to arrive as a box of exactly its own class with the same bytes. A
            // reference is not boxed, so the array must hold the very string that was passed.
            if (brannoc_class_is_valuetype(shape.arguments[i]))
            {
                EXPECT_EQ(shape.arguments[i], stored->klass);
                const int32_t size = brannoc_class_value_size(shape.arguments[i], nullptr);
                EXPECT_EQ(0, std::memcmp(brannoc_object_unbox(stored), shape.values[i], size_t(size)));
            }
            else
                EXPECT_EQ(static_cast<BrannocObject*>(text), stored);
        }
    }
}

TEST_F(EventsApiTest, TheTextFormNamesTheClassTwice)
{
    KorvaEvent* event = KorvaEvent::New(gEventNs);
    // The full class name with namespace appears twice with a space between; a class name alone
    // would not match.
    EXPECT_EQ("Ns.E Ns.E", brannoc::ToUTF8(event->ToString()));
}

TEST_F(EventsApiTest, EveryInvocationRunsItsOwnSnapshotOnce)
{
    Object* target = NewTarget();
    KorvaEvent* event = NewFloatEvent();
    for (const char* name : {"L1", "L2", "L3"})
        event->AddListener(FloatAction(target, name));

    gThrowsLeft = 1;
    // The exception passes through the event to its caller, and the rest of that invocation is
    // given up, so L3 is missing from the log.
    ExpectRaises([&] { InvokeHalf(event); }, "System.ArgumentException", "listener 2");
    EXPECT_EQ((std::vector<std::string>{"1", "2"}), Log());
    Log().clear();
    // Starts again from the full list. If the unfinished call from the failed run had been left
    // over, a "3" would show up out of turn.
    InvokeHalf(event);
    EXPECT_EQ((std::vector<std::string>{"1", "2", "3"}), Log());

    Log().clear();
    gReentered = event;
    InvokeHalf(event);
    // The outer run logs 1 and starts the nested one, which logs 1, 2, 3; the outer run then goes
    // on with its own 2 and 3. A list shared by both would lose or repeat entries.
    EXPECT_EQ((std::vector<std::string>{"1", "1", "2", "3", "2", "3"}), Log());
    // Nothing stays behind in the executing list, after nested invocations or after the one that
    // was cut short by the exception.
    EXPECT_EQ(0, event->m_Calls->m_ExecutingCalls->Count());
}
} // namespace
