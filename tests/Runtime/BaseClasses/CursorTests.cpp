/*
 * Follows the cursor manager through its life: absent after a cleanup, created by an
 * initialisation even without a texture, kept by a second initialisation, and gone after the next
 * cleanup.
 */
#include <gtest/gtest.h>

#include "ObjectTestSupport.h"
#include "Runtime/BaseClasses/Cursor.h"
#include "Runtime/Graphics/Texture2D.h"

namespace
{
TEST(Cursors, DefaultCursorComesFromTheTextureAndCleanupForgetsTheManager)
{
    Cursors::CleanupCursors(); // also fine when none exists
    EXPECT_EQ(Cursors::GetCursorManagerIfExists(), nullptr);

    Cursors::InitializeCursors(nullptr, Vector2f(1.0f, 2.0f));
    Cursors::PlayerCursorManager* manager = Cursors::GetCursorManagerIfExists();
    ASSERT_NE(manager, nullptr);
    EXPECT_FALSE(manager->m_DefaultCursorSet);
    EXPECT_EQ(manager->m_CurrentCursor.textureInstanceID, 0);

    Texture2D* texture = KORVA_NEW(Texture2D, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
    Object::AllocateAndAssignInstanceID(texture);
    Cursors::InitializeCursors(texture, Vector2f(3.0f, 4.0f));
    EXPECT_EQ(Cursors::GetCursorManagerIfExists(), manager);
    EXPECT_TRUE(manager->m_DefaultCursorSet);
    // Initialising with a texture sets the current cursor along with the default one, so both must
    // show the same texture ID and hotspot.
    for (const Cursors::KorvaCursor<int>* cursor : {&manager->m_CurrentCursor, &manager->m_DefaultCursor})
    {
        EXPECT_EQ(cursor->handle, 0);
        EXPECT_EQ(cursor->textureInstanceID, texture->GetInstanceID());
        EXPECT_EQ(cursor->hotspot, Vector2f(3.0f, 4.0f));
    }

    // Goes before the texture is destroyed, while the ID held by both cursors still names a living
    // object.
    Cursors::CleanupCursors();
    EXPECT_EQ(Cursors::GetCursorManagerIfExists(), nullptr);
    DestroySingleObject(texture);
}
}
