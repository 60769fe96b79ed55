// Membership in a set of ids, by plain comparison while the set is small: hashing a QUuid
// costs more than a few comparisons, and most edits name one or two clips of thousands.
#pragma once

#include <QSet>
#include <QUuid>

#include <array>

class IDMatch {
  public:
    explicit IDMatch(const QSet<QUuid> &ids) : m_set(ids) {
        if (ids.size() > qsizetype(m_few.size()))
            return;
        for (const QUuid &id : ids)
            m_few[m_count++] = id;
        m_small = true;
    }

    bool operator()(const QUuid &id) const {
        if (!m_small)
            return m_set.contains(id);
        for (qsizetype i = 0; i < m_count; ++i)
            if (m_few[size_t(i)] == id)
                return true;
        return false;
    }

  private:
    const QSet<QUuid> &m_set;
    std::array<QUuid, 8> m_few;
    qsizetype m_count = 0;
    bool m_small = false;
};
