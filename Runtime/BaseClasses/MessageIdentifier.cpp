/*
 * Keeps the process-wide list of message definitions and derives the name-sorted set that
 * numbering starts from. Each identifier adds itself when constructed, GetSortedMessages filters
 * the list and merges equal names, and Cleanup resets the IDs while keeping the list.
 */
#include "Runtime/BaseClasses/MessageIdentifier.h"

#include <string>

#include "Runtime/Utilities/LogAssert.h"

namespace
{
// Filled during static initialisation, so made on first use.
MessageIdentifier::RegisteredMessages* gRegisteredMessageIdentifiers = nullptr;
}

MessageIdentifier::MessageIdentifier(const char* name, int inOptions, int inParameterClassID,
                                     const char* inScriptParameterName)
    : messageName(name)
    , scriptParameterName(inScriptParameterName)
    , messageID(-1)
    , parameterClassID(inParameterClassID)
    , options(inOptions)
{
    // Stores the object's address. The implicit copy constructor does not come through here, so
    // copies held in maps and vectors are not registered.
    GetRegisteredMessages().push_back(this);
}

MessageIdentifier::RegisteredMessages& MessageIdentifier::GetRegisteredMessages()
{
    // Identifiers in other source files may be constructed before this file's dynamic
    // initialisation; the pointer is null from the start, so the test works even then.
    if (gRegisteredMessageIdentifiers == nullptr)
        gRegisteredMessageIdentifiers = new RegisteredMessages();
    return *gRegisteredMessageIdentifiers;
}

void MessageIdentifier::Cleanup()
{
    // The identifiers are static objects that register once, when they are constructed: the list stays for a
    // later start in this process; only the IDs handed out at start-up are taken back.
    if (gRegisteredMessageIdentifiers == nullptr)
        return;
    for (MessageIdentifier* identifier : *gRegisteredMessageIdentifiers)
        identifier->messageID = -1;
}

MessageIdentifier::SortedMessages MessageIdentifier::GetSortedMessages(bool notDispatched)
{
    SortedMessages sorted;
    for (MessageIdentifier* identifier : GetRegisteredMessages())
    {
        // With notDispatched false, an identifier carrying kNotDispatched gives true != false and
        // is skipped.
        if (identifier->messageName == nullptr || identifier->HasOption(kNotDispatched) != notDispatched)
            continue;
        // Names are matched by text, so equal names at different addresses meet here.
        SortedMessages::iterator found = sorted.find(identifier->messageName);
        if (found == sorted.end())
        {
            // The map holds a copy: an ID set on it does not reach the registered identifier.
            sorted.insert(std::make_pair(identifier->messageName, *identifier));
            continue;
        }
        const MessageIdentifier& first = found->second;
        std::string conflict = std::string("There are conflicting definitions of the message: ") +
                               identifier->messageName +
                               ". The parameter of one message has to be the same across all definitions of that "
                               "message.";
        if (first.parameterClassID != identifier->parameterClassID)
            DebugStringToFile(conflict.c_str(), 0, __FILE__, __LINE__, kError);
        if (first.scriptParameterName != identifier->scriptParameterName)
            DebugStringToFile(conflict.c_str(), 0, __FILE__, __LINE__, kError);
        // Definitions that differ in kNotDispatched never meet here, because the filter above has
        // already separated them.
        if (first.options != identifier->options)
        {
            std::string text = std::string("There are conflicting options of the message: ") + identifier->messageName;
            DebugStringToFile(text.c_str(), 0, __FILE__, __LINE__, kError);
        }
    }
    return sorted;
}
