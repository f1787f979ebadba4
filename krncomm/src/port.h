// The port object: owns the open device, and the lock that keeps one exchange at a time on it.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "krncomm.h"
#include "link.h"
#include "ref_counted.h"

namespace krn {

class CKrnPort final : public RefCounted<IKrnPort> {
public:
    // Opens path (a serial device, or a name a program offered) at the line speed; KRN_ERR_ALREADYOPEN
    // when a device is open already.
    KRNRESULT Open(const std::string& path, int32_t baud, bool echo);
    KRNRESULT Close();
    bool IsOpen() const { return m_link != nullptr; }
    Link* GetLink() { return m_link.get(); }

    // Held for a whole exchange, and for opening and closing.
    std::recursive_mutex& Lock() { return m_mutex; }

private:
    std::recursive_mutex m_mutex;
    std::unique_ptr<Link> m_link;
};

// The library's port behind an interface pointer, or null when it is not one of ours.
CKrnPort* AsOurPort(IKrnPort* port);

}  // namespace krn
