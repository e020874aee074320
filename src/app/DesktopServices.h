#pragma once

#include "app/TForm1.h"

// The window's services on the desktop: two Qt WebEngine browsers sharing one off-the-record
// profile, and the computer's own name.
FormServices DesktopServices();
