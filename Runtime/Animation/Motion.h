#pragma once

// Base of every asset an animator can play: clips, and later blend trees. Dependants (controllers, animators) link
// to the motion's user list and hear of changes through kDidModifyMotion.
#include "Runtime/BaseClasses/NamedObject.h"
#include "Runtime/BaseClasses/UserList.h"
#include "Runtime/Math/Vector3.h"

class Motion : public NamedObject
{
    REGISTER_DERIVED_CLASS(Motion, NamedObject)
public:
    Motion(MemLabelId label, ObjectCreationMode mode);
    ~Motion() override;

    void MainThreadCleanup() override;

    virtual float GetAverageDuration() = 0;
    virtual float GetAverageAngularSpeed() = 0;
    virtual Vector3f GetAverageSpeed() = 0;
    virtual float GetApparentSpeed() = 0;
    virtual bool IsLooping() = 0;
    virtual bool IsHumanMotion() = 0;
    virtual bool IsLegacy() = 0;
    virtual void AddSelfToDependencies(UserList& dependent);

    void NotifyObjectUsers(const MessageIdentifier& message);
    UserList& GetUserList() { return m_UserList; }

private:
    UserList m_UserList;
};

void RegisterClass_Motion();
