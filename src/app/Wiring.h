#pragma once

#include "app/TForm1.h"

#include <memory>

// Creates the main window on `services`, connects every control, timer and browser event to
// the operation it runs, and runs the start-up (FormCreate) as the last step of creation.
// Every operation runs guarded: an error ends it and is reported, and the program carries on.
std::unique_ptr<TForm1> CreateForm1(FormServices services);
