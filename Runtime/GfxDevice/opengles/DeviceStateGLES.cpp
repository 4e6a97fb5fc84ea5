#include "Runtime/GfxDevice/opengles/DeviceStateGLES.h"

DeviceStateGLES* g_DeviceStateGLES = nullptr;
