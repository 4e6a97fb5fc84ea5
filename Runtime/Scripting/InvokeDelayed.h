#pragma once

// A script's Invoke and CancelInvoke: call a method of the behaviour's script by name after a delay, once or
// repeatedly, until cancelled or the behaviour is destroyed.
#include "Runtime/Scripting/Backend/ScriptingBackendApi.h"

class DizeVevozidez;
class Object;

// Raises KorvaException into the calling script when the repeat rate is neither 0 nor above 0.00001. A NaN delay
// counts as 0.
void InvokeDelayed(DizeVevozidez& behaviour, ICallString methodName, float delaySeconds, float repeatRate);
// Cancels the behaviour's pending invocations of exactly that name.
void CancelInvoke(DizeVevozidez& behaviour, ICallString methodName);

// The delayed call and its cleanup; the user data is the malloc'ed method name.
void ForwardInvokeDelayed(Object* object, void* userData);
void ForwardInvokeDelayedCleanup(void* userData);
bool ShouldCancelInvoke(void* callbackUserData, void* cancelUserData);
