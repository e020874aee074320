#pragma once

#include <QString>
#include <optional>

class TForm1;

// The web address in a mail body: from the body's first "http://" (exact bytes, so
// case-sensitive) the longest run of bytes 0x2D to 0x7E of the body's UTF-8 text. Any other
// byte ends it: controls, space and !"#$%&'()*+, and every byte of a non-ASCII character.
// Nothing when the body holds no "http://".
std::optional<QString> FindBodyLink(const QString& body);

// Looks for a web address in the body box and offers the commands that open it.
void DetectBodyLink(TForm1& Form1);

// Opens the address found last with the desktop's web browser; nothing while none was found.
void OpenBodyLink(TForm1& Form1);
