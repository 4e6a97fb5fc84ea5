#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

// Payload types that are not engine objects.
enum MessagePseudoClassID
{
    kMessageInt = 100000,
    kMessageBool = 100001,            // stored as an integer, non-zero is true
    kMessageFloat = 100002,           // the float's bits in the data word
    kMessageScriptingObject = 100003, // carried in the script-object field
    kMessageCollision = 100004,       // a Collision record
    kMessageVelocityChange = 100005,
    kMessageAnimatorRootMotion = 100006,
    kMessageCollision2D = 100007,
    kMessageAudioMixerFloat = 100008,
    kMessageAudioMixerBool = 100009
};

// The data word carries addresses as well as 32-bit values: pointer-sized, with integers, booleans and float
// bits in its low 32 bits.
typedef uintptr_t MessageDataWord;

// A message's payload. An empty payload is all zero.
struct MessageData
{
    int type;                  // parameter class ID of what is carried, 0 for nothing
    MessageDataWord data;
    ScriptingObject* scriptingObjectData;

    MessageData() : type(0), data(0), scriptingObjectData(nullptr) {}

    void SetInt(int value, int typeID = kMessageInt)
    {
        type = typeID;
        data = (MessageDataWord)(uint32_t)value;
    }
    void SetBool(bool value)
    {
        type = kMessageBool;
        data = value ? 1 : 0;
    }
    void SetFloat(float value)
    {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof(bits));
        type = kMessageFloat;
        data = (MessageDataWord)bits;
    }
    // An object or record; typeID names its class or pseudo class.
    void SetPointer(const void* address, int typeID)
    {
        type = typeID;
        data = (MessageDataWord)address;
    }
    void SetScriptingObject(ScriptingObject* object)
    {
        type = kMessageScriptingObject;
        scriptingObjectData = object;
    }

    int GetInt() const { return (int)(uint32_t)data; }
    bool GetBool() const { return (uint32_t)data != 0; }
    float GetFloat() const
    {
        uint32_t bits = (uint32_t)data;
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }
    template<class T>
    T* GetPointer() const { return reinterpret_cast<T*>(data); }
};

// A statically defined engine message. Its ID is assigned at start-up from the rank of its name.
class MessageIdentifier
{
public:
    enum Options
    {
        kNoOptions = 0,
        kSendToScripts = 1,             // script components receive it through their catch-all handler
        kNotDispatched = 2,             // left out of the dispatch tables: keeps ID -1 and is never delivered
        kDontSendToDisabledScripts = 4  // not delivered to script components whose behaviour is disabled
    };

    // Appends the identifier to the process-wide list; the identifier must outlive the list.
    MessageIdentifier(const char* name, int options, int parameterClassID = 0,
                      const char* scriptParameterName = nullptr);

    const char* messageName;
    const char* scriptParameterName; // script-side type name of an integer payload, or null
    int messageID;                   // -1 until assigned, and for messages left out of dispatch
    int parameterClassID;            // 0 none, a class ID or a pseudo class ID
    int options;

    bool HasOption(int option) const { return (options & option) != 0; }

    struct CompareName
    {
        bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
    };
    typedef std::vector<MessageIdentifier*> RegisteredMessages;
    typedef std::map<const char*, MessageIdentifier, CompareName> SortedMessages;

    static RegisteredMessages& GetRegisteredMessages();
    static void Cleanup();
    // The identifiers whose option 2 equals notDispatched, by name; the first definition of a name stays and
    // conflicting later ones are logged.
    static SortedMessages GetSortedMessages(bool notDispatched);
};
