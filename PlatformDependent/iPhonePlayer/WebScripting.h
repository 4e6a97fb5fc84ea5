#pragma once

// Stand-in until native-to-script messages are built: nothing is ever queued.
#include "Runtime/Utilities/StandInTrace.h"

class WebScripting
{
public:
    static WebScripting& Get()
    {
        static WebScripting instance;
        return instance;
    }
    void ProcessSendMessages() { standin::Trace("WebScripting::ProcessSendMessages"); }
};
