#pragma once

// Device queries; the device layer defines them.
namespace systeminfo
{
int GetNumberOfCores();
}
