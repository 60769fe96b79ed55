/*
 * Picks the process's secret store once, on the first call to shared(), unless a test has put its
 * own in place. The pick is a KeyStore over an optional Secret Service store and a file store in
 * the default folder, and the session bus is asked only inside that once-run setup.
 */
#include "platform/secrets/SecretStore.h"

#include "platform/secrets/KeyStore.h"
#include "platform/secrets/LibsecretStore.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace {

std::atomic<SecretStore *> secretStoreForTesting{nullptr};

SecretStore &chosenSecretStore() {
    static std::once_flag once;
    static std::unique_ptr<SecretStore> store;
    std::call_once(once, [] {
        std::unique_ptr<SecretStore> service;
        // With no Secret Service answering, `service` stays null and KeyStore is given a null
        // first store.
        if (SecretStore::secretServiceAnswers())
            service = std::make_unique<LibsecretStore>();
        store = std::make_unique<KeyStore>(
            std::move(service),
            std::make_unique<FileSecretStore>(FileSecretStore::defaultFolder()));
    });
    return *store;
}

} // namespace

SecretStore &SecretStore::shared() {
    if (SecretStore *store = secretStoreForTesting.load())
        return *store;
    return chosenSecretStore();
}

void SecretStore::setSharedForTesting(SecretStore *store) { secretStoreForTesting.store(store); }
