// The hash of a build's inputs: values mixed in the order given, seeded once per process, so
// signatures and content keys compare only within one run and are never stored.
#pragma once

#include <QHashFunctions>
#include <QUuid>

#include <cmath>
#include <cstring>

class BuildHasher {
  public:
    BuildHasher() : m_state(0x9e3779b97f4a7c15ULL ^ quint64(QHashSeed::globalSeed())) {}

    void add(qint64 v) { mix(quint64(v)); }
    void add(int v) { mix(quint64(qint64(v))); }
    void add(bool v) { mix(v ? 1 : 0); }
    // Negative zero mixes like zero.
    void add(double v) {
        if (v == 0)
            v = 0;
        quint64 bits;
        std::memcpy(&bits, &v, sizeof bits);
        mix(bits);
    }
    // The id's sixteen bytes as they lie in memory: no byte array made for each id, which
    // cost more than the rest of a large project's key.
    void add(const QUuid &id) {
        static_assert(sizeof(QUuid) == 16);
        quint64 halves[2];
        std::memcpy(halves, &id, sizeof halves);
        mix(halves[0]);
        mix(halves[1]);
    }
    void addIdentity(const void *object) { mix(quint64(reinterpret_cast<quintptr>(object))); }
    void addByte(quint8 v) { mix(0x100 | v); }

    qint64 finalize() const {
        quint64 x = m_state ^ (m_count * 0xff51afd7ed558ccdULL);
        x ^= x >> 33;
        x *= 0xc4ceb9fe1a85ec53ULL;
        x ^= x >> 33;
        return qint64(x);
    }

  private:
    void mix(quint64 v) {
        ++m_count;
        m_state ^= v + 0x9e3779b97f4a7c15ULL + (m_state << 6) + (m_state >> 2);
        m_state *= 0x100000001b3ULL;
    }
    quint64 m_state;
    quint64 m_count = 0;
};
