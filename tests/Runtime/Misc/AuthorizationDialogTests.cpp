/*
 * Drives a UserAuthorizationManager through its pending-request field and checks what
 * GetAuthorizationDialog does to the dialog object the manager refers to. With no request pending
 * the call destroys an existing dialog; with one pending it creates the dialog once and keeps it.
 * The tests watch the number of live game objects and look up instance IDs, so a leaked or doubled
 * object shows.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Runtime/BaseClasses/GameObject.h"
#include "Runtime/BaseClasses/GameObjectTestSupport.h"
#include "Runtime/Graphics/Transform.h"
#include "Runtime/Misc/UserAuthorizationManager.h"
#include "Runtime/Utilities/LogAssert.h"

namespace
{
int LiveGameObjects()
{
    // The list is thrown away; only the returned count matters. Tests compare it with an earlier
    // count, so objects that were already alive do no harm.
    std::vector<Object*> objects;
    return Object::FindObjectsOfType(ClassID(GameObject), &objects, false);
}

class AuthorizationDialogTest : public testing::Test
{
protected:
    static void SetUpTestSuite() { InitializeGameObjectTestClasses(); }
    void TearDown() override
    {
        // Clearing the request first makes the next call take its destroying path, so a test that
        // stops early leaves no dialog behind.
        m_Manager.m_PendingRequest = 0;
        m_Manager.GetAuthorizationDialog();
    }

    UserAuthorizationManager m_Manager;
};

TEST_F(AuthorizationDialogTest, StartsWithNothingPending)
{
    UserAuthorizationManager& manager = GetUserAuthorizationManager();
    EXPECT_EQ(manager.m_AuthorizedModes, 3);
    EXPECT_EQ(manager.m_PendingRequest, 0);
    EXPECT_EQ(manager.m_Reserved, 0);
    EXPECT_EQ(manager.m_Dialog.GetInstanceID(), 0);

    LogRecorder log;
    int before = LiveGameObjects();
    EXPECT_EQ(manager.GetAuthorizationDialog(), nullptr);
    EXPECT_EQ(LiveGameObjects(), before);
    EXPECT_TRUE(log.Entries().empty());
}

TEST_F(AuthorizationDialogTest, NoPendingRequestDestroysAnExistingDialog)
{
    Korva::GameObject* dialog = NewGameObjectWithTransform("left over");
    ASSERT_NE(dialog, nullptr);
    int dialogID = dialog->GetInstanceID();
    m_Manager.m_Dialog = dialog;

    EXPECT_EQ(m_Manager.GetAuthorizationDialog(), nullptr);
    EXPECT_EQ(Object::IDToPointer(dialogID), nullptr);
    EXPECT_EQ(m_Manager.m_Dialog.GetInstanceID(), 0);
}

// The test runtime has no dialog script class: the object is made without it and no component is returned.
TEST_F(AuthorizationDialogTest, PendingRequestCreatesOneHiddenDialogObject)
{
    m_Manager.m_PendingRequest = 1;
    int before = LiveGameObjects();
    {
        LogRecorder log;
        EXPECT_EQ(m_Manager.GetAuthorizationDialog(), nullptr);
        EXPECT_EQ(m_Manager.GetAuthorizationDialog(), nullptr);
    }
    EXPECT_EQ(LiveGameObjects(), before + 1);
    Korva::GameObject* dialog = m_Manager.m_Dialog;
    ASSERT_NE(dialog, nullptr);
    EXPECT_STREQ(dialog->GetName(), "");
    EXPECT_EQ(dialog->GetHideFlags(), 1);
    EXPECT_NE(dialog->QueryComponentImplementation(ClassID(Transform)), nullptr);
    // The ID is taken while the object still exists, because the pointer dangles once the next
    // call destroys it.
    int dialogID = dialog->GetInstanceID();

    m_Manager.m_PendingRequest = 0;
    EXPECT_EQ(m_Manager.GetAuthorizationDialog(), nullptr);
    EXPECT_EQ(Object::IDToPointer(dialogID), nullptr);
    EXPECT_EQ(LiveGameObjects(), before);
}
}
