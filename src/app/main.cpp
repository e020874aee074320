#include "app/AppTitle.h"
#include "app/DesktopServices.h"
#include "app/Language.h"
#include "app/Wiring.h"
#include "bridge/WebEngineBrowser.h"

#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char* argv[])
{
    // Before anything needs a display: an IT person asks which release a classroom runs.
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("pelirow %s\n", PELIROW_VERSION);
        return 0;
    }
    // Chromium refuses to start its sandbox as root; a school PC's pupil account is no root.
    if (geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // The start page and the mail page come from the same school server: one renderer
    // process serves both, which starts the mail page sooner and takes less memory.
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!flags.contains("--process-per-site"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags + " --process-per-site");

    QApplication app(argc, argv);
    QApplication::setApplicationName(kApplicationName);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/pelirow.png")));
    // Before the window, whose captions are set as it is made.
    const Catalogs catalogs = InstallChosenLanguage();

    // The school server knows this computer by the mail page's cookie, across restarts too.
    KeepCookiesOnDisk();
    // The window goes before the application object, and with it every page.
    const std::unique_ptr<TForm1> form1 = CreateForm1(DesktopServices());
    form1->show();
    // A pupil who works by the keyboard alone finds the window taking the keys as it opens.
    form1->activateWindow();
    return QApplication::exec();
}
