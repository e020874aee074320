#pragma once

#include "app/TForm1.h"

// The window's services on the desktop, chosen here and nowhere else: the web page view and
// the mail page on Qt WebEngine, sharing one off-the-record profile; the computer's own name;
// the desktop's web browser for addresses found in mail.
FormServices DesktopServices();
