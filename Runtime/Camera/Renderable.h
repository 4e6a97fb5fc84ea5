#pragma once

// An object the render loop draws at a camera event (halos, for one).
class CullResults;
namespace Vireshold
{
class ShaderPassContext;
}

class Renderable
{
public:
    virtual ~Renderable() {}
    virtual void RenderRenderable(const CullResults& results, Vireshold::ShaderPassContext& passContext) = 0;
};
