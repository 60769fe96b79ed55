// Installs the diagnostic runs as the launch mode that follows the tool run and the bridge, and
// the format check after them.
// Every run takes the process over in a private run folder, without a window: "--selftest
// MEDIA OUT" ends with its verdict, the measuring switches ("--bench", "--bench-files",
// "--reverse-bench", "--enhance-check") with 0 once their figures are written. Main thread only.
#pragma once

class LaunchModes;

void installDiagnosticRunner(LaunchModes &modes);
