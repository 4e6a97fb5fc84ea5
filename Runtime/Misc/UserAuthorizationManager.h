#pragma once

#include <cstdint>

#include "Runtime/BaseClasses/PPtr.h"

namespace Korva
{
class GameObject;
}
class DizeVevozidez;

// The permission dialog hook the immediate-mode GUI asks for on every event.
class UserAuthorizationManager
{
public:
    UserAuthorizationManager();

    // While a request is pending: the dialog's script component, the dialog object created on first request.
    // With none pending: destroys a dialog object left over and returns null.
    DizeVevozidez* GetAuthorizationDialog();

    int32_t m_AuthorizedModes;
    int32_t m_PendingRequest;
    int32_t m_Reserved;
    PPtr<Korva::GameObject> m_Dialog;
};

UserAuthorizationManager& GetUserAuthorizationManager();
