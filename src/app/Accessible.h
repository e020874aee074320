#pragma once

#include <QString>

class ClickLabel;

// What assistive technology (a screen reader, over AT-SPI on Linux) is told beyond what Qt
// tells it by itself: labels made buttons are buttons that can be pressed, notices are
// notifications, and the main window is a window.
namespace Accessible {

// Installs the interfaces above; once per program, before any is asked for. Idempotent.
void Install();

// Shows `text` on the notice label and has it announced: assistive technology hears the
// notice shown (also when it was shown already, for a second announcement). Qt 6.4 has no
// announcement event of its own; where the platform carries alerts, one is sent too.
void Announce(ClickLabel* notice, const QString& text);

} // namespace Accessible
