// Port object and its create function.
#include "port.h"

#include <new>

namespace krn {

// Opens and closes the port's single device under its recursive lock; a non-null m_link marks the
// port open, so Open is refused until Close resets it.
KRNRESULT CKrnPort::Open(const std::string& path, int32_t baud, bool echo) {
    std::lock_guard lock(m_mutex);
    if (m_link) return KRN_ERR_ALREADYOPEN;
    if (path == kSimDevice) return OpenSimLink(echo, m_link);
    return OpenSerialLink(path, baud, m_link);
}

KRNRESULT CKrnPort::Close() {
    std::lock_guard lock(m_mutex);
    if (!m_link) return KRN_ERR_CLOSED;
    m_link.reset();
    return KRNOK;
}

// The cast gives null for a null pointer as well.
CKrnPort* AsOurPort(IKrnPort* port) { return dynamic_cast<CKrnPort*>(port); }

}  // namespace krn

IKrnPort* KrnPort_RS232_Win32__ThreadSafe::create() { return new (std::nothrow) krn::CKrnPort; }
