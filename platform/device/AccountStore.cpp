/*
 * Holds account lists per service and shows them only after a request was granted.
 * setAccessGranted() sets the answer for later requests; each request records that answer for its
 * own type, and accountsWithAccountType() checks the record. One mutex guards it all.
 */
#include "platform/device/AccountStore.h"

#include "platform/dispatch/DispatchQueue.h"

namespace pf {

AccountStore& AccountStore::shared() {
    static AccountStore store;
    return store;
}

void AccountStore::requestAccessToAccountsWithType(AccountType type, std::function<void(bool)> completion) {
    bool granted = false;
    {
        std::lock_guard lock(mutex_);
        granted = grant_;
        (type == AccountType::Twitter ? twitterGranted_ : facebookGranted_) = granted;
    }
    // Queued after the lock is released, with the answer copied, so the completion may call the
    // store again.
    DispatchQueue::getGlobalQueue()->async([granted, completion = std::move(completion)] { completion(granted); });
}

std::vector<Account> AccountStore::accountsWithAccountType(AccountType type) const {
    std::lock_guard lock(mutex_);
    if (type == AccountType::Twitter) return twitterGranted_ ? twitter_ : std::vector<Account>{};
    return facebookGranted_ ? facebook_ : std::vector<Account>{};
}

void AccountStore::setAccounts(AccountType type, std::vector<Account> accounts) {
    std::lock_guard lock(mutex_);
    (type == AccountType::Twitter ? twitter_ : facebook_) = std::move(accounts);
}

void AccountStore::setAccessGranted(bool granted) {
    std::lock_guard lock(mutex_);
    grant_ = granted;
    // Refusing also withdraws earlier grants; granting again shows nothing until the next request.
    if (!granted) twitterGranted_ = facebookGranted_ = false;
}

} // namespace pf
