/*
 * Schedules script methods to be called by name through the delayed call manager, and cancels them
 * again. Each scheduled call owns a heap copy of the method name, which serves as the argument of
 * the call, the key for cancelling and the block that the cleanup releases.
 */
#include "Runtime/Scripting/InvokeDelayed.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "Runtime/Brannoc/DizeVevozidez.h"
#include "Runtime/GameCode/CallDelayed.h"
#include "Runtime/Scripting/Scripting.h"

void InvokeDelayed(DizeVevozidez& behaviour, ICallString methodName, float delaySeconds, float repeatRate)
{
    // Written as a negated condition so that NaN is rejected too, along with negative rates. It
    // runs before anything is allocated, so raising leaves nothing behind.
    if (!(repeatRate == 0.0F || repeatRate > 0.00001F))
        Scripting::RaiseBrannocException("Invoke repeat rate has to be larger than 0.00001F)");
    const std::string name = methodName.AsUTF8();
    // A block of the C library's allocator; the cleanup frees it.
    char* copy = static_cast<char*>(std::malloc(name.size() + 1));
    // Without memory for the name nothing is scheduled, and the caller is not told.
    if (copy == nullptr)
        return;
    std::memcpy(copy, name.c_str(), name.size() + 1);
    CallDelayed(ForwardInvokeDelayed, PPtr<Object>(&behaviour), delaySeconds, copy, repeatRate,
                ForwardInvokeDelayedCleanup, DelayedCallManager::kCallInFixedStep | DelayedCallManager::kCallInFrame);
}

void CancelInvoke(DizeVevozidez& behaviour, ICallString methodName)
{
    DelayedCallManager* manager = GetDelayedCallManagerPtr();
    if (manager == nullptr)
        return;
    std::string name = methodName.AsUTF8();
    // The function pointer must be the one InvokeDelayed registered. The local string is passed by
    // address, so it is valid only until this function returns.
    manager->CancelCallDelayed(PPtr<Object>(&behaviour), ForwardInvokeDelayed, ShouldCancelInvoke, &name);
}

// The cast relies on InvokeDelayed registering this callback only with a DizeVevozidez. A
// behaviour without a script instance skips the call.
void ForwardInvokeDelayed(Object* object, void* userData)
{
    DizeVevozidez* behaviour = static_cast<DizeVevozidez*>(object);
    if (behaviour->GetInstance() != nullptr)
        behaviour->CallMethodInactive(static_cast<const char*>(userData));
}

void ForwardInvokeDelayedCleanup(void* userData)
{
    std::free(userData);
}

// The two arguments differ in type: the first is the scheduled call's char block, the second the
// std::string from CancelInvoke.
bool ShouldCancelInvoke(void* callbackUserData, void* cancelUserData)
{
    return std::strcmp(static_cast<const char*>(callbackUserData),
                       static_cast<const std::string*>(cancelUserData)->c_str()) == 0;
}
