// The device "sim": the virtual brick inside this process, one for the whole process like a
// brick on the desk, so that its programs and mode outlive a closed device.
#include "sim/in_process.h"

#include <deque>
#include <mutex>
#include <new>

#include "krn_link.h"
#include "sim/brick.h"
#include "sim/clock.h"
#include "sim/transceiver.h"

namespace vimbo::sim {
namespace {

struct SharedBrick {
    std::mutex mutex;
    Brick brick;
    Transceiver transceiver{brick, 2};
    RealTimeClock clock;  // its programs run in real time, caught up at each write
    bool open = false;    // one session at a time, as a serial device opened exclusively
};

SharedBrick& TheBrick() {
    static SharedBrick* shared = new SharedBrick;  // never destroyed: used until the process ends
    return *shared;
}

class InProcessLink final : public krn::Link {
public:
    explicit InProcessLink(bool echo) : m_echo(echo) {}
    ~InProcessLink() override {
        SharedBrick& shared = TheBrick();
        std::lock_guard lock(shared.mutex);
        shared.open = false;
    }

    KRNRESULT Write(std::span<const uint8_t> bytes, krn::Clock::time_point) override {
        if (m_echo) m_inbox.insert(m_inbox.end(), bytes.begin(), bytes.end());
        SharedBrick& shared = TheBrick();
        std::lock_guard lock(shared.mutex);
        shared.clock.CatchUp(shared.brick);
        std::vector<uint8_t> answer = shared.transceiver.Receive(bytes);
        if (shared.transceiver.InFrame()) {
            // A whole frame was written; what is left over will never be completed.
            const std::vector<uint8_t> more = shared.transceiver.Pause();
            answer.insert(answer.end(), more.begin(), more.end());
        }
        m_inbox.insert(m_inbox.end(), answer.begin(), answer.end());
        return KRNOK;
    }

    // Nothing arrives later than the answer to a write, so an empty inbox is a timeout at once.
    KRNRESULT Read(std::vector<uint8_t>& out, krn::Clock::time_point) override {
        if (m_inbox.empty()) return KRN_ERR_TIMEOUT;
        out.insert(out.end(), m_inbox.begin(), m_inbox.end());
        m_inbox.clear();
        return KRNOK;
    }

private:
    bool m_echo;
    std::deque<uint8_t> m_inbox;
};

// KRN_ERR_BUSY while another port has the brick open.
KRNRESULT OpenInProcessLink(bool echo, std::unique_ptr<krn::Link>& link) {
    SharedBrick& shared = TheBrick();
    {
        std::lock_guard lock(shared.mutex);
        if (shared.open) return KRN_ERR_BUSY;
        shared.open = true;
    }
    link.reset(new (std::nothrow) InProcessLink(echo));
    if (link) return KRNOK;
    std::lock_guard lock(shared.mutex);
    shared.open = false;
    return KRN_ERR_NOMEMORY;
}

}  // namespace

bool OfferInProcessBrick() { return KrnOfferDevice(kInProcessDevice, &OpenInProcessLink) == KRNOK; }

}  // namespace vimbo::sim
