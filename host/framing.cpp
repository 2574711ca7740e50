#include <cstring>

#include "host/host.h"

namespace npq::host {

void FrameDecoder::Feed(const char* data, std::size_t size) {
    if (m_broken) return;
    m_buffer.append(data, size);
}

std::optional<FrameDecoder::Event> FrameDecoder::Next() {
    if (m_broken) return std::nullopt;
    std::string_view rest = std::string_view(m_buffer).substr(m_offset);
    if (m_skipping) {
        // The oversized frame's bytes are dropped as they come; only its head was kept.
        const std::size_t taken = rest.size() < m_skipLeft ? rest.size() : m_skipLeft;
        m_offset += taken;
        m_skipLeft -= taken;
        Compact();
        if (m_skipLeft) return std::nullopt;
        m_skipping = false;
        return Next();
    }
    if (rest.size() < sizeof(std::uint32_t)) return std::nullopt;
    std::uint32_t length = 0;
    std::memcpy(&length, rest.data(), sizeof length);  // native byte order, as the browsers write it
    if (length > kMaxSkippableBytes) {
        m_broken = true;
        m_buffer.clear();
        m_offset = 0;
        return Event{EventKind::Broken, {}};
    }
    if (length > kMaxRequestBytes) {
        // Answered at once from the frame's first bytes, which usually name its id.
        constexpr std::size_t kHead = 64;
        if (rest.size() < sizeof length + kHead) return std::nullopt;
        Event event{EventKind::TooLarge, std::string(rest.substr(sizeof length, kHead))};
        m_offset += sizeof length;
        m_skipping = true;
        m_skipLeft = length;
        return event;
    }
    if (rest.size() - sizeof length < length) return std::nullopt;
    Event event{EventKind::Message, std::string(rest.substr(sizeof length, length))};
    m_offset += sizeof length + length;
    Compact();
    return event;
}

void FrameDecoder::Compact() {
    // Moves the unread bytes to the front only once the read part dominates, so that a run of
    // small frames costs no quadratic copying.
    if (m_offset == m_buffer.size()) {
        m_buffer.clear();
        m_offset = 0;
    } else if (m_offset > 65536 && m_offset * 2 > m_buffer.size()) {
        m_buffer.erase(0, m_offset);
        m_offset = 0;
    }
}

bool FrameDecoder::InsideFrame() const { return m_skipping || m_offset < m_buffer.size(); }

std::string EncodeFrame(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(json);
    return frame;
}

}  // namespace npq::host
