// The definitions of the command line as the assembler's own directives.
#include "bytr_defines.h"

#include <algorithm>
#include <cstring>

namespace bytr {

CDefinedReader::CDefinedReader(IReader& source, const Defines& defines) : m_source(source) {
    for (const auto& [name, value] : defines) {
        m_lines += "#define " + name + " " + value + "\n";
    }
    m_lines += "#line 1\n";
}

unsigned long CDefinedReader::Read(void* buffer, unsigned long count) {
    // One call never mixes the two: the call that ends m_lines may return fewer bytes than count,
    // and the next one starts on m_source.
    if (m_served < m_lines.size()) {
        const size_t part = std::min<size_t>(count, m_lines.size() - m_served);
        std::memcpy(buffer, m_lines.data() + m_served, part);
        m_served += part;
        return static_cast<unsigned long>(part);
    }
    return m_source.Read(buffer, count);
}

bool CDefinedReader::Rewind() {
    // The lines in front are served again, since a second pass needs the definitions too.
    m_served = 0;
    return m_source.Rewind();
}

long CDefinedReader::GetSize() {
    // A negative size is handed on as it is, without the length of the lines added.
    const long size = m_source.GetSize();
    return size < 0 ? size : size + static_cast<long>(m_lines.size());
}

}  // namespace bytr
