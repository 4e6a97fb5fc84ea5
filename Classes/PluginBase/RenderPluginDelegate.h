#pragma once

#include <memory>
#include <vector>

#include "Classes/PluginBase/LifeCycleListener.h"
#include "Platform/Foundation/NSObject.h"

struct KorvaDisplaySurfaceBase;
struct RenderingSurfaceParams;

// The methods of a render plug-in; all but mainDisplayInited are optional.
enum RenderPluginMethod
{
    kRenderPluginMainDisplayInited,
    kRenderPluginOnBeforeMainDisplaySurfaceRecreate,
    kRenderPluginOnAfterMainDisplaySurfaceRecreate,
    kRenderPluginOnFrameResolved
};

// A render plug-in's delegate: the application delegate tells it when the main display's surface is set up,
// rebuilt and resolved each frame, and it hears the application's life cycle once the main display is set up. The
// shell calls an optional method only when the delegate answers it.
class RenderPluginDelegate : public NSObject, public LifeCycleListener
{
public:
    virtual bool respondsTo(RenderPluginMethod method) const { return method == kRenderPluginMainDisplayInited; }

    // Keeps the surface and starts listening to the life cycle (the methods a subclass answers).
    virtual void mainDisplayInited(KorvaDisplaySurfaceBase* surface);
    virtual void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) {}
    virtual void onAfterMainDisplaySurfaceRecreate() {}
    virtual void onFrameResolved() {}

    // The main display's surface record; null until told.
    KorvaDisplaySurfaceBase* mainDisplaySurface = nullptr;
};

// Forwards each call, in array order, to the delegates of its array that answer it; didFinishLaunching is not
// forwarded.
class RenderPluginArrayDelegate : public RenderPluginDelegate
{
public:
    bool respondsTo(RenderPluginMethod method) const override { return true; }
    bool answersLifeCycle(LifeCycleMethod method) const override { return method != kLifeCycleDidFinishLaunching; }

    void mainDisplayInited(KorvaDisplaySurfaceBase* surface) override;
    void onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params) override;
    void onAfterMainDisplaySurfaceRecreate() override;
    void onFrameResolved() override;

    void didBecomeActive(const NSNotification& notification) override;
    void willResignActive(const NSNotification& notification) override;
    void didEnterBackground(const NSNotification& notification) override;
    void willEnterForeground(const NSNotification& notification) override;
    void willTerminate(const NSNotification& notification) override;

    const std::vector<std::shared_ptr<RenderPluginDelegate>>& delegateArray() const { return m_DelegateArray; }
    void setDelegateArray(std::vector<std::shared_ptr<RenderPluginDelegate>> delegates)
    {
        m_DelegateArray = std::move(delegates);
    }

private:
    std::vector<std::shared_ptr<RenderPluginDelegate>> m_DelegateArray;
};
