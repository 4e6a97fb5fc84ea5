#pragma once

#include "Platform/Foundation/NSObject.h"

struct KorvaDisplaySurfaceBase;
struct RenderingSurfaceParams;

// The optional methods a render plug-in may answer.
enum RenderPluginMethod
{
    kRenderPluginMainDisplayInited,
    kRenderPluginOnBeforeMainDisplaySurfaceRecreate,
    kRenderPluginOnAfterMainDisplaySurfaceRecreate,
    kRenderPluginOnFrameResolved
};

// A render plug-in's delegate: the shell calls an optional method only when the delegate answers it.
class RenderPluginDelegate : public NSObject
{
public:
    virtual bool respondsTo(RenderPluginMethod method) const { return false; }

    virtual void mainDisplayInited(KorvaDisplaySurfaceBase* surface) {}
    virtual void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) {}
    virtual void onAfterMainDisplaySurfaceRecreate() {}
    virtual void onFrameResolved() {}
};
