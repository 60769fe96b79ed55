#include "app/AlertTitles.h"

using namespace Qt::Literals::StringLiterals;

namespace AlertTitles {

QString forMessage(const QString &message) {
    static const struct {
        QString part;
        bool prefix;
        QString title;
    } rows[] = {
        {u"Couldn't save to "_s, true, u"Save"_s},
        {u"Couldn't open "_s, true, u"Open"_s},
        // A recent or named document that is gone.
        {u"” can't be found. It may have been moved or deleted."_s, false, u"Open"_s},
        // A document refused against its recovery draft, and fonts it carries.
        {u"所选工程与未保存的恢复稿不一致"_s, true, u"Open"_s},
        {u"所选文件与上次工程不一致"_s, true, u"Open"_s},
        {u"这些随包字体未能在本次会话中加载"_s, true, u"Open"_s},
        {u"” was changed by another program, so autosave did not overwrite it"_s, false,
         u"Autosave"_s},
        {u"” can't be used in place of “"_s, false, u"Locate"_s},
    };
    for (const auto &row : rows)
        if (row.prefix ? message.startsWith(row.part) : message.contains(row.part))
            return row.title;
    return u"Import"_s;
}

} // namespace AlertTitles
