// The native messaging host: a process of its own per browser connection that answers the
// browser extension's requests with the same agent the plug-in module holds, one agent per page.
// Messages are framed as the browsers frame them: a 32-bit length in native byte order, then that
// many bytes of UTF-8 JSON. docs/native-messaging.md describes the requests and answers.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace npq::host {

// A request above this is answered with an error and skipped: a 1 MiB text in UTF-16 JSON
// escapes fits.
inline constexpr std::uint32_t kMaxRequestBytes = 4u << 20;
// The browsers send no message above this; a length beyond it means the framing is broken and the
// connection cannot be read on.
inline constexpr std::uint32_t kMaxSkippableBytes = 64u << 20;
// The browsers take no answer above this.
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// Splits the input stream into frames. Bytes go in as they arrive; Next() hands out what is whole.
class FrameDecoder {
public:
    enum class EventKind {
        Message,   // bytes: the frame's JSON
        TooLarge,  // bytes: the frame's first 64 bytes; the rest is skipped as it arrives
        Broken,    // a length no browser sends: nothing more can be read
    };
    struct Event {
        EventKind kind;
        std::string bytes;
    };

    void Feed(const char* data, std::size_t size);
    // The next whole event, or nullopt until more bytes come (always after Broken).
    std::optional<Event> Next();
    // True while part of a frame has been read (the input ending there cut a message).
    bool InsideFrame() const;

private:
    void Compact();

    std::string m_buffer;
    std::size_t m_offset = 0;
    bool m_skipping = false;
    std::size_t m_skipLeft = 0;
    bool m_broken = false;
};

// The frame of one answer.
std::string EncodeFrame(std::string_view json);

struct CPage;

// One browser connection's requests. Every request gets exactly one answer through the sink,
// possibly later than requests that came after it: a SelectCertificate whose picker waits for the
// user is answered when the picker closes, while requests that arrive meanwhile are answered as
// they come (the input is read from inside the picker's loop).
class CNativeHost {
public:
    using AnswerSink = std::function<void(const std::string& json)>;
    explicit CNativeHost(AnswerSink sink);
    ~CNativeHost();
    CNativeHost(const CNativeHost&) = delete;
    CNativeHost& operator=(const CNativeHost&) = delete;

    // One decoded frame: a request, an oversized one (answered with an error from the id its head
    // names, if any), or broken framing (answered with an error without id).
    void HandleFrame(const FrameDecoder::Event& event);
    void HandleMessage(std::string_view json);
    // The browser closed the port: open pickers end as cancelled and every page is dropped (an
    // agent whose call still waits goes once the call returns).
    void EndOfInput();

    // The number of pages with an agent.
    std::size_t PageCount() const { return m_pages.size(); }

private:
    void Answer(std::string json);
    void Drop(const std::u16string& page);

    AnswerSink m_sink;
    std::map<std::u16string, std::shared_ptr<CPage>> m_pages;
};

// Serves one connection until its input ends: requests from inFd, answers to outFd. Returns the
// process's exit status: 0 after the input ended cleanly, 1 after broken framing or a failed write.
int RunNativeHost(int inFd, int outFd);

}  // namespace npq::host
