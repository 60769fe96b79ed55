#include "K5ReferenceWriter.h"

#include <QStringList>

namespace K5ReferenceWriter {

QString localPrompt(const QString &keep, const QString &replace, double seconds) {
    QStringList lines{QStringLiteral("在 %1 秒内完成本镜头，按参考段落组织动作节奏。")
                          .arg(QString::number(seconds, 'f', 2))};
    if (!keep.trimmed().isEmpty())
        lines.append(QStringLiteral("保留：") + keep);
    if (!replace.trimmed().isEmpty())
        lines.append(QStringLiteral("替换：") + replace);
    return lines.join(QLatin1Char('\n'));
}

} // namespace K5ReferenceWriter
