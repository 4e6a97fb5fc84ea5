/*
 * Ties the motion's user list to the object's life: dependants link to it, messages go out through
 * it, and clean-up empties it before the base class runs.
 */
#include "Runtime/Animation/Motion.h"

#include "Runtime/BaseClasses/ClassRegistration.h"

IMPLEMENT_CLASS(Motion)

Motion::Motion(MemLabelId label, ObjectCreationMode mode) : NamedObject(label, mode), m_UserList(this)
{
}

Motion::~Motion()
{
}

void Motion::MainThreadCleanup()
{
    m_UserList.Clear();
    Super::MainThreadCleanup();
}

void Motion::AddSelfToDependencies(UserList& dependent)
{
    dependent.AddUser(m_UserList);
}

void Motion::NotifyObjectUsers(const MessageIdentifier& message)
{
    m_UserList.SendMessage(message);
}
