/*
 * Turns each console message and alert of a page into one escaped line on standard output, and
 * runs a callback the first time a message equals the quit message. Alerts go through the same
 * console path, so they are printed, never shown as a box, and can also trigger the quit.
 */
#include "tools/npq-browser/console_page.h"

#include <cstdio>
#include <utility>

namespace npq::browser {

QByteArray EscapeConsoleLine(const QString& message)
{
    const QByteArray utf8 = message.toUtf8();
    QByteArray line;
    line.reserve(utf8.size());
    // Works on the UTF-8 bytes, so bytes of multi-byte characters (0x80 and up) pass through
    // unchanged; only ASCII controls and DEL become escapes, e.g. byte 0x1b is written as "\x1b".
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            line += "\\\\";
        } else if (c == '\n') {
            line += "\\n";
        } else if (c == '\r') {
            line += "\\r";
        } else if (c == '\t') {
            line += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            line += escape;
        } else {
            line += c;
        }
    }
    return line;
}

ConsolePage::ConsolePage(QString quitMessage, std::function<void()> onQuitMessage, QObject* parent)
    : QWebPage(parent), m_quitMessage(std::move(quitMessage)), m_onQuitMessage(std::move(onQuitMessage))
{
}

void ConsolePage::javaScriptConsoleMessage(const QString& message, int /*lineNumber*/, const QString& /*sourceID*/)
{
    const QByteArray line = EscapeConsoleLine(message);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    // Flushed before the quit check so the quit line itself is already out when the callback
    // starts ending the program.
    std::fflush(stdout);
    // m_quitSeen keeps the callback to one run even if the page logs the quit message again; the
    // comparison uses the raw message, not the escaped line.
    if (!m_quitSeen && message == m_quitMessage) {
        m_quitSeen = true;
        m_onQuitMessage();
    }
}

// A page run without a person must never block on a modal box.
void ConsolePage::javaScriptAlert(QWebFrame* /*frame*/, const QString& message)
{
    javaScriptConsoleMessage(QStringLiteral("alert: ") + message, 0, {});
}

}  // namespace npq::browser
