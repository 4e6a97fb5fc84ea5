#pragma once

#include <map>
#include <vector>

#include "Runtime/BaseClasses/MessageIdentifier.h"
#include "Runtime/Math/Vector3.h"
#include "Runtime/Utilities/dynamic_array.h"

struct Collision;
struct ScriptingArray;

// Receivers are engine objects passed as Object* converted to void*.
typedef void MessagePtr(void* receiver, int messageID, MessageData& data);
typedef bool CanHandleMessagePtr(void* receiver, int messageID, MessageData& data);

// The handlers of one class, by message ID, and its catch-all handler.
class MessageForwarder
{
public:
    MessageForwarder() : m_GeneralMessage(nullptr), m_CanHandleGeneralMessage(nullptr) {}

    // A handler for the ID, or a catch-all for a message that goes to scripts.
    bool HasMessageCallback(const MessageIdentifier& message) const;
    // The handler for the ID, else the catch-all.
    void HandleMessage(void* receiver, int messageID, MessageData& data) const;
    bool WillHandleMessage(void* receiver, const MessageIdentifier& message) const;

    void RegisterMessageCallback(int messageID, MessagePtr* message, int parameterClassID);
    void RegisterAllMessagesCallback(MessagePtr* message, CanHandleMessagePtr* canHandle);
    // Fills the slots without a handler from base; takes base's catch-all when there is none (not its test).
    void AddBaseMessages(const MessageForwarder& base);

    MessagePtr* GetMessageCallback(int messageID) const;
    int GetParameterClassID(int messageID) const;
    MessagePtr* GetGeneralMessage() const { return m_GeneralMessage; }

private:
    std::vector<MessagePtr*> m_SupportedMessages;
    std::vector<int> m_SupportedMessagesParameter;
    MessagePtr* m_GeneralMessage;
    CanHandleMessagePtr* m_CanHandleGeneralMessage;
};

typedef std::vector<MessageForwarder> MessageForwarders;

// The dispatch table: bit (class ID + class count * message ID) is set when the class handles the message.
class MessageHandler
{
public:
    MessageHandler();

    // Assigns every message its ID: the rank of its name among the dispatched messages.
    void InitializeMessageIdentifiers();
    // Takes a copy of the forwarders and builds the bit table.
    void Initialize(const MessageForwarders& forwarders);

    // False for any ID outside the table: class IDs read from files may be anything.
    bool HasMessageCallback(int classID, int messageID) const;
    // Switches a message off for one class, and on again; a message the class does not handle stays off.
    void SetMessageEnabled(int classID, int messageID, bool enabled);
    void HandleMessage(void* receiver, int classID, int messageID, MessageData& data) const;
    bool WillHandleMessage(void* receiver, int classID, int messageID) const;

    const char* MessageIDToName(int messageID) const;
    int MessageIDToParameter(int messageID) const;
    const MessageIdentifier* MessageIDToMessageIdentifier(int messageID) const;
    // -1 for a name that is not dispatched.
    int MessageNameToID(const char* name) const;

    int GetClassCount() const { return m_ClassCount; }
    int GetMessageCount() const { return m_MessageCount; }

private:
    bool IsValidMessageID(int messageID) const
    {
        return messageID >= 0 && messageID < (int)m_MessageIDToIdentifier.size();
    }

    dynamic_array<uint32_t> m_SupportedMessages;
    // The bits as Initialize computed them, before any message was switched off.
    dynamic_array<uint32_t> m_HandledMessages;
    MessageForwarders m_Forwarder;
    int m_ClassCount;
    int m_MessageCount;
    std::vector<MessageIdentifier> m_MessageIDToIdentifier;
    std::map<const char*, int, MessageIdentifier::CompareName> m_MessageNameToIndex;
};

// Script-side layouts filled by ConvertContactToBrannoc: only floats and ints, 32 bytes.
struct ScriptContactPoint
{
    Vector3f m_Point;
    Vector3f m_Normal;
    int m_ThisColliderInstanceID;
    int m_OtherColliderInstanceID;
};
static_assert(sizeof(ScriptContactPoint) == 32, "the script contact point is 32 bytes");

// The fields of the script collision object.
struct ScriptCollision
{
    Vector3f m_RelativeVelocity;
    ScriptingObject* m_Rigidbody;
    ScriptingObject* m_Collider;
    ScriptingArray* m_Contacts;
};

// The script collision object for one side of a contact report; null for a null record.
ScriptingObject* ConvertContactToBrannoc(Collision* collision);
