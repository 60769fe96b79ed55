// The failures of the official video API client: `K5Problem` for our fixed sentences,
// `K5OfficialHTTPError` for a reply whose status is outside 200 to 299, and `K5PlatformError`
// for file, JSON and platform failures in the platform's words. `K5OfficialResult` holds a
// value or one of them; no exception leaves the client.
#pragma once

#include "k5/K5Error.h"

#include <QByteArray>
#include <QString>

#include <utility>
#include <variant>

struct K5OfficialHTTPError {
    int code = 0;
    // The provider said the task id it was given is invalid.
    bool invalidTaskID = false;

    // Reads the provider's error message ("error"."message") from the reply body.
    static K5OfficialHTTPError from(int code, const QByteArray &body);
    // "MiniMax 官方返回 HTTP 429。"
    QString errorDescription() const;
    // The statuses after which a create call certainly made no task.
    bool isDefiniteRefusal() const;
    bool operator==(const K5OfficialHTTPError &) const = default;
};

class K5OfficialError {
  public:
    K5OfficialError(K5Problem problem) : m_error(std::move(problem)) {}
    K5OfficialError(K5OfficialHTTPError error) : m_error(error) {}
    K5OfficialError(K5PlatformError error) : m_error(std::move(error)) {}
    // A member client error (digest, receive) as it stands; its HTTP status keeps its code.
    static K5OfficialError from(const K5Error &error);

    QString message() const;
    const K5Problem *problem() const { return std::get_if<K5Problem>(&m_error); }
    const K5OfficialHTTPError *http() const { return std::get_if<K5OfficialHTTPError>(&m_error); }
    const K5PlatformError *platform() const { return std::get_if<K5PlatformError>(&m_error); }
    bool operator==(const K5OfficialError &) const = default;

  private:
    std::variant<K5Problem, K5OfficialHTTPError, K5PlatformError> m_error;
};

template <class T> class K5OfficialResult {
  public:
    K5OfficialResult(T value) : m_value(std::move(value)) {}
    K5OfficialResult(K5OfficialError error) : m_value(std::move(error)) {}
    K5OfficialResult(K5Problem problem) : m_value(K5OfficialError(std::move(problem))) {}
    K5OfficialResult(K5OfficialHTTPError error) : m_value(K5OfficialError(error)) {}
    K5OfficialResult(K5PlatformError error) : m_value(K5OfficialError(std::move(error))) {}

    bool ok() const { return std::holds_alternative<T>(m_value); }
    explicit operator bool() const { return ok(); }
    const T &value() const { return std::get<T>(m_value); }
    T &value() { return std::get<T>(m_value); }
    const K5OfficialError &error() const { return std::get<K5OfficialError>(m_value); }
    // The error's sentence; empty on success.
    QString message() const { return ok() ? QString() : error().message(); }

  private:
    std::variant<T, K5OfficialError> m_value;
};
