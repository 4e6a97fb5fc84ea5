/*
 * Works out, once for each script class, which of its methods the engine may call, and shares the
 * result under a key hashed from the class. FindOrCreateBrannocScriptCache returns the registered
 * cache or makes one and runs Build, which classifies the class, gathers its instance methods by
 * name, and fills the callback slots and then the message slots. A method whose signature does not
 * fit is logged and its slot stays null. A new cache enters the registry at its first Retain, not
 * when it is built. Lookup, Retain and Release run under one mutex, so the count and the registry
 * change together.
 */
#include "Runtime/Brannoc/BrannocScriptCache.h"

#include <cstring>
#include <map>
#include <string>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/MessageHandler.h"
#include "Runtime/Brannoc/SerializationBackend_DirectMemoryAccess/CachedSerializationData.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Threads/Mutex.h"
#include "Runtime/Utilities/LogAssert.h"
#include "Runtime/Utilities/MurmurHash2.h"


// Indexed by CallbackSlot, so the order must follow that enum. "Start" and "Main" appear twice on
// purpose: slots 4 and 5 are the plain callbacks, slots 10 and 11 their coroutine forms, and Build
// treats the two pairs differently.
const char* const kMethodNames[kMethodCount] = {
    "Update", "LateUpdate", "FixedUpdate", "Awake", "Start", "Main", "OnRenderObject", "OnEnable", "OnDisable",
    "OnDisableINTERNAL", "Start", "Main", "OnRenderImage", "OnDrawGizmos", "OnGUI", "OnValidate",
    "OnSerializeNetworkView", "OnNetworkInstantiate", "OnDestroy", "OnAudioFilterRead",
    "OnDidApplyAnimationProperties", "OnStateEnter", "OnStateExit", "OnStateUpdate", "OnStateMove", "OnStateIK",
    "OnStateMachineEnter", "OnStateMachineExit"};

namespace
{
const uint32_t kScriptCacheKeySeed = 0xd00dd00d;

// Turns a null name into an empty one, because the callers append the result to std::string, which
// must not be given a null pointer.
const char* NameOf(ScriptingClass* klass)
{
    const char* name = scripting_class_get_name(klass);
    return name != nullptr ? name : "";
}

const char* NameOrUnknown(const char* name)
{
    return name != nullptr && name[0] != '\0' ? name : "Unknown";
}

int ManagerInstanceID(ScriptingManager* manager)
{
    return manager != nullptr ? manager->GetInstanceID() : 0;
}

void LogCacheError(const std::string& text, Object* object, ScriptingManager* manager)
{
    DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kScriptSignatureErrorMode,
                      object != nullptr ? object->GetInstanceID() : 0, ManagerInstanceID(manager));
}

// The index counts from zero. Callers compare the argument count first, so the index always refers
// to an existing parameter.
ScriptingClass* ParameterClass(ScriptingMethod method, int index)
{
    return scripting_class_from_type(scripting_method_get_nth_argumenttype(method, index));
}

// Only a return type that is exactly the common iEnumerator class counts; a method declared to
// return some class implementing it is not taken for a coroutine. If that common class was not
// found, no method is.
bool ReturnsEnumerator(ScriptingMethod method, const CommonScriptingClasses& common)
{
    ScriptingType* type = scripting_method_get_returntype(method);
    return type != nullptr && common.iEnumerator != nullptr && scripting_class_from_type(type) == common.iEnumerator;
}
}

KorvaStr FormatScriptTypeError(int type, const char* className)
{
    const char* name = NameOrUnknown(className);
    const char* format = nullptr;
    switch (type)
    {
        case kScriptTypeScriptMissing: return "The referenced script on this Behaviour is missing!";
        case kScriptTypeClassIsGeneric:
            format = "The class named '%s' is generic. Generic DizeVevozidezs are not supported!";
            break;
        case kScriptTypeClassIsInterface:
            format = "The class named '%s' is an interface. The script can't be an interface!";
            break;
        case kScriptTypeClassIsAbstract:
            format = "The class named '%s' is abstract. The script class can't be abstract!";
            break;
        case kScriptTypeClassDoesNotExist: format = "The class named '%s' does not exist!"; break;
        case kScriptTypeClassNotDerived:
            format = "The class named '%s' is not derived from DizeVevozidez or ScriptableObject!";
            break;
        case kScriptTypeNotInitialized: format = "The class named '%s' is not yet initialized!"; break;
        // Reached by the valid script types and by unknown values, which have no error text.
        default: return KorvaStr();
    }
    std::string text = format;
    // A plain text replacement, not printf formatting, so a percent sign in a class name is copied
    // as it is. Every format that gets here must contain "%s": without it find returns npos and
    // replace throws.
    text.replace(text.find("%s"), 2, name);
    return KorvaStr(text.c_str());
}

// Hashes "assembly:namespace:class". For example, class Player in assembly Game with no namespace
// gives "Game::Player". The colons keep the parts apart, so namespace "A" with class "BC" does not
// give the same text as "AB" with "C".
int ScriptClassCacheKey(ScriptingClass* klass)
{
    KorvaStr text = "ClassNotFound";
    if (klass != nullptr)
    {
        const char* assembly = scripting_class_get_assemblyname(klass);
        const char* nameSpace = scripting_class_get_namespace(klass);
        text = KorvaStr(assembly != nullptr ? assembly : "") + ":" + (nameSpace != nullptr ? nameSpace : "") + ":" +
               NameOf(klass);
    }
    return (int)MurmurHash2A(text.c_str(), text.size(), kScriptCacheKeySeed);
}

// Created by the first call. C++ initialises a local static once even when two threads arrive
// together, so both get the same mutex.
Mutex& GetScriptCacheRegistryMutex()
{
    // Never destroyed: caches may be released during static destruction.
    static Mutex* mutex = new Mutex();
    return *mutex;
}

// expectedClasses must hold at least count entries. The count is compared before any parameter is
// read, and the first parameter that does not fit ends the check, so a method is logged at most
// once per call.
bool CheckMethodParameters(ScriptingMethod method, ScriptingClass* klass, ScriptingClass* const* expectedClasses,
                           int count, Object* object, ScriptingManager* manager)
{
    const char* methodName = scripting_method_get_name(method);
    if (scripting_method_get_argument_count(method) != count)
    {
        LogCacheError(std::string("Script error (") + NameOf(klass) + "): " + methodName + ".\n" +
                          "The function must have exactly " + std::to_string(count) + " parameters.\n" +
                          "The function will be ignored.",
                      object, manager);
        return false;
    }
    ScriptingClass* systemObject = GetCommonScriptingClasses().systemObject;
    for (int i = 0; i < count; ++i)
    {
        ScriptingClass* parameter = ParameterClass(method, i);
        // The direction matters: the engine passes an object of the expected class, so the
        // parameter may be declared as one of its bases but not as something derived from it. The
        // null test comes first because an unresolved parameter would otherwise equal a
        // systemObject that is null too.
        if (parameter != nullptr && (parameter == systemObject ||
                                     scripting_class_is_subclass_of(expectedClasses[i], parameter)))
            continue;
        // The message lists the whole expected signature, joined with " and ", and not just the
        // parameter that failed.
        std::string names;
        for (int j = 0; j < count; ++j)
        {
            if (j > 0)
                names += " and ";
            names += NameOf(expectedClasses[j]);
        }
        LogCacheError(std::string("Script error(") + NameOf(klass) + "): " + methodName + ".\n" +
                          "The function parameters have to be of type: " + names + ".\n" +
                          "The function will be ignored.",
                      object, manager);
        return false;
    }
    return true;
}

// The count starts at 1 for the registry although nothing is registered yet; the first Retain
// registers the cache without adding a second registry reference. The type stays "not initialized"
// until Build runs.
BrannocScriptCache::BrannocScriptCache(ScriptingClass* klass, int key)
    : m_RefCount(1), m_Class(klass), m_Methods(kMemDynamicArray), m_ScriptType(kScriptTypeNotInitialized),
      m_Key(key), m_IsStateMachineBehaviour(false), m_SharedBetweenAnimators(false),
      m_HasRegistryReference(true), m_CachedSerializationData(nullptr)
{
}

BrannocScriptCache::~BrannocScriptCache()
{
    // The data is published from outside through the atomic slot, so it is taken out with an
    // exchange before being deleted.
    CachedSerializationData* data = m_CachedSerializationData.exchange(nullptr);
    if (data != nullptr)
        DeleteCachedSerializationData(data);
}

void BrannocScriptCache::Retain()
{
    // Adding the reference and registering must be one step for other threads, or a lookup could
    // miss this cache in between and build a second one for the class.
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    m_RefCount.fetch_add(1, std::memory_order_acq_rel);
    ScriptingManager* manager = GetScriptingManagerPtr();
    // In the usual case a new cache goes from 1 to 2 here and is then registered: one reference
    // for the registry and one for the caller. A key that is already taken is left alone.
    if (manager != nullptr && manager->GetBrannocScriptCache(m_Key) == nullptr)
    {
        // A cache made while there was no registry gets the registry's reference now.
        if (!m_HasRegistryReference)
        {
            // Example: a cache made without a manager starts at 0 and its first holder brings it
            // to 1. If a manager exists at the next Retain, that holder makes it 2 and the
            // registry's share makes it 3. The flag keeps this from being added twice.
            m_RefCount.fetch_add(1, std::memory_order_acq_rel);
            m_HasRegistryReference = true;
        }
        manager->RegisterScriptCache(m_Key, this);
    }
}

void BrannocScriptCache::Release()
{
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    // fetch_sub returns the value before the subtraction, hence the extra minus one.
    int remaining = m_RefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (remaining != 0)
    {
        // The notification can make the manager drop the registry's reference, which deletes this
        // object. With one holder left the count goes from 2 to 1 here, and the manager's own
        // Release then takes it to 0. The key is therefore copied first, and no member may be used
        // after the call.
        int key = m_Key;
        if (ScriptingManager* manager = GetScriptingManagerPtr())
            manager->NotifyScriptCacheRelease(key);
        return;
    }
    // The lock is still held, so no lookup can run while the cache is being destroyed. The mutex
    // is not a member, so unlocking it after the delete touches nothing that was freed.
    BrannocScriptCache* self = this;
    KORVA_DELETE(self, kMemScriptManager);
}

namespace
{
// Instance methods of the class and its bases up to KorvaEngine.Object, by name: the most derived class's wins,
// and within a class the first declared.
std::map<std::string, ScriptingMethod> CollectInstanceMethods(ScriptingClass* klass, ScriptingClass* stop)
{
    std::map<std::string, ScriptingMethod> methods;
    for (ScriptingClass* current = klass; current != nullptr; current = scripting_class_get_parent(current))
    {
        std::vector<ScriptingMethod> declared;
        scripting_class_get_methods(current, declared);
        // insert leaves an existing entry untouched. Since the walk goes from the class towards
        // its bases, this alone gives the derived method precedence; assigning with the index
        // operator would reverse it.
        for (ScriptingMethod method : declared)
            if (scripting_method_is_instance(method))
                methods.insert(std::make_pair(std::string(scripting_method_get_name(method)), method));
        // Tested after the class has been handled, so the methods of the stop class itself are
        // included and those of its bases are not. With a null stop the walk runs to the root.
        if (current == stop)
            break;
    }
    return methods;
}

// A missing name gives a null method, which callers test with IsNull.
ScriptingMethod Lookup(const std::map<std::string, ScriptingMethod>& methods, const char* name)
{
    auto found = methods.find(name);
    return found != methods.end() ? found->second : ScriptingMethod();
}

// The override of a state-machine callback declared in the class or a base below StateMachineBehaviour.
ScriptingMethod FindStateMachineOverride(ScriptingClass* klass, const char* name, ScriptingClass* stateMachine)
{
    if (stateMachine == nullptr || !scripting_class_is_subclass_of(klass, stateMachine))
        return ScriptingMethod();
    // The walk ends before StateMachineBehaviour, so its own declarations never count as overrides
    // and a class that overrides nothing gets a null slot.
    for (ScriptingClass* current = klass; current != nullptr && current != stateMachine;
         current = scripting_class_get_parent(current))
    {
        // Each class is searched alone; a search that included bases could return the declaration
        // in StateMachineBehaviour, which the loop is meant to leave out.
        ScriptingMethod method = Scripting::GetMethodWithSearchOptions(current, name, kMethodThisClassOnly);
        if (!method.IsNull())
            return method;
    }
    return ScriptingMethod();
}

// Whether a one-parameter method fits the message's payload; the expected type's name otherwise.
bool MessageParameterFits(const MessageIdentifier& message, ScriptingClass* parameter,
                          const CommonScriptingClasses& common, std::string& expected)
{
    int code = message.parameterClassID;
    // A match by name is exact and looks only in the KorvaEngine namespace. A mismatch does not
    // refuse the method yet: the tests below may still accept it.
    if (message.scriptParameterName != nullptr)
    {
        ScriptingClass* named =
            scripting_class_from_fullname("KorvaEngine.dll", "KorvaEngine", message.scriptParameterName);
        if (named != nullptr && named == parameter)
            return true;
    }
    if (parameter != nullptr && parameter == common.systemObject)
        return true;
    if ((code == kMessageCollision2D && parameter != nullptr && parameter == common.collision2D) ||
        (code == kMessageCollision && parameter != nullptr && parameter == common.collision))
        return true;
    // Codes between 0 and kMessageInt are used as engine class IDs; the other codes the function
    // tests stand for special payloads such as bool, int or float.
    bool engineClass = code > 0 && code < kMessageInt;
    if (engineClass)
    {
        // The class sent must derive from the class declared, so a parameter may be a base of the
        // payload. An ID of -1 means the parameter has no engine class, and the method is not
        // accepted here.
        int parameterClassID = Scripting::GetClassIDFromScriptingClass(parameter);
        if (parameterClassID != -1 && Object::IsDerivedFromClassID(code, parameterClassID))
            return true;
    }
    // For this code the parameter's class is not compared at all, even when the name test above
    // has failed.
    if (code == kMessageScriptingObject)
        return true;
    // Primitive payloads need the exact type: an int message does not fit a float parameter, as
    // nothing is widened.
    if (parameter != nullptr && ((parameter == common.systemBoolean && code == kMessageBool) ||
                                 (parameter == common.systemInt32 && code == kMessageInt) ||
                                 (parameter == common.systemSingle && code == kMessageFloat)))
        return true;
    // Reached only on refusal. The text may be empty, and null names are replaced because
    // std::string cannot be assigned a null pointer.
    if (code == kMessageCollision2D)
        expected = "Collision2D";
    else if (code == kMessageCollision)
        expected = "Collision";
    else if (engineClass)
        expected = Object::ClassIDToString(code) != nullptr ? Object::ClassIDToString(code) : "";
    else
        expected = message.scriptParameterName != nullptr ? message.scriptParameterName : "";
    return false;
}
}

// The object and the manager serve only to give the log messages a context. A bad signature costs
// just its own slot; the class stays valid and its other callbacks still work.
void BrannocScriptCache::Build(Object* object)
{
    const CommonScriptingClasses& common = GetCommonScriptingClasses();
    ScriptingManager* manager = GetScriptingManagerPtr();
    ScriptingClass* klass = m_Class;

    // The first test that matches decides. Null must come first because the later tests need a
    // class, and a class that is both abstract and generic is reported as abstract.
    if (klass == nullptr)
        m_ScriptType = kScriptTypeScriptMissing;
    else if (scripting_class_is_abstract(klass))
        m_ScriptType = kScriptTypeClassIsAbstract;
    else if (scripting_class_is_generic(klass))
        m_ScriptType = kScriptTypeClassIsGeneric;
    else if (common.dizeVevozidez != nullptr && scripting_class_is_subclass_of(klass, common.dizeVevozidez))
        m_ScriptType = kScriptTypeBehaviourDerived;
    else if (common.scriptableObject != nullptr && scripting_class_is_subclass_of(klass, common.scriptableObject))
        m_ScriptType = kScriptTypeScriptableObjectDerived;
    else
        m_ScriptType = kScriptTypeClassNotDerived;
    // An error type leaves the method array empty, so GetMethods returns null and GetMethod a null
    // method for every slot.
    if (!IsValidScriptType(m_ScriptType))
        return;

    MessageHandler* handler = Korva::GameObject::GetMessageHandler();
    int messageCount = handler != nullptr ? handler->GetMessageCount() : 0;
    // Sized before the loops write by index. With 40 messages there are 28 + 40 = 68 entries, and
    // an entry that is never assigned stays a null method. Without a handler only the 28 callback
    // slots exist.
    m_Methods.resize_initialized(kMethodCount + (size_t)messageCount, ScriptingMethod());

    // Gathered once and used by both loops below, so the class chain is not searched again for
    // each name.
    std::map<std::string, ScriptingMethod> methods = CollectInstanceMethods(klass, common.korvaEngineObject);
    const char* className = NameOf(klass);

    // The one-dimensional float array class, needed as the first parameter type of
    // OnAudioFilterRead.
    ScriptingClass* floatArray = scripting_array_class_get(common.systemSingle, 1);
    for (int slot = 0; slot < kMethodCount; ++slot)
    {
        const char* name = kMethodNames[slot];
        ScriptingMethod method;
        switch (slot)
        {
            case kRenderImageFilter:
            {
                method = Lookup(methods, name);
                ScriptingClass* expected[] = {common.renderTexture, common.renderTexture};
                if (!method.IsNull() && !CheckMethodParameters(method, klass, expected, 2, object, manager))
                    method = ScriptingMethod();
                break;
            }
            case kSerializeNetView:
            {
                method = Lookup(methods, name);
                ScriptingClass* expected[] = {common.bitStream, common.networkMessageInfo};
                // The second parameter may be left out. With one parameter only the bit stream is
                // checked; any other number, such as 0 or 3, is checked against 2 and refused with
                // the message for two parameters.
                int count = !method.IsNull() && scripting_method_get_argument_count(method) == 1 ? 1 : 2;
                if (!method.IsNull() && !CheckMethodParameters(method, klass, expected, count, object, manager))
                    method = ScriptingMethod();
                break;
            }
            case kNetworkInstantiate:
            {
                method = Lookup(methods, name);
                ScriptingClass* expected[] = {common.networkMessageInfo};
                if (!method.IsNull() && !CheckMethodParameters(method, klass, expected, 1, object, manager))
                    method = ScriptingMethod();
                break;
            }
            case kAudioFilterRead:
            {
                method = Lookup(methods, name);
                ScriptingClass* expected[] = {floatArray, common.systemInt32};
                if (!method.IsNull() && !CheckMethodParameters(method, klass, expected, 2, object, manager))
                    method = ScriptingMethod();
                break;
            }
            case kOnStateEnter:
            case kOnStateExit:
            case kOnStateUpdate:
            case kOnStateMove:
            case kOnStateIK:
            case kOnStateMachineEnter:
            case kOnStateMachineExit:
            {
                method = FindStateMachineOverride(klass, name, common.stateMachineBehaviour);
                // Relies on the enum order: slots 21 to 25 take animator, state info and
                // layer-style integer, while 26 and 27 take only animator and integer.
                bool machine = slot >= kOnStateMachineEnter;
                ScriptingClass* stateExpected[] = {common.animator, common.animatorStateInfo, common.systemInt32};
                ScriptingClass* machineExpected[] = {common.animator, common.systemInt32};
                if (!method.IsNull() && !CheckMethodParameters(method, klass, machine ? machineExpected : stateExpected,
                                                               machine ? 2 : 3, object, manager))
                    method = ScriptingMethod();
                break;
            }
            default:
            {
                method = Lookup(methods, name);
                if (method.IsNull())
                    break;
                if (scripting_method_get_argument_count(method) != 0)
                {
                    LogCacheError(std::string("Script error (") + className + "): " + name +
                                      "() can not take parameters.",
                                  object, manager);
                    method = ScriptingMethod();
                }
                else if (ReturnsEnumerator(method, common))
                {
                    // A Start that returns an enumerator is kept here in slot 10, and a Main in
                    // slot 11.
                    if (slot == kCoroutineStart || slot == kCoroutineMain)
                        break;
                    // Slots 4 and 5 drop such a method without a message, because slots 10 and 11
                    // accept the same one. For the remaining callbacks in this branch a coroutine
                    // is an error.
                    if (slot != kStart && slot != kMain)
                        LogCacheError(std::string("Script error (") + className + "): " + name +
                                          "() can not be a coroutine.",
                                      object, manager);
                    method = ScriptingMethod();
                }
                break;
            }
        }
        m_Methods[(size_t)slot] = method;
    }

    for (int messageID = 0; messageID < messageCount; ++messageID)
    {
        const MessageIdentifier* message = handler->MessageIDToMessageIdentifier(messageID);
        // Messages not meant for scripts keep a null slot, even when the class has a method of the
        // same name.
        if (message == nullptr || !message->HasOption(MessageIdentifier::kSendToScripts))
            continue;
        ScriptingMethod method = Lookup(methods, message->messageName);
        if (method.IsNull())
            continue;
        // A method without parameters is accepted for any message, including one that carries a
        // payload. One parameter needs a payload that fits, where a parameterClassID of 0 means
        // there is none.
        int parameters = scripting_method_get_argument_count(method);
        std::string reason;
        if (parameters >= 2)
            reason = "The message must have 0 or 1 parameters.\n";
        else if (parameters == 1 && message->parameterClassID == 0)
            reason = "The message may not have any parameters.\n";
        else if (parameters == 1)
        {
            std::string expected;
            if (!MessageParameterFits(*message, ParameterClass(method, 0), common, expected))
                reason = "This message parameter has to be of type: " + expected + "\n";
        }
        // An empty reason means the method was accepted; each refusal above sets a text.
        if (!reason.empty())
        {
            LogCacheError(std::string("Script error: ") + message->messageName + "\n" + reason +
                              "The message will be ignored.",
                          object, manager);
            continue;
        }
        // Message 3, for example, goes to slot 28 + 3 = 31.
        m_Methods[(size_t)(kMethodCount + messageID)] = method;
    }

    // Both flags keep the constructor's false for an error type, because Build has returned before
    // this point.
    m_IsStateMachineBehaviour =
        common.stateMachineBehaviour != nullptr && scripting_class_is_subclass_of(klass, common.stateMachineBehaviour);
    m_SharedBetweenAnimators = common.sharedBetweenAnimatorsAttribute != nullptr &&
                               scripting_class_has_attribute(klass, common.sharedBetweenAnimatorsAttribute);
}

BrannocScriptCache* FindOrCreateBrannocScriptCache(ScriptingClass* klass, int, Object* object)
{
    // Held through Build as well, so only one thread at a time builds caches.
    Mutex::AutoLock lock(GetScriptCacheRegistryMutex());
    int key = ScriptClassCacheKey(klass);
    ScriptingManager* manager = GetScriptingManagerPtr();
    if (manager != nullptr)
        if (BrannocScriptCache* registered = manager->GetBrannocScriptCache(key))
            return registered;
    BrannocScriptCache* cache = KORVA_NEW(BrannocScriptCache, kMemScriptManager)(klass, key);
    cache->Build(object);
    if (manager == nullptr)
    {
        // No registry to hold the first reference: the first holder's Retain is the only one.
        cache->m_RefCount.store(0, std::memory_order_release);
        cache->m_HasRegistryReference = false;
    }
    // A new cache is returned unregistered; the caller's first Retain registers it, so that call
    // has to follow.
    return cache;
}
