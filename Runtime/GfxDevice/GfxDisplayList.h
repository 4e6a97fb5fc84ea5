#pragma once

// A recorded shader-pass setup a device can replay: reference counted, shared between the recording thread and
// the thread that replays it; the last Release frees it.
#include "Runtime/Utilities/ThreadSharedObject.h"

namespace Vireshold
{
class ShaderPassContext;
}

class GfxDisplayList : public ThreadSharedObject
{
public:
    // Replays the list with the current values of the properties it was recorded from.
    virtual void Call(const Vireshold::ShaderPassContext& context) = 0;
};
