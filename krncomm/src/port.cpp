// Port object and its create function, and the devices programs offer by name.
#include "port.h"

#include <new>
#include <utility>
#include <vector>

namespace krn {
namespace {

// Opens and closes a port's single link, and keeps the process-wide table of device names that
// programs offer. CKrnPort::Open looks a path up in that table first and falls back to a serial
// device. The table has its own mutex, taken while the port's lock is held, so the order is port
// first, then offers.
struct Offers {
    std::mutex mutex;
    std::vector<std::pair<std::string, LinkMaker>> makers;
};

Offers& TheOffers() {
    static Offers* offers = new Offers;  // never destroyed: ports may open until the process ends
    return *offers;
}

}  // namespace

LinkMaker OfferedDevice(const std::string& path) {
    Offers& offers = TheOffers();
    std::lock_guard lock(offers.mutex);
    for (const auto& [name, maker] : offers.makers) {
        if (name == path) return maker;
    }
    return nullptr;
}

KRNRESULT CKrnPort::Open(const std::string& path, int32_t baud, bool echo) {
    std::lock_guard lock(m_mutex);
    if (m_link) return KRN_ERR_ALREADYOPEN;
    // OfferedDevice has released the table's lock by the time the maker runs, but the port's lock
    // is still held.
    if (const LinkMaker maker = OfferedDevice(path)) return maker(echo, m_link);
    return OpenSerialLink(path, baud, m_link);
}

KRNRESULT CKrnPort::Close() {
    std::lock_guard lock(m_mutex);
    if (!m_link) return KRN_ERR_CLOSED;
    m_link.reset();
    return KRNOK;
}

// Null when the port is null or of another class.
CKrnPort* AsOurPort(IKrnPort* port) { return dynamic_cast<CKrnPort*>(port); }

}  // namespace krn

IKrnPort* KrnPort_RS232_Win32__ThreadSafe::create() { return new (std::nothrow) krn::CKrnPort; }

KRNRESULT KrnOfferDevice(const char* name, krn::LinkMaker maker) {
    if (name == nullptr || *name == '\0') return KRN_ERR_BADPARM;
    krn::Offers& offers = krn::TheOffers();
    std::lock_guard lock(offers.mutex);
    auto& makers = offers.makers;
    for (auto it = makers.begin(); it != makers.end(); ++it) {
        if (it->first != name) continue;
        if (maker) {
            it->second = maker;
        } else {
            // Erasing invalidates the iterator, so the loop must be left at once, as the return
            // below does.
            makers.erase(it);
        }
        return KRNOK;
    }
    // Withdrawing a name that was never offered counts as success.
    if (!maker) return KRNOK;
    // Copying the name can run out of memory; the caller gets a result code instead of an
    // exception.
    try {
        makers.emplace_back(name, maker);
    } catch (const std::bad_alloc&) {
        return KRN_ERR_NOMEMORY;
    }
    return KRNOK;
}
