// What the settings of a protocol allow an exchange: the first attempt's wait against the
// deadline, so that a tool can refuse a deadline no exchange could meet.
#include <algorithm>

#include "protocol.h"

namespace krn {

KrnExchangeTiming CKrnProtocol::Timing(size_t commandLength, size_t replyExpected) const {
    // Every session starts in whole frames, so a clean line's first attempt is the frame's.
    const size_t bytes = FrameSize(m_variant.preamble, commandLength) +
                         FrameSize(m_variant.preamble, std::min(replyExpected, kMaxPayload));
    const auto wait = WireTime(bytes) + std::chrono::milliseconds(m_timeoutMs.load());
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(wait).count();
    return {m_baud.load(), m_deadlineMs.load(), static_cast<int32_t>(std::min<int64_t>(ms, INT32_MAX))};
}

}  // namespace krn

KRNRESULT KrnGetExchangeTiming(IKrnProtocol* protocol, uint32_t commandLength, uint32_t replyExpected,
                               KrnExchangeTiming* timing) {
    const krn::CKrnProtocol* ours = krn::AsOurProtocol(protocol);
    if (ours == nullptr || timing == nullptr) return KRN_ERR_BADPARM;
    *timing = ours->Timing(commandLength, replyExpected);
    return KRNOK;
}
