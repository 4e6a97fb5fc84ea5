/*
 * Keeps one lazily created cursor manager behind a file-local pointer, which InitializeCursors
 * fills from a texture and CleanupCursors deletes.
 */
#include "Runtime/BaseClasses/Cursor.h"

#include "Runtime/Allocator/MemoryMacros.h"
#include "Runtime/Graphics/Texture2D.h"

namespace Cursors
{
namespace
{
PlayerCursorManager* s_CursorManager = nullptr;
}

PlayerCursorManager& GetCursorManager()
{
    if (s_CursorManager == nullptr)
        s_CursorManager = KORVA_NEW(PlayerCursorManager, kMemDefault)();
    return *s_CursorManager;
}

PlayerCursorManager* GetCursorManagerIfExists()
{
    return s_CursorManager;
}

void InitializeCursors(Texture2D* texture, Vector2f hotspot)
{
    PlayerCursorManager& manager = GetCursorManager();
    // The manager now exists even without a texture, but its cursors stay as they were.
    if (texture == nullptr)
        return;
    KorvaCursor<int> cursor(0, texture->GetInstanceID(), hotspot);
    manager.m_CurrentCursor = cursor;
    manager.m_DefaultCursor = cursor;
    manager.m_DefaultCursorSet = true;
}

void CleanupCursors()
{
    // Creates the manager if needed, so the pointer deleted below is never null.
    GetCursorManager();
    KORVA_DELETE(s_CursorManager, kMemDefault);
}
}
