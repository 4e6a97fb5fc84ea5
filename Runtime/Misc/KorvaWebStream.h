#pragma once

// Stand-in until web streams are built: none are running.
#include "Runtime/Utilities/StandInTrace.h"

class KorvaWebStream
{
public:
    static void UpdateAllKorvaWebStreams() { standin::Trace("KorvaWebStream::UpdateAllKorvaWebStreams"); }
};
