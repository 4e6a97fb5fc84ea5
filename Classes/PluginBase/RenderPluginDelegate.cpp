/*
 * Stores the main display's surface for a render plug-in and spreads calls over an array of
 * plug-ins. The base mainDisplayInited is where life-cycle listening begins, so an override has to
 * call it to be registered. The array delegate then passes surface, frame and life-cycle calls
 * through one helper, which asks each child whether it answers before calling it.
 */
#include "Classes/PluginBase/RenderPluginDelegate.h"

namespace
{
// The array as it is when the call starts: a delegate may change the array while being told.
template<class Call>
void ForwardToRenderDelegates(const std::vector<std::shared_ptr<RenderPluginDelegate>>& array, Call call)
{
    // Copying the shared pointers also keeps each delegate alive until the loop ends, even if a
    // call replaces the array. A delegate added meanwhile is first told at the next call.
    const std::vector<std::shared_ptr<RenderPluginDelegate>> delegates = array;
    for (const std::shared_ptr<RenderPluginDelegate>& delegate : delegates)
        if (delegate != nullptr)
            call(*delegate);
}
}

void RenderPluginDelegate::mainDisplayInited(KorvaDisplaySurfaceBase* surface)
{
    // The surface is stored before registering, so it is in place when the first notification
    // arrives. A later call replaces the pointer but adds no second set of observers.
    mainDisplaySurface = surface;
    KorvaRegisterLifeCycleListener(this);
}

void RenderPluginArrayDelegate::mainDisplayInited(KorvaDisplaySurfaceBase* surface)
{
    // The base call comes first, so the array has its own surface and observers before a child
    // runs.
    RenderPluginDelegate::mainDisplayInited(surface);
    ForwardToRenderDelegates(m_DelegateArray, [surface](RenderPluginDelegate& d) {
        if (d.respondsTo(kRenderPluginMainDisplayInited))
            d.mainDisplayInited(surface);
    });
}

void RenderPluginArrayDelegate::onBeforeMainDisplaySurfaceRecreate(RenderingSurfaceParams* params)
{
    ForwardToRenderDelegates(m_DelegateArray, [params](RenderPluginDelegate& d) {
        if (d.respondsTo(kRenderPluginOnBeforeMainDisplaySurfaceRecreate))
            d.onBeforeMainDisplaySurfaceRecreate(params);
    });
}

void RenderPluginArrayDelegate::onAfterMainDisplaySurfaceRecreate()
{
    ForwardToRenderDelegates(m_DelegateArray, [](RenderPluginDelegate& d) {
        if (d.respondsTo(kRenderPluginOnAfterMainDisplaySurfaceRecreate))
            d.onAfterMainDisplaySurfaceRecreate();
    });
}

void RenderPluginArrayDelegate::onFrameResolved()
{
    ForwardToRenderDelegates(m_DelegateArray, [](RenderPluginDelegate& d) {
        if (d.respondsTo(kRenderPluginOnFrameResolved))
            d.onFrameResolved();
    });
}

void RenderPluginArrayDelegate::didBecomeActive(const NSNotification& notification)
{
    // Life-cycle calls are filtered by answersLifeCycle, display calls by respondsTo; a child that
    // overrides a method must also answer for it in the matching query.
    ForwardToRenderDelegates(m_DelegateArray, [&notification](RenderPluginDelegate& d) {
        if (d.answersLifeCycle(kLifeCycleDidBecomeActive))
            d.didBecomeActive(notification);
    });
}

void RenderPluginArrayDelegate::willResignActive(const NSNotification& notification)
{
    ForwardToRenderDelegates(m_DelegateArray, [&notification](RenderPluginDelegate& d) {
        if (d.answersLifeCycle(kLifeCycleWillResignActive))
            d.willResignActive(notification);
    });
}

void RenderPluginArrayDelegate::didEnterBackground(const NSNotification& notification)
{
    ForwardToRenderDelegates(m_DelegateArray, [&notification](RenderPluginDelegate& d) {
        if (d.answersLifeCycle(kLifeCycleDidEnterBackground))
            d.didEnterBackground(notification);
    });
}

void RenderPluginArrayDelegate::willEnterForeground(const NSNotification& notification)
{
    ForwardToRenderDelegates(m_DelegateArray, [&notification](RenderPluginDelegate& d) {
        if (d.answersLifeCycle(kLifeCycleWillEnterForeground))
            d.willEnterForeground(notification);
    });
}

void RenderPluginArrayDelegate::willTerminate(const NSNotification& notification)
{
    ForwardToRenderDelegates(m_DelegateArray, [&notification](RenderPluginDelegate& d) {
        if (d.answersLifeCycle(kLifeCycleWillTerminate))
            d.willTerminate(notification);
    });
}
