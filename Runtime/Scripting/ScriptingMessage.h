#pragma once

// Calling a named script method on the scripts of a game object with one argument.
// Stand-in until script messages are built: receivers are functions registered per game object; without one the
// call is not received.
#include <functional>

#include "Runtime/Scripting/Backend/ScriptingTypes.h"

namespace Korva
{
class GameObject;
}

namespace Scripting
{
// True when a script of the game object received the call.
bool SendScriptingMessage(Korva::GameObject& gameObject, const char* methodName, ScriptingObject* argument);

// The stand-in's receivers: called with the method name and the argument, giving whether they received it.
typedef std::function<bool(const char* methodName, ScriptingObject* argument)> MessageReceiver;
void SetMessageReceiverStandIn(Korva::GameObject& gameObject, MessageReceiver receiver);
void ClearMessageReceiversStandIn();
}
