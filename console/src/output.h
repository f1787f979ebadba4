// Standard output that cannot be written makes the run fail instead of passing for success.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace console {

// Call first in main: a closed standard output ends the run at once, and from then on a
// write or flush of standard output that failed ends it with status 1 at exit, whatever
// main returned, with "Error: Could not write to standard output (REASON)" on standard error.
// Standard output that is no terminal gets a large buffer.
void GuardStandardOutput();

// Writes size bytes to standard output; false on failure, whose reason is kept for the report.
bool WriteOut(const char* data, size_t size);

// Writes size bytes to stream, standard output as WriteOut does; false on failure.
bool WriteTo(FILE* stream, const char* data, size_t size);

// A file that appears only whole: written in a temporary file beside it, which Commit renames
// over it, so that a run that fails half-way leaves the file as it was. Without Commit the
// temporary file is removed. Through a link the file it names is replaced; a device or a pipe
// (/dev/null) is written into directly, as it has nothing to replace.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Makes the temporary file for path; false, after printing why, when it cannot.
    bool Open(const std::string& path);
    FILE* Stream() const { return m_stream; }
    // Puts the file in place of path with the permissions a new file gets; false, after
    // printing why, when it could not be written whole.
    bool Commit();

private:
    void Fail(int reason);

    std::string m_path;       // as given, for the messages
    std::string m_target;     // the file replaced
    std::string m_temporary;  // empty when written directly
    FILE* m_stream = nullptr;
};

// Writes text as the whole of the file path, replacing it; false after printing why not.
bool WriteWholeFile(const std::string& path, const std::string& text);

}  // namespace console
