// A list of values whose elements are shared between copies.
//
// Every edit copies the whole project and keeps the old one for undo, so a copy must cost
// what the edit changes, not the size of the project: copying the list shares the element
// array, and changing one element copies only that element (and the array of pointers).
// Reading never detaches. Equality short-circuits on shared elements.
#pragma once

#include <QExplicitlySharedDataPointer>
#include <QList>
#include <QSharedData>

#include <initializer_list>
#include <iterator>
#include <utility>

template <class T> class SharedList {
    struct Box : QSharedData {
        explicit Box(T v) : value(std::move(v)) {}
        T value;
    };
    using Ptr = QExplicitlySharedDataPointer<Box>;

  public:
    class const_iterator {
      public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = qsizetype;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        explicit const_iterator(typename QList<Ptr>::const_iterator it) : m_it(it) {}
        const T &operator*() const { return (*m_it)->value; }
        const T *operator->() const { return &(*m_it)->value; }
        const_iterator &operator++() {
            ++m_it;
            return *this;
        }
        const_iterator operator++(int) {
            auto old = *this;
            ++m_it;
            return old;
        }
        const_iterator &operator--() {
            --m_it;
            return *this;
        }
        const_iterator &operator+=(qsizetype n) {
            m_it += n;
            return *this;
        }
        const_iterator operator+(qsizetype n) const { return const_iterator(m_it + n); }
        qsizetype operator-(const const_iterator &o) const { return m_it - o.m_it; }
        const T &operator[](qsizetype n) const { return (*(m_it + n))->value; }
        bool operator==(const const_iterator &o) const { return m_it == o.m_it; }
        bool operator!=(const const_iterator &o) const { return m_it != o.m_it; }
        bool operator<(const const_iterator &o) const { return m_it < o.m_it; }

      private:
        typename QList<Ptr>::const_iterator m_it;
    };
    using iterator = const_iterator;
    using value_type = T;

    SharedList() = default;
    SharedList(std::initializer_list<T> values) {
        m_items.reserve(qsizetype(values.size()));
        for (const T &v : values)
            append(v);
    }

    qsizetype size() const { return m_items.size(); }
    bool isEmpty() const { return m_items.isEmpty(); }
    const T &operator[](qsizetype i) const { return m_items[i]->value; }
    const T &at(qsizetype i) const { return m_items[i]->value; }
    const T &front() const { return m_items.front()->value; }
    const T &back() const { return m_items.back()->value; }
    const_iterator begin() const { return const_iterator(m_items.cbegin()); }
    const_iterator end() const { return const_iterator(m_items.cend()); }

    // A writable reference to one element; copies it first when another list shares it.
    T &edit(qsizetype i) {
        Ptr &p = m_items[i];
        p.detach();
        return p->value;
    }
    void replace(qsizetype i, T value) { m_items[i] = Ptr(new Box(std::move(value))); }
    void append(T value) { m_items.append(Ptr(new Box(std::move(value)))); }
    // Appends the very element `other` holds at i, shared rather than copied.
    void appendShared(const SharedList &other, qsizetype i) { m_items.append(other.m_items[i]); }
    void insert(qsizetype i, T value) { m_items.insert(i, Ptr(new Box(std::move(value)))); }
    void removeAt(qsizetype i) { m_items.removeAt(i); }
    void clear() { m_items.clear(); }
    void reserve(qsizetype n) { m_items.reserve(n); }

    // Keeps the order of the elements that stay; returns how many were removed.
    template <class Pred> qsizetype removeIf(Pred pred) {
        return m_items.removeIf([&](const Ptr &p) { return pred(std::as_const(p->value)); });
    }

    // Moves element `from` to position `to` without copying it.
    void move(qsizetype from, qsizetype to) { m_items.move(from, to); }

    // True when both lists hold the very same element at i (no comparison of values).
    bool sharesElement(const SharedList &other, qsizetype i) const {
        return m_items[i].data() == other.m_items[i].data();
    }
    // The storage of element i: lists that give the same address hold the very same element.
    const void *identity(qsizetype i) const { return m_items[i].data(); }

    friend bool operator==(const SharedList &a, const SharedList &b) {
        if (a.m_items.size() != b.m_items.size())
            return false;
        for (qsizetype i = 0; i < a.m_items.size(); ++i) {
            const Box *x = a.m_items[i].data();
            const Box *y = b.m_items[i].data();
            if (x != y && !(x->value == y->value))
                return false;
        }
        return true;
    }
    friend bool operator!=(const SharedList &a, const SharedList &b) { return !(a == b); }

  private:
    QList<Ptr> m_items;
};
