// Writing the prompt of a reference shot. Here only the local template, which needs neither
// the network nor a model: one line for the length, one for what is kept, one for what is
// replaced.
#pragma once

#include <QString>

namespace K5ReferenceWriter {

// "在 2.50 秒内完成本镜头，按参考段落组织动作节奏。", then "保留：…" and "替换：…" lines for
// the texts that are not blank; lines joined by "\n", no line break at the end.
QString localPrompt(const QString &keep, const QString &replace, double seconds);

} // namespace K5ReferenceWriter
