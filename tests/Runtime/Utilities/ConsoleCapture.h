/*
 * Lets a test read what was printed to standard output, by pointing descriptor 1 at a temporary
 * file. Construction starts the capture, the first Stop() restores the output and reads the file,
 * and later calls return the same text.
 */
#pragma once

#include <cstdio>
#include <string>
#include <unistd.h>

// Redirects standard output into an anonymous temporary file until Stop().
class ConsoleCapture
{
public:
    ConsoleCapture()
    {
        // Text still buffered from before would otherwise end up in the capture.
        std::fflush(stdout);
        m_File = std::tmpfile();
        m_Saved = dup(1);
        if (m_File != nullptr)
            dup2(fileno(m_File), 1);
    }
    ~ConsoleCapture() { Stop(); }

    std::string Stop()
    {
        if (m_Saved < 0)
            return m_Text;
        // Must come before the descriptor is restored, or the last buffered text would miss the
        // file.
        std::fflush(stdout);
        dup2(m_Saved, 1);
        close(m_Saved);
        m_Saved = -1;
        if (m_File != nullptr)
        {
            std::rewind(m_File);
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof(buffer), m_File)) > 0)
                m_Text.append(buffer, n);
            std::fclose(m_File);
            m_File = nullptr;
        }
        return m_Text;
    }

private:
    FILE* m_File = nullptr;
    int m_Saved = -1;
    std::string m_Text;
};
