// What every start does right after the application object exists, before any launch mode or
// window: numbers printed and parsed the C way whatever the user's locale (QApplication has
// just set the C library's locale from the environment), the official video flow hooked into
// the job store, the generation tools into the MCP server, and, for a start with windows, the
// stored theme put in effect so the first window and every standard dialog open in its colours and
// follow the desktop's scheme from then on. Main thread only.
#pragma once

class ThemeStore;

namespace AppStart {

// For every start, with or without a display.
void prepare();
// For a start with windows (a QApplication exists): prepare(), then the theme applied.
void prepareWindows(ThemeStore &themes);

} // namespace AppStart
