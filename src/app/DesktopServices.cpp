#include "app/DesktopServices.h"

#include "app/StartAddress.h"
#include "bridge/WebEngineBrowser.h"

FormServices DesktopServices()
{
    FormServices services;
    services.WebBrowser1 =
        std::make_unique<WebEngineBrowser>(WebEngineBrowser::Kind::View, SharedProfile());
    services.WebBrowser2 =
        std::make_unique<WebEngineBrowser>(WebEngineBrowser::Kind::MailPage, SharedProfile());
    services.HostName = ReadSystemHostName;
    return services;
}
