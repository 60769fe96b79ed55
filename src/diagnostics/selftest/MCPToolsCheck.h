// The MCP TOOLS check: an outside agent's first group of editing tools on a private editor
// model without a draft: two clips, a trim, a refused dissolve, a look, a split and a ripple
// delete of its right half, a refused move of a missing clip, then seven undos back to empty.
// Main thread; the run's project is only read.
#pragma once

#include "model/Project.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace SelfTest {

struct MCPToolsVerdict {
    bool started = false; // a sounding video of 4 s or more was there
    QString lane;         // ["0.0-2.5", "3.0-4.0"]
    bool laneOK = false;
    bool gradeOK = false;
    int soundClips = 0;
    bool undoOK = false;
    std::optional<QString> refusal; // of the move of a missing clip
    bool passed() const {
        return started && gradeOK && soundClips == 2 && laneOK && undoOK && refusal;
    }
    QString text() const;
};

QCoro::Task<MCPToolsVerdict> probeMCPTools(Project run);
QCoro::Task<> checkMCPTools(const Project &run, bool &ok);

} // namespace SelfTest
