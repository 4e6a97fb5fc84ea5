#pragma once

// Stand-in until image filters are built: a camera's filter chain is always empty, so preparing and running it
// does nothing and it offers no intermediate targets.
class RenderTexture;
class Texture;

class ImageFilters
{
public:
    bool HasImageFilters() const { return false; }
    bool HasAfterOpaqueFilters() const { return false; }
    void Prepare(bool force, bool hdr, int antiAliasing) {}
    void DoRender(RenderTexture* target, bool needsRT, bool afterOpaque, bool usesScreen, bool hdr) {}
    RenderTexture* GetTargetBeforeOpaque() const { return nullptr; }
    RenderTexture* GetTargetFinal() const { return nullptr; }
    // The target the opaque filters leave; none here.
    RenderTexture* GetTargetAfterOpaque(bool needsRT, bool create) { return nullptr; }
    static void Blit(Texture* source, RenderTexture* destination) {}
};
