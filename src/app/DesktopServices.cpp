/*
 * Fills a FormServices for the desktop: both web objects are built on SharedProfile(), while
 * ReadSystemHostName is handed over uncalled, for the window to use when it needs it.
 */
#include "app/DesktopServices.h"

#include "app/StartAddress.h"
#include "bridge/WebEngineBrowser.h"
#include "bridge/WebEngineMailPage.h"

#include <QDesktopServices>

FormServices DesktopServices()
{
    FormServices services;
    services.WebBrowser1 = std::make_unique<WebEngineBrowser>(SharedProfile());
    services.WebBrowser2 = std::make_unique<WebEngineMailPage>(SharedProfile());
    services.HostName = ReadSystemHostName;
    services.OpenUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return services;
}
