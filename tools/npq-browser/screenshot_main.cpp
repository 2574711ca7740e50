// npq-screenshot: saves the whole X11 screen of $DISPLAY as a PNG, so that a window the browser
// does not own (the certificate picker) can be shown.
//
// usage: npq-screenshot FILE.png        Exit codes: 0 saved, 1 usage, display or write error.

#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: npq-screenshot FILE.png\n", stderr);
        return 1;
    }
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    QGuiApplication app(argc, argv);
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        std::fputs("npq-screenshot: no screen\n", stderr);
        return 1;
    }
    if (!screen->grabWindow(0).save(QString::fromLocal8Bit(argv[1]), "PNG")) {
        std::fprintf(stderr, "npq-screenshot: cannot save %s\n", argv[1]);
        return 1;
    }
    return 0;
}
