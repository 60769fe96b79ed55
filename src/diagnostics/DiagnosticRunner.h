// Installs the diagnostic runs as the launch mode that follows the tool run and the bridge.
// "--selftest MEDIA OUT" runs the self-test in a private run folder and ends the start with its
// status; the measuring switches are not in this build yet and say so. Main thread only.
#pragma once

class LaunchModes;

void installDiagnosticRunner(LaunchModes &modes);
