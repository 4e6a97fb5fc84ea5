/*
 * Keeps one process-wide table from game object address to receiver function. A message looks up
 * its object there and gives back what the receiver returns, or false when nothing is registered.
 * The address serves only as a key and is not dereferenced.
 */
#include "Runtime/Scripting/ScriptingMessage.h"

#include <map>

#include "Runtime/Utilities/StandInTrace.h"

namespace
{
std::map<Korva::GameObject*, Scripting::MessageReceiver>& Receivers()
{
    // Built on first use, so it does not depend on the order of static initialisation.
    static std::map<Korva::GameObject*, Scripting::MessageReceiver> receivers;
    return receivers;
}
}

namespace Scripting
{
bool SendScriptingMessage(Korva::GameObject& gameObject, const char* methodName, ScriptingObject* argument)
{
    standin::Trace("Scripting::SendScriptingMessage");
    auto found = Receivers().find(&gameObject);
    if (found == Receivers().end())
        return false;
    // A copy: the receiver may replace itself.
    MessageReceiver receiver = found->second;
    return receiver(methodName, argument);
}

void SetMessageReceiverStandIn(Korva::GameObject& gameObject, MessageReceiver receiver)
{
    Receivers()[&gameObject] = std::move(receiver);
}

void ClearMessageReceiversStandIn()
{
    Receivers().clear();
}
}
