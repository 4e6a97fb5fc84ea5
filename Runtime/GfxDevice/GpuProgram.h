#pragma once

// Stand-in until GPU programs are built: programs are deleted through their virtual destructor, and no program
// text is compiled yet.
class GpuProgram
{
public:
    virtual ~GpuProgram() {}
};

struct CreateGpuProgramOutput;

// Null until programs are built.
inline GpuProgram* CreateGpuProgram(const char* source, CreateGpuProgramOutput& output)
{
    return nullptr;
}
