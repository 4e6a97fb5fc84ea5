#pragma once

#include <memory>
#include <string>

#include "Platform/Foundation/NSRunLoop.h"
#include "Platform/UIKit/UIApplicationHost.h"

class CAEAGLLayer;
class UIImage;

// What drives the main run loop: its perform runs once a turn, after the queued blocks, and delivers input and
// display refreshes.
class UIBackend : public NSRunLoopSource
{
public:
    // Screen, EGL display and anything the backend reads (a touch script). False with the reason.
    virtual bool Start(const UILaunchSettings& settings, std::string& error) = 0;
    virtual void Shutdown() = 0;
    // A frame presented by a layer, with the presenting context current.
    virtual void Show(CAEAGLLayer& layer, unsigned renderbuffer, int width, int height, unsigned frameIndex) = 0;
    virtual bool IsHeadless() const = 0;
    // The picture the window shows until its first frame (the image view of a splash), given once after launching.
    virtual void ShowWindowImage(const UIImage& image) {}
};

std::unique_ptr<UIBackend> CreateHeadlessBackend();
// Null when the program was built without the window backend.
std::unique_ptr<UIBackend> CreateWindowBackend();
