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

// A request above this is answered with an error and its bytes are skipped, whatever its length:
// the browsers take no larger message from a page's extension (Chromium refuses one above 64 MiB),
// and the text of a call is at most that.
inline constexpr std::uint32_t kMaxRequestBytes = 64u << 20;
// The browsers take no answer above this; a longer result goes in parts (see CNativeHost).
inline constexpr std::size_t kMaxAnswerBytes = 1u << 20;

// Splits the input stream into frames. Bytes go in as they arrive; Next() hands out what is whole.
class FrameDecoder {
public:
    enum class EventKind {
        Message,   // bytes: the frame's JSON
        TooLarge,  // bytes: the frame's first 64 bytes; the rest is skipped as it arrives
    };
    struct Event {
        EventKind kind;
        std::string bytes;
    };

    void Feed(const char* data, std::size_t size);
    // Whether Next() has an event to hand out now.
    bool HasEvent();
    // The next whole event, or nullopt until more bytes come.
    std::optional<Event> Next();
    // True while part of a frame has been read (the input ending there cut a message).
    bool InsideFrame() const;

private:
    // The length that starts the unread bytes, when all four of its bytes are there.
    bool PeekLength(std::uint32_t* length) const;
    void DropSkipped();
    void Compact();

    std::string m_buffer;
    std::size_t m_offset = 0;
    std::size_t m_skipLeft = 0;  // bytes of an oversized frame still to come
};

// The frame of one answer.
std::string EncodeFrame(std::string_view json);

struct CPage;

// One browser connection's requests. Every request gets exactly one answer through the sink (a
// result longer than a browser takes comes in parts before it, see docs/native-messaging.md),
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

    // One decoded frame: a request, or an oversized one (answered with an error from the id its
    // head names, if any).
    void HandleFrame(FrameDecoder::Event event);
    void HandleMessage(std::string json);
    // The browser closed the port: open pickers end as cancelled and every page is dropped (an
    // agent whose call still waits goes once the call returns).
    void EndOfInput();

    // The number of pages with an agent.
    std::size_t PageCount() const { return m_pages.size(); }

private:
    void Answer(std::string json);
    void AnswerResult(const std::string& idJson, const std::string& resultJson);
    void Drop(const std::u16string& page);

    AnswerSink m_sink;
    std::map<std::u16string, std::shared_ptr<CPage>> m_pages;
};

// Serves one connection until its input ends: requests from inFd, answers to outFd. Returns the
// process's exit status: 0 after the input ended between frames, 1 after it ended inside a frame
// or an answer could not be written.
int RunNativeHost(int inFd, int outFd);

}  // namespace npq::host
