// The program: the desktop layer's plugins in their order, the application context, the
// setup sequence on the UI thread, and the UI loop until an exit is requested.
#pragma once

namespace dunmora::desktop::windows {

// Returns when the UI loop has ended (the program then exits with code 0), or at once in a
// later start, after handing its arguments to the running instance.
void run();

}  // namespace dunmora::desktop::windows
