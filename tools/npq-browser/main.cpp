// npq-browser: opens one page in the QtWebKit engine with NPAPI plug-ins enabled, prints the
// page's console messages to stdout and exits when the page logs the quit message.
//
// Exit codes: 0 quit message seen, 1 usage or start-up error, 2 timeout, 3 page failed to load.

#include "tools/npq-browser/console_page.h"
#include "tools/npq-browser/options.h"
#include "tools/npq-browser/virtual_display.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QUrl>
#include <QWebFrame>
#include <QWebSettings>
#include <QWebView>

#include <cstdio>
#include <cstdlib>

namespace {

using npq::browser::ConsolePage;
using npq::browser::Options;
using npq::browser::VirtualDisplay;

constexpr int kExitTimeout = 2;
constexpr int kExitLoadFailed = 3;
constexpr const char* kModuleFile = "libnpQuarvex.so";

// The folder to load plug-ins from: --plugins, else the module beside the program or in its
// build folder, else WebKit's own search (QTWEBKIT_PLUGIN_PATH and the usual folders).
QString PluginDirectory(const Options& options)
{
    if (!options.pluginDir.empty())
        return QFileInfo(QString::fromStdString(options.pluginDir)).absoluteFilePath();
    if (qEnvironmentVariableIsSet("QTWEBKIT_PLUGIN_PATH"))
        return {};
    QStringList candidates{QCoreApplication::applicationDirPath()};
#ifdef NPQ_MODULE_DIR
    candidates << QStringLiteral(NPQ_MODULE_DIR);
#endif
    for (const QString& dir : candidates) {
        if (QFileInfo::exists(QDir(dir).filePath(QLatin1String(kModuleFile))))
            return dir;
    }
    return {};
}

// A PAGE with a scheme is a URL; anything else is a file path, existing or not, so a missing
// file is a load failure rather than a guessed web address.
QUrl PageUrl(const std::string& page)
{
    const QString text = QString::fromStdString(page);
    if (text.contains(QLatin1String("://")))
        return QUrl(text);
    return QUrl::fromLocalFile(QFileInfo(text).absoluteFilePath());
}

}  // namespace

int main(int argc, char** argv)
{
    const std::optional<Options> options = npq::browser::ParseOptions(argc, argv);
    if (!options)
        return 1;

    // Started before QApplication creates any thread; stopped after it is gone.
    VirtualDisplay display;
    if (std::getenv("DISPLAY") == nullptr || *std::getenv("DISPLAY") == '\0') {
        const std::string name = display.Start();
        if (name.empty())
            return 1;
        setenv("DISPLAY", name.c_str(), 1);
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);  // NPAPI plug-ins need X11 windows

    int exitCode = 0;
    {
        QApplication app(argc, argv);

        const QString pluginDir = PluginDirectory(*options);
        if (!pluginDir.isEmpty())
            QWebSettings::setPluginSearchPaths({pluginDir});
        QWebSettings* settings = QWebSettings::globalSettings();
        settings->setAttribute(QWebSettings::PluginsEnabled, true);
        settings->setAttribute(QWebSettings::JavascriptEnabled, true);

        QWebView view;
        const QString screenshot = QString::fromStdString(options->screenshot);
        auto* page = new ConsolePage(
            QString::fromStdString(options->quitMessage),
            [&view, screenshot] {
                // Let the page paint what it wrote before the quit message, then leave.
                QTimer::singleShot(100, &view, [&view, screenshot] {
                    int code = 0;
                    if (!screenshot.isEmpty() && !view.grab().save(screenshot)) {
                        std::fprintf(stderr, "npq-browser: cannot save %s\n", qPrintable(screenshot));
                        code = 1;
                    }
                    QCoreApplication::exit(code);
                });
            },
            &view);
        view.setPage(page);
        view.resize(1024, 768);

        QObject::connect(page->mainFrame(), &QWebFrame::loadFinished, &view, [](bool ok) {
            if (!ok) {
                std::fputs("npq-browser: the page did not load\n", stderr);
                QCoreApplication::exit(kExitLoadFailed);
            }
        });
        QTimer::singleShot(options->timeoutSeconds * 1000, &view, [&options] {
            std::fprintf(stderr, "npq-browser: no \"%s\" within %d s\n", options->quitMessage.c_str(),
                         options->timeoutSeconds);
            QCoreApplication::exit(kExitTimeout);
        });

        view.show();
        view.load(PageUrl(options->page));
        exitCode = app.exec();
    }
    std::fflush(stdout);
    return exitCode;
}
