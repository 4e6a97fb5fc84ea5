#pragma once

// Stand-in until the hardware report is built: reports nothing.
#include "Runtime/Utilities/StandInTrace.h"

class HardwareInfoReporter
{
public:
    void ReportHardwareInfo() { standin::Trace("HardwareInfoReporter::ReportHardwareInfo"); }
    void Shutdown() { standin::Trace("HardwareInfoReporter::Shutdown"); }
};

inline HardwareInfoReporter& GetHardwareInfoReporter()
{
    static HardwareInfoReporter reporter;
    return reporter;
}
