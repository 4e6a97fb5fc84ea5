#pragma once

// Device vertex declarations: one per distinct vertex layout, made by the device and cached for its life.
#include <functional>
#include <map>

#include "Runtime/Allocator/STLAllocator.h"
#include "Runtime/Graphics/Mesh/VertexData.h"

// What a device makes of a layout; each device derives its own.
class VertexDeclaration
{
};

class VertexDeclarationCache
{
public:
    virtual ~VertexDeclarationCache() {}

    // The declaration of the layout, made on first request. Null only when the device makes none.
    VertexDeclaration* GetVertexDecl(const VertexChannelsInfo& layout);
    // Destroys every declaration, in layout order, and forgets them. A device calls it before it goes.
    void Clear();
    size_t GetDeclarationCount() const { return m_Declarations.size(); }

protected:
    virtual VertexDeclaration* CreateVertexDeclaration(const VertexChannelsInfo& layout) = 0;
    virtual void DestroyVertexDeclaration(VertexDeclaration* declaration) = 0;

private:
    typedef std::pair<const VertexChannelsInfo, VertexDeclaration*> Entry;
    typedef std::map<VertexChannelsInfo, VertexDeclaration*, std::less<VertexChannelsInfo>,
                     stl_allocator<Entry, 8 /* VertexData */> > DeclarationMap;

    DeclarationMap m_Declarations;
};
