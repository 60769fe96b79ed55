// Every tool's body, in catalogue order, each named in its row of the tool table
// (MCPToolTable.inc) and reached only from there. A body checks its arguments against the
// project the call works on (the draft's during a Magic run), refuses by throwing
// MCPToolError before it changes anything, and answers through `done`, possibly later. Every
// editing body checks and builds inside the function it hands the edit gate, so a live call
// that waited for a show is checked again on the project it lands on. Main thread only.
#pragma once

#include "mcp/MCPToolKit.h"

namespace MCPTools {

// The project as a whole (MCPProjectTools.cpp).
void getProject(const ToolCall &c, const Done &done);
void listLooks(const ToolCall &c, const Done &done);
void addTrack(const ToolCall &c, const Done &done);
void setSequence(const ToolCall &c, const Done &done);
void playback(const ToolCall &c, const Done &done);
void history(const ToolCall &c, const Done &done);
void saveProject(const ToolCall &c, const Done &done);

// The library, inspection and downloads (MCPLibraryTools.cpp).
void listMedia(const ToolCall &c, const Done &done);
void importMedia(const ToolCall &c, const Done &done);
void downloadMedia(const ToolCall &c, const Done &done);
void analyzeMedia(const ToolCall &c, const Done &done);
void getTranscript(const ToolCall &c, const Done &done);
void lookAtMedia(const ToolCall &c, const Done &done);
void noteMedia(const ToolCall &c, const Done &done);
void getFrame(const ToolCall &c, const Done &done);
void autoEdit(const ToolCall &c, const Done &done);

// Placing and timing (MCPEditTools.cpp), captions (MCPCaptionTool.cpp), grades, levels and
// transitions (MCPEditLookTools.cpp).
void addClip(const ToolCall &c, const Done &done);
void addTitle(const ToolCall &c, const Done &done);
void moveClip(const ToolCall &c, const Done &done);
void trimClip(const ToolCall &c, const Done &done);
void setSpeed(const ToolCall &c, const Done &done);
void setSpeedRamp(const ToolCall &c, const Done &done);
void splitClip(const ToolCall &c, const Done &done);
void deleteClips(const ToolCall &c, const Done &done);
void setCaptions(const ToolCall &c, const Done &done);
void setGrade(const ToolCall &c, const Done &done);
void setAudio(const ToolCall &c, const Done &done);
void setTransition(const ToolCall &c, const Done &done);

// Export (MCPExportTools.cpp), search (MCPSearchMedia.cpp), markers and in/out
// (MCPMarkerTools.cpp).
void exportMovie(const ToolCall &c, const Done &done);
void exportStatus(const ToolCall &c, const Done &done);
void searchMediaTool(const ToolCall &c, const Done &done);
void setMarker(const ToolCall &c, const Done &done);
void deleteMarkers(const ToolCall &c, const Done &done);
void setInOut(const ToolCall &c, const Done &done);

// One clip's look and shape: effects (MCPEffectsTool.cpp), transform (MCPTransformTool.cpp),
// title style (MCPTitleStyle.cpp); freeze, reverse, detach and duplicate (MCPClipTools.cpp).
void setEffects(const ToolCall &c, const Done &done);
void setTransform(const ToolCall &c, const Done &done);
void setTitleStyle(const ToolCall &c, const Done &done);
void freezeFrame(const ToolCall &c, const Done &done);
void reverseClip(const ToolCall &c, const Done &done);
void detachAudio(const ToolCall &c, const Done &done);
void duplicateClip(const ToolCall &c, const Done &done);

// Tracks and solids (MCPTrackTools.cpp).
void setTrack(const ToolCall &c, const Done &done);
void addSolid(const ToolCall &c, const Done &done);
void setSolidColor(const ToolCall &c, const Done &done);

} // namespace MCPTools
