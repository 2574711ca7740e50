// A web page that echoes its console to standard output and reports the quit message.
#pragma once

#include <QWebPage>

#include <functional>

namespace npq::browser {

class ConsolePage : public QWebPage {
public:
    // onQuitMessage runs once, after the quit message has been printed.
    ConsolePage(QString quitMessage, std::function<void()> onQuitMessage, QObject* parent = nullptr);

protected:
    void javaScriptConsoleMessage(const QString& message, int lineNumber, const QString& sourceID) override;
    void javaScriptAlert(QWebFrame* frame, const QString& message) override;

private:
    QString m_quitMessage;
    std::function<void()> m_onQuitMessage;
    bool m_quitSeen = false;
};

// The message as one line: backslash, line feed, carriage return and other control characters
// are written as escapes, so a message that holds line breaks stays on its line.
QByteArray EscapeConsoleLine(const QString& message);

}  // namespace npq::browser
