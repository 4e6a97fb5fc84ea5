// Stand-in: see Camera.h.
#include "Runtime/Camera/Camera.h"

#include <algorithm>

#include "Runtime/BaseClasses/ClassRegistration.h"
#include "Runtime/Camera/RenderManager.h"
#include "Runtime/Serialize/TransferFunctions/SerializeTransfer.h"

IMPLEMENT_CLASS(Camera)
IMPLEMENT_OBJECT_SERIALIZE(Camera)

namespace
{
void RemoveFromOnscreenCameras(Camera* camera)
{
    std::vector<Camera*>& cameras = GetRenderManager().GetOnscreenCameras();
    cameras.erase(std::remove(cameras.begin(), cameras.end(), camera), cameras.end());
}
}

Camera::~Camera()
{
}

void Camera::MainThreadCleanup()
{
    RemoveFromOnscreenCameras(this);
    Super::MainThreadCleanup();
}

void Camera::AddToManager()
{
    std::vector<Camera*>& cameras = GetRenderManager().GetOnscreenCameras();
    if (std::find(cameras.begin(), cameras.end(), this) == cameras.end())
        cameras.push_back(this);
}

void Camera::RemoveFromManager()
{
    RemoveFromOnscreenCameras(this);
}
