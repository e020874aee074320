// The yardstick for the program's start-up: a bare Qt WebEngine window that loads one page.
// Usage: bare_browser URL
#include <QApplication>
#include <QWebEngineView>
#include <unistd.h>

int main(int argc, char* argv[])
{
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QApplication app(argc, argv);
    if (argc < 2)
        return 2;
    QWebEngineView view;
    view.resize(720, 462);
    view.load(QUrl(QString::fromLocal8Bit(argv[1])));
    view.show();
    return QApplication::exec();
}
