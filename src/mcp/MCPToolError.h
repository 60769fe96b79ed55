// The refusal of one tool call: one English sentence for the agent, raised by a tool body
// before it changes anything and answered as a tool result with "isError" true. Thrown only
// inside this folder; the dispatcher turns it into a value.
#pragma once

#include <QString>

struct MCPToolError {
    QString message;
};
