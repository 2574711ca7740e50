#include <cstring>

#include "host/host.h"

namespace npq::host {
namespace {

// An oversized frame is answered from its first bytes, which usually name its id.
constexpr std::size_t kHead = 64;

}  // namespace

void FrameDecoder::Feed(const char* data, std::size_t size) {
    if (m_skipLeft && m_offset == m_buffer.size()) {
        // Bytes of an oversized frame never enter the buffer.
        const std::size_t taken = size < m_skipLeft ? size : m_skipLeft;
        data += taken;
        size -= taken;
        m_skipLeft -= taken;
    }
    m_buffer.append(data, size);
    // Room for the whole of a frame whose length is known, at once rather than by doubling.
    std::uint32_t length = 0;
    if (!m_skipLeft && PeekLength(&length) && length <= kMaxRequestBytes)
        m_buffer.reserve(m_offset + sizeof length + length);
}

bool FrameDecoder::PeekLength(std::uint32_t* length) const {
    if (m_buffer.size() - m_offset < sizeof *length) return false;
    std::memcpy(length, m_buffer.data() + m_offset, sizeof *length);  // native byte order, as the browsers write it
    return true;
}

void FrameDecoder::DropSkipped() {
    // The oversized frame's bytes are dropped as they come; only its head was kept.
    if (!m_skipLeft) return;
    const std::size_t available = m_buffer.size() - m_offset;
    const std::size_t taken = available < m_skipLeft ? available : m_skipLeft;
    m_offset += taken;
    m_skipLeft -= taken;
    Compact();
}

bool FrameDecoder::HasEvent() {
    DropSkipped();
    std::uint32_t length = 0;
    if (m_skipLeft || !PeekLength(&length)) return false;
    const std::size_t needed = length > kMaxRequestBytes ? kHead : length;
    return m_buffer.size() - m_offset - sizeof length >= needed;
}

std::optional<FrameDecoder::Event> FrameDecoder::Next() {
    if (!HasEvent()) return std::nullopt;
    const std::string_view rest = std::string_view(m_buffer).substr(m_offset);
    std::uint32_t length = 0;
    PeekLength(&length);
    if (length > kMaxRequestBytes) {
        // Whatever length the page made the browser write, the frame is skipped and the
        // connection goes on: no request may end the host that serves every page.
        Event event{EventKind::TooLarge, std::string(rest.substr(sizeof length, kHead))};
        m_offset += sizeof length;
        m_skipLeft = length;
        DropSkipped();
        return event;
    }
    if (m_offset + sizeof length + length == m_buffer.size()) {
        // The frame is all the buffer holds (as a large one always is): it is handed out without
        // a copy, which would double what a long text costs the host.
        std::string bytes = std::move(m_buffer);
        bytes.erase(0, m_offset + sizeof length);
        m_buffer.clear();
        m_offset = 0;
        return Event{EventKind::Message, std::move(bytes)};
    }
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

bool FrameDecoder::InsideFrame() const { return m_skipLeft || m_offset < m_buffer.size(); }

std::string EncodeFrame(std::string_view json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    std::string frame(sizeof length, '\0');
    std::memcpy(frame.data(), &length, sizeof length);
    frame.append(json);
    return frame;
}

}  // namespace npq::host
