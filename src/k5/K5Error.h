// The failures of the member service client, each carrying one sentence a person can read as
// it stands: `K5Problem` for the client's own fixed sentences, `K5HTTPError` for a reply whose
// status is outside 200 to 299 (its sentence follows from the status), and `K5PlatformError`
// for transport, JSON and file failures, which keep the platform's wording. `K5Result` holds a
// value or one of them; no exception leaves the client.
#pragma once

#include "model/K5Problem.h"

#include <QString>

#include <utility>
#include <variant>

struct K5HTTPError {
    int status = 0;
    QString errorDescription() const;
    bool operator==(const K5HTTPError &) const = default;
};

struct K5PlatformError {
    QString errorDescription;
    bool operator==(const K5PlatformError &) const = default;
};

class K5Error {
  public:
    K5Error(K5Problem problem) : m_error(std::move(problem)) {}
    K5Error(K5HTTPError error) : m_error(error) {}
    K5Error(K5PlatformError error) : m_error(std::move(error)) {}

    QString message() const;
    const K5Problem *problem() const { return std::get_if<K5Problem>(&m_error); }
    const K5HTTPError *http() const { return std::get_if<K5HTTPError>(&m_error); }
    const K5PlatformError *platform() const { return std::get_if<K5PlatformError>(&m_error); }
    bool operator==(const K5Error &) const = default;

  private:
    std::variant<K5Problem, K5HTTPError, K5PlatformError> m_error;
};

template <class T> class K5Result {
  public:
    K5Result(T value) : m_value(std::move(value)) {}
    K5Result(K5Error error) : m_value(std::move(error)) {}
    K5Result(K5Problem problem) : m_value(K5Error(std::move(problem))) {}
    K5Result(K5HTTPError error) : m_value(K5Error(error)) {}
    K5Result(K5PlatformError error) : m_value(K5Error(std::move(error))) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<T>(m_value); }
    T &value() { return std::get<T>(m_value); }
    const K5Error &error() const { return std::get<K5Error>(m_value); }
    // The error's sentence; empty on success.
    QString message() const { return ok() ? QString() : error().message(); }

  private:
    std::variant<T, K5Error> m_value;
};

// For operations that hand back nothing but success.
struct K5Done {
    bool operator==(const K5Done &) const = default;
};
