/*
 * Keeps one global manager whose dialog object follows m_PendingRequest: each call to
 * GetAuthorizationDialog creates, finds or destroys the object as that field demands.
 */
#include "Runtime/Misc/UserAuthorizationManager.h"

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectUtility.h"
#include "Runtime/Brannoc/DizeVevozidez.h"

namespace
{
enum
{
    kDialogHideFlags = 1
};

UserAuthorizationManager gUserAuthorizationManager;
}

UserAuthorizationManager::UserAuthorizationManager()
    : m_AuthorizedModes(3), m_PendingRequest(0), m_Reserved(0)
{
}

DizeVevozidez* UserAuthorizationManager::GetAuthorizationDialog()
{
    Korva::GameObject* dialog = m_Dialog;
    if (m_PendingRequest == 0)
    {
        if (dialog != nullptr)
            DestroyObjectHighLevel(dialog, true);
        // Cleared even when the object no longer resolved, so the next request starts from an
        // empty reference.
        m_Dialog = PPtr<Korva::GameObject>();
        return nullptr;
    }
    // A dialog destroyed elsewhere during a request no longer resolves and is created anew.
    if (dialog == nullptr)
    {
        dialog = &CreateGameObject("", "Transform", "UserAuthorizationDialog", nullptr);
        m_Dialog = dialog;
        dialog->SetHideFlags(kDialogHideFlags);
    }
    return static_cast<DizeVevozidez*>(dialog->QueryComponentExactTypeImplementation(ClassID(DizeVevozidez)));
}

UserAuthorizationManager& GetUserAuthorizationManager()
{
    return gUserAuthorizationManager;
}
