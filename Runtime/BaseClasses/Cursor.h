#pragma once

#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Math/Vector2.h"

class Texture2D;

namespace Cursors
{
template<class HandleType>
struct KorvaCursor
{
    HandleType handle;
    int textureInstanceID;
    Vector2f hotspot;

    KorvaCursor() : handle(0), textureInstanceID(0), hotspot(0.0f, 0.0f) {}
    KorvaCursor(HandleType h, int texture, const Vector2f& spot) : handle(h), textureInstanceID(texture), hotspot(spot) {}
};

template<class CursorType>
class CursorManager
{
public:
    typedef std::map<int, CursorType, std::less<int>, stl_allocator<std::pair<const int, CursorType> > > CursorMap;

    CursorManager() : m_DefaultCursorSet(false) {}

    CursorType m_CurrentCursor;
    CursorType m_DefaultCursor;
    bool m_DefaultCursorSet;
    CursorMap m_Cursors; // by texture handle
};

typedef CursorManager<KorvaCursor<int> > PlayerCursorManager;

// The one cursor manager, created on first use.
PlayerCursorManager& GetCursorManager();
// Null until the cursor manager is created.
PlayerCursorManager* GetCursorManagerIfExists();

// With a texture, the current and default cursor become it at the hotspot.
void InitializeCursors(Texture2D* texture, Vector2f hotspot);
void CleanupCursors();
}
