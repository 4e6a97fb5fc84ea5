/*
 * Routes engine messages to per-class handlers. InitializeMessageIdentifiers runs first, since
 * numbers are needed both to register handlers in a MessageForwarder and to size the table.
 * Initialize then copies one forwarder per class ID and condenses them into one bit per class and
 * message. HasMessageCallback answers from those bits, while HandleMessage and WillHandleMessage
 * go to the forwarder itself. The last part turns a physics contact record into the object scripts
 * receive.
 */
#include "Runtime/BaseClasses/MessageHandler.h"

#include <algorithm>
#include <cstdio>

#include "Runtime/BaseClasses/BaseObject.h"
#include "Runtime/Dynamics/Collision.h"
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"
#include "Runtime/Scripting/Scripting.h"
#include "Runtime/Scripting/ScriptingManager.h"
#include "Runtime/Utilities/LogAssert.h"

// ---------------------------------------------------------------------------------------------------------------
// MessageForwarder

MessagePtr* MessageForwarder::GetMessageCallback(int messageID) const
{
    // The table reaches only to the highest registered ID, so a larger ID is normal and means no
    // handler: with only ID 5 registered the size is 6, and ID 9 gives null.
    if (messageID < 0 || messageID >= (int)m_SupportedMessages.size())
        return nullptr;
    return m_SupportedMessages[messageID];
}

int MessageForwarder::GetParameterClassID(int messageID) const
{
    // 0 stands both for no slot and for a handler without a declared type; Initialize skips its
    // type check on 0.
    if (messageID < 0 || messageID >= (int)m_SupportedMessagesParameter.size())
        return 0;
    return m_SupportedMessagesParameter[messageID];
}

bool MessageForwarder::HasMessageCallback(const MessageIdentifier& message) const
{
    // An identifier still at -1 must stop here, or a catch-all would claim a message that has no
    // place in the table.
    if (message.messageID < 0)
        return false;
    if (GetMessageCallback(message.messageID) != nullptr)
        return true;
    return m_GeneralMessage != nullptr && message.HasOption(MessageIdentifier::kSendToScripts);
}

void MessageForwarder::HandleMessage(void* receiver, int messageID, MessageData& data) const
{
    // The catch-all runs here without a look at kSendToScripts; that option is tested only in
    // HasMessageCallback and WillHandleMessage.
    if (MessagePtr* message = GetMessageCallback(messageID))
        message(receiver, messageID, data);
    else if (m_GeneralMessage != nullptr)
        m_GeneralMessage(receiver, messageID, data);
}

bool MessageForwarder::WillHandleMessage(void* receiver, const MessageIdentifier& message) const
{
    // A handler for the ID accepts unconditionally; only a catch-all has to ask the receiver.
    if (GetMessageCallback(message.messageID) != nullptr)
        return true;
    if (m_GeneralMessage == nullptr || !message.HasOption(MessageIdentifier::kSendToScripts))
        return false;
    // The test is not inherited with the catch-all: without one there is nothing to ask.
    if (m_CanHandleGeneralMessage == nullptr)
        return false;
    // The test takes a payload like a handler does, but nothing is being sent yet, so it gets an
    // empty one and can judge only by receiver and ID.
    MessageData empty;
    return m_CanHandleGeneralMessage(receiver, message.messageID, empty);
}

void MessageForwarder::RegisterMessageCallback(int messageID, MessagePtr* message, int parameterClassID)
{
    // An identifier that has no number yet passes -1 and is dropped silently, so registration has
    // to follow InitializeMessageIdentifiers.
    if (messageID < 0)
        return;
    if ((size_t)messageID >= m_SupportedMessages.size())
    {
        // Both vectors grow together so that one index fits both. Registering ID 7 in an empty
        // forwarder makes 8 entries, with 0 to 6 left null and 0.
        m_SupportedMessages.resize((size_t)messageID + 1, nullptr);
        m_SupportedMessagesParameter.resize((size_t)messageID + 1, 0);
    }
    m_SupportedMessages[messageID] = message;
    m_SupportedMessagesParameter[messageID] = parameterClassID;
}

void MessageForwarder::RegisterAllMessagesCallback(MessagePtr* message, CanHandleMessagePtr* canHandle)
{
    m_GeneralMessage = message;
    m_CanHandleGeneralMessage = canHandle;
}

// Copies what base holds at this moment, so base must already have its own handlers and those of
// its bases.
void MessageForwarder::AddBaseMessages(const MessageForwarder& base)
{
    size_t size = std::max(m_SupportedMessages.size(), base.m_SupportedMessages.size());
    m_SupportedMessages.resize(size, nullptr);
    m_SupportedMessagesParameter.resize(size, 0);
    for (size_t i = 0; i < base.m_SupportedMessages.size(); ++i)
    {
        // The class's own handler wins. Handler and parameter type are taken over as a pair, since
        // the type describes that handler.
        if (m_SupportedMessages[i] != nullptr)
            continue;
        m_SupportedMessages[i] = base.m_SupportedMessages[i];
        m_SupportedMessagesParameter[i] = base.m_SupportedMessagesParameter[i];
    }
    if (m_GeneralMessage == nullptr)
        m_GeneralMessage = base.m_GeneralMessage;
}

// ---------------------------------------------------------------------------------------------------------------
// MessageHandler

MessageHandler::MessageHandler()
    : m_SupportedMessages(kMemPermanent)
    , m_ClassCount(0)
    , m_MessageCount(0)
{
}

// The map is ordered by strcmp, so counting through it yields the ranks. The stored entries are
// copies, which is why the registered identifiers need a second pass.
void MessageHandler::InitializeMessageIdentifiers()
{
    MessageIdentifier::SortedMessages sorted = MessageIdentifier::GetSortedMessages(false);
    m_MessageIDToIdentifier.clear();
    m_MessageIDToIdentifier.reserve(sorted.size());
    m_MessageNameToIndex.clear();

    int index = 0;
    for (MessageIdentifier::SortedMessages::iterator it = sorted.begin(); it != sorted.end(); ++it, ++index)
    {
        // The key is the identifier's own string pointer, not a copy, so the name must outlive
        // this map.
        m_MessageNameToIndex[it->first] = index;
        m_MessageIDToIdentifier.push_back(it->second);
        m_MessageIDToIdentifier.back().messageID = index;
    }

    // Writes the numbers back to the registered objects. Several definitions of one name all get
    // the same ID; a name that is not in the map leaves its identifier untouched.
    for (MessageIdentifier* identifier : MessageIdentifier::GetRegisteredMessages())
    {
        if (identifier->messageName == nullptr)
            continue;
        std::map<const char*, int, MessageIdentifier::CompareName>::const_iterator found =
            m_MessageNameToIndex.find(identifier->messageName);
        if (found != m_MessageNameToIndex.end())
            identifier->messageID = found->second;
    }
}

void MessageHandler::Initialize(const MessageForwarders& forwarders)
{
    m_Forwarder = forwarders;
    m_ClassCount = (int)m_Forwarder.size();
    m_MessageCount = (int)m_MessageIDToIdentifier.size();
    // Rounds up to whole 32-bit words: 3 classes and 20 messages need 60 bits, and (60 + 31) / 32
    // gives 2 words.
    m_SupportedMessages.resize_initialized(((size_t)m_ClassCount * m_MessageCount + 31) / 32, 0u);

    for (int classID = 0; classID < m_ClassCount; ++classID)
    {
        const MessageForwarder& forwarder = m_Forwarder[classID];
        for (int messageID = 0; messageID < m_MessageCount; ++messageID)
        {
            const MessageIdentifier& message = m_MessageIDToIdentifier[messageID];
            // With 3 classes, class 2 and message 15 give bit 2 + 3 * 15 = 47, which is bit 15 of
            // word 1.
            size_t bit = (size_t)classID + (size_t)m_ClassCount * messageID;
            bool handles = forwarder.HasMessageCallback(message);
            int parameter = forwarder.GetParameterClassID(messageID);
            // A handler expecting another type would misread the payload, so the mismatch is
            // logged and the class counts as not handling the message.
            if (handles && parameter != 0 && parameter != message.parameterClassID)
            {
                char text[4096];
                std::snprintf(text, sizeof(text),
                              "The message: %s in the class with classID: %d uses a parameter type that is different "
                              "from the message's parameter type: %d != %d.",
                              message.messageName, classID, parameter, message.parameterClassID);
                DebugStringToFile(text, 0, __FILE__, __LINE__, kError);
                handles = false;
            }
            // Written both ways, so the result does not depend on what the word held before.
            if (handles)
                m_SupportedMessages[bit / 32] |= 1u << (bit % 32);
            else
                m_SupportedMessages[bit / 32] &= ~(1u << (bit % 32));
        }
    }
    // This snapshot limits what SetMessageEnabled can switch back on.
    m_HandledMessages = m_SupportedMessages;
}

void MessageHandler::SetMessageEnabled(int classID, int messageID, bool enabled)
{
    if (classID < 0 || classID >= m_ClassCount || messageID < 0 || messageID >= m_MessageCount)
        return;
    const size_t bit = (size_t)classID + (size_t)m_ClassCount * messageID;
    const uint32_t mask = 1u << (bit % 32);
    // Only a bit set in the snapshot can return. For an unhandled message the masked value is 0
    // and the OR changes nothing.
    if (enabled)
        m_SupportedMessages[bit / 32] |= m_HandledMessages[bit / 32] & mask;
    else
        m_SupportedMessages[bit / 32] &= ~mask;
}

bool MessageHandler::HasMessageCallback(int classID, int messageID) const
{
    if (classID < 0 || classID >= m_ClassCount || messageID < 0 || messageID >= m_MessageCount)
        return false;
    size_t bit = (size_t)classID + (size_t)m_ClassCount * messageID;
    return ((m_SupportedMessages[bit / 32] >> (bit % 32)) & 1u) != 0;
}

// Does not consult the bits: a message switched off by SetMessageEnabled is held back only if the
// caller asks HasMessageCallback first. An ID without a handler goes to the class's catch-all.
void MessageHandler::HandleMessage(void* receiver, int classID, int messageID, MessageData& data) const
{
    if (classID < 0 || classID >= m_ClassCount)
        return;
    m_Forwarder[classID].HandleMessage(receiver, messageID, data);
}

bool MessageHandler::WillHandleMessage(void* receiver, int classID, int messageID) const
{
    if (classID < 0 || classID >= m_ClassCount || !IsValidMessageID(messageID))
        return false;
    // Passes the stored identifier rather than the number, because the forwarder needs its
    // options.
    return m_Forwarder[classID].WillHandleMessage(receiver, m_MessageIDToIdentifier[messageID]);
}

const char* MessageHandler::MessageIDToName(int messageID) const
{
    // Gives an empty string, never null, for an unknown ID.
    return IsValidMessageID(messageID) ? m_MessageIDToIdentifier[messageID].messageName : "";
}

int MessageHandler::MessageIDToParameter(int messageID) const
{
    return IsValidMessageID(messageID) ? m_MessageIDToIdentifier[messageID].parameterClassID : 0;
}

const MessageIdentifier* MessageHandler::MessageIDToMessageIdentifier(int messageID) const
{
    // Points into the vector, so it is valid only until InitializeMessageIdentifiers runs again.
    return IsValidMessageID(messageID) ? &m_MessageIDToIdentifier[messageID] : nullptr;
}

int MessageHandler::MessageNameToID(const char* name) const
{
    // The map compares with strcmp, which must not be given null.
    if (name == nullptr)
        return -1;
    std::map<const char*, int, MessageIdentifier::CompareName>::const_iterator found = m_MessageNameToIndex.find(name);
    return found != m_MessageNameToIndex.end() ? found->second : -1;
}

// ---------------------------------------------------------------------------------------------------------------
// Collision payload for scripts

namespace
{
int InstanceIDOf(const Object* object)
{
    return object != nullptr ? object->GetInstanceID() : 0;
}
}

ScriptingObject* ConvertContactToBrannoc(Collision* collision)
{
    if (collision == nullptr)
    {
        ErrorString("ConvertContactToBrannoc: no collision record");
        return nullptr;
    }
    const int contactCount = (int)collision->contacts.size();

    // Side 0 sees side 1 and the velocity negated; side 1 sees side 0, the velocity as stored and the normals
    // negated.
    const bool swapped = collision->swapped != 0;
    // The index of the other party, as seen by the receiver.
    const int otherSide = swapped ? 0 : 1;
    const CommonScriptingClasses& classes = GetCommonScriptingClasses();

    ScriptingArray* contacts =
        scripting_array_new(classes.contactPoint, (int)sizeof(ScriptContactPoint), (size_t)contactCount);
    for (int i = 0; i < contactCount; ++i)
    {
        const ContactPoint& contact = collision->contacts[i];
        ScriptContactPoint* element = static_cast<ScriptContactPoint*>(
            scripting_array_element_ptr(contacts, (size_t)i, (int)sizeof(ScriptContactPoint)));
        // Stops filling at the first element that cannot be reached; the object is still built
        // with the array as it stands.
        if (element == nullptr)
            break;
        element->m_Point = contact.point;
        element->m_Normal = swapped ? -contact.normal : contact.normal;
        // For side 1 (swapped) this is collider 1 and the other is collider 0; for side 0 it is
        // the reverse.
        element->m_ThisColliderInstanceID = InstanceIDOf(contact.collider[swapped ? 1 : 0]);
        element->m_OtherColliderInstanceID = InstanceIDOf(contact.collider[swapped ? 0 : 1]);
    }

    ScriptingObject* result = scripting_object_new(classes.collision);
    if (result == nullptr)
        return nullptr;
    // The fields are written straight into the object's memory, so ScriptCollision must match the
    // script class field for field.
    ScriptCollision& fields = ExtractScriptingObjectData<ScriptCollision>(result);
    fields.m_RelativeVelocity = swapped ? collision->relativeVelocity : -collision->relativeVelocity;
    fields.m_Rigidbody = Scripting::ScriptingWrapperFor(collision->rigidbody[otherSide]);
    fields.m_Collider = Scripting::ScriptingWrapperFor(collision->collider[otherSide]);
    fields.m_Contacts = contacts;
    return result;
}
